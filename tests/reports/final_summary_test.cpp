// The final summary: stopping conditions for every class of INFO, counts and sums, the
// estimates with and without covariance, and the four layouts of the estimated errors.
#include "reports/final_summary.hpp"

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

using Lines = std::vector<std::string>;

// The final summary of a fit; BETASTATUS (in the place of IFIXB) is 1 for every parameter
// unless the test set it.
Lines final_summary_lines(const SyntheticFit& fit, int repform, bool covdone, double pnlty = 1.0) {
    // Works on a copy, so filling in the status below leaves the caller's fit as it was. Tests
    // depend on this when they change one field and run the same fit again.
    SyntheticFit f = fit;
    // A status vector shorter than NP is replaced as a whole, not topped up: with NP = 3, setting
    // two entries would lose both and give 1, 1, 1. Tests that want a fixed or dropped parameter
    // must supply NP entries.
    if (static_cast<int>(f.ifixb.size()) < f.np) f.ifixb.assign(f.np, 1);
    return lines(captured([&](int unit) {
        // The job flags are decoded from the fit's own JOB, so a test picks the kind of fit and
        // the covariance option by setting that one number. The unit comes from the capturing
        // helper.
        final_summary(repform, unit, decode_job(f.job), covdone, pnlty, f.data());
    }));
}

// The lines from `first` (inclusive) up to the line `last` (exclusive) or the end.
Lines between(const Lines& all, const std::string& first, const std::string& last = "\x01") {
    // When `first` is missing, both iterators end up at the end and the result is empty, so the
    // comparison in the test fails with a readable difference instead of reading past the lines.
    auto b = std::find(all.begin(), all.end(), first);
    // The search starts at `first` itself and stops at the nearest match, so `last` must differ
    // from `first` or the result is empty. The default is a control character that no expected
    // line contains, which makes the range run to the end.
    auto e = std::find(b, all.end(), last);
    return Lines(b, e);
}

// The 5 is the iteration count a synthetic fit carries when the test does not set one. The line
// also marks where the stopping conditions end, so a test that changes the count cannot use it as
// a marker.
const std::string kNiterLine = "        NITER =     5          (NUMBER OF ITERATIONS)";
// Digit explanations start after 23 blanks. A continuation after 31 blanks lines up with the text
// behind "A=1 ==> ", which is eight characters long, and one after 36 is indented five further.
const std::string d23(23, ' ');
const std::string d31(31, ' ');
const std::string d36(36, ' ');

