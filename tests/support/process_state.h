// Where a process or thread of this machine stands, as Linux's /proc tells
// it, so that a test signals it at the moment it means (blocked in a write,
// stopped) rather than after a sleep that a loaded machine can outrun.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>

namespace process_state {

// A /proc file's text, or nothing when it cannot be read (a process that
// is gone says ESRCH, which a stream would throw for).
inline std::string read_all(const std::string& path) {
    std::string text;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return text;
    char block[1024];
    for (ssize_t n; (n = ::read(fd, block, sizeof block)) > 0;)
        text.append(block, static_cast<std::size_t>(n));
    ::close(fd);
    return text;
}

// The state letter of /proc/PID/task/TID/stat ('R' running, 'S' asleep in
// the kernel, 'T' stopped...), or 0 when there is no such task. The task's
// own file even under qemu-user, which makes up /proc/self/stat.
inline char of(pid_t pid, pid_t tid) {
    const std::string text =
        read_all("/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid) + "/stat");
    const std::size_t end_of_name = text.rfind(')');  // the name may hold blanks
    if (end_of_name == std::string::npos || end_of_name + 2 >= text.size()) return 0;
    return text[end_of_name + 2];
}

// Waits until the task is in `state`, at most `limit`; whether it came.
inline bool await(pid_t pid, pid_t tid, char state,
                  std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (of(pid, tid) != state) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// A process of the group `group` whose name is not `besides` (a wrapper
// such as timeout), or 0 when there is none.
inline pid_t member(pid_t group, const std::string& besides) {
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr) return 0;
    pid_t found = 0;
    while (const dirent* e = ::readdir(proc)) {
        const pid_t pid = static_cast<pid_t>(std::atoi(e->d_name));
        if (pid <= 0) continue;
        const std::string text = read_all("/proc/" + std::to_string(pid) + "/stat");
        const std::size_t open = text.find('(');
        const std::size_t close = text.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        std::istringstream rest(text.substr(close + 2));
        char state = 0;
        long parent = 0, process_group = 0;
        rest >> state >> parent >> process_group;
        if (process_group == group && text.substr(open + 1, close - open - 1) != besides) {
            found = pid;
            break;
        }
    }
    ::closedir(proc);
    return found;
}

}  // namespace process_state
