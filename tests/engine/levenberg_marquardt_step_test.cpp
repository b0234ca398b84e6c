// Levenberg-Marquardt parameter: the Gauss-Newton shortcut, the search to the trust radius,
// the first trial value, the first radius and the stop of a search that cannot move.
#include "engine/levenberg_marquardt_step.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "step_problem.hpp"

namespace kalvent {
namespace {

using test::Real;
using test::ScaleShape;
using test::StepProblem;
using test::StepShape;
using test::WdShape;

constexpr int kObs = 8;
constexpr int kParams = 3;
constexpr double kEta = 1e-12;  // rank tolerance: nothing is dropped
constexpr double kTol = 1e-10;

const StepShape kShapes[] = {
    {"least squares", 1, 2, false, WdShape::Scalar, ScaleShape::Scalar, false},
    {"M 1, NQ 1", 1, 1, true, WdShape::ObsDiag, ScaleShape::PerObs, false},
    {"M 2, NQ 2", 2, 2, true, WdShape::SharedMatrix, ScaleShape::Shared, true},
};

// Length of the Gauss-Newton step of the problem.
double gauss_newton_length(StepProblem& p) {
    p.call_dodstp(0.0, kEta);
    return p.stepnorm;
}

// α_u = ‖scaled gradient‖ / τ, the gradient of the sum of squares formed from its definition:
// J_iᵀ·r_i for s, W_i·d_i + V_iᵀ·r_i for t_i, each divided by its scale.
double alpha_upper(const StepProblem& p, double tau) {
    Real sum = 0;
    for (int k = 1; k <= p.npunfix; ++k) {
        Real g = 0;
        for (int i = 1; i <= p.n; ++i)
            for (int l = 1; l <= p.nq; ++l) g += p.J(i, k, l) * p.r(i, l);
        g /= p.bscale(k);
        sum += g * g;
    }
    if (p.orthofit) {
        for (int i = 1; i <= p.n; ++i)
            for (int j = 1; j <= p.m; ++j) {
                Real g = 0;
                for (int k = 1; k <= p.m; ++k) g += p.weight(i, j, k) * p.d(i, k);
                for (int l = 1; l <= p.nq; ++l) g += p.V(i, j, l) * p.r(i, l);
                g /= p.tscale(i, j);
                sum += g * g;
            }
    }
    return static_cast<double>(std::sqrt(sum)) / tau;
}

TEST(Dodlm, ShortGaussNewtonStepIsTaken) {
    std::uint64_t seed = 1;
    for (const StepShape& shape : kShapes) {
        SCOPED_TRACE(shape.name);
        StepProblem p(shape, kObs, kParams, kParams, seed++);
        const double tau0 = gauss_newton_length(p) / 1.05;
        double tau = tau0;
        double lmpar = 0.3;
        int nlmstep = -1;
        p.call_dodlm(lmpar, tau, kEta, nlmstep);
        ASSERT_EQ(p.stepinfo, 0);
        EXPECT_EQ(nlmstep, 1);
        EXPECT_EQ(lmpar, 0.0);
        EXPECT_EQ(tau, tau0);
        EXPECT_LT(test::max_rel_diff(p.structured_step(), p.dense_step(0.0, p.all_kept())), kTol);
    }
}

TEST(Dodlm, LongGaussNewtonStepStartsASearchThatEndsOnTheRadius) {
    std::uint64_t seed = 7;
    for (const StepShape& shape : kShapes) {
        for (double factor : {1.2, 3.0, 30.0}) {
            SCOPED_TRACE(testing::Message() << shape.name << ", GN length " << factor << "·τ");
            StepProblem p(shape, kObs, kParams, kParams, seed++);
            const double tau0 = gauss_newton_length(p) / factor;
            double tau = tau0;
            double lmpar = 0.0;
            int nlmstep = -1;
            p.call_dodlm(lmpar, tau, kEta, nlmstep);
            ASSERT_EQ(p.stepinfo, 0);
            EXPECT_GE(nlmstep, 2);
            EXPECT_LE(nlmstep, 11);
            EXPECT_GT(lmpar, 0.0);
            EXPECT_EQ(tau, tau0);
            // The step returned is the step of the parameter returned, and its scaled length
            // is within 10 % of the radius.
            const std::vector<Real> want = p.dense_step(lmpar, p.all_kept());
            EXPECT_LT(test::max_rel_diff(p.structured_step(), want), kTol);
            EXPECT_NEAR(static_cast<double>(p.scaled_norm(want)), tau0, 0.1 * tau0);
        }
    }
}

TEST(Dodlm, IncomingParameterAboveTheBoundIsReplaced) {
    std::uint64_t seed = 31;
    for (const StepShape& shape : kShapes) {
        SCOPED_TRACE(shape.name);
        StepProblem p(shape, kObs, kParams, kParams, seed++);
        const double tau0 = gauss_newton_length(p) / 2.0;
        const double alphaU = alpha_upper(p, tau0);

        // Run the search from a given incoming LMPAR; return LMPAR, NLMSTEP and the step.
        auto search = [&](double lmparIn, int& nlmstep) {
            double tau = tau0;
            double lmpar = lmparIn;
            p.call_dodlm(lmpar, tau, kEta, nlmstep);
            EXPECT_EQ(p.stepinfo, 0);
            return std::make_pair(lmpar, p.structured_step());
        };
        int fromZeroSteps = 0, fromAboveSteps = 0, fromInsideSteps = 0;
        const auto fromZero = search(0.0, fromZeroSteps);
        const auto fromAbove = search(1.5 * alphaU, fromAboveSteps);
        const auto fromInside = search(0.5 * alphaU, fromInsideSteps);
        // Above α_u the search starts where it starts from 0: at 0.001·α_u.
        EXPECT_EQ(fromAbove.first, fromZero.first);
        EXPECT_EQ(fromAboveSteps, fromZeroSteps);
        EXPECT_EQ(fromAbove.second, fromZero.second);
        // Inside (0, α_u] the incoming value is the first trial, so the search differs.
        EXPECT_NE(fromInside.first, fromZero.first);
    }
}

TEST(Dodlm, NegativeRadiusBecomesAMultipleOfTheGaussNewtonLength) {
    const StepShape shape = kShapes[2];
    StepProblem p(shape, kObs, kParams, kParams, 3);
    const double gn = gauss_newton_length(p);

    double tau = -1.0;  // no radius yet, TAUFAC = 1
    double lmpar = 0.0;
    int nlmstep = -1;
    p.call_dodlm(lmpar, tau, kEta, nlmstep);
    ASSERT_EQ(p.stepinfo, 0);
    EXPECT_EQ(tau, gn);
    EXPECT_EQ(nlmstep, 1);
    EXPECT_EQ(lmpar, 0.0);

    tau = -0.25;  // TAUFAC = 0.25: the first radius is a quarter of the step, a search runs
    p.call_dodlm(lmpar, tau, kEta, nlmstep);
    ASSERT_EQ(p.stepinfo, 0);
    EXPECT_EQ(tau, 0.25 * gn);
    EXPECT_GE(nlmstep, 2);
    EXPECT_NEAR(static_cast<double>(p.scaled_norm(p.structured_step())), tau, 0.1 * tau);
}

TEST(Dodlm, FlatSearchStopsWithTwelve) {
    // A first trial α so small that E_i, the √α rows and hence the whole step are bitwise
    // those of the Gauss-Newton step: φ does not move and the search gives up at once.
    constexpr double kTiny = 1e-60;
    for (const StepShape& shape : {kShapes[0], kShapes[2]}) {
        SCOPED_TRACE(shape.name);
        StepProblem p(shape, kObs, kParams, kParams, 41);
        const double gn = gauss_newton_length(p);
        const std::vector<Real> gnStep = p.structured_step();
        double tau = gn / 1.2;
        double lmpar = kTiny;
        int nlmstep = -1;
        p.call_dodlm(lmpar, tau, kEta, nlmstep);
        ASSERT_EQ(p.stepinfo, 0);
        EXPECT_EQ(nlmstep, 12);
        EXPECT_EQ(lmpar, kTiny);  // the step returned is that of the incoming value
        EXPECT_EQ(p.structured_step(), gnStep);
    }
}

TEST(Dodlm, StepFailureIsPassedOn) {
    const StepShape shape{"", 1, 1, true, WdShape::ObsDiag, ScaleShape::PerObs, false};
    StepProblem p(shape, kObs, kParams, kParams, 8);
    p.wd[4] = 0.0;  // observation 5: E = 0 at α = 0
    double tau = 1.0;
    double lmpar = 0.0;
    int nlmstep = -1;
    p.stepinfo = 123;
    p.call_dodlm(lmpar, tau, kEta, nlmstep);
    EXPECT_EQ(p.stepinfo, kInstability);
}

}  // namespace
}  // namespace kalvent
