// The derivative check inside a fit (JOB digit D = 2), through the public entry points: when
// it runs, what its summaries do to INFO and to the fit, the reuse of its derivatives in the
// first iteration, and its report.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/check_one_derivative.hpp"
#include "engine/reported_fit.hpp"
#include "engine/test_models.hpp"

namespace kalvent {
namespace {

using testing::records;
using testing::ReportedFit;
using testing::UnitCapture;
using testmodels::ModelRoutine;
using testmodels::SmoothModel;

// f = b1·x + b2 with the supplied derivatives d/db1 and d/dx scaled by fb1 and fx.
SmoothModel line_with(double fb1, double fx) {
    SmoothModel s = testmodels::straight_line();
    s.dbeta = [fb1](int, int k, const double*, const double* x) {
        return k == 1 ? fb1 * x[0] : 1.0;
    };
    s.dx = [fx](int, int, const double* b, const double*) { return fx * b[0]; };
    return s;
}

// A straight-line fit with supplied, checked derivatives (JOB 00020) and no texts.
ReportedFit line_fit() {
    ReportedFit f;
    f.n = 5;
    f.x = {1.0, 2.0, 3.0, 4.0, 5.0};
    f.y = {3.1, 4.9, 7.2, 8.8, 11.1};
    f.beta = {1.5, 0.5};
    f.job = 20;
    f.iprint = 0;
    f.lunerr = 0;
    return f;
}

int count(const std::vector<int>& v, int value) {
    return static_cast<int>(std::count(v.begin(), v.end(), value));
}

TEST(DerivativeCheckInAFit, CorrectDerivativesLetTheFitRunWithoutASecondDerivativeCall) {
    ReportedFit f = line_fit();
    ModelRoutine r(testmodels::straight_line());
    f.run(r.fcn());
    const IworkPositions ip = f.ipos();
    EXPECT_LT(f.info, 10000);
    EXPECT_EQ(f.info / 1000 % 10, 0);
    EXPECT_EQ(f.icell(ip.chkmsgbeta), kSummaryVerified);
    EXPECT_EQ(f.icell(ip.chkmsgdelta), kSummaryVerified);
    for (int k = 1; k <= 2; ++k) EXPECT_EQ(f.icell(ip.chkmsgbeta + k), kCheckVerified);
    EXPECT_EQ(f.icell(ip.chkmsgdelta + 1), kCheckVerified);
    EXPECT_EQ(f.icell(ip.chkdigits), 4);  // NETA estimated: ETA near 2^-52, CHKTOL = ETA^0.25
    EXPECT_GE(f.icell(ip.niter), 2);

    // The check's derivative call is followed by its probes and then by the first trial
    // point of the iteration: no derivative call in between.
    const auto check = std::find(r.ievals.begin(), r.ievals.end(), 110);
    ASSERT_NE(check, r.ievals.end());
    const auto firstTrial = std::find(check, r.ievals.end(), 2);
    ASSERT_NE(firstTrial, r.ievals.end());
    EXPECT_TRUE(std::all_of(check + 1, firstTrial, [](int e) { return e == 3; }));
    // NJEV counts the check's call and one per later iteration, plus the final Jacobian.
    EXPECT_EQ(f.icell(ip.njev), count(r.ievals, 110));
    EXPECT_EQ(count(r.ievals, 110), 1 + (f.icell(ip.niter) - 1) + 1);
}

TEST(DerivativeCheckInAFit, WrongDerivativesStopTheFitBeforeItStarts) {
    struct Case {
        const char* what;
        double fb1, fx;
        int info, code, col;
    };
    const Case cases[] = {{"parameter", 2.0, 1.0, 41000, 1, 1}, {"DELTA", 1.0, 2.0, 40100, 1, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ReportedFit f = line_fit();
        ModelRoutine r(line_with(c.fb1, c.fx));
        f.run(r.fcn());
        EXPECT_EQ(f.info, c.info);
        EXPECT_EQ(f.beta, (std::vector<double>{1.5, 0.5}));
        // The only IEVAL 2 call is the one at the starting values.
        EXPECT_EQ(count(r.ievals, 2), 1);
        const IworkPositions ip = f.ipos();
        const WorkPositions wp = f.wpos();
        const int cell = c.col <= 2 ? ip.chkmsgbeta + c.col : ip.chkmsgdelta + 1;
        EXPECT_EQ(f.icell(cell), kCheckWrong);
        EXPECT_NEAR(f.area(wp.chkdiff)[c.col - 1], 0.5, 0x1p-13);
        EXPECT_EQ(f.icell(c.col <= 2 ? ip.chkmsgbeta : ip.chkmsgdelta), kSummaryWrong);
    }
}

TEST(DerivativeCheckInAFit, QuestionableDerivativesLetTheFitGoOnAndMarkInfo) {
    // Three per cent above the true slope; the estimated ETA puts CHKTOL far below 0.03.
    ReportedFit f = line_fit();
    ModelRoutine r(line_with(1.03, 1.0));
    f.run(r.fcn());
    const IworkPositions ip = f.ipos();
    EXPECT_EQ(f.icell(ip.chkmsgbeta + 1), kCheckTwoDigits);
    EXPECT_EQ(f.icell(ip.chkmsgbeta), kSummaryQuestionable);
    EXPECT_LT(f.info, 10000);
    EXPECT_EQ(f.info / 1000 % 10, 1);
    EXPECT_GE(f.icell(ip.niter), 1);
}

TEST(DerivativeCheckInAFit, CheckedAndUncheckedFitsAgree) {
    // Two responses, a fixed parameter, fixed DELTA entries and full weights: a fit whose
    // first Jacobian comes from the check and one that asks the model again give the same
    // estimates, errors and covariance.
    auto make = [](int job) {
        ReportedFit f;
        f.n = 6, f.m = 2, f.np = 3, f.nq = 2;
        f.x = {0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 1.0, 1.3, 1.1, 1.7, 1.5, 2.0};
        const double b[3] = {0.7, 1.2, -0.8};
        const SmoothModel s = testmodels::two_responses();
        f.y.resize(12);
        for (int i = 0; i < 6; ++i) {
            const double row[2] = {f.x[i], f.x[i + 6]};
            for (int l = 1; l <= 2; ++l)
                f.y[i + 6 * (l - 1)] = s.value(l, b, row) + 0.01 * std::sin(3.0 * i + l);
        }
        f.beta = {0.6, 1.2, -0.7};
        f.ifixb = {1, 0, 1};
        f.ifixx = {1, 1, 0, 1, 1, 1, 1, 1, 1, 1, 0, 1};
        f.ldifx = 6;
        f.we.assign(6 * 2 * 2, 0.0);  // per observation [[2, 0.5], [0.5, 1]]
        for (int i = 0; i < 6; ++i) {
            f.we[i] = 2.0;
            f.we[i + 6] = f.we[i + 12] = 0.5;
            f.we[i + 18] = 1.0;
        }
        f.ldwe = 6, f.ld2we = 2;
        f.wd = {4.0, 3.0, 2.0, 4.0, 3.0, 2.0, 1.0, 1.5, 2.5, 1.0, 1.5, 2.5};
        f.ldwd = 6, f.ld2wd = 1;
        f.job = job;
        f.iprint = 0, f.lunerr = 0;
        return f;
    };
    ReportedFit checked = make(20), unchecked = make(30);
    ModelRoutine rc(testmodels::two_responses()), ru(testmodels::two_responses());
    checked.run(rc.fcn());
    unchecked.run(ru.fcn());
    ASSERT_LT(checked.info, 10000);
    // f1 does not depend on b3: its supplied zero is "both zero" (code 1), questionable,
    // which adds 1000 to INFO; nothing else differs.
    EXPECT_EQ(checked.info, unchecked.info + 1000);
    const WorkPositions wp = checked.wpos();
    const IworkPositions ip = checked.ipos();
    // The code of response L and parameter K is in cell 1 + L + (K - 1)·NQ.
    EXPECT_EQ(checked.icell(ip.chkmsgbeta + 3), kCheckUnchecked);  // b2 fixed, response 1
    EXPECT_EQ(checked.icell(ip.chkmsgbeta + 5), kCheckBothZero);   // b3, response 1
    EXPECT_EQ(checked.beta, unchecked.beta);
    auto area = [](const ReportedFit& f, int pos, int len) {
        return std::vector<double>(f.area(pos), f.area(pos) + len);
    };
    EXPECT_EQ(area(checked, wp.delta, 12), area(unchecked, wp.delta, 12));
    EXPECT_EQ(area(checked, wp.sdbeta, 3), area(unchecked, wp.sdbeta, 3));
    EXPECT_EQ(area(checked, wp.vcvbeta, 9), area(unchecked, wp.vcvbeta, 9));
    EXPECT_EQ(checked.icell(ip.niter), unchecked.icell(ip.niter));
    EXPECT_EQ(checked.icell(ip.njev), unchecked.icell(ip.njev));
    EXPECT_GT(checked.icell(ip.nfev), unchecked.icell(ip.nfev));  // the check's probes
}

TEST(DerivativeCheckInAFit, RestartsNeitherCheckNorReuse) {
    // A checked fit with MAXIT = 0 makes no iteration; continuing it makes no new check and
    // its first iteration asks the model for derivatives at NITER = 1.
    ReportedFit f = line_fit();
    f.maxit = 0;
    ModelRoutine r(testmodels::straight_line());
    f.run(r.fcn());
    EXPECT_EQ(f.info, 4);
    EXPECT_EQ(f.icell(f.ipos().niter), 0);

    ModelRoutine again(testmodels::straight_line());
    f.job = 10020;
    f.maxit = 5;
    f.run(again.fcn());
    EXPECT_LT(f.info, 10000);
    EXPECT_EQ(count(again.ievals, 3), 0);
    ASSERT_FALSE(again.ievals.empty());
    EXPECT_EQ(again.ievals.front(), 110);
}

TEST(DerivativeCheckInAFit, LeastSquaresChecksParametersOnlyAndGuardsDelta) {
    ReportedFit f = line_fit();
    f.job = 22;
    ModelRoutine r(testmodels::straight_line());
    f.run(r.fcn());
    EXPECT_LT(f.info, 10000);
    EXPECT_GE(count(r.ievals, 10), 1);
    EXPECT_EQ(count(r.ievals, 110), 0);
    EXPECT_EQ(f.icell(f.ipos().chkmsgbeta), kSummaryVerified);
    EXPECT_EQ(f.icell(f.ipos().chkmsgdelta), kSummaryVerified);

    // A model routine that writes DFDDELTA in a least-squares fit writes into DELTA: the
    // check's own derivative call is caught, before any probe.
    ReportedFit w = line_fit();
    w.job = 22;
    ModelRoutine rw(testmodels::straight_line());
    rw.alwaysWriteDelta = true;
    w.run(rw.fcn());
    EXPECT_EQ(w.info, 50300);
    EXPECT_EQ(w.beta, (std::vector<double>{1.5, 0.5}));
    EXPECT_EQ(rw.ievals.back(), 10);
}

// "%13.2E" renders a value as 1P,D13.2 does for exponents below 100.
std::string d13(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%13.2E", v);
    return buf;
}

TEST(DerivativeCheckInAFit, ReportOfAMixedCase) {
    // f = b1·x + b3: d/db1 supplied twice too large (code 7), d/db2 zero where the model is
    // flat (code 1), b3 and the x column fixed (unchecked). INFO 41000: no form of the call.
    SmoothModel s{1,
                  3,
                  1,
                  [](int, const double* b, const double* x) { return b[0] * x[0] + b[2]; },
                  [](int, int k, const double*, const double* x) {
                      return k == 1 ? 2.0 * x[0] : k == 2 ? 0.0 : 1.0;
                  },
                  [](int, int, const double* b, const double*) { return b[0]; }};
    ReportedFit f;
    f.np = 3;
    f.beta = {2.0, 0.25, 1.0};
    f.x = {1.5, 2.0, 3.0};
    f.ifixb = {1, 1, 0};
    f.ifixx = {0};
    f.job = 20;
    f.ndigit = 16;
    ModelRoutine r(s);
    UnitCapture cap({42});
    f.run(r.fcn());
    EXPECT_EQ(f.info, 41000);
    EXPECT_EQ(
        cap.text(42),
        testing::banner() + testing::check_heading("ODR") + testing::check_response(" 1", "    1") +
            testing::check_columns() +
            records(
                {"             BETA(  1)     3.00E+00     5.00E-01   *QUESTIONABLE (SEE NOTE 7)",
                 "             BETA(  2)     0.00E+00     0.00E+00    QUESTIONABLE (SEE NOTE 1)",
                 "             BETA(  3)       ---          ---       UNCHECKED",
                 "          DELTA( 1, 1)       ---          ---       UNCHECKED"}) +
            testing::check_notes() + testing::check_note1() + testing::check_note7() +
            testing::check_precision("   16", false, "    4", "    1") +
            records({"          X( 1, 1)   1.50000000E+00"}));
}

TEST(DerivativeCheckInAFit, ReportAtInfoZeroHasNoFormOfTheCall) {
    // Everything verified: the report is written all the same, with the estimated digits.
    ReportedFit f = line_fit();
    f.iprint = 1;
    f.lunerr = 42;
    f.shortCall = true;
    ModelRoutine r(testmodels::straight_line());
    UnitCapture cap({42});
    f.run(r.fcn());
    ASSERT_LT(f.info, 10000);
    const WorkPositions wp = f.wpos();
    const IworkPositions ip = f.ipos();
    const double* diff = f.area(wp.chkdiff);
    char digits[16];
    std::snprintf(digits, sizeof digits, "%5d", -f.icell(ip.neta));
    ASSERT_LT(f.icell(ip.neta), 0);
    EXPECT_EQ(cap.text(42),
              testing::banner() + testing::check_heading("ODR") +
                  testing::check_response(" 1", "    1") + testing::check_columns() +
                  records({"             BETA(  1)" + d13(1.0) + d13(diff[0]) + "    VERIFIED",
                           "             BETA(  2)" + d13(1.0) + d13(diff[1]) + "    VERIFIED",
                           "          DELTA( 1, 1)" + d13(1.5) + d13(diff[2]) + "    VERIFIED"}) +
                  testing::check_precision(digits, true, "    4", "    1") +
                  records({"          X( 1, 1)   1.00000000E+00"}));
}

}  // namespace
}  // namespace kalvent
