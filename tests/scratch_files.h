// The frame of the native file-services tests: a scratch folder (made and
// removed by each system's own fixture) and files in it.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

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

    const platform::file_services& os = platform::native_services();
    std::filesystem::path dir;
};
