// The native file services on real files in a scratch directory.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <poll.h>
#include <pthread.h>
#include <sys/file.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "platform/file_services.h"
#include "platform/posix.h"
#include "support/process_state.h"
#include "support/scratch_files.h"

namespace {

namespace fsys = std::filesystem;

class native : public scratch_folder {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/autofile-posix-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir = pattern;
    }
    void TearDown() override {
        std::error_code ec;
        fsys::permissions(dir, fsys::perms::owner_all, fsys::perm_options::add, ec);
        fsys::remove_all(dir, ec);
    }
};

TEST_F(native, a_directory_is_refused_for_reading_and_writing) {
    fsys::create_directory(dir / "D");
    platform::handle_t h = platform::no_handle;
    EXPECT_FALSE(os.open_read(path("D").c_str(), &h));
    EXPECT_FALSE(open_for_writing(path("D").c_str(), &h));
    EXPECT_EQ(os.get_attributes(path("D").c_str()), platform::name_state::exists);
}

// Root gets it open, and it comes back marked, for the streams to compare
// and close; anyone else is refused at the open.
TEST_F(native, a_read_only_file_is_refused_for_writing_even_to_root) {
    put("RO", "keep");
    ::chmod(path("RO").c_str(), 0444);
    platform::handle_t h = platform::no_handle;
    bool read_only = false;
    const bool opened = os.open_write(path("RO").c_str(), &h, &read_only);
    EXPECT_EQ(opened, ::geteuid() == 0);
    if (opened) {
        EXPECT_TRUE(read_only);
        EXPECT_TRUE(os.same_name(h, path("RO").c_str()));
        EXPECT_TRUE(os.close(h));
    }
    EXPECT_EQ(content("RO"), "keep");
    struct stat st {};
    ::stat(path("RO").c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0444u);
    ASSERT_TRUE(os.open_read(path("RO").c_str(), &h));
    EXPECT_TRUE(os.close(h));
}

TEST_F(native, attributes_tell_missing_from_failed) {
    put("F", "");
    EXPECT_EQ(os.get_attributes(path("F").c_str()), platform::name_state::exists);
    EXPECT_EQ(os.get_attributes(path("NONE").c_str()), platform::name_state::not_found);
    EXPECT_EQ(os.get_attributes(path("NODIR/F").c_str()), platform::name_state::not_found);
    EXPECT_EQ(os.get_attributes(path("F/X").c_str()), platform::name_state::failed);
}