TEST(Dodpc3, StoppingConditions) {
    // Heading for codes from 10 up to four digits, which are printed with leading zeros, as in
    // 0124, so that every digit can be matched to a letter A to D. The codes 0 to 4 get a single
    // explanation without this heading.
    const std::string why =
        "              =  ABCD, WHERE A NONZERO VALUE FOR DIGIT A, B, OR C "
        "INDICATES WHY";
    const std::string questionable =
        d23 + "THE RESULTS MIGHT BE QUESTIONABLE, AND DIGIT D INDICATES";
    const std::string actual = d23 + "THE ACTUAL STOPPING CONDITION.";
    // Heading for five-digit codes, where the letters shift by one place: A is now the
    // ten-thousands digit, so in 52000 A is 5 and B is 2, while in 1012 A is the thousands digit.
    const std::string abnormal1 =
        "              = ABCDE, WHERE A NONZERO VALUE FOR A GIVEN DIGIT INDICATES AN";
    const std::string abnormal2 = d23 + "ABNORMAL STOPPING CONDITION.";
    const std::string userStopped = d23 + "A=5 ==> USER STOPPED COMPUTATIONS IN SUBROUTINE FCN.";
    // The cases pin which digits get a line. In 1012 the zero B is skipped, yet D is explained
    // even when it is zero, as 10 shows. For 60010 and 41000 the A line stands alone, and the
    // nonzero digits after it are not explained.
    const struct {
        int info;
        Lines want;
    } kCases[] = {
        {1, {"         INFO =     1 ==> SUM OF SQUARES CONVERGENCE."}},
        {2, {"         INFO =     2 ==> PARAMETER CONVERGENCE."}},
        {3, {"         INFO =     3 ==> SUM OF SQUARES CONVERGENCE AND PARAMETER CONVERGENCE."}},
        {4, {"         INFO =     4 ==> ITERATION LIMIT REACHED."}},
        {0,
         {"         INFO =     0 ==> UNEXPECTED VALUE, PROBABLY INDICATING",
          "                           INCORRECTLY SPECIFIED USER INPUT."}},
        {1012,
         {"         INFO =  1012", why, questionable, actual,
          d23 + "A=1 ==> DERIVATIVES ARE QUESTIONABLE.",
          d23 + "C=1 ==> DERIVATIVES ARE NOT FULL RANK AT THE SOLUTION.",
          d23 + "D=2 ==> PARAMETER CONVERGENCE."}},
        {124,
         {"         INFO =  0124", why, questionable, actual,
          d23 + "B=1 ==> USER SET ISTOP TO NONZERO VALUE DURING LAST",
          d31 + "CALL TO SUBROUTINE FCN.",
          d23 + "C=2 ==> DERIVATIVES ARE ZERO RANK AT THE SOLUTION.",
          d23 + "D=4 ==> ITERATION LIMIT REACHED."}},
        {11,
         {"         INFO =  0011", why, questionable, actual,
          d23 + "C=1 ==> DERIVATIVES ARE NOT FULL RANK AT THE SOLUTION.",
          d23 + "D=1 ==> SUM OF SQUARES CONVERGENCE."}},
        {13,
         {"         INFO =  0013", why, questionable, actual,
          d23 + "C=1 ==> DERIVATIVES ARE NOT FULL RANK AT THE SOLUTION.",
          d23 + "D=3 ==> SUM OF SQUARES CONVERGENCE AND PARAMETER CONVERGENCE."}},
        {10,
         {"         INFO =  0010", why, questionable, actual,
          d23 + "C=1 ==> DERIVATIVES ARE NOT FULL RANK AT THE SOLUTION.",
          d23 + "D=0 ==> UNEXPECTED VALUE, PROBABLY INDICATING",
          d31 + "INCORRECTLY SPECIFIED USER INPUT."}},
        {52000,
         {"         INFO = 52000", abnormal1, abnormal2, userStopped,
          d23 + "B=2 ==> COMPUTATIONS WERE STOPPED DURING THE", d36 + "FUNCTION EVALUATION."}},
        {50300,
         {"         INFO = 50300", abnormal1, abnormal2, userStopped,
          d23 + "C=3 ==> COMPUTATIONS WERE STOPPED BECAUSE",
          d36 + "DERIVATIVES WITH RESPECT TO DELTA WERE", d36 + "COMPUTED BY SUBROUTINE FCN WHEN",
          d36 + "FIT IS OLS."}},
        {50100,
         {"         INFO = 50100", abnormal1, abnormal2, userStopped,
          d23 + "C=1 ==> COMPUTATIONS WERE STOPPED DURING THE", d36 + "JACOBIAN EVALUATION."}},
        {60010,
         {"         INFO = 60010", abnormal1, abnormal2,
          d23 + "A=6 ==> NUMERICAL INSTABILITIES HAVE BEEN DETECTED,",
          d31 + "POSSIBLY INDICATING A DISCONTINUITY IN THE",
          d31 + "DERIVATIVES OR A POOR POOR CHOICE OF PROBLEM", d31 + "SCALE OR WEIGHTS."}},
        {41000,
         {"         INFO = 41000", abnormal1, abnormal2,
          d23 + "A=4 ==> UNEXPECTED VALUE, PROBABLY INDICATING",
          d31 + "INCORRECTLY SPECIFIED USER INPUT."}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.info);
        // The arguments are N, M, NP and NQ, here four observations, one explanatory variable, two
        // parameters and one response. Just INFO varies between the cases, so a difference in the
        // lines comes from the code being tested.
        SyntheticFit fit(4, 1, 2, 1);
        fit.info = c.info;
        const auto got = final_summary_lines(fit, 1, true);
        // The blank line and the title are the same for every code, so they are added here and the
        // table above lists what differs.
        Lines want = {"", " --- STOPPING CONDITIONS:"};
        want.insert(want.end(), c.want.begin(), c.want.end());
        // The slice starts at the first line of the report, so anything written ahead of the title
        // fails too. If the NITER line were missing, the slice would run to the end and the
        // comparison would fail.
        EXPECT_EQ(Lines(got.begin(), std::find(got.begin(), got.end(), kNiterLine)), want);
    }
}

