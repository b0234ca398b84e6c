// Golden reports of real fits through the public entry points, compared exactly. Each file
// under tests/reports/golden was checked line by line against the report formats when it was
// first written. Every printed digit must be earned, not an accident of rounding: the models
// have exact derivatives where finite differences would let the last digits depend on the
// rounding of the level-1 BLAS, the fits whose iterations are reported stop on reductions far
// above rounding level, and the files were confirmed identical with the reference BLAS and
// with another implementation of it (the full-precision results agree to about 1e-12).
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "report_fit.hpp"
#include "report_testing.hpp"

namespace kalvent {
namespace {

using reporttesting::captured;
using reporttesting::expect_golden;
using reporttesting::ReportFit;
using reporttesting::RowModel;

// Runs the fit with its reports on a scratch unit and returns them.
std::string reports_of(ReportFit& fit, const RowModel& model) {
    return captured([&](int unit) {
        fit.lunrpt = unit;
        fit.run(model);
    });
}

// y = b1·exp(b2·x)
RowModel exponential() {
    return {[](int, const double* b, const double* x) { return b[0] * std::exp(b[1] * x[0]); },
            [](int, int k, const double* b, const double* x) {
                const double e = std::exp(b[1] * x[0]);
                return k == 1 ? e : b[0] * x[0] * e;
            },
            [](int, int, const double* b, const double* x) {
                return b[0] * b[1] * std::exp(b[1] * x[0]);
            }};
}

// Eight points near 2·exp(0.3·x).
ReportFit exponential_fit() {
    ReportFit fit;
    fit.n = 8;
    fit.m = 1;
    fit.np = 2;
    fit.nq = 1;
    fit.x = {0, 1, 2, 3, 4, 5, 6, 7};
    fit.y = {2.05, 2.74, 3.60, 4.98, 6.59, 9.02, 12.05, 16.38};
    fit.beta = {1.0, 0.5};
    return fit;
}

// Every report in its long form, every iteration reported. The fit stops on a relative
// reduction of 1e-4, so that no reported reduction is rounding noise.
TEST(GoldenReports, ExplicitOdrWithDefaultWeights) {
    ReportFit fit = exponential_fit();
    fit.job = 0;
    fit.sstol = 1e-3;
    fit.iprint = 2212;
    expect_golden("odr_default_weights", reports_of(fit, exponential()));
    EXPECT_EQ(fit.info, 1);
}

// y = b1 + b2·x1 + b3·x2 with b1 fixed; per-observation EPSILON and DELTA weights, the DELTA
// of x2 held at zero for observations 1 to 3.
TEST(GoldenReports, WeightedOdrWithFixedParametersAndDeltas) {
    ReportFit fit;
    fit.n = 10;
    fit.m = 2;
    fit.np = 3;
    fit.nq = 1;
    fit.x = {1,   2,   3,   4,   5,   6,   7,   8,   9,   10,    // x1
             0.5, 1.5, 1.0, 2.5, 2.0, 3.5, 3.0, 4.5, 4.0, 5.5};  // x2
    fit.y = {2.6, 4.4, 6.6, 7.6, 10.1, 11.2, 13.4, 14.9, 17.1, 18.3};
    fit.beta = {1.0, 1.5, 0.0};
    fit.ifixb = {0, 1, 1};
    fit.we = {1, 1, 1, 1, 2, 2, 2, 2, 0.5, 0.5};
    fit.ldwe = 10;
    fit.wd = {4, 4, 4, 4, 4, 1, 1, 1, 1, 1,   // x1
              2, 2, 2, 2, 2, 2, 2, 2, 2, 2};  // x2
    fit.ldwd = 10;
    fit.ifixx.assign(20, 1);
    fit.ifixx[10] = fit.ifixx[11] = fit.ifixx[12] = 0;
    fit.ldifx = 10;
    fit.job = 30;  // supplied derivatives
    fit.iprint = 2002;
    const RowModel line{
        [](int, const double* b, const double* x) { return b[0] + b[1] * x[0] + b[2] * x[1]; },
        [](int, int k, const double*, const double* x) { return k == 1 ? 1.0 : x[k - 2]; },
        [](int, int j, const double* b, const double*) { return b[j]; }};
    expect_golden("odr_weighted_fixed", reports_of(fit, line));
}

// Least squares with one response: the errors in one value table (layout D).
TEST(GoldenReports, LeastSquaresOneResponse) {
    ReportFit fit;
    fit.n = 9;
    fit.m = 1;
    fit.np = 2;
    fit.nq = 1;
    fit.x = {0.5, 1, 1.5, 2, 3, 4, 6, 8, 10};
    fit.y = {0.68, 1.02, 1.32, 1.58, 1.84, 2.09, 2.31, 2.47, 2.56};
    fit.beta = {3.0, 1.0};
    fit.job = 2;
    fit.iprint = 2002;
    const RowModel saturation{
        [](int, const double* b, const double* x) { return b[0] * x[0] / (b[1] + x[0]); }, nullptr,
        nullptr};
    expect_golden("ols_one_response", reports_of(fit, saturation));
}

// Least squares with two responses: the errors in one table (layout C); short initial
// summary.
TEST(GoldenReports, LeastSquaresTwoResponses) {
    ReportFit fit;
    fit.n = 6;
    fit.m = 1;
    fit.np = 3;
    fit.nq = 2;
    fit.x = {0, 1, 2, 3, 4, 5};
    fit.y = {1.1, 1.4, 2.1, 2.4, 3.1, 3.4,    // f1 = b1 + b2·x
             0.9, 1.7, 2.8, 5.2, 8.9, 16.1};  // f2 = b3·exp(b2·x)
    fit.beta = {1.0, 0.4, 1.0};
    fit.job = 12;
    fit.iprint = 1002;
    const RowModel two{[](int l, const double* b, const double* x) {
                           return l == 1 ? b[0] + b[1] * x[0] : b[2] * std::exp(b[1] * x[0]);
                       },
                       nullptr, nullptr};
    expect_golden("ols_two_responses", reports_of(fit, two));
}

// An orthogonal fit with NQ + M = 5: one value table per column of EPSILON and DELTA.
TEST(GoldenReports, OdrWithFourExplanatoryVariables) {
    ReportFit fit;
    fit.n = 7;
    fit.m = 4;
    fit.np = 4;
    fit.nq = 1;
    fit.x = {1,   2,   3,   4,   5,   6,   7,   2, 1, 4, 3, 6, 5, 8,
             0.5, 2.0, 1.0, 3.5, 0.0, 2.5, 1.5, 1, 3, 2, 0, 2, 1, 3};
    fit.y = {3.55, 6.42, 8.03, 2.06, 11.96, 7.93, 15.52};  // x1 + x2/2 - x3 + 2·x4 + noise
    fit.beta = {1.0, 1.0, 1.0, 1.0};
    fit.job = 30;  // supplied derivatives
    fit.iprint = 2002;
    const RowModel plane{[](int, const double* b, const double* x) {
                             return b[0] * x[0] + b[1] * x[1] + b[2] * x[2] + b[3] * x[3];
                         },
                         [](int, int k, const double*, const double* x) { return x[k - 1]; },
                         [](int, int j, const double* b, const double*) { return b[j - 1]; }};
    expect_golden("odr_four_variables", reports_of(fit, plane));
}

// An implicit model, a circle through eight points near the circle of radius 0.5 about
// (0.2, -0.1) (a small circle: the model values at the solution are not swamped by the
// rounding of the squares they are formed from): the penalty steps in the iteration reports
// and the errors DELTA in one table (layout A). Each step stops on a reduction of 1e-4, so
// that no reported reduction is rounding noise.
TEST(GoldenReports, ImplicitFitWithPenaltySteps) {
    ReportFit fit;
    fit.n = 8;
    fit.m = 2;
    fit.np = 3;
    fit.nq = 1;
    fit.x = {0.73,  0.53, 0.21, -0.19, -0.27, -0.13, 0.17,  0.59,
             -0.09, 0.29, 0.36, 0.27,  -0.12, -0.42, -0.59, -0.48};
    fit.y = {0.0};
    fit.beta = {0.0, 0.0, 0.3};
    fit.job = 31;  // supplied derivatives
    fit.sstol = 1e-4;
    fit.iprint = 2112;
    const RowModel circle{
        [](int, const double* b, const double* x) {
            return (x[0] - b[0]) * (x[0] - b[0]) + (x[1] - b[1]) * (x[1] - b[1]) - b[2] * b[2];
        },
        [](int, int k, const double* b, const double* x) {
            return k == 3 ? -2.0 * b[2] : -2.0 * (x[k - 1] - b[k - 1]);
        },
        [](int, int j, const double* b, const double* x) { return 2.0 * (x[j - 1] - b[j - 1]); }};
    expect_golden("implicit_penalty", reports_of(fit, circle));
}

// A parameter the model does not use: its Jacobian column is zero and it is dropped for rank
// deficiency.
TEST(GoldenReports, RankDeficientFit) {
    ReportFit fit;
    fit.n = 6;
    fit.m = 1;
    fit.np = 3;
    fit.nq = 1;
    fit.x = {1, 2, 3, 4, 5, 6};
    fit.y = {3.1, 4.9, 7.2, 8.8, 11.1, 13.0};
    fit.beta = {1.0, 1.0, 0.5};
    fit.job = 2;
    fit.iprint = 0002;
    const RowModel unused{[](int, const double* b, const double* x) { return b[0] + b[1] * x[0]; },
                          nullptr, nullptr};
    expect_golden("rank_deficient", reports_of(fit, unused));
    EXPECT_EQ(fit.info, 11);
}

// Two iterations allowed: every report in its short form.
TEST(GoldenReports, IterationLimit) {
    ReportFit fit = exponential_fit();
    fit.maxit = 2;
    fit.iprint = 1111;
    expect_golden("iteration_limit", reports_of(fit, exponential()));
    EXPECT_EQ(fit.info, 4);
}

// No iteration and covariance from the last iteration's derivatives: none are available.
TEST(GoldenReports, NoIteration) {
    ReportFit fit = exponential_fit();
    fit.job = 100;
    fit.maxit = 0;
    fit.iprint = 0002;
    expect_golden("maxit_zero", reports_of(fit, exponential()));
    EXPECT_EQ(fit.info, 4);
}

// Covariance from the derivatives of the last iteration: the note below the estimates.
TEST(GoldenReports, CovarianceFromTheLastIteration) {
    ReportFit fit = exponential_fit();
    fit.job = 130;  // supplied derivatives
    fit.iprint = 0001;
    expect_golden("cov_last_iteration", reports_of(fit, exponential()));
}

// Supplied derivatives, checked before the fit and found correct: the check's lines in the
// initial summary, blank assessment columns, and the count of Jacobian evaluations.
TEST(GoldenReports, CheckedDerivatives) {
    ReportFit fit = exponential_fit();
    fit.job = 20;
    fit.sstol = 1e-3;
    fit.iprint = 2002;
    expect_golden("derivatives_checked", reports_of(fit, exponential()));
    EXPECT_EQ(fit.info, 1);
}

// A derivative with respect to b2 one per cent off: the check finds it questionable but lets
// the fit run; the assessment column, and digit A of INFO in the final summary.
TEST(GoldenReports, QuestionableDerivatives) {
    ReportFit fit = exponential_fit();
    fit.job = 20;
    fit.iprint = 2002;
    RowModel model = exponential();
    const auto right = model.dbeta;
    model.dbeta = [right](int l, int k, const double* b, const double* x) {
        return k == 2 ? 1.01 * right(l, k, b, x) : right(l, k, b, x);
    };
    expect_golden("derivatives_questionable", reports_of(fit, model));
    EXPECT_EQ(fit.info / 1000, 1);
}

// A restart that asks for checked derivatives after a fit that checked none: no check runs
// in a restart, and the initial summary says that the derivatives were not checked. (A
// restart keeps the report unit of the fit it continues; only its IPRINT is new.)
TEST(GoldenReports, RestartWithoutCheck) {
    ReportFit fit = exponential_fit();
    const std::string report = captured([&](int unit) {
        fit.lunrpt = unit;
        fit.job = 30;
        fit.sstol = 1e-3;
        fit.run(exponential());  // silent: IPRINT = 0
        ASSERT_EQ(fit.info, 1);
        fit.job = 10020;
        fit.maxit = 2;
        fit.iprint = 1001;
        fit.run(exponential());
    });
    expect_golden("restart_not_checked", report);
}

}  // namespace
}  // namespace kalvent
