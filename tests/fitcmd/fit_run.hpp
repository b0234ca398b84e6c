// Running the built kalvent-fit in a scratch directory with arguments, standard input and,
// when asked, a PATH of its own; what it wrote, parsed back.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "common/scratch_dir.hpp"

namespace kalvent::fitcmd_test {

namespace fs = std::filesystem;

struct RunResult {
    int status = -1;  // exit status (-1: did not exit normally)
    std::string out, err;
};

inline std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// %.17g: every double read back exactly.
inline std::string exact(double v) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.17g", v);
    return buf;
}

class FitProgram : public testing::Test {
  protected:
    void SetUp() override {
        root_ = testkit::make_scratch_dir("kalvent_fit");
        ASSERT_FALSE(root_.empty());
        dir_ = root_ / "run";
        fs::create_directory(dir_);
    }
    void TearDown() override { fs::remove_all(root_); }

    fs::path path(const std::string& name) const { return dir_ / name; }

    void write_file(const std::string& name, const std::string& text) {
        std::ofstream(dir_ / name, std::ios::binary) << text;
    }

    // Runs the program with `args` in the scratch directory; `input` is its standard input;
    // `search_path`, when given, replaces PATH.
    RunResult run(const std::vector<std::string>& args, const std::string& input = "",
                  const std::optional<std::string>& search_path = std::nullopt) {
        const fs::path in = root_ / "stdin", out = root_ / "stdout", err = root_ / "stderr";
        std::ofstream(in, std::ios::binary) << input;
        std::vector<std::string> argv_text = {KALVENT_FIT_PROGRAM};
        argv_text.insert(argv_text.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& a : argv_text) argv.push_back(a.data());
        argv.push_back(nullptr);
        const pid_t pid = fork();
        if (pid == 0) {
            const int i = open(in.c_str(), O_RDONLY);
            const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (i < 0 || o < 0 || e < 0 || chdir(dir_.c_str()) != 0) _exit(127);
            dup2(i, 0);
            dup2(o, 1);
            dup2(e, 2);
            if (search_path) setenv("PATH", search_path->c_str(), 1);
            execv(KALVENT_FIT_PROGRAM, argv.data());
            _exit(127);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        RunResult r;
        r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        r.out = testkit::slurp(out);
        r.err = testkit::slurp(err);
        return r;
    }

    fs::path root_, dir_;
};

}  // namespace kalvent::fitcmd_test