// Counts, final sums and residual standard deviation of an explicit orthogonal fit with
// supplied derivatives; intervals BETA -/+ t·SD with t = 2.3705337 for 7 degrees of freedom;
// a fixed and a dropped parameter.
TEST(Dodpc3, CountsSumsAndIntervals) {
    SyntheticFit fit(4, 1, 3, 1);
    fit.job = 1030;
    fit.njev = 6;
    fit.ndf = 7;
    // The residual standard deviation is the square root of this value, so 2.25 must be printed as
    // 1.5.
    fit.resvar = 2.25;
    fit.beta = {0.5, 1.0, 1.5};
    // The first entry gives the interval 0.5 -/+ 2.3705337 · 0.125 = 0.5 -/+ 0.2963167, that is
    // 0.20368329 to 0.79631671. The third is nonzero on purpose: a dropped parameter must show its
    // status and no interval, whatever its deviation holds.
    fit.sdbeta = {0.125, 0.0, 0.375};
    // 1 marks an estimated parameter, 0 a fixed one and -1 a dropped one. There is one entry for
    // each of the three parameters, so the helper keeps them.
    const int status[] = {1, 0, -1};
    fit.ifixb.assign(status, status + 3);
    const Lines want = {
        kNiterLine,
        "         NFEV =    27          (NUMBER OF FUNCTION EVALUATIONS)",
        "         NJEV =     6          (NUMBER OF JACOBIAN EVALUATIONS)",
        "        IRANK =     0          (RANK DEFICIENCY)",
        "        RCOND =     1.25E-01   (INVERSE CONDITION NUMBER)",
        "        ISTOP =     0          (RETURNED BY USER FROM SUBROUTINE FCN)",
        "",
        " --- FINAL WEIGHTED SUMS OF SQUARES       = " + std::string(17 + 3, ' ') +
            "3.00000000E+00",
        "         SUM OF SQUARED WEIGHTED DELTAS   =    1.00000000E+00",
        "         SUM OF SQUARED WEIGHTED EPSILONS =    2.00000000E+00",
        "",
        " --- RESIDUAL STANDARD DEVIATION          = " + std::string(17 + 3, ' ') +
            "1.50000000E+00",
        "         DEGREES OF FREEDOM               =    7",
        "",
        " --- ESTIMATED BETA(J), J = 1, ..., NP:",
        "",
        "                     BETA      S.D. BETA    ---- 95%  CONFIDENCE INTERVAL ----",
        "",
        "   "
        "    1"
        " "
        "  5.00000000E-01"
        "   "
        "  1.2500E-01"
        "   "
        "  2.03683292E-01"
        " "
        "TO"
        "  7.96316708E-01",
        "   "
        "    2"
        " "
        "  1.00000000E+00"
        "      "
        "    FIXED",
        "   "
        "    3"
        " "
        "  1.50000000E+00"
        "      "
        "  DROPPED",
    };
    // With no end marker the comparison covers everything from NITER to the last line, so it also
    // proves that no note follows the table for this JOB, whose hundreds digit is 0.
    EXPECT_EQ(between(final_summary_lines(fit, 1, true), kNiterLine), want);

    // No degrees of freedom: t = 0, both bounds equal BETA.
    fit.ndf = 0;
    // The deviation 0.125 is unchanged and still printed; the half-width 0 · 0.125 vanishes, so
    // both bounds read 0.5. Looking for this one row is enough, as the rest of the layout was
    // compared above.
    const auto got = final_summary_lines(fit, 1, true);
    EXPECT_NE(std::find(got.begin(), got.end(),
                        "   "
                        "    1"
                        " "
                        "  5.00000000E-01"
                        "   "
                        "  1.2500E-01"
                        "   "
                        "  5.00000000E-01"
                        " "
                        "TO"
                        "  5.00000000E-01"),
              got.end());
}