TEST_F(native, a_missing_name_is_created_empty_with_the_normal_mode) {
    const mode_t mask = ::umask(022);
    platform::handle_t h = platform::no_handle;
    ASSERT_TRUE(os.create_normal(path("NEW").c_str(), &h));
    EXPECT_EQ(os.write(h, "ab", 2), 2);
    EXPECT_TRUE(os.close(h));
    ::umask(mask);
    struct stat st {};
    ::stat(path("NEW").c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    EXPECT_EQ(content("NEW"), "ab");
    // A name that appeared meanwhile is not overwritten by the create.
    EXPECT_FALSE(os.create_normal(path("NEW").c_str(), &h));
    EXPECT_EQ(content("NEW"), "ab");
}

TEST_F(native, a_write_of_zero_bytes_cuts_the_file) {
    put("OLD", "a long old content");
    platform::handle_t h = platform::no_handle;
    ASSERT_TRUE(open_for_writing(path("OLD").c_str(), &h));
    EXPECT_EQ(os.write(h, "", 0), 0);
    EXPECT_EQ(os.write(h, "new", 3), 3);
    EXPECT_TRUE(os.close(h));
    EXPECT_EQ(content("OLD"), "new");
}

TEST_F(native, reads_blocks_and_moves_back) {
    put("IN", std::string(600, 'a') + "b");
    platform::handle_t h = platform::no_handle;
    ASSERT_TRUE(os.open_read(path("IN").c_str(), &h));
    char block[512];
    EXPECT_EQ(os.read(h, block, 512), 512);
    EXPECT_TRUE(os.move_back(h, 10));
    EXPECT_EQ(os.read(h, block, 512), 99);
    EXPECT_EQ(block[98], 'b');
    EXPECT_EQ(os.read(h, block, 512), 0);
    EXPECT_FALSE(os.is_char_device(h));
    EXPECT_TRUE(os.close(h));
    EXPECT_EQ(os.read(h, block, 512), -1);
    EXPECT_FALSE(os.close(h));
}

// Links lead to the one file; a device, another file and a FIFO are not
// the file being read.
TEST_F(native, same_file_follows_links_and_leaves_out_devices_and_other_files) {
    put("IN", "macro");
    put("OTHER", "macro");
    fsys::create_hard_link(dir / "IN", dir / "HARD");
    fsys::create_symlink(dir / "IN", dir / "SOFT");
    ASSERT_EQ(::mkfifo(path("PIPE").c_str(), 0644), 0);
    platform::handle_t in = platform::no_handle;
    ASSERT_TRUE(os.open_read(path("IN").c_str(), &in));
    const auto same = [&](const std::string& name) {
        platform::handle_t h = platform::no_handle;
        // A pipe's writing end opens at once only with a reader; this one
        // is opened here without waiting.
        if (name == path("PIPE"))
            h = ::open(name.c_str(), O_RDWR);
        else if (!open_for_writing(name.c_str(), &h))
            return false;
        const bool answer = os.same_file(in, h);
        os.close(h);
        return answer;
    };
    EXPECT_TRUE(same(path("HARD")));
    EXPECT_TRUE(same(path("SOFT")));
    EXPECT_TRUE(same(path("IN")));
    EXPECT_FALSE(same(path("OTHER")));
    EXPECT_FALSE(same("/dev/null"));
    EXPECT_FALSE(same(path("PIPE")));
    EXPECT_TRUE(os.close(in));
    EXPECT_EQ(content("IN"), "macro");
}

TEST_F(native, a_pipe_takes_the_write_of_zero_bytes_as_done) {
    ASSERT_EQ(::mkfifo(path("PIPE").c_str(), 0644), 0);
    const int h = ::open(path("PIPE").c_str(), O_RDWR);
    ASSERT_GE(h, 0);
    EXPECT_EQ(os.write(h, "", 0), 0);
    EXPECT_EQ(os.write(h, "ab", 2), 2);
    char got[2] = {};
    EXPECT_EQ(::read(h, got, 2), 2);
    EXPECT_TRUE(os.close(h));
}

TEST_F(native, the_null_device_is_a_character_device_that_takes_writes) {
    platform::handle_t h = platform::no_handle;
    ASSERT_TRUE(open_for_writing("/dev/null", &h));
    EXPECT_TRUE(os.is_char_device(h));
    EXPECT_EQ(os.write(h, "abc", 3), 3);
    EXPECT_TRUE(os.close(h));
}

// Two opens of one FIFO, and the two ends of one pipe, are one: the texts
// of one would be read back by the other.
TEST_F(native, two_handles_on_one_fifo_or_pipe_are_the_same) {
    ASSERT_EQ(::mkfifo(path("PIPE").c_str(), 0644), 0);
    const int a = ::open(path("PIPE").c_str(), O_RDWR);
    const int b = ::open(path("PIPE").c_str(), O_RDWR);
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    EXPECT_TRUE(os.same_file(a, b));
    EXPECT_TRUE(os.same_file(ends[0], ends[1]));
    EXPECT_FALSE(os.same_file(a, ends[1]));
    for (int fd : {a, b, ends[0], ends[1]}) ::close(fd);
}

// A made-up pair of status records: the same inode number on two devices
// (two mounts) is two files, and a device is never one of the files.
TEST(one_file, needs_the_same_device_and_inode_of_a_file_or_fifo) {
    struct stat a {};
    a.st_mode = S_IFREG | 0644;
    a.st_dev = 1;
    a.st_ino = 42;
    struct stat b = a;
    EXPECT_TRUE(platform::posix::one_file(a, b));
    b.st_dev = 2;
    EXPECT_FALSE(platform::posix::one_file(a, b));
    b = a;
    b.st_ino = 43;
    EXPECT_FALSE(platform::posix::one_file(a, b));
    a.st_mode = b.st_mode = S_IFIFO | 0644;
    b.st_ino = 42;
    EXPECT_TRUE(platform::posix::one_file(a, b));
    a.st_mode = b.st_mode = S_IFCHR | 0666;
    EXPECT_FALSE(platform::posix::one_file(a, b));
}

// A name compared with an open handle before the name is opened: a link to
// the handle's file counts; a missing name, another file and a device do not.
TEST_F(native, a_name_is_compared_with_a_handle_before_it_is_opened) {
    put("F", "x");
    put("OTHER", "y");
    fsys::create_symlink(dir / "F", dir / "SOFT");
    fsys::create_hard_link(dir / "F", dir / "HARD");
    const int f = ::open(path("F").c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(f, 0);
    EXPECT_TRUE(os.same_name(f, path("F").c_str()));
    EXPECT_TRUE(os.same_name(f, path("SOFT").c_str()));
    EXPECT_TRUE(os.same_name(f, path("HARD").c_str()));
    EXPECT_FALSE(os.same_name(f, path("OTHER").c_str()));
    EXPECT_FALSE(os.same_name(f, path("MISSING").c_str()));
    const int null = ::open("/dev/null", O_WRONLY);
    EXPECT_FALSE(os.same_name(null, "/dev/null"));
    ::close(null);
    ::close(f);
    // A handle that cannot be examined counts as the file.
    EXPECT_TRUE(os.same_name(f, path("OTHER").c_str()));
    EXPECT_EQ(content("F"), "x");
}

// A write that took only part of its bytes is finished: the rest goes out
// after what was taken, whether that was the first byte or all but the
// last.
TEST_F(native, a_partial_write_is_finished) {
    const std::string text = "Attendere, conversione della riga: 1\r";
    for (const std::size_t taken : {std::size_t{1}, text.size() - 1}) {
        int ends[2];
        ASSERT_EQ(::pipe(ends), 0);
        ASSERT_EQ(::write(ends[1], text.data(), taken), static_cast<ssize_t>(taken));
        EXPECT_EQ(os.finish_write(ends[1], text.data(), text.size(), static_cast<long>(taken)),
                  static_cast<long>(text.size()))
            << taken;
        std::string got(text.size() + 1, '\0');
        EXPECT_EQ(::read(ends[0], got.data(), got.size()), static_cast<ssize_t>(text.size()));
        got.resize(text.size());
        EXPECT_EQ(got, text) << taken;
        ::close(ends[0]);
        ::close(ends[1]);
    }
}

// The rest of a partial write is interrupted by a signal while a full pipe
// makes it wait: it is made again, and finished once the pipe is read.
TEST_F(native, the_rest_of_a_partial_write_is_made_again_after_an_interruption) {
    const char* emulator = std::getenv("AUTOFILE_EMULATOR");
    if (emulator != nullptr && std::strstr(emulator, "qemu-i386") != nullptr)
        GTEST_SKIP() << "qemu-i386 (7.2) aborts a program whose thread a handled signal took out "
                        "of a blocked write, as the same i386 build on this machine's own "
                        "kernel does not";
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    const int room = ::fcntl(ends[1], F_GETPIPE_SZ);
    ASSERT_GT(room, 0);
    ASSERT_EQ(::fcntl(ends[1], F_SETFL, O_NONBLOCK), 0);
    const std::string filler(static_cast<std::size_t>(room), 'f');
    ASSERT_EQ(::write(ends[1], filler.data(), filler.size()), room);  // the pipe is full
    ASSERT_EQ(::fcntl(ends[1], F_SETFL, 0), 0);
    struct sigaction wake {};
    wake.sa_handler = [](int) {};  // no SA_RESTART: the blocked write gives EINTR
    struct sigaction before {};
    ASSERT_EQ(::sigaction(SIGUSR1, &wake, &before), 0);
    const pthread_t writer = ::pthread_self();
    const pid_t writer_task = ::gettid();
    std::string got;
    bool waited = false;
    std::thread reader([&] {
        // The signal comes once the write waits for room, and the pipe is
        // read once the write, made again, waits anew.
        waited = process_state::await(::getpid(), writer_task, 'S');
        ::pthread_kill(writer, SIGUSR1);
        waited = waited && process_state::await(::getpid(), writer_task, 'S');
        char block[4096];
        pollfd ready{ends[0], POLLIN, 0};
        while (got.size() < filler.size() + 3 && ::poll(&ready, 1, 2000) > 0) {
            const ssize_t n = ::read(ends[0], block, sizeof block);
            if (n <= 0) break;
            got.append(block, static_cast<std::size_t>(n));
        }
    });
    // "a" was taken before; "bcd" waits for room.
    EXPECT_EQ(os.finish_write(ends[1], "abcd", 4, 1), 4);
    reader.join();
    ::sigaction(SIGUSR1, &before, nullptr);
    EXPECT_TRUE(waited) << "the write never waited";
    EXPECT_EQ(got, filler + "bcd");
    ::close(ends[0]);
    ::close(ends[1]);
}

// The hold: a second copy's is refused while the first holds the file,
// and a flock(1) wrapper's lock on the file does not stand in its way.
TEST_F(native, a_held_file_refuses_a_second_holder_but_not_a_flock) {
    put("OUT", "");
    const int wrapper = ::open(path("OUT").c_str(), O_RDONLY);
    ASSERT_EQ(::flock(wrapper, LOCK_EX | LOCK_NB), 0);
    const auto [first, second] = held_and_refused("OUT");
    EXPECT_TRUE(os.close(first));
    EXPECT_TRUE(os.hold(second));  // the hold ends with its descriptor
    EXPECT_TRUE(os.close(second));
    ::close(wrapper);
}

}  // namespace
