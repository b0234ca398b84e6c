// The iteration report: headings, the penalty line, the short line and the BETA lines of
// the long form.
#include "reports/iteration_report.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "report_testing.hpp"

namespace kalvent {
namespace {

using reporttesting::captured;
using reporttesting::lines;

// The expected record for the default arguments of iteration(), 69 characters wide: NITER ends in
// column 5 and NFEV in column 13. The last number is TAU/PNORM = 2/1, and NO stands at the end
// because LMPAR is 0.01 and not zero. Several tests append to this string, so its width fixes the
// columns of the long form too.
const std::string kShortLine =
    "    1      11  1.25000E+01   2.5000E-01   3.0000E-01  2.000E+00    NO";

// NITER = 1, NFEV = 11, WSUMSQ = 12.5, ACTREL = 0.25, PREREL = 0.3, TAU = 2, PNORM = 1 and
// LMPAR = 0.01, in the given form, with np and beta.
std::string iteration(int repform, bool firstiter, bool implicitfit, bool printpen, int np,
                      const double* beta, double lmpar = 0.01, double pnorm = 1.0, int niter = 1,
                      int nfev = 11) {
    // The lambda can hold its arguments by reference because captured() runs it before returning.
    // The literals are the values behind kShortLine, and 1e-3 is the penalty value, which shows
    // only when printpen is set.
    return captured([&](int unit) {
        iteration_report(repform, unit, firstiter, implicitfit, printpen, 1e-3, niter, nfev, 12.5,
                         0.25, 0.3, lmpar, 2.0, pnorm, np, beta);
    });
}

TEST(Dodpc2, ShortLine) {
    const double beta[] = {1.0};
    const auto got = lines(iteration(1, false, false, false, 1, beta));
    // The size is asserted, not merely expected, since got[0] would be out of range for an empty
    // report.
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], kShortLine);
    EXPECT_EQ(got[0].size(), 69u);
}

// LMPAR = 0 turns the last column to YES. With PNORM = 0 the ratio TAU/PNORM has no value, and the
// report must print 0.000E+00 although TAU is 2, not an infinity that would spoil the column.
TEST(Dodpc2, GaussNewtonLabelAndZeroNorm) {
    const double beta[] = {1.0};
    const auto got = lines(iteration(1, false, false, false, 1, beta, 0.0, 0.0));
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], "    1      11  1.25000E+01   2.5000E-01   3.0000E-01  0.000E+00   YES");
}

// After one blank, NITER has 4 columns and NFEV has 8. 10000 needs 5 digits and 100000000 needs 9,
// so both fields fill with asterisks and run together as 12 of them. The later columns must keep
// their places.
TEST(Dodpc2, CountsTooLargeForTheirFieldsAreAsterisks) {
    const double beta[] = {1.0};
    const auto got = lines(iteration(1, false, false, false, 1, beta, 0.01, 1.0, 10000, 100000000));
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], " ************  1.25000E+01   2.5000E-01   3.0000E-01  2.000E+00    NO");
}