TEST(Dodpc3, SumsOfAnImplicitFitAndOfLeastSquares) {
    SyntheticFit implicit(4, 2, 2, 1);
    // The last digit of JOB selects the fit in these tests: 0 is explicit orthogonal, 1 implicit
    // and 2 ordinary least squares.
    implicit.job = 1;
    // The penalty parameter 1e3 appears on its own line and does not scale the penalty term, which
    // stays 2; the function value 3 is that term plus the delta sum 1. The empty end marker stops
    // the slice at the blank line after the block.
    EXPECT_EQ(between(final_summary_lines(implicit, 1, false, 1e3),
                      " --- FINAL SUM OF SQUARED WEIGHTED DELTAS = " + std::string(20, ' ') +
                          "1.00000000E+00",
                      ""),
              (Lines{" --- FINAL SUM OF SQUARED WEIGHTED DELTAS = " + std::string(20, ' ') +
                         "1.00000000E+00",
                     "         FINAL PENALTY FUNCTION VALUE     =    3.00000000E+00",
                     "               PENALTY TERM               =    2.00000000E+00",
                     "               PENALTY PARAMETER          =    1.0E+03"}));

    SyntheticFit ols(4, 1, 2, 1);
    ols.job = 2;
    const auto got = final_summary_lines(ols, 1, true);
    const auto sums = std::find(
        got.begin(), got.end(),
        " --- FINAL WEIGHTED SUMS OF SQUARES       = " + std::string(20, ' ') + "3.00000000E+00");
    // This has to be an assertion that ends the test, because the checks below step forward from
    // the iterator and would read past the end if the line had not been found.
    ASSERT_NE(sums, got.end());
    EXPECT_EQ(*(sums + 1), "");  // no DELTA and EPSILON sums
    EXPECT_EQ(*(sums + 2), " --- RESIDUAL STANDARD DEVIATION          = " + std::string(20, ' ') +
                               "2.00000000E+00");
}

TEST(Dodpc3, NoteForCovarianceFromTheLastIteration) {
    SyntheticFit fit(4, 1, 2, 1);
    // The hundreds digit 1 asks for a covariance from the derivatives of the last iteration, and
    // that brings the note. The fit with JOB = 1030 above has 0 there and ends without it.
    fit.job = 1110;
    const auto got = final_summary_lines(fit, 1, true);
    // Taking the last four lines also pins the position: the note, with its blank line, must close
    // the summary.
    EXPECT_EQ(Lines(got.end() - 4, got.end()),
              (Lines{"", "     N.B. STANDARD ERRORS AND CONFIDENCE INTERVALS ARE COMPUTED USING",
                     "          DERIVATIVES CALCULATED AT THE BEGINNING OF THE LAST ITERATION,",
                     "          AND NOT USING DERIVATIVES RE-EVALUATED AT THE FINAL SOLUTION."}));
}

// The leading blank line is part of the note, so the block can be inserted straight after the
// heading of the estimates.
const Lines kNotAvailable = {
    "",
    "     N.B. THE STANDARD ERRORS OF THE ESTIMATED BETAS WERE NOT COMPUTED BECAUSE",
    "          THE DERIVATIVES WERE NOT AVAILABLE.  EITHER MAXIT IS 0 AND THE THIRD",
    "          DIGIT OF JOB IS GREATER THAN 1, OR THE MOST RECENTLY TRIED VALUES OF",
    "          BETA AND/OR X+DELTA WERE IDENTIFIED AS UNACCEPTABLE BY USER SUPPLIED",
    "          SUBROUTINE FCN."};

