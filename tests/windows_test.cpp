// The native file services of the Windows build, on real files in a
// scratch folder.
#include <gtest/gtest.h>
#include <io.h>
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/file_services.h"
#include "support/scratch_files.h"

namespace {

namespace fsys = std::filesystem;

class native : public scratch_folder {
protected:
    void SetUp() override {
        dir = fsys::temp_directory_path() /
              ("autofile-native-" + std::to_string(::GetCurrentProcessId()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fsys::create_directories(dir);
    }
    void TearDown() override {
        for (const auto& e : fsys::directory_iterator(dir))
            ::SetFileAttributesA(e.path().string().c_str(), FILE_ATTRIBUTE_NORMAL);
        std::error_code ec;
        fsys::remove_all(dir, ec);
    }
};

TEST_F(native, a_directory_is_refused_for_reading_and_writing) {
    fsys::create_directory(dir / "D");
    platform::handle_t h = platform::no_handle;
    EXPECT_FALSE(os.open_read(path("D").c_str(), &h));
    EXPECT_FALSE(open_for_writing(path("D").c_str(), &h));
}

// It comes back only to be looked at, marked, for the streams to compare
// and close: a write through it is refused.
TEST_F(native, a_read_only_file_is_refused_for_writing_and_kept) {
    put("RO", "keep");
    ASSERT_TRUE(::SetFileAttributesA(path("RO").c_str(), FILE_ATTRIBUTE_READONLY));
    platform::handle_t h = platform::no_handle;
    bool read_only = false;
    ASSERT_TRUE(os.open_write(path("RO").c_str(), &h, &read_only));
    EXPECT_TRUE(read_only);
    EXPECT_TRUE(os.same_name(h, path("RO").c_str()));
    EXPECT_EQ(os.write(h, "x", 1), -1);
    EXPECT_TRUE(os.close(h));
    EXPECT_EQ(content("RO"), "keep");
    EXPECT_NE(::GetFileAttributesA(path("RO").c_str()) & FILE_ATTRIBUTE_READONLY, 0u);
}

TEST_F(native, attributes_tell_missing_from_failed) {
    put("F", "");
    EXPECT_EQ(os.get_attributes(path("F").c_str()), platform::name_state::exists);
    EXPECT_EQ(os.get_attributes(path("NONE").c_str()), platform::name_state::not_found);
    EXPECT_EQ(os.get_attributes(path("NODIR\\F").c_str()), platform::name_state::failed);
}

TEST_F(native, create_write_cut_read_and_move_back) {
    platform::handle_t h = platform::no_handle;
    ASSERT_TRUE(os.create_normal(path("NEW").c_str(), &h));
    EXPECT_FALSE(os.is_char_device(h));
    EXPECT_EQ(os.write(h, "a\nb", 3), 3);  // no CR added: binary
    EXPECT_TRUE(os.close(h));
    EXPECT_EQ(content("NEW"), "a\nb");
    EXPECT_FALSE(os.create_normal(path("NEW").c_str(), &h));

    ASSERT_TRUE(open_for_writing(path("NEW").c_str(), &h));
    EXPECT_EQ(os.write(h, "", 0), 0);
    EXPECT_EQ(os.write(h, "xyz", 3), 3);
    EXPECT_TRUE(os.close(h));
    EXPECT_EQ(content("NEW"), "xyz");

    ASSERT_TRUE(os.open_read(path("NEW").c_str(), &h));
    char block[512];
    EXPECT_EQ(os.read(h, block, 512), 3);
    EXPECT_TRUE(os.move_back(h, 2));
    EXPECT_EQ(os.read(h, block, 512), 2);
    EXPECT_EQ(block[0], 'y');
    EXPECT_EQ(os.read(h, block, 512), 0);
    EXPECT_TRUE(os.close(h));
}

TEST_F(native, the_nul_device_is_a_character_device) {
    platform::handle_t h = platform::no_handle;
    ASSERT_TRUE(open_for_writing("NUL", &h));
    EXPECT_TRUE(os.is_char_device(h));
    EXPECT_TRUE(os.close(h));
}

// The hold is one lock byte far past the data: a second copy's hold fails,
// while another handle still locks and reads the data itself, as a reader
// of AUTOFILE.DAT may while a copy runs.
TEST_F(native, the_hold_keeps_out_a_second_copy_and_no_reader) {
    put("OUT", "data");
    const auto [first, second] = held_and_refused("OUT");
    const HANDLE reader =
        ::CreateFileA(path("OUT").c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(reader, INVALID_HANDLE_VALUE);
    OVERLAPPED start{};
    EXPECT_NE(
        ::LockFileEx(reader, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 4, 0, &start),
        0);
    char got[4] = {};
    DWORD n = 0;
    EXPECT_NE(::ReadFile(reader, got, 4, &n, nullptr), 0);
    EXPECT_EQ(n, 4u);
    ::CloseHandle(reader);
    EXPECT_TRUE(os.close(first));
    EXPECT_TRUE(os.hold(second));  // the hold ends with its handle
    EXPECT_TRUE(os.close(second));
}

// A name compared with an open handle before the name is opened, through a
// handle that may only query and shares everything.
TEST_F(native, a_name_is_compared_with_a_handle_before_it_is_opened) {
    put("F", "x");
    put("OTHER", "y");
    platform::handle_t h = platform::no_handle;
    ASSERT_TRUE(open_for_writing(path("F").c_str(), &h));
    EXPECT_TRUE(os.same_name(h, path("F").c_str()));
    EXPECT_FALSE(os.same_name(h, path("OTHER").c_str()));
    EXPECT_FALSE(os.same_name(h, path("MISSING").c_str()));
    EXPECT_TRUE(os.close(h));
    ASSERT_TRUE(open_for_writing("NUL", &h));
    EXPECT_FALSE(os.same_name(h, "NUL"));
    EXPECT_TRUE(os.close(h));
}

// A file that another handle keeps from being written (as cmd opens this
// program's redirected output) is refused, but comes back looked at, so
// that the streams can compare it with the message streams: the handle is
// that very file's.
TEST_F(native, a_file_kept_from_writing_comes_back_to_be_compared) {
    put("HELD", "keep");
    const HANDLE holder = ::CreateFileA(path("HELD").c_str(), GENERIC_WRITE, FILE_SHARE_READ,
                                        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    // NOLINTNEXTLINE(performance-no-int-to-ptr): the runtime takes system handles as integers
    const int holder_fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(holder), 0);
    ASSERT_NE(holder_fd, -1);
    platform::handle_t h = platform::no_handle;
    bool read_only = false;
    ASSERT_TRUE(os.open_write(path("HELD").c_str(), &h, &read_only));
    EXPECT_TRUE(read_only);
    EXPECT_TRUE(os.same_file(holder_fd, h));
    EXPECT_TRUE(os.close(h));
    ::_close(holder_fd);
    EXPECT_EQ(content("HELD"), "keep");
}

// A Ctrl-C from the console, on the console's own thread, as a user's
// press: this process alone on a console of its own, then the event.
[[noreturn]] void press_ctrl_c() {
    ::FreeConsole();
    ::AllocConsole();
    ::GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0);
    for (;;) ::Sleep(1000);  // the handler ends the process
}

const platform::break_end untouched{"interrotta", 10, 1};
const platform::break_end cut{"tagliata", 8, 2};

// A Ctrl-C ends the process by the end that holds: the untouched one until
// a file is created or cut, the cut one from then on, its message written
// to the handle given. Each in a process of its own (a death test), which
// finds the file for the message by the name in its environment: its
// scratch folder is another.
TEST_F(native, a_ctrl_c_ends_the_process_by_its_side_of_the_cut) {
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    // The child runs the test anew up to the statement: it keeps its
    // parent's name.
    if (::GetEnvironmentVariableA("AUTOFILE_BREAK_MESSAGE", nullptr, 0) == 0)
        ::SetEnvironmentVariableA("AUTOFILE_BREAK_MESSAGE", path("MSG").c_str());
    for (const bool created : {false, true}) {
        put("MSG", "");
        EXPECT_EXIT(
            {
                char message[MAX_PATH] = {};
                ::GetEnvironmentVariableA("AUTOFILE_BREAK_MESSAGE", message, MAX_PATH);
                platform::prepare_process();
                platform::handle_t to = platform::no_handle;
                if (!open_for_writing(message, &to)) std::exit(125);
                platform::handle_t made = platform::no_handle;
                if (created && !os.create_normal(path("NEW").c_str(), &made)) std::exit(125);
                os.end_on_break(to, &untouched, &cut);
                press_ctrl_c();
            },
            ::testing::ExitedWithCode(created ? 2 : 1), "")
            << created;
        EXPECT_EQ(content("MSG"), created ? "tagliata" : "interrotta");
    }
}

}  // namespace
