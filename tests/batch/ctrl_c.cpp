// ctrl_c.exe GO PROGRAM [ARG...]: runs PROGRAM in a console of this
// helper's own, with this helper's standard handles, and once the file GO
// exists sends Ctrl-C to every process of that console
// (GenerateConsoleCtrlEvent), as a user at the console would press it; its
// status is PROGRAM's. It ignores the Ctrl-C itself. A failure of its own
// ends it with 125.
#include <windows.h>

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "ctrl_c: usage: ctrl_c GO PROGRAM [ARG...]\n");
        return 125;
    }
    std::string command;
    for (int i = 2; i < argc; ++i) {
        if (i > 2) command += ' ';
        command += '"';
        command += argv[i];
        command += '"';
    }
    STARTUPINFOA start{};
    start.cb = sizeof start;
    start.dwFlags = STARTF_USESTDHANDLES;
    start.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
    start.hStdOutput = ::GetStdHandle(STD_OUTPUT_HANDLE);
    start.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
    // A console that this helper and the program alone share (a process
    // started from a shell with no terminal may have none that takes
    // events).
    ::FreeConsole();
    if (::AllocConsole() == 0) {
        std::fprintf(stderr, "ctrl_c: no console (%lu)\n", ::GetLastError());
        return 125;
    }
    PROCESS_INFORMATION program{};
    if (::CreateProcessA(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                         &start, &program) == 0) {
        std::fprintf(stderr, "ctrl_c: cannot start %s (%lu)\n", argv[2], ::GetLastError());
        return 125;
    }
    // Only now: a process inherits the choice to ignore Ctrl-C.
    ::SetConsoleCtrlHandler(nullptr, TRUE);
    bool ended = false;
    while (::GetFileAttributesA(argv[1]) == INVALID_FILE_ATTRIBUTES)
        if (::WaitForSingleObject(program.hProcess, 10) == WAIT_OBJECT_0) {
            ended = true;
            break;
        }
    if (!ended && ::GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0) == 0) {
        std::fprintf(stderr, "ctrl_c: no event sent (%lu)\n", ::GetLastError());
        ::TerminateProcess(program.hProcess, 125);
        return 125;
    }
    ::WaitForSingleObject(program.hProcess, INFINITE);
    DWORD status = 125;
    ::GetExitCodeProcess(program.hProcess, &status);
    return static_cast<int>(status);
}