// Without covariance: the notes, and the values of BETA in rows of four or with their status.
TEST(Dodpc3, EstimatesWithoutCovariance) {
    const std::string estimated = " --- ESTIMATED BETA(J), J = 1, ..., NP:";
    // Five values fill one row of four and leave one over. The lone index follows 11 blanks, the
    // width of "   ", a five-character index and " TO", so it lines up under the 4 above it. The
    // values are the default BETA(j) = j/2.
    const Lines valueTable5 = {"", "           INDEX           VALUE -------------->", "",
                               "   "
                               "    1"
                               " TO"
                               "    4"
                               "  5.00000000E-01"
                               "  1.00000000E+00"
                               "  1.50000000E+00"
                               "  2.00000000E+00",
                               std::string(11, ' ') +
                                   "    5"
                                   "  2.50000000E+00"};

    // No iteration (MAXIT = 0) and covariance wanted.
    SyntheticFit fit(6, 1, 5, 1);
    fit.job = 1110;
    // A count of zero together with INFO = 4 is how a fit with MAXIT = 0 looks to the summary. It
    // changes the note before the table and adds the one after it about unchanged parameters.
    fit.niter = 0;
    fit.info = 4;
    // The expected lines are assembled in printed order: heading, reason for the missing errors,
    // table, closing note. Changing the order of the insertions changes what the test demands.
    Lines want = {estimated};
    want.insert(want.end(), kNotAvailable.begin(), kNotAvailable.end());
    want.insert(want.end(), valueTable5.begin(), valueTable5.end());
    want.insert(want.end(),
                {"", "     N.B. NO CHANGE WAS MADE TO THE USER SUPPLIED PARAMETER VALUES BECAUSE",
                 "          MAXIT=0."});
    EXPECT_EQ(between(final_summary_lines(fit, 1, false), estimated), want);

    // A numerical failure after iterations, full rank, nothing fixed.
    fit.niter = 3;
    fit.info = 60000;
    // Assigning starts the expectation afresh. JOB still asks for the covariance, but INFO = 60000
    // already tells the reason, so the short note pointing back to INFO replaces the long one.
    want = {estimated, "",
            "     N.B. THE STANDARD ERRORS OF THE ESTIMATED BETAS WERE NOT COMPUTED.",
            "          (SEE INFO ABOVE.)"};
    want.insert(want.end(), valueTable5.begin(), valueTable5.end());
    want.insert(want.end(),
                {"", "     N.B. NO PARAMETERS WERE FIXED BY THE USER OR DROPPED AT THE LAST",
                 "          ITERATION BECAUSE THEY CAUSED THE MODEL TO BE RANK DEFICIENT."});
    EXPECT_EQ(between(final_summary_lines(fit, 1, false), estimated), want);

    // No covariance asked for (JOB digit C = 2), one parameter fixed, one dropped; one
    // parameter is listed with the heading without the arrow.
    SyntheticFit status(4, 1, 3, 1);
    status.job = 1210;
    // These counts agree with the status vector: one of three parameters is fixed, leaving two,
    // and one of those was dropped, a rank deficiency of 1. Keep them in step when changing the
    // vector.
    status.npunfix = 2;
    status.irank = 1;
    status.ifixb = {1, 0, -1};
    // Because the covariance was not asked for, no note explains its absence. The status column
    // takes the place of the closing note that nothing was fixed or dropped.
    EXPECT_EQ(between(final_summary_lines(status, 1, false), estimated),
              (Lines{estimated, "", "                     BETA         STATUS",
                     "   "
                     "    1"
                     " "
                     "  5.00000000E-01"
                     "      "
                     "ESTIMATED",
                     "   "
                     "    2"
                     " "
                     "  1.00000000E+00"
                     "      "
                     "    FIXED",
                     "   "
                     "    3"
                     " "
                     "  1.50000000E+00"
                     "      "
                     "  DROPPED"}));

    SyntheticFit one(4, 1, 1, 1);
    one.job = 1210;
    EXPECT_EQ(between(final_summary_lines(one, 1, false), estimated),
              (Lines{estimated, "", "           INDEX           VALUE", "",
                     std::string(11, ' ') + "    1"
                                            "  5.00000000E-01",
                     "", "     N.B. NO PARAMETERS WERE FIXED BY THE USER OR DROPPED AT THE LAST",
                     "          ITERATION BECAUSE THEY CAUSED THE MODEL TO BE RANK DEFICIENT."}));
}

// The part of the long form after the short form.
Lines errors(const SyntheticFit& fit) {
    // Both forms are produced from the same fit, and the long one must begin with exactly the
    // lines of the short one. The slices assume that the long form has at least as many lines as
    // the short.
    const auto all = final_summary_lines(fit, 2, true);
    const auto head = final_summary_lines(fit, 1, true);
    // A non-fatal check is needed here, since GoogleTest's ASSERT macros cannot be used in a
    // function that returns a value.
    EXPECT_EQ(Lines(all.begin(), all.begin() + head.size()), head);
    return Lines(all.begin() + head.size(), all.end());
}