// The variants are short or long form, each for an explicit or an implicit fit. An implicit fit
// changes the third column's heading from the weighted sum of squares to the penalty function
// value.
TEST(Dodpc2, HeadingsOfTheFourVariants) {
    const std::string dash =
        " ----  ------  -----------  -----------  -----------  ---------  ----";
    const std::vector<std::string> shortExplicit = {
        "",
        "",
        "         CUM.                 ACT. REL.   PRED. REL.",
        "  IT.  NO. FN     WEIGHTED   SUM-OF-SQS   SUM-OF-SQS              G-N",
        " NUM.   EVALS   SUM-OF-SQS    REDUCTION    REDUCTION  TAU/PNORM  STEP",
        dash,
        "",
        kShortLine};
    // The empty line after the dashes belongs to the penalty line here, so the two appear
    // together; implicitLong below, with printpen off, has neither.
    const std::vector<std::string> shortImplicit = {
        "",
        "",
        "         CUM.      PENALTY    ACT. REL.   PRED. REL.",
        "  IT.  NO. FN     FUNCTION   SUM-OF-SQS   SUM-OF-SQS              G-N",
        " NUM.   EVALS        VALUE    REDUCTION    REDUCTION  TAU/PNORM  STEP",
        dash,
        "",
        " PENALTY PARAMETER VALUE =    1.0E-03",
        kShortLine};
    const double beta[] = {1.0};
    EXPECT_EQ(lines(iteration(1, true, false, false, 1, beta)), shortExplicit);
    EXPECT_EQ(lines(iteration(1, true, true, true, 1, beta)), shortImplicit);

    const std::string longTail = "  1  1.00000000E+00";
    const std::vector<std::string> longExplicit = {
        "",
        "",
        "         CUM.                 ACT. REL.   PRED. REL.",
        "  IT.  NO. FN     WEIGHTED   SUM-OF-SQS   SUM-OF-SQS              G-N      BETA "
        "-------------->",
        " NUM.   EVALS   SUM-OF-SQS    REDUCTION    REDUCTION  TAU/PNORM  STEP     INDEX      "
        "     VALUE",
        dash + "     -----           -----",
        "",
        kShortLine + "       " + longTail};
    const auto got = lines(iteration(2, true, false, false, 1, beta));
    EXPECT_EQ(got, longExplicit);
    // The rows with the BETA columns are as wide as the iteration line beneath them: 69 for the
    // short line, 7 blanks, 3 for the index and 16 for one value make 95.
    for (std::size_t k = 3; k <= 5; ++k) EXPECT_EQ(got[k].size(), 95u) << k;

    const auto implicitLong = lines(iteration(2, true, true, false, 1, beta));
    // Two empty lines, three heading lines, the dashes and the iteration line make 7, which puts
    // the iteration line at index 6.
    ASSERT_EQ(implicitLong.size(), 7u);  // no empty line after the headings
    EXPECT_EQ(implicitLong[2], "         CUM.      PENALTY    ACT. REL.   PRED. REL.");
    EXPECT_EQ(implicitLong[4],
              " NUM.   EVALS        VALUE    REDUCTION    REDUCTION  TAU/PNORM  STEP     INDEX "
              "          VALUE");
    EXPECT_EQ(implicitLong[6], kShortLine + "       " + longTail);
}

// A later fit of an implicit problem: no headings, but the penalty line with its empty line.
TEST(Dodpc2, PenaltyLineWithoutHeadings) {
    const double beta[] = {1.0};
    EXPECT_EQ(lines(iteration(1, false, true, true, 1, beta)),
              (std::vector<std::string>{"", " PENALTY PARAMETER VALUE =    1.0E-03", kShortLine}));
}

// The index fields end in column 79 and the values start in column 80, three per line.
TEST(Dodpc2, LongFormBetaInGroupsOfThree) {
    const double beta[] = {0.5, 1.0, 1.5, 2.0, 2.5, 3.0, 3.5};
    const std::string v[] = {"  5.00000000E-01", "  1.00000000E+00", "  1.50000000E+00",
                             "  2.00000000E+00", "  2.50000000E+00", "  3.00000000E+00",
                             "  3.50000000E+00"};
    // An index field is either a range such as "  1 TO  3" (9 columns) or, for a single value left
    // over, one number (3 columns). The padding makes up the difference: 69 + 1 + 9 and 69 + 7 + 3
    // are both 79 on the first line, 70 + 9 and 76 + 3 on the continuation lines. With np = 4 the
    // fourth value is therefore alone on its line, without TO.
    const struct {
        int np;
        std::vector<std::string> want;
    } kCases[] = {
        {1, {kShortLine + "       " + "  1" + v[0]}},
        {2, {kShortLine + " " + "  1 TO  2" + v[0] + v[1]}},
        {4,
         {kShortLine + " " + "  1 TO  3" + v[0] + v[1] + v[2],
          std::string(76, ' ') + "  4" + v[3]}},
        {7,
         {kShortLine + " " + "  1 TO  3" + v[0] + v[1] + v[2],
          std::string(70, ' ') + "  4 TO  6" + v[3] + v[4] + v[5],
          std::string(76, ' ') + "  7" + v[6]}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.np);
        const auto got = lines(iteration(2, false, false, false, c.np, beta));
        EXPECT_EQ(got, c.want);
        for (const auto& line : got) {
            // Room for the index and at least one value. This has to come before the two checks
            // below: it keeps line[78] in range and the unsigned subtraction from wrapping round.
            // Three values give 127 columns, and 127 - 79 = 48 is a multiple of 16.
            ASSERT_GE(line.size(), 79u + 16u);
            EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(line[78])));  // column 79
            EXPECT_EQ((line.size() - 79) % 16, 0u);  // 16-column values from column 80
        }
    }
}

}  // namespace
}  // namespace kalvent
