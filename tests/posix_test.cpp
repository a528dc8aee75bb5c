// The native file services on real files in a scratch directory.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/file_services.h"
#include "scratch_files.h"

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
    EXPECT_FALSE(os.open_write(path("D").c_str(), &h));
    EXPECT_EQ(os.get_attributes(path("D").c_str()), platform::name_state::exists);
}

TEST_F(native, a_read_only_file_is_refused_for_writing_even_to_root) {
    put("RO", "keep");
    ::chmod(path("RO").c_str(), 0444);
    platform::handle_t h = platform::no_handle;
    EXPECT_FALSE(os.open_write(path("RO").c_str(), &h));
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
    ASSERT_TRUE(os.open_write(path("OLD").c_str(), &h));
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

// Links lead to the one file; devices and pipes are never "the same file".
TEST_F(native, same_file_follows_links_and_leaves_out_devices_and_pipes) {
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
        else if (!os.open_write(name.c_str(), &h))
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

TEST_F(native, the_null_device_is_a_character_device_and_is_not_cut) {
    platform::handle_t h = platform::no_handle;
    ASSERT_TRUE(os.open_write("/dev/null", &h));
    EXPECT_TRUE(os.is_char_device(h));
    EXPECT_EQ(os.write(h, "abc", 3), 3);
    EXPECT_TRUE(os.close(h));
}

}  // namespace
