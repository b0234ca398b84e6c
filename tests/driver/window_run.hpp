// Running the real window program in a scratch directory, and the independent facts the
// tests compare it with: which windows a series forms and the principal axis of a window.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/principal_axis.hpp"
#include "common/scratch_dir.hpp"

namespace kalvent::window_test {

namespace fs = std::filesystem;

using testkit::slurp;

inline std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The "input" text of a series: NPTS and NHALF, then one record per point, every double
// written with enough digits to be read back exactly.
inline std::string input_text(int npts, int nhalf, const std::vector<double>& x,
                              const std::vector<double>& y) {
    std::string text = std::to_string(npts) + " " + std::to_string(nhalf) + "\n";
    char record[80];
    for (std::size_t i = 0; i < x.size(); ++i) {
        std::snprintf(record, sizeof record, "%.17g %.17g\n", x[i], y[i]);
        text += record;
    }
    return text;
}

// What a run of the program left behind.
struct RunResult {
    int status = -1;  // exit status (-1: did not exit normally)
    bool outputExists = false;
    std::string output;  // contents of "output"
    std::string out;     // standard output
    std::string err;     // standard error
};

// A scratch working directory for the program, removed afterwards. The captured standard
// streams live beside it, not in it.
class WindowProgram : public testing::Test {
  protected:
    void SetUp() override {
        root_ = testkit::make_scratch_dir("kalvent_window");
        ASSERT_FALSE(root_.empty());
        dir_ = root_ / "run";
        fs::create_directory(dir_);
    }
    void TearDown() override { fs::remove_all(root_); }

    void write_file(const char* name, const std::string& text) {
        std::ofstream(dir_ / name, std::ios::binary) << text;
    }

    // Runs the built program, with no arguments, in the scratch directory.
    RunResult run() {
        const fs::path outPath = root_ / "stdout", errPath = root_ / "stderr";
        const pid_t pid = fork();
        if (pid == 0) {
            const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (out < 0 || err < 0 || chdir(dir_.c_str()) != 0) _exit(127);
            dup2(out, 1);
            dup2(err, 2);
            execl(KALVENT_WINDOW_PROGRAM, "kalvent-window", static_cast<char*>(nullptr));
            _exit(127);
        }
        RunResult r;
        int wstatus = 0;
        if (pid < 0 || waitpid(pid, &wstatus, 0) != pid) return r;
        if (WIFEXITED(wstatus)) r.status = WEXITSTATUS(wstatus);
        r.outputExists = fs::exists(dir_ / "output");
        if (r.outputExists) r.output = slurp(dir_ / "output");
        r.out = slurp(outPath);
        r.err = slurp(errPath);
        return r;
    }

    // Writes the series as "input" (input_text) and runs the program on it.
    RunResult run_series(int npts, int nhalf, const std::vector<double>& x,
                         const std::vector<double>& y) {
        write_file("input", input_text(npts, nhalf, x, y));
        return run();
    }

    fs::path root_;
    fs::path dir_;
};

// One window: its first point (1-based) and its number of points.
struct Window {
    int first;
    int n;
};

// The windows of a series in the program's order: leading windows of 2 … NHALF points,
// centred windows of 2·NHALF + 1 points, trailing windows of NHALF … 2 points.
inline std::vector<Window> windows_of(int npts, int nhalf) {
    std::vector<Window> w;
    for (int k = 2; k <= nhalf; ++k) w.push_back({1, k});
    for (int s = 0; s + 2 * nhalf + 1 <= npts; ++s) w.push_back({s + 1, 2 * nhalf + 1});
    for (int k = nhalf; k >= 2; --k) w.push_back({npts - k + 1, k});
    return w;
}

// A straight line of the program's output, or of a closed form.
struct Line {
    double slope;
    double intercept;
};

// The principal axis (common/principal_axis.hpp) of the n points from x and y: the line
// the program must write for a window of unit-weight points.
inline Line principal_line(const double* x, const double* y, int n) {
    const auto count = static_cast<std::size_t>(n);
    const testkit::PrincipalAxis axis = testkit::principal_axis({x, count}, {y, count});
    return {static_cast<double>(axis.slope), static_cast<double>(axis.intercept)};
}

// Slope and intercept of each line of "output" (each line: a real, blanks, a real).
inline std::vector<Line> parse_lines(const std::string& output) {
    std::vector<Line> lines;
    for (const std::string& text : split_lines(output)) {
        char* end = nullptr;
        const double slope = std::strtod(text.c_str(), &end);
        const double intercept = std::strtod(end, nullptr);
        lines.push_back({slope, intercept});
    }
    return lines;
}

}  // namespace kalvent::window_test
