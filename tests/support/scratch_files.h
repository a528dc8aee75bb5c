// The frame of the native file-services tests: a scratch folder (made and
// removed by each system's own fixture) and files in it.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>

#include "platform/file_services.h"

class scratch_folder : public ::testing::Test {
protected:
    std::string path(const char* name) const { return (dir / name).string(); }
    void put(const char* name, const std::string& bytes) const {
        std::ofstream(path(name), std::ios::binary) << bytes;
    }
    std::string content(const char* name) const {
        std::ifstream f(path(name), std::ios::binary);
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    }

    // Opens an existing file for writing: false when refused. A read-only
    // file that comes back only to be looked at is closed here and counts
    // as refused.
    bool open_for_writing(const char* name, platform::handle_t* h) const {
        bool read_only = false;
        if (!os.open_write(name, h, &read_only)) return false;
        if (!read_only) return true;
        os.close(*h);
        return false;
    }

    // Opens `name` twice for writing and holds the first: the second's hold
    // fails while the first stands. Gives the first, then the second.
    std::pair<platform::handle_t, platform::handle_t> held_and_refused(const char* name) const {
        platform::handle_t first = platform::no_handle;
        platform::handle_t second = platform::no_handle;
        EXPECT_TRUE(open_for_writing(path(name).c_str(), &first));
        EXPECT_TRUE(open_for_writing(path(name).c_str(), &second));
        EXPECT_TRUE(os.hold(first));
        EXPECT_FALSE(os.hold(second));
        return {first, second};
    }

    const platform::file_services& os = platform::native_services();
    std::filesystem::path dir;
};
