// The program layer of the free-format files, run as the window program runs it: read
// all of "input", then open "output" and write one line per point. Every failure must end
// the process with its diagnostic on standard error and a failure status, and a run that
// fails while reading must leave "output" as it was (or absent).
#include "driver/list_files.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "common/scratch_dir.hpp"
#include "driver/window.hpp"

namespace kalvent {
namespace {

namespace fs = std::filesystem;

// The file traffic of the window program, run in `dir` as its working directory; ends
// the process (it runs in the child of a death test).
[[noreturn]] void run_files(const fs::path& dir) {
    fs::current_path(dir);
    ListReader input;
    open_input_or_stop(input, "input");
    int npts = 0, nhalf = 0;
    read_or_stop(input, {npts, nhalf});
    static double x[kSeriesCapacity], y[kSeriesCapacity];
    for (int i = 0; i < npts && i < kSeriesCapacity; ++i) read_or_stop(input, {x[i], y[i]});
    ListWriter output;
    open_output_or_stop(output, "output");
    for (int i = 0; i < npts && i < kSeriesCapacity; ++i)
        write_line_or_stop(output, x[i], "   ", y[i]);
    close_output_or_stop(output);
    std::exit(EXIT_SUCCESS);
}

// A regular expression that matches exactly `text`.
std::string exactly(const std::string& text) {
    std::string re = "^";
    for (char c : text) {
        if (std::string_view("\\^$.|?*+()[]{}").find(c) != std::string_view::npos) re += '\\';
        re += c;
    }
    return re + "$";
}

using testkit::slurp;

class ListFiles : public testing::Test {
  protected:
    void SetUp() override {
        // The child of a death test must see this directory: fork without re-running.
        GTEST_FLAG_SET(death_test_style, "fast");
        dir_ = testkit::make_scratch_dir("kalvent_files");
        ASSERT_FALSE(dir_.empty());
    }
    void TearDown() override { fs::remove_all(dir_); }
    void write_file(const char* name, const std::string& text) {
        std::ofstream(dir_ / name) << text;
    }
    fs::path dir_;
};

const char* const kState =
    "apparent state: unit 5 named input\n"
    "last format: list io\n"
    "lately reading sequential formatted external IO\n";

TEST_F(ListFiles, ReadFailuresStopBeforeOutputIsTouched) {
    const struct {
        const char* input;
        std::string diagnostic;
    } kCases[] = {
        {"2 0\n1 2\n", std::string("list in: end of file\n") + kState},
        {"1 0\n1.0 abc\n", std::string("invalid number: incomprehensible list input\n") + kState},
        {"1 0\n1E400 1\n", std::string("invalid number: incomprehensible list input\n") + kState},
        {"10.0 2\n", std::string("invalid integer: read unexpected character\n") + kState},
        {"2147483648 1\n", std::string("invalid integer: value out of range\n") + kState},
        {"1 0\n1.5E x\n", std::string("exponent field: incomprehensible list input\n") + kState},
        {"0*5\n", std::string("bad repetition count: incomprehensible list input\n") + kState},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.input);
        write_file("input", c.input);
        fs::remove(dir_ / "output");
        EXPECT_EXIT(run_files(dir_), testing::ExitedWithCode(EXIT_FAILURE), exactly(c.diagnostic));
        EXPECT_FALSE(fs::exists(dir_ / "output"));

        write_file("output", "old contents\n");
        EXPECT_EXIT(run_files(dir_), testing::ExitedWithCode(EXIT_FAILURE), exactly(c.diagnostic));
        EXPECT_EQ(slurp(dir_ / "output"), "old contents\n");
    }
}

TEST_F(ListFiles, MissingInputIsReportedNotCreated) {
    EXPECT_EXIT(run_files(dir_), testing::ExitedWithCode(EXIT_FAILURE),
                exactly("open: No such file or directory\n"));
    EXPECT_FALSE(fs::exists(dir_ / "input"));
    EXPECT_FALSE(fs::exists(dir_ / "output"));
}

TEST_F(ListFiles, UnreadableInputIsAReadFailure) {
    fs::create_directory(dir_ / "input");
    write_file("output", "old contents\n");
    EXPECT_EXIT(run_files(dir_), testing::ExitedWithCode(EXIT_FAILURE),
                exactly("read: Is a directory\n"));
    EXPECT_EQ(slurp(dir_ / "output"), "old contents\n");
}

TEST_F(ListFiles, OutputHoldsExactlyTheLinesOfTheRun) {
    write_file("output", "old contents that are longer than the new ones\n");
    write_file("input", "2 1\n0.5 0.6666666666666666\n2.5 -0.75");
    EXPECT_EXIT(run_files(dir_), testing::ExitedWithCode(EXIT_SUCCESS), exactly(""));
    EXPECT_EQ(slurp(dir_ / "output"), "  0.5     0.666666667\n  2.5    -0.75\n");

    // No line at all: the old contents are gone all the same.
    write_file("input", "0 0\n");
    EXPECT_EXIT(run_files(dir_), testing::ExitedWithCode(EXIT_SUCCESS), exactly(""));
    EXPECT_TRUE(fs::exists(dir_ / "output"));
    EXPECT_EQ(slurp(dir_ / "output"), "");
}

TEST_F(ListFiles, OutputFailuresStop) {
    write_file("input", "1 0\n1 2\n");
    fs::create_directory(dir_ / "output");
    EXPECT_EXIT(run_files(dir_), testing::ExitedWithCode(EXIT_FAILURE),
                exactly("open: Is a directory\n"));
    fs::remove(dir_ / "output");

    fs::create_symlink("/dev/full", dir_ / "output");
    EXPECT_EXIT(run_files(dir_), testing::ExitedWithCode(EXIT_FAILURE),
                exactly("write: No space left on device\n"));
}

}  // namespace
}  // namespace kalvent
