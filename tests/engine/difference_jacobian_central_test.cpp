// Central-difference Jacobians against analytic derivatives.
#include "engine/difference_jacobian.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "engine/dmprec.hpp"
#include "engine/test_models.hpp"

namespace kalvent {
namespace {

using testmodels::JacobianProblem;
using testmodels::ModelRoutine;

// The default central step at NETA = 16 is h = 10^(-16/3) = 4.6e-6: rounding costs about
// ETA/(2h) = 2.4e-11 and truncation h²·|v²f'''/f'|/6 about as much, together of the order
// ETA^(2/3) = 3.7e-11.
const double kCentralTol = 3.0 * std::pow(dmprec(), 2.0 / 3.0);

TEST(CentralDifferenceJacobian, MatchesAnalyticDerivativesWithTwoCallsPerVariable) {
    for (const testmodels::SmoothCase& c : testmodels::smooth_cases()) {
        SCOPED_TRACE(c.name);
        JacobianProblem p(c.model, c.x, c.beta);
        const std::vector<double> beta0 = p.beta;
        ModelRoutine r(c.model);
        p.central(r);
        ASSERT_EQ(p.istop, 0);
        // One pair of calls perturbs a parameter, or a whole column of X for all observations
        // together, so the cost does not depend on N.
        EXPECT_EQ(r.calls, 2 * (p.np + p.m));
        EXPECT_EQ(p.nfev, 2 * (p.np + p.m));
        testmodels::expect_jacobians_close(p, kCentralTol);
        // Equality is exact: the perturbed values must come back bit for bit, without rounding
        // left over from adding and subtracting a step.
        EXPECT_EQ(p.beta, beta0);
        EXPECT_EQ(p.xplusdelta, p.x);
    }
}

TEST(CentralDifferenceJacobian, PlusSideFirstThenMinusSide) {
    JacobianProblem p(testmodels::exponential(), {1.5, -2.0}, {-1.7, 0.8});
    ModelRoutine r(p.model);
    p.central(r);
    for (int k = 1; k <= p.np; ++k) {
        const double v = p.beta[k - 1];
        const double s = p.scratch3[k - 1];
        // The step takes the sign of the parameter, so for -1.7 the plus side is the one farther
        // from zero.
        EXPECT_EQ(std::signbit(s), v < 0.0);
        // Parameter k owns the zero-based calls 2k-2 and 2k-1: calls 0 and 1 for the first, 2 and
        // 3 for the second.
        EXPECT_EQ(r.betas[2 * k - 2][k - 1], v + s);
        EXPECT_EQ(r.betas[2 * k - 1][k - 1], v - s);
    }
    for (int i = 1; i <= p.n; ++i) {
        // The two parameters used calls 0 to 3, so the single X column comes next, as calls 4 and
        // 5.
        EXPECT_EQ(r.xs[4][i - 1], p.x[i - 1] + p.stepdelta[i - 1]);
        EXPECT_EQ(r.xs[5][i - 1], p.x[i - 1] - p.stepdelta[i - 1]);
    }
}

TEST(CentralDifferenceJacobian, FixedEntriesGiveExactZerosAndMixedColumnsCostTwoCalls) {
    JacobianProblem p(testmodels::two_responses(), {2.0, 2.5, -1.8, 3.0, 1.2, -1.1, 1.3, 1.4},
                      {0.9, 1.4, 0.5});
    p.ifixb = {0, 1, 1};
    p.ldifx = p.n;
    p.ifixx = {1, 1, 0, 1, 1, 0, 1, 1};  // row 3 of column 1 and row 2 of column 2 fixed
    ModelRoutine r(p.model);
    p.central(r);
    // Two free parameters and two X columns make 8 calls. The fixed parameter costs none, while a
    // column with one fixed row still needs its pair for the free rows.
    EXPECT_EQ(r.calls, 2 * (2 + 2));
    testmodels::expect_jacobians_close(p, kCentralTol);
    for (int l = 1; l <= p.nq; ++l) {
        for (int i = 1; i <= p.n; ++i) EXPECT_EQ(p.jb(i, 1, l), 0.0);
        EXPECT_EQ(p.jd(3, 1, l), 0.0);
        EXPECT_EQ(p.jd(2, 2, l), 0.0);
    }
}

TEST(CentralDifferenceJacobian, StopAtTheMinusSideLeavesValueMinusStep) {
    JacobianProblem p(testmodels::exponential(), {1.5, 2.0, 3.0}, {1.7, 0.8});
    ModelRoutine r(p.model);
    r.stopAt = 4;  // the second call for parameter 2
    p.central(r);
    EXPECT_EQ(p.istop, 1);
    // The call that asks to stop is not counted, so NFEV is 3 although the routine was entered
    // four times.
    EXPECT_EQ(p.nfev, 3);
    // Parameter 1 had finished both sides and was restored before the stop; parameter 2 keeps the
    // value the refused call saw.
    EXPECT_EQ(p.beta[0], 1.7);
    EXPECT_EQ(p.beta[1], 0.8 - p.scratch3[1]);
}

}  // namespace
}  // namespace kalvent
