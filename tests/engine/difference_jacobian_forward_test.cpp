// Forward-difference Jacobians against analytic derivatives.
#include "engine/difference_jacobian.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "engine/dhstep.hpp"
#include "engine/dmprec.hpp"
#include "engine/test_models.hpp"

namespace kalvent {
namespace {

using testmodels::JacobianProblem;
using testmodels::ModelRoutine;

// The default forward step at NETA = 16 is h = 1e-10; rounding the two model values then
// costs up to ETA/h = 2.2e-6 = 150·sqrt(ETA) relative (times the entry's condition), the
// truncation h·|v·f''/f'| is far below that for these models.
const double kForwardTol = 200.0 * std::sqrt(dmprec());

TEST(ForwardDifferenceJacobian, MatchesAnalyticDerivativesWithOneCallPerVariable) {
    for (const testmodels::SmoothCase& c : testmodels::smooth_cases()) {
        SCOPED_TRACE(c.name);
        JacobianProblem p(c.model, c.x, c.beta);
        const std::vector<double> beta0 = p.beta;
        ModelRoutine r(c.model);
        p.nfev = 5;
        p.forward(r);
        ASSERT_EQ(p.istop, 0);
        // One call per parameter and one per DELTA column, each probing (IEVAL = 1).
        EXPECT_EQ(r.calls, p.np + p.m);
        EXPECT_EQ(p.nfev, 5 + p.np + p.m);
        for (int ieval : r.ievals) EXPECT_EQ(ieval, 1);
        testmodels::expect_jacobians_close(p, kForwardTol);
        // Everything perturbed is restored.
        EXPECT_EQ(p.beta, beta0);
        EXPECT_EQ(p.xplusdelta, p.x);
    }
}

TEST(ForwardDifferenceJacobian, LeastSquaresMakesNoDeltaColumns) {
    JacobianProblem p(testmodels::exponential(), {1.5, 2.0, -1.8, 2.5, 3.0}, {1.7, 0.8});
    ModelRoutine r(p.model);
    p.forward(r, /*orthofit=*/false);
    EXPECT_EQ(r.calls, p.np);
    testmodels::expect_jacobians_close(p, kForwardTol, false);
    EXPECT_TRUE(std::isnan(p.jacdelta[0]));  // not written
}

TEST(ForwardDifferenceJacobian, TheModelSeesExactlyValuePlusStep) {
    // Negative, positive and zero parameters; the zero one has the typical size 1/scale.
    JacobianProblem p(testmodels::two_responses(), {2.0, -2.5, 0.3, -1.1}, {-0.9, 1.4, 0.0});
    ModelRoutine r(p.model);
    p.forward(r);
    const double h = dhstep(0, p.neta, 1, 1, p.stpb.data(), 1);
    for (int k = 1; k <= p.np; ++k) {
        const double v = p.beta[k - 1];
        const double s = p.scratch3[k - 1];
        EXPECT_EQ(r.betas[k - 1][k - 1] - v, s) << k;  // v + s is what the model saw
        EXPECT_EQ(std::signbit(s), v < 0.0) << k;
    }
    EXPECT_DOUBLE_EQ(p.scratch3[2], h / p.scalebeta[2]);
    // The last DELTA column: every row moved at once, by the steps kept in STEPDELTA.
    const std::vector<double>& seen = r.xs.back();
    for (int i = 1; i <= p.n; ++i) {
        EXPECT_EQ(seen[(i - 1) + p.n] - p.x[(i - 1) + p.n], p.stepdelta[i - 1]) << i;
        EXPECT_EQ(seen[i - 1], p.x[i - 1]) << i;  // column 1 was restored before
    }
}

TEST(ForwardDifferenceJacobian, NegativeZeroStepsUpward) {
    // Both parameters zero: unit scales, steps h = 1e-10 upward, exact quotients x and 1.
    JacobianProblem p(testmodels::straight_line(), {1.0, 2.0}, {-0.0, 0.0});
    ModelRoutine r(p.model);
    p.forward(r);
    EXPECT_EQ(p.scratch3[0], 1e-10);
    EXPECT_EQ(p.scratch3[1], 1e-10);
    EXPECT_EQ(p.jb(2, 1, 1), 2.0);
    EXPECT_EQ(p.jb(2, 2, 1), 1.0);
}

TEST(ForwardDifferenceJacobian, FixedParametersAndDeltaEntriesGiveExactZerosWithoutCalls) {
    JacobianProblem p(testmodels::two_responses(), {2.0, 2.5, -1.8, 3.0, 1.2, -1.1, 1.3, 1.4},
                      {0.9, 1.4, 0.5});
    p.ifixb = {1, 0, 1};
    // Per-element flags: column 1 mixed (rows 2 and 4 fixed), column 2 entirely fixed.
    p.ldifx = p.n;
    p.ifixx = {1, 0, 1, 0, 0, 0, 0, 0};
    ModelRoutine r(p.model);
    p.forward(r);
    EXPECT_EQ(r.calls, 2 + 1);
    testmodels::expect_jacobians_close(p, kForwardTol);
    for (int l = 1; l <= p.nq; ++l) {
        for (int i = 1; i <= p.n; ++i) {
            EXPECT_EQ(p.jb(i, 2, l), 0.0);
            EXPECT_EQ(p.jd(i, 2, l), 0.0);
        }
        EXPECT_EQ(p.jd(2, 1, l), 0.0);
        EXPECT_EQ(p.jd(4, 1, l), 0.0);
    }
    // The fixed rows of the mixed column were perturbed with the others.
    EXPECT_NE(r.xs.back()[1], p.x[1]);

    // One shared row of flags: column 2 fixed as a whole.
    JacobianProblem q(testmodels::two_responses(), {2.0, 2.5, -1.8, 3.0, 1.2, -1.1, 1.3, 1.4},
                      {0.9, 1.4, 0.5});
    q.ifixx = {1, 0};
    ModelRoutine rq(q.model);
    q.forward(rq);
    EXPECT_EQ(rq.calls, q.np + 1);
    for (int i = 1; i <= q.n; ++i) EXPECT_EQ(q.jd(i, 2, 1), 0.0);
    testmodels::expect_jacobians_close(q, kForwardTol);
}

TEST(ForwardDifferenceJacobian, SuppliedStepsAreUsedAsGiven) {
    JacobianProblem p(testmodels::straight_line(), {0.5, 1.5, 2.5}, {2.0, -4.0});
    p.stpb = {1e-6, 1e-4};
    p.stpd = {1e-5};
    ModelRoutine r(p.model);
    p.forward(r);
    // (v + s) - v carries the rounding of v + s: up to half the spacing of doubles at v.
    EXPECT_NEAR(p.scratch3[0], 2.0 * 1e-6, 0x1p-52);
    EXPECT_NEAR(p.scratch3[1], -4.0 * 1e-4, 0x1p-51);
    EXPECT_NEAR(p.stepdelta[2], 2.5 * 1e-5, 0x1p-52);
}

TEST(ForwardDifferenceJacobian, StopLeavesThePerturbedParameterAndCountsOnlyEarlierCalls) {
    for (int stopValue : {1, -1}) {
        JacobianProblem p(testmodels::exponential(), {1.5, 2.0, 3.0}, {1.7, 0.8});
        ModelRoutine r(p.model);
        r.stopAt = 2;
        r.stopValue = stopValue;
        p.forward(r);
        EXPECT_EQ(p.istop, stopValue);
        EXPECT_EQ(p.nfev, 1);
        EXPECT_EQ(r.calls, 2);
        EXPECT_EQ(p.beta[0], 1.7);                  // restored after its call
        EXPECT_EQ(p.beta[1], 0.8 + p.scratch3[1]);  // as the refusing call saw it
    }
    // A refusal during a DELTA column leaves the column perturbed.
    JacobianProblem p(testmodels::exponential(), {1.5, 2.0, 3.0}, {1.7, 0.8});
    ModelRoutine r(p.model);
    r.stopAt = 3;
    p.forward(r);
    EXPECT_EQ(p.istop, 1);
    EXPECT_EQ(p.nfev, 2);
    for (int i = 1; i <= p.n; ++i) EXPECT_EQ(p.xplusdelta[i - 1], p.x[i - 1] + p.stepdelta[i - 1]);
}

TEST(ForwardDifferenceJacobian, SubnormalValuesStillGiveFiniteQuotients) {
    // 1e-320·1e-10 rounds to zero; the step becomes the spacing of doubles at 1e-320, and
    // the quotients stay exact (the model's arithmetic is exact at these magnitudes).
    JacobianProblem p(testmodels::straight_line(), {1.0, 2.0, 4.0}, {1e-320, 0.0});
    ModelRoutine r(p.model);
    p.forward(r);
    EXPECT_EQ(p.scratch3[0], std::nextafter(1e-320, 1.0) - 1e-320);
    for (int i = 1; i <= p.n; ++i) {
        EXPECT_EQ(p.jb(i, 1, 1), p.x[i - 1]);
        EXPECT_EQ(p.jb(i, 2, 1), 1.0);
        EXPECT_TRUE(std::isfinite(p.jd(i, 1, 1)));
    }
}

}  // namespace
}  // namespace kalvent
