// The initial summary: the short form line by line, the derivative lines of digit D, and
// the tables of the long form with their columns, labels and formats.
#include "reports/initial_summary.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/job.hpp"
#include "report_testing.hpp"

namespace kalvent {
namespace {

using reporttesting::captured;
using reporttesting::lines;
using reporttesting::SyntheticFit;

std::vector<std::string> summary(const SyntheticFit& fit, int repform, double pnlty = 1.0) {
    return lines(captured(
        [&](int unit) { initial_summary(repform, unit, decode_job(fit.job), pnlty, fit.data()); }));
}

const std::string b20(20, ' ');  // 17X and the blanks of a D17.8 field before 3.00000000E+00

// A line of the parameter table from its fields: INDEX, BETA(K), 4X, FIXED, SCALE, 1X and
// the last column (step, assessment or blanks).
std::string beta_row(const std::string& index, const std::string& beta, const std::string& fixed,
                     const std::string& scale, const std::string& last) {
    return index + beta + "    " + fixed + scale + " " + last;
}

// A line of the explanatory variable table from its fields: label and column, X, DELTA, 4X,
// FIXED, SCALE, WEIGHT, 1X and the last column.
std::string x_row(const std::string& label, const std::string& x, const std::string& delta,
                  const std::string& fixed, const std::string& scale, const std::string& weight,
                  const std::string& last) {
    return label + x + delta + "    " + fixed + scale + weight + " " + last;
}

// The short form of an explicit orthogonal fit with JOB = 1010 and an estimated NDIGIT.
TEST(Dodpc1, ShortFormOfAnExplicitOrthogonalFit) {
    SyntheticFit fit(10, 1, 2, 1);
    const std::vector<std::string> want = {
        "",
        " --- PROBLEM SIZE:",
        "            N =    10          (NUMBER WITH NONZERO WEIGHT =    10)",
        "           NQ =     1",
        "            M =     1",
        "           NP =     2          (NUMBER UNFIXED =     2)",
        "",
        " --- CONTROL VALUES:",
        "          JOB = 01010",
        "              = ABCDE, WHERE",
        "                       A=0 ==> FIT IS NOT A RESTART.",
        "                       B=1 ==> DELTAS ARE INITIALIZED BY USER.",
        "                       C=0 ==> COVARIANCE MATRIX WILL BE COMPUTED USING",
        "                               DERIVATIVES RE-EVALUATED AT THE SOLUTION.",
        "                       D=1 ==> DERIVATIVES ARE ESTIMATED BY CENTRAL DIFFERENCES.",
        "                       E=0 ==> METHOD IS EXPLICIT ODR.",
        "       NDIGIT =    14          (ESTIMATED BY KALVENT)",
        "       TAUFAC =     1.00E+00",
        "",
        " --- STOPPING CRITERIA:",
        "        SSTOL =     1.49E-08   (SUM OF SQUARES STOPPING TOLERANCE)",
        "       PARTOL =     3.67E-11   (PARAMETER STOPPING TOLERANCE)",
        "        MAXIT =    50          (MAXIMUM NUMBER OF ITERATIONS)",
        "",
        " --- INITIAL WEIGHTED SUM OF SQUARES        =" + b20 + "3.00000000E+00",
        "         SUM OF SQUARED WEIGHTED DELTAS     =   1.00000000E+00",
        "         SUM OF SQUARED WEIGHTED EPSILONS   =   2.00000000E+00",
    };
    EXPECT_EQ(summary(fit, 1), want);
}

// The lines of digits A to E and of NDIGIT for other codes.
TEST(Dodpc1, ControlValueLines) {
    const std::string digit(23, ' ');
    const std::string more(31, ' ');
    const struct {
        int job, neta;
        std::vector<std::string> want;  // from the line after "= ABCDE, WHERE" to NDIGIT
    } kCases[] = {
        {21102,
         9,
         {digit + "A=2 ==> FIT IS A RESTART.",
          digit + "B=1 ==> DELTAS ARE FIXED AT ZERO SINCE E=2.",
          digit + "C=1 ==> COVARIANCE MATRIX WILL BE COMPUTED USING",
          more + "DERIVATIVES FROM THE LAST ITERATION.",
          digit + "D=0 ==> DERIVATIVES ARE ESTIMATED BY FORWARD DIFFERENCES.",
          digit + "E=2 ==> METHOD IS EXPLICIT OLS.",
          "       NDIGIT =     9          (SUPPLIED BY USER)"}},
        {231,
         -15,
         {digit + "A=0 ==> FIT IS NOT A RESTART.",
          digit + "B=0 ==> DELTAS ARE INITIALIZED TO ZERO.",
          digit + "C=2 ==> COVARIANCE MATRIX WILL NOT BE COMPUTED.",
          digit + "D=3 ==> DERIVATIVES ARE SUPPLIED BY USER.",
          more + "DERIVATIVES WERE NOT CHECKED.", digit + "E=1 ==> METHOD IS IMPLICIT ODR.",
          "       NDIGIT =    15          (ESTIMATED BY KALVENT)"}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.job);
        SyntheticFit fit(4, 1, 2, 1);
        fit.job = c.job;
        fit.neta = c.neta;
        const auto got = summary(fit, 1);
        ASSERT_GE(got.size(), 10 + c.want.size());
        EXPECT_EQ(std::vector<std::string>(got.begin() + 10, got.begin() + 10 + c.want.size()),
                  c.want);
    }
}

// Digit D with supplied derivatives: what the summary cells of the check say. Both cells -1
// means no check ran in this call (a restart, or the check could not run), which must not
// read as a successful check.
TEST(Dodpc1, DerivativeCheckLines) {
    const std::string more(31, ' ');
    const std::string checked = more + "DERIVATIVES WERE CHECKED.";
    const struct {
        int job, sumBeta, sumDelta;
        std::vector<std::string> want;
    } kCases[] = {
        {1020, 0, 0, {checked, more + "RESULTS APPEAR CORRECT."}},
        {1020, 1, 0, {checked, more + "RESULTS APPEAR QUESTIONABLE."}},
        {1020, 0, 2, {checked, more + "RESULTS APPEAR QUESTIONABLE."}},
        {1020, -1, -1, {more + "DERIVATIVES WERE NOT CHECKED."}},
        {1030, 1, 1, {more + "DERIVATIVES WERE NOT CHECKED."}},  // no check asked for
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(testing::Message() << c.job << " " << c.sumBeta << " " << c.sumDelta);
        SyntheticFit fit(4, 1, 2, 1);
        fit.job = c.job;
        fit.chkmsgbeta[0] = c.sumBeta;
        fit.chkmsgdelta[0] = c.sumDelta;
        const auto got = summary(fit, 1);
        ASSERT_GE(got.size(), 15 + c.want.size());
        EXPECT_EQ(got[14], "                       D=" + std::to_string(c.job / 10 % 10) +
                               " ==> DERIVATIVES ARE SUPPLIED BY USER.");
        EXPECT_EQ(std::vector<std::string>(got.begin() + 15, got.begin() + 15 + c.want.size()),
                  c.want);
    }
}

TEST(Dodpc1, InitialSumsOfAnImplicitFit) {
    SyntheticFit fit(4, 2, 2, 1);
    fit.job = 1;
    const auto got = summary(fit, 1, 10.0);
    const std::vector<std::string> want = {
        "",
        " --- INITIAL SUM OF SQUARED WEIGHTED DELTAS =" + std::string(17 + 3, ' ') +
            "1.00000000E+00",
        "         INITIAL PENALTY FUNCTION VALUE     =   3.00000000E+00",
        "                 PENALTY TERM               =   2.00000000E+00",
        "                 PENALTY PARAMETER          =   1.0E+01",
    };
    ASSERT_GE(got.size(), want.size());
    EXPECT_EQ(std::vector<std::string>(got.end() - 5, got.end()), want);
}

// The long form of an explicit orthogonal fit with central differences: steps in the last
// column, the first and last observation of every column, one blank line between columns.
TEST(Dodpc1, LongFormTablesWithSteps) {
    SyntheticFit fit(3, 2, 2, 1);
    const auto got = summary(fit, 2);
    const std::string step = "  2.15443E-05";  // 10^(-14/3)
    const std::vector<std::string> want = {
        "",
        " --- FUNCTION PARAMETER SUMMARY:",
        "",
        "       INDEX         BETA(K)    FIXED           SCALE    DERIVATIVE",
        std::string(53, ' ') + "     STEP SIZE",
        "         (K)                  (IFIXB)          (SCLB)        (STPB)",
        "",
        beta_row("           1", "  5.00000000E-01", "   NO", "  1.00000000E+00", step),
        beta_row("           2", "  1.00000000E+00", "   NO", "  5.00000000E-01", step),
        "",
        " --- EXPLANATORY VARIABLE AND DELTA WEIGHT SUMMARY:",
        "",
        "       INDEX      X(I,J)  DELTA(I,J)    FIXED     SCALE    WEIGHT    DERIVATIVE",
        std::string(45, ' ') + "                         STEP SIZE",
        "       (I,J)                          (IFIXX)    (SCLD)      (WD)        (STPD)",
        "",
        x_row("         1,1", "   1.500E+00", "  -6.250E-02", "   NO", "  2.50E-01", "  1.00E+00",
              step),
        x_row("         N,1", "   3.500E+00", "  -1.875E-01", "   NO", "  2.50E-01", "  1.00E+00",
              step),
        " ",
        x_row("         1,2", "   2.000E+00", "  -1.250E-01", "   NO", "  5.00E-01", "  1.00E+00",
              step),
        x_row("         N,2", "   4.000E+00", "  -3.750E-01", "   NO", "  5.00E-01", "  1.00E+00",
              step),
        "",
        " --- RESPONSE VARIABLE AND EPSILON ERROR WEIGHT SUMMARY:",
        "",
        "       INDEX      Y(I,L)      WEIGHT",
        "       (I,L)                    (WE)",
        "",
        "         1,1   3.000E+00   1.000E+00",
        "         N,1   7.000E+00   1.000E+00",
    };
    const auto shortForm = summary(fit, 1);
    ASSERT_EQ(got.size(), shortForm.size() + want.size());
    EXPECT_EQ(std::vector<std::string>(got.begin(), got.begin() + shortForm.size()), shortForm);
    EXPECT_EQ(std::vector<std::string>(got.begin() + shortForm.size(), got.end()), want);
}

// The tables of the long form from the line after the short form on.
std::vector<std::string> tables(const SyntheticFit& fit) {
    const auto all = summary(fit, 2);
    const auto head = summary(fit, 1);
    return std::vector<std::string>(all.begin() + head.size(), all.end());
}

// Supplied derivatives whose check found something: the assessment of every parameter from
// the largest code over the responses, and of every DELTA column on its first line only.
TEST(Dodpc1, AssessmentColumnWhenTheCheckIsQuestionable) {
    SyntheticFit fit(3, 2, 3, 2);
    fit.job = 20;  // deltas from zero, checked user derivatives
    // Codes of response L and parameter K in cell 1 + L + (K - 1)·NQ.
    fit.chkmsgbeta = {1, 0, 0, -1, 5, -1, -1};
    fit.chkmsgdelta = {0, 0, 0, 2, -1};
    fit.ifixb = {1, 0, 1};
    fit.scalebeta = {-2.0, 7.0, 7.0};  // a negative first scale applies to all
    const auto got = tables(fit);
    ASSERT_GE(got.size(), 21u);
    EXPECT_EQ(got[3], "       INDEX         BETA(K)    FIXED           SCALE    DERIVATIVE");
    EXPECT_EQ(got[4], std::string(53, ' ') + "    ASSESSMENT");
    EXPECT_EQ(got[5], "         (K)                  (IFIXB)          (SCLB)              ");
    EXPECT_EQ(got[7], beta_row("           1", "  5.00000000E-01", "   NO", "  2.00000000E+00",
                               "     VERIFIED"));
    EXPECT_EQ(got[8], beta_row("           2", "  1.00000000E+00", "  YES", "  2.00000000E+00",
                               " QUESTIONABLE"));
    EXPECT_EQ(got[9], beta_row("           3", "  1.50000000E+00", "   NO", "  2.00000000E+00",
                               "    UNCHECKED"));
    EXPECT_EQ(got[13],
              "       INDEX      X(I,J)  DELTA(I,J)    FIXED     SCALE    WEIGHT    "
              "DERIVATIVE");
    EXPECT_EQ(got[14], std::string(45, ' ') + "                        ASSESSMENT");
    EXPECT_EQ(got[15],
              "       (I,J)                          (IFIXX)    (SCLD)      (WD)    "
              "          ");
    const std::string blank13(13, ' ');
    EXPECT_EQ(got[17], x_row("         1,1", "   1.500E+00", "  -6.250E-02", "   NO", "  2.50E-01",
                             "  1.00E+00", "     VERIFIED"));
    EXPECT_EQ(got[18], x_row("         N,1", "   3.500E+00", "  -1.875E-01", "   NO", "  2.50E-01",
                             "  1.00E+00", blank13));
    EXPECT_EQ(got[20], x_row("         1,2", "   2.000E+00", "  -1.250E-01", "   NO", "  5.00E-01",
                             "  1.00E+00", " QUESTIONABLE"));
}

// A check that verified everything: blank heading and 13 blanks in the last column.
TEST(Dodpc1, NoAssessmentWhenTheCheckVerifiedEverything) {
    SyntheticFit fit(3, 1, 2, 1);
    fit.job = 1020;
    fit.chkmsgbeta = {0, 0, 0};
    fit.chkmsgdelta = {0, 0};
    const auto got = tables(fit);
    const std::string blank13(13, ' ');
    ASSERT_GE(got.size(), 18u);
    EXPECT_EQ(got[3], "       INDEX         BETA(K)    FIXED           SCALE              ");
    EXPECT_EQ(got[4], std::string(53 + 14, ' '));
    EXPECT_EQ(got[7],
              beta_row("           1", "  5.00000000E-01", "   NO", "  1.00000000E+00", blank13));
    EXPECT_EQ(got[12],
              "       INDEX      X(I,J)  DELTA(I,J)    FIXED     SCALE    WEIGHT    "
              "          ");
    EXPECT_EQ(got[16], x_row("         1,1", "   1.500E+00", "  -6.250E-02", "   NO", "  2.50E-01",
                             "  1.00E+00", blank13));
    EXPECT_EQ(got[17], x_row("         N,1", "   3.500E+00", "  -1.875E-01", "   NO", "  2.50E-01",
                             "  1.00E+00", blank13));
}

// FIXED, SCALE and WEIGHT of an observation from per-observation arrays, from the shared
// row, and from full weight blocks; the supplied steps of STPB and STPD.
TEST(Dodpc1, PerObservationColumns) {
    SyntheticFit fit(3, 2, 1, 1);
    fit.job = 1000;  // forward differences
    fit.ifixx = {1, 1, 0, 0, 0, 0};
    fit.ldifx = 3;  // DELTA(3,1) and column 2 fixed
    fit.scaledelta = {1.0, 2.0, 3.0, 4.0, 5.0, 6.0};
    fit.ldscaledelta = 3;
    fit.wd = {2.0, 0.5, 0.5, 3.0};  // one full 2 by 2 block shared by all observations
    fit.ld2wd = 2;
    fit.stpd = {1e-3, 2e-3, 3e-3, 4e-3, 5e-3, 6e-3};
    fit.ldstpd = 3;
    fit.stpb = {1e-4};
    fit.we = {4.0, 5.0, 6.0};
    fit.ldwe = 3;
    const auto got = tables(fit);
    ASSERT_EQ(got.size(), 28u);
    EXPECT_EQ(got[7], beta_row("           1", "  5.00000000E-01", "   NO", "  1.00000000E+00",
                               "  1.00000E-04"));
    EXPECT_EQ(got[15], x_row("         1,1", "   1.500E+00", "  -6.250E-02", "   NO", "  1.00E+00",
                             "  2.00E+00", "  1.00000E-03"));
    EXPECT_EQ(got[16], x_row("         N,1", "   3.500E+00", "  -1.875E-01", "  YES", "  3.00E+00",
                             "  2.00E+00", "  3.00000E-03"));
    EXPECT_EQ(got[18], x_row("         1,2", "   2.000E+00", "  -1.250E-01", "  YES", "  4.00E+00",
                             "  3.00E+00", "  4.00000E-03"));
    EXPECT_EQ(got[19], x_row("         N,2", "   4.000E+00", "  -3.750E-01", "  YES", "  6.00E+00",
                             "  3.00E+00", "  6.00000E-03"));
    EXPECT_EQ(got[26], "         1,1   3.000E+00   4.000E+00");
    EXPECT_EQ(got[27], "         N,1   7.000E+00   6.000E+00");
}

// Least squares lists X alone (lines of 24 characters); a single observation is listed once.
TEST(Dodpc1, LeastSquaresAndASingleObservation) {
    SyntheticFit fit(1, 2, 1, 1);
    fit.job = 2;
    const auto got = tables(fit);
    const std::vector<std::string> want = {
        "",
        " --- EXPLANATORY VARIABLE SUMMARY:",
        "",
        "       INDEX      X(I,J)",
        "       (I,J)            ",
        "",
        "         1,1   1.500E+00",
        " ",
        "         1,2   2.000E+00",
        "",
        " --- RESPONSE VARIABLE AND EPSILON ERROR WEIGHT SUMMARY:",
        "",
        "       INDEX      Y(I,L)      WEIGHT",
        "       (I,L)                    (WE)",
        "",
        "         1,1   3.000E+00   1.000E+00",
    };
    ASSERT_GE(got.size(), want.size());
    EXPECT_EQ(std::vector<std::string>(got.end() - want.size(), got.end()), want);
}

// More than nine columns: the column number takes two digits, one blank less before the label.
TEST(Dodpc1, TwoDigitColumnNumbers) {
    SyntheticFit fit(2, 10, 1, 10);
    fit.job = 2;
    const auto got = tables(fit);
    auto has = [&](const std::string& line) {
        return std::find(got.begin(), got.end(), line) != got.end();
    };
    EXPECT_TRUE(has("        1, 1   1.500E+00"));
    EXPECT_TRUE(has("        N,10   7.000E+00"));
    EXPECT_TRUE(has("        1,10   1.200E+01   1.000E+00"));  // Y(1,10) = 2·1 + 10
}

}  // namespace
}  // namespace kalvent
