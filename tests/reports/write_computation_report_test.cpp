// Report dispatch: the banner while it is due, the heading with the method label, and the
// report of each kind.
#include "reports/write_computation_report.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "report_testing.hpp"

namespace kalvent {
namespace {

using reporttesting::captured;
using reporttesting::lines;
using reporttesting::SyntheticFit;

using Lines = std::vector<std::string>;

// The blank at each end is part of the record; lines() doesn't trim, so the comparisons cover it.
const std::string kStars = " " + std::string(55, '*') + " ";
const Lines kBanner = {kStars, " * KALVENT VERSION 2.01 OF 06-19-92 (DOUBLE PRECISION) * ", kStars,
                       ""};

// printhead is shared by both calls: the first writes the banner and clears it, so the second
// starts with its own heading.
TEST(Dodpcr, BannerOnceThenHeadingsWithTheMethodLabel) {
    SyntheticFit fit(4, 1, 2, 1);
    fit.ifixb = {1, 1};  // BETASTATUS for the final summary
    bool printhead = true;
    const auto got = lines(captured([&](int unit) {
        write_computation_report(1, unit, printhead, false, false, false, kInitialReport,
                                 fit.data());
        write_computation_report(1, unit, printhead, false, false, true, kFinalReport, fit.data());
    }));
    EXPECT_FALSE(printhead);
    ASSERT_GE(got.size(), 6u);
    // Two empty lines follow the stars: one closes the banner, the other opens the heading.
    EXPECT_EQ(Lines(got.begin(), got.begin() + 6),
              (Lines{kBanner[0], kBanner[1], kBanner[2], "", "",
                     " *** INITIAL SUMMARY FOR FIT BY METHOD OF ODR ***"}));
    // Each banner has two rows of stars, so a count of 2 means that it was written once.
    EXPECT_EQ(std::count(got.begin(), got.end(), kStars), 2);  // one banner
    EXPECT_EQ(std::count(got.begin(), got.end(), " *** FINAL SUMMARY FOR FIT BY METHOD OF ODR ***"),
              1);

    // The job value alone selects the label, ODR before and OLS now. data() copies job into the
    // ReportData, so it is called again after the change. As printhead is still false, the output
    // begins with the heading's empty line.
    fit.job = 2;  // least squares
    const auto ols = lines(captured([&](int unit) {
        write_computation_report(1, unit, printhead, false, false, true, kFinalReport, fit.data());
    }));
    ASSERT_GE(ols.size(), 2u);
    EXPECT_EQ(Lines(ols.begin(), ols.begin() + 2),
              (Lines{"", " *** FINAL SUMMARY FOR FIT BY METHOD OF OLS ***"}));
}

// The iteration heading line comes with the column headings, before the first report only;
// the penalty parameter is the magnitude of WE(1,1,1).
TEST(Dodpcr, IterationReports) {
    SyntheticFit fit(4, 1, 1, 1);
    fit.job = 11001;  // implicit
    fit.we = {-100.0};
    fit.niter = 1;
    bool printhead = false;
    const auto first = lines(captured([&](int unit) {
        write_computation_report(1, unit, printhead, true, true, false, kIterationReport,
                                 fit.data());
    }));
    // The 11 records are an empty line and the report heading, two empty lines, three lines of
    // column headings, the dashes, an empty line, the penalty line and the iteration line. WE is
    // -100 here, yet the penalty prints as 1.0E+02.
    ASSERT_EQ(first.size(), 11u);
    EXPECT_EQ(first[0], "");
    EXPECT_EQ(first[1], " *** ITERATION REPORTS FOR FIT BY METHOD OF ODR ***");
    EXPECT_EQ(first[8], "");
    EXPECT_EQ(first[9], " PENALTY PARAMETER VALUE =    1.0E+02");
    // The first 13 characters hold just NITER (5 columns) and NFEV (8 columns), enough to show
    // whose numbers were printed.
    EXPECT_EQ(first[10].substr(0, 13), "    1      27");

    // With the flags off, a later iteration adds a single record, without headings or penalty
    // line, even though the fit is still implicit.
    fit.niter = 2;
    const auto later = lines(captured([&](int unit) {
        write_computation_report(1, unit, printhead, false, false, false, kIterationReport,
                                 fit.data());
    }));
    ASSERT_EQ(later.size(), 1u);
    EXPECT_EQ(later[0].substr(0, 13), "    2      27");
}

// The order of the two calls matters: kind 4 uses up the banner and clears printhead, so kind 0
// then has nothing at all to write.
TEST(Dodpcr, UnknownKindWritesOnlyTheDueBanner) {
    SyntheticFit fit(4, 1, 1, 1);
    bool printhead = true;
    EXPECT_EQ(lines(captured([&](int unit) {
                  write_computation_report(1, unit, printhead, false, false, false, 4, fit.data());
              })),
              kBanner);
    EXPECT_EQ(captured([&](int unit) {
                  write_computation_report(1, unit, printhead, false, false, false, 0, fit.data());
              }),
              "");
}

}  // namespace
}  // namespace kalvent
