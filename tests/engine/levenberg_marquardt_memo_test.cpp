// The Gauss-Newton memo of levenberg_marquardt_step: the trials of one iteration with the memo
// leave exactly the results and work areas of the same trials without it, also when the
// Gauss-Newton step is taken on a later trial, when columns are dropped, and when a step fails.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "engine/levenberg_marquardt_step.hpp"
#include "step_problem.hpp"

namespace kalvent {
namespace {

using test::ScaleShape;
using test::StepProblem;
using test::StepShape;
using test::WdShape;

constexpr int kObs = 9;
constexpr int kParams = 3;
constexpr double kEta = 1e-12;     // rank tolerance: nothing is dropped
constexpr double kRankEta = 1e-8;  // drops a column repeated in the Jacobian

const StepShape kShapes[] = {
    {"least squares", 1, 2, false, WdShape::Scalar, ScaleShape::Scalar, false},
    {"M 1, NQ 1", 1, 1, true, WdShape::ObsDiag, ScaleShape::PerObs, false},
    {"M 1, NQ 1, scalar weight", 1, 1, true, WdShape::Scalar, ScaleShape::Scalar, true},
    {"M 2, NQ 2", 2, 2, true, WdShape::SharedMatrix, ScaleShape::Shared, true},
};

// The arguments levenberg_marquardt_step keeps between calls, and one call of it with or without a
// memo.
struct Trial {
    double lmpar = 0.0;
    double tau = -1.0;
    int nlmstep = 0;

    void run(StepProblem& p, double eta, GaussNewtonMemo* memo) {
        p.call_dodlm(lmpar, tau, eta, nlmstep, memo);
    }
};

// Bit-for-bit equality of everything a trial leaves.
void expect_identical(const StepProblem& a, const Trial& ta, const StepProblem& b,
                      const Trial& tb) {
    ASSERT_EQ(a.work.size(), b.work.size());
    EXPECT_EQ(std::memcmp(a.work.data(), b.work.data(), a.work.size() * sizeof(double)), 0);
    EXPECT_EQ(a.qrpivot, b.qrpivot);
    EXPECT_EQ(std::memcmp(&ta.lmpar, &tb.lmpar, sizeof(double)), 0);
    EXPECT_EQ(std::memcmp(&ta.tau, &tb.tau, sizeof(double)), 0);
    EXPECT_EQ(ta.nlmstep, tb.nlmstep);
    EXPECT_EQ(std::memcmp(&a.rcond, &b.rcond, sizeof(double)), 0);
    EXPECT_EQ(a.irank, b.irank);
    EXPECT_EQ(a.stepinfo, b.stepinfo);
}

// The radius of each trial, as a fraction of the Gauss-Newton length: a first trial that
// sets the radius, searches in shrinking regions, then a region wide enough for the
// Gauss-Newton step (computed again to be taken), then a search again.
const double kRadii[] = {-0.05, 0.3, 0.1, 0.02, 5.0, 0.2};

void run_trials(const StepShape& shape, double eta, bool repeatColumn) {
    StepProblem plain(shape, kObs, kParams, kParams, 5);
    if (repeatColumn) {
        for (int l = 1; l <= plain.nq; ++l)
            for (int i = 1; i <= plain.n; ++i) plain.jacbeta(i, 2, l) = plain.jacbeta(i, 1, l);
    }
    StepProblem memoized = plain;
    Trial tp, tm;
    GaussNewtonMemo memo;
    double gaussNewtonLength = 0.0;
    for (double radius : kRadii) {
        SCOPED_TRACE(radius);
        // A negative radius: that fraction of the Gauss-Newton length, set by
        // levenberg_marquardt_step.
        tp.tau = tm.tau = radius < 0.0 ? radius : radius * gaussNewtonLength;
        tp.run(plain, eta, nullptr);
        tm.run(memoized, eta, &memo);
        ASSERT_EQ(plain.stepinfo, 0);
        if (radius < 0.0) gaussNewtonLength = tp.tau / std::abs(radius);
        expect_identical(plain, tp, memoized, tm);
    }
    EXPECT_EQ(memo.valid, !repeatColumn);
    EXPECT_NE(tm.nlmstep, 1);  // the last trial searched
}

TEST(DodlmMemo, TrialsOfAnIterationLeaveTheSameResults) {
    for (const StepShape& shape : kShapes) {
        SCOPED_TRACE(shape.name);
        run_trials(shape, kEta, false);
    }
}

TEST(DodlmMemo, NoMemoWhenAColumnIsDropped) {
    for (const StepShape& shape : kShapes) {
        SCOPED_TRACE(shape.name);
        run_trials(shape, kRankEta, true);
    }
}

// A step that fails after a remembered Gauss-Newton step: the call is run again from the
// start without the memo, so that the failure leaves the work areas as without it. Here the
// Gauss-Newton step is sound, but the gradient overflows to not-a-number (terms of ±1e200 ·
// 1e200 in the sum of the first parameter, whose scale 1e200 keeps the step well
// conditioned), so the search tries α = NaN, and E_i cannot be factored.
TEST(DodlmMemo, FailureAfterARememberedStepLeavesTheSameWorkAreas) {
    constexpr double kHuge = 1e200;
    for (const StepShape& shape : kShapes) {
        if (!shape.orthofit || shape.betaScalar) continue;
        SCOPED_TRACE(shape.name);
        StepProblem plain(shape, kObs, kParams, kParams, 7);
        for (int i = 1; i <= plain.n; ++i)
            for (int l = 1; l <= plain.nq; ++l) {
                plain.jacbeta(i, 1, l) = (i % 2 == 1) ? kHuge : -kHuge;
                plain.eps(i, l) = kHuge;
            }
        plain.at(plain.w.scalebetapk)[0] = kHuge;
        StepProblem memoized = plain;
        Trial tp, tm;
        GaussNewtonMemo memo;
        for (int trial = 1; trial <= 2; ++trial) {
            SCOPED_TRACE(trial);
            tp.tau = tm.tau = -0.01;  // a search, not the Gauss-Newton step
            tp.run(plain, kEta, nullptr);
            tm.run(memoized, kEta, &memo);
            EXPECT_EQ(plain.stepinfo, 60000);
            expect_identical(plain, tp, memoized, tm);
            if (trial == 1) {
                ASSERT_TRUE(memo.valid);
                ASSERT_TRUE(std::isfinite(memo.stepnorm));
                tp.lmpar = tm.lmpar = 0.0;
            }
        }
        EXPECT_FALSE(memo.valid);
    }
}

}  // namespace
}  // namespace kalvent
