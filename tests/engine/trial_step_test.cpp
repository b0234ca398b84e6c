// Trial step: the structured elimination against the dense problem it stands for, the rank
// decision, the factorization-only mode and the failure code.
#include "engine/trial_step.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "step_problem.hpp"

namespace kalvent {
namespace {

using test::Real;
using test::ScaleShape;
using test::StepProblem;
using test::StepShape;
using test::WdShape;

// Solves small trial-step problems with the engine and checks each step against the one a dense
// solve of the same problem gives. A StepProblem owns the data, the work arrays and the outputs,
// and consecutive calls on one object share them. That sharing matters because a call with α = 0
// chooses the column order and the rank, and a call with α > 0 takes both over, so each positive α
// here follows a successful α = 0 call on the same object. Sentinel values and NaN show which
// arrays a mode leaves alone.
constexpr int kObs = 7;
constexpr int kParams = 4;   // NP: the last column of JACBETA is a fixed parameter's (NaN)
constexpr int kUnfixed = 3;  // NPUNFIX
// Rank tolerance compared with the reciprocal condition. It is small enough that the generated
// problems keep all their columns, yet positive, so that exactly dependent columns are still
// dropped.
constexpr double kNoRankDrop = 1e-12;
constexpr double kTol = 1e-10;

// After the name, each row gives M, NQ, whether DELTA is fitted, the shapes of the DELTA weight
// and the DELTA scale, and whether one BETA scale serves all parameters.
const StepShape kShapes[] = {
    {"least squares, NQ 1", 1, 1, false, WdShape::Scalar, ScaleShape::Scalar, false},
    {"least squares, NQ 2, one BETA scale", 1, 2, false, WdShape::Scalar, ScaleShape::Scalar, true},
    {"M 1, NQ 1, scalar weight", 1, 1, true, WdShape::Scalar, ScaleShape::Scalar, false},
    {"M 1, NQ 2, shared diagonal", 1, 2, true, WdShape::SharedDiag, ScaleShape::Shared, false},
    {"M 1, NQ 1, per-observation weight", 1, 1, true, WdShape::ObsDiag, ScaleShape::PerObs, true},
    {"M 2, NQ 1, shared matrix", 2, 1, true, WdShape::SharedMatrix, ScaleShape::PerObs, false},
    {"M 2, NQ 1, scalar weight and scale", 2, 1, true, WdShape::Scalar, ScaleShape::Scalar, false},
    {"M 2, NQ 2, per-observation diagonal", 2, 2, true, WdShape::ObsDiag, ScaleShape::PerObs, true},
    {"M 2, NQ 2, per-observation matrix", 2, 2, true, WdShape::ObsMatrix, ScaleShape::Shared,
     false},
    {"M 2, NQ 2, shared diagonal", 2, 2, true, WdShape::SharedDiag, ScaleShape::Scalar, false},
};

TEST(Dodstp, AgreesWithTheDenseProblemForEveryShape) {
    // The seed grows by one per shape, so the ten shapes use the fixed seeds 11 to 20 and a
    // failure can be repeated.
    std::uint64_t seed = 11;
    for (const StepShape& shape : kShapes) {
        SCOPED_TRACE(shape.name);
        StepProblem p(shape, kObs, kParams, kUnfixed, seed++);
        // A Gauss-Newton call first: the calls with α > 0 reuse its column order.
        for (double alpha : {0.0, 0.37, 4.0}) {
            SCOPED_TRACE(alpha);
            p.call_dodstp(alpha, kNoRankDrop);
            ASSERT_EQ(p.stepinfo, 0);
            EXPECT_EQ(p.irank, 0);
            // The dense solve keeps all unfixed columns, so the comparison is meaningful only
            // because IRANK was 0 just above.
            const std::vector<Real> want = p.dense_step(alpha, p.all_kept());
            const std::vector<Real> got = p.structured_step();
            EXPECT_LT(test::max_rel_diff(got, want), kTol);
            EXPECT_NEAR(p.stepnorm, static_cast<double>(p.scaled_norm(want)),
                        kTol * static_cast<double>(p.scaled_norm(want)));
        }
    }
}

TEST(Dodstp, IdenticalColumnsAreDroppedAndStayDropped) {
    for (bool orthofit : {false, true}) {
        SCOPED_TRACE(orthofit);
        const StepShape shape{"", 2, 2, orthofit, WdShape::ObsMatrix, ScaleShape::PerObs, true};
        StepProblem p(shape, kObs, kParams, kUnfixed, 5);
        // Parameters 1 and 3 have the same column (and, with one BETA scale, the same
        // scaled column).
        for (int l = 1; l <= p.nq; ++l)
            for (int i = 1; i <= p.n; ++i) p.jacbeta(i, 3, l) = p.jacbeta(i, 1, l);

        p.call_dodstp(0.0, kNoRankDrop);
        ASSERT_EQ(p.stepinfo, 0);
        EXPECT_EQ(p.irank, 1);
        // Pivoting moves the dependent column to the end of the unfixed ones, so the last of the
        // three pivots names it, 1-based. Either twin may be the one that loses, hence the test
        // for 1 or 3.
        const int dropped = p.qrpivot[kUnfixed - 1];
        EXPECT_TRUE(dropped == 1 || dropped == 3) << dropped;
        EXPECT_EQ(p.stepbeta(dropped), 0.0);
        EXPECT_EQ(p.qrpivot[kParams - 1], 0);  // entries past NPUNFIX are cleared
        // Two equal columns do not determine how the step divides between their parameters. The
        // dense problem therefore has to leave out the same column as the engine did.
        std::vector<bool> keep = p.all_kept();
        keep[dropped - 1] = false;
        EXPECT_LT(test::max_rel_diff(p.structured_step(), p.dense_step(0.0, keep)), kTol);

        // The α > 0 call keeps the NPUNFIX - 1 columns chosen above.
        const std::vector<int> order = p.qrpivot;
        p.call_dodstp(0.5, kNoRankDrop);
        ASSERT_EQ(p.stepinfo, 0);
        // The α term alone would make the twin columns independent, so a deficiency of 1 here
        // shows that the earlier rank decision is reused and not taken afresh.
        EXPECT_EQ(p.irank, 1);
        EXPECT_EQ(p.qrpivot, order);
        EXPECT_EQ(p.stepbeta(dropped), 0.0);
        EXPECT_LT(test::max_rel_diff(p.structured_step(), p.dense_step(0.5, keep)), kTol);
    }
}

TEST(Dodstp, ConditionEqualToTheToleranceCountsAsDeficient) {
    const StepShape shape{"", 1, 2, true, WdShape::SharedDiag, ScaleShape::Shared, false};
    StepProblem p(shape, kObs, kParams, kUnfixed, 9);
    // With a tolerance of 0 a positive reciprocal condition drops nothing, so this call only
    // measures the value that the next two calls straddle.
    p.call_dodstp(0.0, 0.0);
    ASSERT_EQ(p.irank, 0);
    const double rcond = p.rcond;
    ASSERT_GT(rcond, 0.0);

    // The next double below the measured value is the closest tolerance that must still count as
    // full rank; the call after it uses the value itself, which must not.
    p.call_dodstp(0.0, std::nextafter(rcond, 0.0));
    EXPECT_EQ(p.irank, 0);
    EXPECT_EQ(p.rcond, rcond);

    p.call_dodstp(0.0, rcond);
    // At least one column goes, but more may follow, since the columns that remain are judged
    // against the same large tolerance. Only the last pivot is sure to be dropped.
    EXPECT_GE(p.irank, 1);
    EXPECT_EQ(p.stepbeta(p.qrpivot[kUnfixed - 1]), 0.0);
}

TEST(Dodstp, ZeroJacobianDropsEveryColumn) {
    const StepShape shape{"", 1, 1, false, WdShape::Scalar, ScaleShape::Scalar, false};
    StepProblem p(shape, kObs, kParams, kUnfixed, 3);
    for (int k = 1; k <= kUnfixed; ++k)
        for (int i = 1; i <= p.n; ++i) p.jacbeta(i, k, 1) = 0.0;
    p.call_dodstp(0.0, kNoRankDrop);
    ASSERT_EQ(p.stepinfo, 0);
    EXPECT_EQ(p.irank, kUnfixed);
    EXPECT_EQ(p.rcond, 0.0);
    for (int k = 1; k <= kUnfixed; ++k) EXPECT_EQ(p.stepbeta(k), 0.0);
    EXPECT_EQ(p.stepnorm, 0.0);
    // The α > 0 call inherits zero kept columns, so the step stays zero although the scale term is
    // now present.
    p.call_dodstp(1.0, kNoRankDrop);
    ASSERT_EQ(p.stepinfo, 0);
    for (int k = 1; k <= kUnfixed; ++k) EXPECT_EQ(p.stepbeta(k), 0.0);
}

TEST(Dodstp, FactorOnlyLeavesTheStepAndHoldsTheWeightedDelta) {
    const StepShape shape{"", 2, 2, true, WdShape::SharedMatrix, ScaleShape::PerObs, false};
    StepProblem p(shape, kObs, kParams, kUnfixed, 21);
    // Values no solve would plausibly give: finding 99 and -5 again afterwards shows that the
    // factorization-only call wrote neither the step nor its norm.
    for (int k = 1; k <= kUnfixed; ++k) p.stepbeta(k) = 99.0;
    p.stepnorm = -5.0;
    p.call_dodstp(0.0, kNoRankDrop, true);
    ASSERT_EQ(p.stepinfo, 0);
    EXPECT_EQ(p.irank, 0);
    EXPECT_EQ(p.stepnorm, -5.0);
    for (int k = 1; k <= kUnfixed; ++k) EXPECT_EQ(p.stepbeta(k), 99.0);
    for (int i = 1; i <= p.n; ++i)
        for (int j = 1; j <= p.m; ++j) {
            // In this mode STEPDELTA holds the weight matrix times DELTA; with M = 2, entry (i, 1)
            // is w(1,1)·d(i,1) + w(1,2)·d(i,2).
            Real wdelta = 0;
            for (int k = 1; k <= p.m; ++k) wdelta += p.weight(i, j, k) * p.d(i, k);
            EXPECT_NEAR(p.stepdelta(i, j), static_cast<double>(wdelta), 1e-15);
        }
}

TEST(Dodstp, LeastSquaresNeverTouchesTheDeltaArrays) {
    const StepShape shape{"", 2, 2, false, WdShape::Scalar, ScaleShape::Scalar, false};
    StepProblem p(shape, kObs, kParams, kUnfixed, 17);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Separate DELTA-side arrays full of NaN: reading any of them would spoil the step, and
    // the ones that could be written must come back as they went in.
    std::vector<double> poison(64, nan);
    // The writable arrays hold 7 and not NaN because NaN compares unequal to itself, so an
    // untouched NaN could not be confirmed with EXPECT_EQ.
    std::vector<double> out(64, 7.0);
    std::vector<double> omega(4, 7.0), s1(64, 7.0), s4(4, 7.0), s5(2, 7.0);
    StepSystem sys = p.system();
    sys.jacdelta = poison.data();
    sys.wd = poison.data();
    sys.ldwd = sys.ld2wd = 1;
    sys.scaledelta = poison.data();
    sys.ldscaledelta = 1;
    sys.delta = poison.data();
    StepWork work = p.step_work();
    work.nqnqwork = omega.data();
    work.stepdelta = out.data();
    work.scratch1 = s1.data();
    work.scratch4 = s4.data();
    work.scratch5 = s5.data();
    // The BETA-side arrays and the residuals still belong to p, which is why p.structured_step()
    // can read the result below. The residual count is N·NQ = 14, with no DELTA rows.
    work.residvec = p.at(p.w.scratch2);
    work.nresid = p.n * p.nq;
    StepResult result{.stepnorm = 0, .irank = -1, .rcond = 0, .stepinfo = 0};
    trial_step(sys, work, 0.0, kNoRankDrop, false, result);
    const double stepnorm = result.stepnorm;
    const int stepinfo = result.stepinfo;
    ASSERT_EQ(stepinfo, 0);
    EXPECT_LT(test::max_rel_diff(p.structured_step(), p.dense_step(0.0, p.all_kept())), kTol);
    // STEPNORM covers the BETA step only.
    EXPECT_NEAR(stepnorm, static_cast<double>(p.scaled_norm(p.structured_step())), 1e-14);
    for (double v : out) EXPECT_EQ(v, 7.0);
    for (double v : omega) EXPECT_EQ(v, 7.0);
    for (double v : s1) EXPECT_EQ(v, 7.0);
    for (double v : s4) EXPECT_EQ(v, 7.0);
    for (double v : s5) EXPECT_EQ(v, 7.0);
}

TEST(Dodstp, DeltaWeightNotPositiveDefiniteStopsTheStep) {
    const StepShape shape{"", 1, 1, true, WdShape::ObsDiag, ScaleShape::PerObs, false};
    StepProblem p(shape, kObs, kParams, kUnfixed, 4);
    p.wd[2] = 0.0;  // observation 3 has a zero DELTA weight: E_3 = 0 at α = 0
    p.call_dodstp(0.0, kNoRankDrop);
    EXPECT_EQ(p.stepinfo, kInstability);
    EXPECT_EQ(kInstability, 60000);
    // With α > 0 the scale term makes E_3 positive and the step exists.
    p.stepinfo = 0;
    // The weight is restored for one α = 0 call because the α = 0.5 call needs a column order from
    // a completed factorization. An order found under another weight still serves: with no column
    // dropped, it only permutes the unknowns.
    p.wd[2] = 1.0;
    p.call_dodstp(0.0, kNoRankDrop);
    ASSERT_EQ(p.stepinfo, 0);
    p.wd[2] = 0.0;
    p.call_dodstp(0.5, kNoRankDrop);
    EXPECT_EQ(p.stepinfo, 0);
    EXPECT_LT(test::max_rel_diff(p.structured_step(), p.dense_step(0.5, p.all_kept())), kTol);
}

}  // namespace
}  // namespace kalvent
