// The window program run as a user runs it: the shapes of series it serves, the input it
// refuses before reading any data record, and what it says about fits in doubt.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "driver/window.hpp"
#include "window_run.hpp"

namespace kalvent {
namespace {

using namespace window_test;

constexpr double kTol = 1e-6;

// Points near the line y = 0.8 x - 1.5, with a small deterministic wobble.
void noisy_series(int npts, std::vector<double>& x, std::vector<double>& y) {
    x.resize(npts);
    y.resize(npts);
    for (int i = 0; i < npts; ++i) {
        x[i] = 0.5 * i + 0.01 * std::sin(3.1 * i);
        y[i] = 0.8 * (0.5 * i) - 1.5 + 0.02 * std::cos(1.7 * i);
    }
}

TEST_F(WindowProgram, SeriesShapesGiveOneLinePerWindow) {
    // Windows as (first point, last point), in the order of the lines.
    const struct {
        int npts, nhalf;
        std::vector<std::pair<int, int>> windows;
    } kCases[] = {
        {5, 2, {{1, 2}, {1, 5}, {4, 5}}},
        {6, 1, {{1, 3}, {2, 4}, {3, 5}, {4, 6}}},
        {5, 3, {{1, 2}, {1, 3}, {3, 5}, {4, 5}}},  // no centred window
        {2, 2, {{1, 2}, {1, 2}}},
        {3, 1, {{1, 3}}},
        {2, 1, {}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(testing::Message() << "NPTS " << c.npts << " NHALF " << c.nhalf);
        std::vector<double> x, y;
        noisy_series(c.npts, x, y);
        const RunResult r = run_series(c.npts, c.nhalf, x, y);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out, "");
        const std::vector<Line> got = parse_lines(r.output);
        ASSERT_EQ(got.size(), c.windows.size()) << r.output;
        for (std::size_t k = 0; k < got.size(); ++k) {
            const auto [first, last] = c.windows[k];
            const Line want = principal_line(&x[first - 1], &y[first - 1], last - first + 1);
            EXPECT_NEAR(got[k].slope, want.slope, kTol) << "line " << k + 1;
            EXPECT_NEAR(got[k].intercept, want.intercept, kTol) << "line " << k + 1;
        }
    }
}

TEST_F(WindowProgram, OnePointWindowsRepeatTheStartingLineAndSaySo) {
    write_file("input", "3 0\n1 2\n3 5\n4 4\n");
    const RunResult r = run();
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.output, "  1.     1.\n  1.     1.\n  1.     1.\n");
    EXPECT_EQ(r.err,
              "kalvent-window: window of points 1 to 1: fit refused, INFO = 10010\n"
              "kalvent-window: window of points 2 to 2: fit refused, INFO = 10010\n"
              "kalvent-window: window of points 3 to 3: fit refused, INFO = 10010\n");
    EXPECT_EQ(r.out, "");
}

TEST_F(WindowProgram, NoPointsGiveAnEmptyOutputThatReplacesTheOldOne) {
    for (const char* input : {"0 0\n", "0 1\n"}) {
        SCOPED_TRACE(input);
        write_file("output", "  9.     9.\n  9.     9.\n");
        write_file("input", input);
        const RunResult r = run();
        EXPECT_EQ(r.status, 0);
        EXPECT_TRUE(r.outputExists);
        EXPECT_EQ(r.output, "");
        EXPECT_EQ(r.err, "");
    }
}

TEST_F(WindowProgram, OutputIsReplacedNotAppended) {
    std::string old;
    for (int i = 0; i < 50; ++i) old += "  123456789.     0.0001\n";
    write_file("output", old);
    write_file("input", "3 1\n0 1\n1 3\n2 5\n");
    const RunResult r = run();
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.output, "  2.     1.\n");
}

// Fits in doubt keep their lines; standard error names the window and INFO.
TEST_F(WindowProgram, FitsInDoubtAreNamedOnStandardError) {
    const struct {
        const char* input;
        const char* reason;  // of every window
    } kCases[] = {
        // All points equal: the Jacobian has rank one.
        {"5 2\n1 1\n1 1\n1 1\n1 1\n1 1\n", "rank-deficient Jacobian"},
        // A vertical line: the slope grows without end until the iteration limit.
        {"5 2\n1 1\n1 2\n1 3\n1 4\n1 5\n", "iteration limit reached"},
    };
    const char* const kWindows[] = {"1 to 2", "1 to 5", "4 to 5"};
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.input);
        write_file("input", c.input);
        const RunResult r = run();
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(split_lines(r.output).size(), 3u);
        const std::vector<std::string> err = split_lines(r.err);
        ASSERT_EQ(err.size(), 3u) << r.err;
        for (int k = 0; k < 3; ++k) {
            const std::string head = std::string("kalvent-window: window of points ") +
                                     kWindows[k] + ": " + c.reason + ", INFO = ";
            ASSERT_EQ(err[k].substr(0, head.size()), head);
            const int info = std::atoi(err[k].c_str() + head.size());
            EXPECT_TRUE(fit_in_doubt(info)) << info;
        }
    }
}

