// Scratch directories and file contents for tests that read and write real files.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace kalvent::testkit {

// A new, empty directory under the test's temporary directory, named from `prefix`; the
// caller removes it.
inline std::filesystem::path make_scratch_dir(const std::string& prefix) {
    std::string pattern = ::testing::TempDir() + prefix + "_XXXXXX";
    const char* dir = mkdtemp(pattern.data());
    EXPECT_NE(dir, nullptr) << pattern;
    return dir != nullptr ? std::filesystem::path(dir) : std::filesystem::path();
}

// The whole content of a file ("" when it cannot be read).
inline std::string slurp(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Everything written so far to a stream that is open for reading too (a std::tmpfile, say),
// from its start.
inline std::string slurp(std::FILE* f) {
    std::fflush(f);
    std::rewind(f);
    std::string text;
    for (int c = std::fgetc(f); c != EOF; c = std::fgetc(f)) text += static_cast<char>(c);
    return text;
}

}  // namespace kalvent::testkit
