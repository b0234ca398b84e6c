// Which reports a fit writes, in which form and on which units, by IPRINT and LUNRPT,
// through the public entry points.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "kalvent/work_layout.hpp"
#include "report_fit.hpp"
#include "report_testing.hpp"
#include "reports/units.hpp"

namespace kalvent {
namespace {

namespace fs = std::filesystem;
using reporttesting::captured;
using reporttesting::lines;
using reporttesting::ReportFit;
using reporttesting::RowModel;

const std::string kStars = " " + std::string(55, '*') + " ";
const std::string kBanner =
    kStars + "\n * KALVENT VERSION 2.01 OF 06-19-92 (DOUBLE PRECISION) * \n" + kStars + "\n\n";
const std::string kInitial = " *** INITIAL SUMMARY FOR FIT BY METHOD OF ODR ***";
const std::string kIterations = " *** ITERATION REPORTS FOR FIT BY METHOD OF ODR ***";
const std::string kFinal = " *** FINAL SUMMARY FOR FIT BY METHOD OF ODR ***";
const std::string kLongInitial = " --- FUNCTION PARAMETER SUMMARY:";
const std::string kLongFinal = " --- ESTIMATED EPSILON(I) AND DELTA(I,*), I = 1, ..., N:";

int count(const std::string& text, const std::string& line) {
    const auto all = lines(text);
    return static_cast<int>(std::count(all.begin(), all.end(), line));
}

// y = b1·exp(b2·x) through eight points, from a start that takes eight iterations.
ReportFit exponential_fit(int iprint, int lunrpt) {
    ReportFit fit;
    fit.n = 8;
    fit.np = 2;
    fit.x = {0, 1, 2, 3, 4, 5, 6, 7};
    fit.y = {2.05, 2.74, 3.60, 4.98, 6.59, 9.02, 12.05, 16.38};
    fit.beta = {10.0, 0.01};
    fit.iprint = iprint;
    fit.lunrpt = lunrpt;
    fit.shortCall = true;
    return fit;
}

const RowModel kExponential{
    [](int, const double* b, const double* x) { return b[0] * std::exp(b[1] * x[0]); }, nullptr,
    nullptr};

// What a fit writes on standard output.
std::string standard_output_of(ReportFit& fit) {
    testing::internal::CaptureStdout();
    fit.run(kExponential);
    return testing::internal::GetCapturedStdout();
}

class Dispatch : public reporttesting::InScratchDirectory {
  protected:
    Dispatch() : InScratchDirectory("kalvent_reports") {}
};

// IPRINT = 2002 on unit 6: one banner, the long initial and final summaries once each.
TEST_F(Dispatch, LongSummariesOnceOnStandardOutput) {
    ReportFit fit = exponential_fit(2002, 6);
    const std::string out = standard_output_of(fit);
    const auto all = lines(out);
    ASSERT_GE(all.size(), 6u);
    EXPECT_EQ(all[0], kStars);
    EXPECT_EQ(all[5], kInitial);
    EXPECT_EQ(count(out, kStars), 2);
    EXPECT_EQ(count(out, kInitial), 1);
    EXPECT_EQ(count(out, kLongInitial), 1);
    EXPECT_EQ(count(out, kIterations), 0);
    EXPECT_EQ(count(out, kFinal), 1);
    EXPECT_EQ(count(out, kLongFinal), 1);

    // The same text as on any other unit.
    ReportFit again = exponential_fit(2002, 0);
    EXPECT_EQ(captured([&](int unit) {
                  again.lunrpt = unit;
                  again.run(kExponential);
              }),
              out);
}

// Digits 3 to 6: a copy on LUNRPT, then a second copy on unit 6; the banner only on the
// unit of the first report. The copies differ only in their form.
TEST_F(Dispatch, SecondCopiesOnStandardOutput) {
    const struct {
        int iprint;
        bool longOnUnit, longOnStandardOutput;
    } kCases[] = {
        {3003, false, false}, {4004, true, false}, {5005, false, true}, {6006, true, true}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.iprint);
        ReportFit fit = exponential_fit(c.iprint, 11);
        const std::string out = standard_output_of(fit);
        reset_units();  // closes lunit.11
        const std::string file = slurp("lunit.11");

        EXPECT_EQ(count(file, kStars), 2);
        EXPECT_EQ(count(out, kStars), 0);
        for (const std::string* text : {&file, &out}) {
            EXPECT_EQ(count(*text, kInitial), 1);
            EXPECT_EQ(count(*text, kIterations), 0);
            EXPECT_EQ(count(*text, kFinal), 1);
        }
        EXPECT_EQ(count(file, kLongInitial), c.longOnUnit ? 1 : 0);
        EXPECT_EQ(count(file, kLongFinal), c.longOnUnit ? 1 : 0);
        EXPECT_EQ(count(out, kLongInitial), c.longOnStandardOutput ? 1 : 0);
        EXPECT_EQ(count(out, kLongFinal), c.longOnStandardOutput ? 1 : 0);
        if (c.longOnUnit == c.longOnStandardOutput) {
            EXPECT_EQ(file, kBanner + out);
        }
    }
}

// The iteration numbers of the lines of the iteration reports.
std::vector<int> reported_iterations(const std::string& text) {
    std::vector<int> its;
    bool inTable = false;
    for (const auto& line : lines(text)) {
        if (line.rfind(" ----  ------", 0) == 0) {
            inTable = true;
            continue;
        }
        if (line.rfind(" *** FINAL", 0) == 0) inTable = false;
        if (inTable && line.size() >= 69) its.push_back(std::stoi(line.substr(0, 5)));
    }
    return its;
}

// Digit c: every c-th iteration, starting with the first; the headings only once.
TEST_F(Dispatch, IterationFrequency) {
    for (int every : {1, 3}) {
        SCOPED_TRACE(every);
        ReportFit fit = exponential_fit(100 + 10 * every, 0);
        const std::string text = captured([&](int unit) {
            fit.lunrpt = unit;
            fit.run(kExponential);
        });
        const int niter = fit.icell(iwork_positions(1, 2, 1).niter);
        ASSERT_GE(niter, 7);
        std::vector<int> want;
        for (int k = 1; k <= niter; k += every) want.push_back(k);
        EXPECT_EQ(reported_iterations(text), want);
        EXPECT_EQ(count(text, kIterations), 1);
        EXPECT_EQ(count(text,
                        " ----  ------  -----------  -----------  -----------  ---------  "
                        "----"),
                  1);
        EXPECT_EQ(count(text, kInitial) + count(text, kFinal), 0);
    }
}

// LUNRPT = 0 writes nothing, whatever IPRINT says; a negative LUNRPT means unit 6, a
// negative IPRINT the long initial and the short final summary.
TEST_F(Dispatch, DefaultAndSuppressedUnits) {
    ReportFit silent = exponential_fit(2222, 0);
    silent.shortCall = false;
    EXPECT_EQ(standard_output_of(silent), "");
    EXPECT_TRUE(fs::is_empty(fs::current_path()));

    ReportFit defaulted = exponential_fit(-1, -1);
    const std::string out = standard_output_of(defaulted);
    EXPECT_EQ(count(out, kStars), 2);
    EXPECT_EQ(count(out, kLongInitial), 1);
    EXPECT_EQ(count(out, kIterations), 0);
    EXPECT_EQ(count(out, kFinal), 1);
    EXPECT_EQ(count(out, kLongFinal), 0);
}

}  // namespace
}  // namespace kalvent