TEST(WindowFitInDoubt, RejectedIterationLimitAndRankDeficiency) {
    for (int info : {1, 2, 3, 101, 1002}) EXPECT_FALSE(fit_in_doubt(info)) << info;
    for (int info : {4, 11, 12, 13, 23, 104, 10010, 20001, 32000, 51000, 52000, 60000})
        EXPECT_TRUE(fit_in_doubt(info)) << info;
}

// Refused input: one line on standard error naming the value and its limit, a failure
// status, and no "output" created or changed. No data record follows the first line, so
// a refusal proves that the check ran before any data was read.
TEST_F(WindowProgram, RefusedInputLeavesOutputAlone) {
    const struct {
        const char* input;
        const char* message;
    } kCases[] = {
        {"1001 2\n",
         "NPTS = 1001 in \"input\": the number of points must lie between 0 and "
         "1000 (the series capacity)"},
        {"-1 0\n",
         "NPTS = -1 in \"input\": the number of points must lie between 0 and 1000 "
         "(the series capacity)"},
        {"5 -1\n", "NHALF = -1 in \"input\": the half-width must be at least 0"},
        {"3 4\n",
         "NHALF = 4 in \"input\" exceeds NPTS = 3: the leading and trailing windows "
         "would reach past the series"},
        {"1 2\n",
         "NHALF = 2 in \"input\" exceeds NPTS = 1: the leading and trailing windows "
         "would reach past the series"},
        {"101 50\n",
         "NHALF = 50 in \"input\" forms windows of 101 points, more than the "
         "window capacity of 100 points"},
        {"1000 400\n",
         "NHALF = 400 in \"input\" forms windows of 801 points, more than the "
         "window capacity of 100 points"},
        {"150 101\n",
         "NHALF = 101 in \"input\" forms windows of 101 points, more than the "
         "window capacity of 100 points"},
        {"2147483647 0\n",
         "NPTS = 2147483647 in \"input\": the number of points must lie between 0 and 1000 "
         "(the series capacity)"},
        {"5 2147483647\n",
         "NHALF = 2147483647 in \"input\" exceeds NPTS = 5: the leading and trailing windows "
         "would reach past the series"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.input);
        for (bool existing : {false, true}) {
            std::filesystem::remove(dir_ / "output");
            if (existing) write_file("output", "  2.5    -0.75\n");
            write_file("input", c.input);
            const RunResult r = run();
            EXPECT_NE(r.status, 0);
            EXPECT_NE(r.status, -1);
            EXPECT_EQ(r.err, std::string("kalvent-window: ") + c.message + "\n");
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(r.outputExists, existing);
            if (existing) {
                EXPECT_EQ(r.output, "  2.5    -0.75\n");
            }
        }
    }
}

// The largest inputs that are served: windows of exactly 100 points (leading windows up
// to 50 points, no centred window) and centred windows of 99 points.
TEST_F(WindowProgram, WindowsUpToTheCapacityAreServed) {
    const struct { int npts, nhalf; } kCases[] = {{100, 50}, {1000, 49}, {1000, 1}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(testing::Message() << "NPTS " << c.npts << " NHALF " << c.nhalf);
        std::vector<double> x, y;
        noisy_series(c.npts, x, y);
        const RunResult r = run_series(c.npts, c.nhalf, x, y);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(split_lines(r.output).size(), windows_of(c.npts, c.nhalf).size());
    }
}

TEST(WindowModel, StraightLineOnlyWhenValuesAreAskedFor) {
    const double beta[] = {2.0, -1.0};
    const double xd[] = {0.0, 1.5, -2.0};
    for (int ieval : {0, 1, 2, 3, 10, 110, 12}) {
        SCOPED_TRACE(ieval);
        double f[] = {7.0, 7.0, 7.0};
        int istop = 0;
        fcn(3, 1, 2, 1, 3, 1, 2, beta, xd, nullptr, nullptr, 1, ieval, f, nullptr, nullptr, istop);
        EXPECT_EQ(istop, 0);
        if (ieval % 10 > 0) {
            EXPECT_EQ(f[0], -1.0);
            EXPECT_EQ(f[1], 2.0);
            EXPECT_EQ(f[2], -5.0);
        } else {
            EXPECT_EQ(f[0], 7.0);
        }
    }
}

}  // namespace
}  // namespace kalvent