// EPSILON(i, l) = ±i/32 (negative for even l), DELTA(i, j) = -i·j/16.
TEST(Dodpc3, ErrorTablesOfOneToFourColumns) {
    // B: orthogonal fit, NQ + M <= 4.
    SyntheticFit odr(2, 1, 1, 1);
    odr.job = 0;
    const Lines layoutB = {"",
                           " --- ESTIMATED EPSILON(I) AND DELTA(I,*), I = 1, ..., N:",
                           "",
                           "         I    EPSILON(I,1)      DELTA(I,1)",
                           "",
                           "     "
                           "    1"
                           "  3.12500000E-02"
                           " -6.25000000E-02",
                           "     "
                           "    2"
                           "  6.25000000E-02"
                           " -1.25000000E-01"};
    const auto b = errors(odr);
    EXPECT_EQ(b, layoutB);
    // Index 5 is the first data row, after two blank lines around the title, the column heading
    // and another blank. Its width is 5 blanks, 5 for the index and two fields of 16, which makes
    // 42.
    EXPECT_EQ(b[5].size(), 42u);

    // NQ + M = 4 is the largest sum that still fits one table; the fit with 5 further down is
    // split by column. The second DELTA is -1·2/16 = -0.125.
    SyntheticFit odr3(1, 2, 1, 2);
    odr3.job = 0;
    EXPECT_EQ(
        errors(odr3),
        (Lines{"", " --- ESTIMATED EPSILON(I) AND DELTA(I,*), I = 1, ..., N:", "",
               "         I    EPSILON(I,1)    EPSILON(I,2)      DELTA(I,1)      DELTA(I,2)", "",
               "     "
               "    1"
               "  3.12500000E-02"
               " -3.12500000E-02"
               " -6.25000000E-02"
               " -1.25000000E-01"}));

    // A: implicit fit, M <= 4; no EPSILON.
    SyntheticFit implicit(2, 2, 1, 1);
    implicit.job = 1;
    EXPECT_EQ(errors(implicit), (Lines{"", " --- ESTIMATED DELTA(I,*), I = 1, ..., N:", "",
                                       "         I      DELTA(I,1)      DELTA(I,2)", "",
                                       "     "
                                       "    1"
                                       " -6.25000000E-02"
                                       " -1.25000000E-01",
                                       "     "
                                       "    2"
                                       " -1.25000000E-01"
                                       " -2.50000000E-01"}));

    // C: least squares with 2 <= NQ <= 4.
    SyntheticFit ols(1, 1, 1, 3);
    ols.job = 2;
    EXPECT_EQ(errors(ols), (Lines{"", " --- ESTIMATED EPSILON(I), I = 1, ..., N:", "",
                                  "         I    EPSILON(I,1)    EPSILON(I,2)    EPSILON(I,3)", "",
                                  "     "
                                  "    1"
                                  "  3.12500000E-02"
                                  " -3.12500000E-02"
                                  "  3.12500000E-02"}));
}

// The titles of the tables in a report: the lines that begin with " --- ".
Lines titles(const Lines& all) {
    Lines out;
    for (const auto& line : all)
        if (line.rfind(" --- ", 0) == 0) out.push_back(line);
    return out;
}

// D: one value table per column when the columns do not fit one table.
TEST(Dodpc3, ErrorTablesColumnByColumn) {
    // Least squares with NQ = 1: N mod 4 = 1 leaves one value on the last line.
    SyntheticFit ols(5, 1, 1, 1);
    ols.job = 2;
    EXPECT_EQ(errors(ols), (Lines{"", " --- ESTIMATED EPSILON(I,  1), I = 1, ..., N:", "",
                                  "           INDEX           VALUE -------------->", "",
                                  "   "
                                  "    1"
                                  " TO"
                                  "    4"
                                  "  3.12500000E-02"
                                  "  6.25000000E-02"
                                  "  9.37500000E-02"
                                  "  1.25000000E-01",
                                  std::string(11, ' ') + "    5"
                                                         "  1.56250000E-01"}));

    // An orthogonal fit with NQ + M = 5: the EPSILON columns, then the DELTA columns.
    SyntheticFit odr(1, 3, 1, 2);
    odr.job = 0;
    const auto got = errors(odr);
    EXPECT_EQ(titles(got), (Lines{" --- ESTIMATED EPSILON(I,  1), I = 1, ..., N:",
                                  " --- ESTIMATED EPSILON(I,  2), I = 1, ..., N:",
                                  " --- ESTIMATED DELTA(I,  1), I = 1, ..., N:",
                                  " --- ESTIMATED DELTA(I,  2), I = 1, ..., N:",
                                  " --- ESTIMATED DELTA(I,  3), I = 1, ..., N:"}));
    // The last six lines are one complete table with its leading blank. With N = 1 the heading has
    // no arrow, and the value is -1·3/16 = -0.1875.
    EXPECT_EQ(Lines(got.end() - 6, got.end()),
              (Lines{"", " --- ESTIMATED DELTA(I,  3), I = 1, ..., N:", "",
                     "           INDEX           VALUE", "",
                     std::string(11, ' ') + "    1"
                                            " -1.87500000E-01"}));

    // An implicit fit with M = 5 has DELTA columns only.
    SyntheticFit implicit(2, 5, 1, 1);
    implicit.job = 1;
    const Lines implicitTitles = titles(errors(implicit));
    // Exactly five titles for M = 5 leave no room for an EPSILON table. The assertion also guards
    // the access to the first title below.
    ASSERT_EQ(implicitTitles.size(), 5u);
    EXPECT_EQ(implicitTitles[0], " --- ESTIMATED DELTA(I,  1), I = 1, ..., N:");
}

}  // namespace
}  // namespace kalvent
