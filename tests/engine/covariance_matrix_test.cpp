// Covariance of the estimates: (XᵀX)⁻¹ of a linear model, the DELTA-eliminated inverse of an
// orthogonal fit, fixed and dropped parameters, the degrees of freedom and the unscaling.
#include "engine/covariance_matrix.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "engine/pack_free.hpp"
#include "linalg/view.hpp"
#include "step_problem.hpp"

namespace kalvent {
namespace {

using test::Real;
using test::ScaleShape;
using test::StepProblem;
using test::StepShape;
using test::WdShape;

constexpr double kEta = 1e-12;
constexpr double kTol = 1e-10;
constexpr double kVarSumSq = 3.5;
const int kNoneFixed[] = {-1};

// Sets SCALEBETA (full numbering) from SCALEBETAPK; fixed parameters get `fixedScale`.
void set_full_scales(StepProblem& p, const int* ifixb, double fixedScale) {
    double* full = p.at(p.w.scalebeta);
    const double* packed = p.at(p.w.scalebetapk);
    if (packed[0] < 0) {
        full[0] = packed[0];
        return;
    }
    int next = 0;
    for (int k = 1; k <= p.np; ++k) full[k - 1] = beta_free(ifixb, k) ? packed[next++] : fixedScale;
}

// The covariance the routine must produce, from the dense problem at α = 0: the BETA block
// of the inverse of the whole Hessian, which is (J̃ᵀJ̃)⁻¹ of the DELTA-eliminated Jacobian
// (for least squares simply (XᵀX)⁻¹). Parameters outside `keep` have zero rows and columns.
// Returned in packed numbering, NPUNFIX by NPUNFIX.
std::vector<Real> dense_covariance(const StepProblem& p, const std::vector<bool>& keep) {
    std::vector<Real> h, b;
    p.normal_equations(0.0, keep, h, b);
    const int nu = p.unknowns();
    const std::vector<Real> inv = test::dense_inverse(h, nu);
    std::vector<Real> cov(static_cast<std::size_t>(p.npunfix) * p.npunfix, 0.0L);
    for (int j = 1; j <= p.npunfix; ++j)
        for (int i = 1; i <= p.npunfix; ++i)
            if (keep[i - 1] && keep[j - 1])
                cov[(i - 1) + (j - 1) * p.npunfix] =
                    inv[(i - 1) + static_cast<std::size_t>(j - 1) * nu];
    return cov;
}

// Checks VCVBETA and SDBETA against the packed covariance `cov`, spread with IFIXB.
void expect_covariance(StepProblem& p, const int* ifixb, const std::vector<Real>& cov,
                       double resvar) {
    const Mat<double> vcv(p.at(p.w.vcvbeta), p.np);
    const double* sd = p.at(p.w.sdbeta);
    std::vector<int> packedIndex(p.np + 1, 0);
    for (int k = 1, next = 0; k <= p.np; ++k)
        if (beta_free(ifixb, k)) packedIndex[k] = ++next;
    for (int i = 1; i <= p.np; ++i) {
        SCOPED_TRACE(i);
        for (int j = 1; j <= p.np; ++j) {
            const int pi = packedIndex[i], pj = packedIndex[j];
            const double want =
                (pi && pj) ? static_cast<double>(cov[(pi - 1) + (pj - 1) * p.npunfix]) : 0.0;
            if (want == 0.0) {
                EXPECT_EQ(vcv(i, j), 0.0) << j;
            } else {
                EXPECT_NEAR(vcv(i, j), want, kTol * std::fabs(want)) << j;
            }
        }
        const double wantSd = std::sqrt(resvar * vcv(i, i));
        EXPECT_NEAR(sd[i - 1], wantSd, 1e-14 * wantSd);
    }
}

TEST(Dodvcv, LinearLeastSquaresGivesTheInverseOfXTransposeX) {
    // Unit BETA scales, distinct scales, and one scale given as a negative first element.
    const struct {
        const char* name;
        bool scalar;
        std::vector<double> scales;
    } kScales[] = {{"distinct scales", false, {0.5, 2.0, 30.0}},
                   {"negative SCALEBETA(1)", true, {-4.0}}};
    for (const auto& sc : kScales) {
        SCOPED_TRACE(sc.name);
        const StepShape shape{"", 1, 1, false, WdShape::Scalar, ScaleShape::Scalar, sc.scalar};
        StepProblem p(shape, 7, 3, 3, 12);
        for (std::size_t k = 0; k < sc.scales.size(); ++k) {
            p.at(p.w.scalebetapk)[k] = sc.scales[k];
            p.at(p.w.scalebeta)[k] = sc.scales[k];
        }
        int ndf = -1;
        double resvar = -1;
        p.call_dodvcv(kEta, kVarSumSq, kNoneFixed, ndf, resvar);
        ASSERT_EQ(p.stepinfo, 0);
        EXPECT_EQ(p.irank, 0);
        EXPECT_EQ(ndf, 4);
        EXPECT_EQ(resvar, kVarSumSq / 4);
        expect_covariance(p, kNoneFixed, dense_covariance(p, p.all_kept()), resvar);
    }
}

TEST(Dodvcv, OrthogonalFitGivesTheInverseOfTheEliminatedNormalMatrix) {
    const StepShape kShapes[] = {
        {"M 1, NQ 1", 1, 1, true, WdShape::Scalar, ScaleShape::Shared, false},
        {"M 2, NQ 1", 2, 1, true, WdShape::ObsDiag, ScaleShape::PerObs, true},
        {"M 2, NQ 2", 2, 2, true, WdShape::ObsMatrix, ScaleShape::Scalar, false},
    };
    std::uint64_t seed = 50;
    for (const StepShape& shape : kShapes) {
        SCOPED_TRACE(shape.name);
        StepProblem p(shape, 6, 3, 3, seed++);
        set_full_scales(p, kNoneFixed, 0.0);
        int ndf = -1;
        double resvar = -1;
        p.call_dodvcv(kEta, kVarSumSq, kNoneFixed, ndf, resvar);
        ASSERT_EQ(p.stepinfo, 0);
        EXPECT_EQ(ndf, 3);
        expect_covariance(p, kNoneFixed, dense_covariance(p, p.all_kept()), resvar);
    }
}

TEST(Dodvcv, FixedAndDroppedParametersGetZeroRowsColumnsAndDeviations) {
    for (bool orthofit : {false, true}) {
        SCOPED_TRACE(orthofit);
        // Four parameters, the second fixed; the unfixed ones are packed as 1, 3, 4, and the
        // packed columns 1 and 3 (parameters 1 and 4) are identical, so one of them goes.
        const int ifixb[] = {1, 0, 1, 1};
        const StepShape shape{"", 2, 2, orthofit, WdShape::SharedDiag, ScaleShape::PerObs, true};
        StepProblem p(shape, 7, 4, 3, 77);
        for (int l = 1; l <= p.nq; ++l)
            for (int i = 1; i <= p.n; ++i) p.jacbeta(i, 3, l) = p.jacbeta(i, 1, l);
        set_full_scales(p, ifixb, 0.0);
        // A full VCVBETA of garbage: every element must be written.
        for (int k = 0; k < p.np * p.np; ++k) p.at(p.w.vcvbeta)[k] = 123.0;

        int ndf = -1;
        double resvar = -1;
        p.call_dodvcv(kEta, kVarSumSq, ifixb, ndf, resvar);
        ASSERT_EQ(p.stepinfo, 0);
        ASSERT_EQ(p.irank, 1);
        EXPECT_EQ(ndf, 7 - 2);
        const int droppedPacked = p.qrpivot[2];
        ASSERT_TRUE(droppedPacked == 1 || droppedPacked == 3);
        std::vector<bool> keep = p.all_kept();
        keep[droppedPacked - 1] = false;
        expect_covariance(p, ifixb, dense_covariance(p, keep), resvar);
        const int droppedFull = (droppedPacked == 1) ? 1 : 4;
        EXPECT_EQ(p.at(p.w.sdbeta)[droppedFull - 1], 0.0);
        EXPECT_EQ(p.at(p.w.sdbeta)[1], 0.0);  // the fixed parameter
        EXPECT_GT(p.at(p.w.sdbeta)[2], 0.0);
    }
}

TEST(Dodvcv, DegreesOfFreedomCountObservationsNotResponses) {
    // NQ = 2, N = 10, NP = 3: 10 observations contribute, NDF = 7.
    const StepShape shape{"", 1, 2, true, WdShape::Scalar, ScaleShape::Scalar, false};
    StepProblem p(shape, 10, 3, 3, 5);
    set_full_scales(p, kNoneFixed, 0.0);
    int ndf = -1;
    double resvar = -1;
    p.call_dodvcv(kEta, kVarSumSq, kNoneFixed, ndf, resvar);
    ASSERT_EQ(p.stepinfo, 0);
    EXPECT_EQ(ndf, 7);
    EXPECT_EQ(resvar, kVarSumSq / 7);

    // An observation with zero weight has zero weighted derivatives and does not count; one
    // with a single nonzero DELTA derivative does.
    for (int l = 1; l <= p.nq; ++l) {
        for (int k = 1; k <= p.npunfix; ++k) {
            p.jacbeta(4, k, l) = 0.0;
            p.jacbeta(6, k, l) = 0.0;
        }
        p.jacdelta(4, 1, l) = 0.0;
        p.jacdelta(6, 1, l) = 0.0;
    }
    p.jacdelta(6, 1, 2) = 0.25;
    p.call_dodvcv(kEta, kVarSumSq, kNoneFixed, ndf, resvar);
    ASSERT_EQ(p.stepinfo, 0);
    EXPECT_EQ(ndf, 6);
}

TEST(Dodvcv, TooFewObservationsLeaveTheSumUndivided) {
    // A straight line through N points: NDF = 0 and RESVAR = VARSUMSQ for N = 2.
    const StepShape shape{"", 1, 1, true, WdShape::Scalar, ScaleShape::Scalar, false};
    for (int n : {2, 3}) {
        SCOPED_TRACE(n);
        StepProblem p(shape, n, 2, 2, 8);
        set_full_scales(p, kNoneFixed, 0.0);
        int ndf = -1;
        double resvar = -1;
        p.call_dodvcv(kEta, kVarSumSq, kNoneFixed, ndf, resvar);
        ASSERT_EQ(p.stepinfo, 0);
        EXPECT_EQ(ndf, n - 2);
        EXPECT_EQ(resvar, kVarSumSq);  // undivided for N = 2, divided by 1 for N = 3
    }
}

TEST(Dodvcv, FactorizationFailureLeavesTheResultsAlone) {
    const StepShape shape{"", 1, 1, true, WdShape::ObsDiag, ScaleShape::PerObs, false};
    StepProblem p(shape, 6, 2, 2, 6);
    set_full_scales(p, kNoneFixed, 0.0);
    p.wd[0] = 0.0;  // observation 1 has a zero DELTA weight
    for (int k = 0; k < 4; ++k) p.at(p.w.vcvbeta)[k] = 5.0;
    p.at(p.w.sdbeta)[0] = 6.0;
    int ndf = -3;
    double resvar = -4;
    p.call_dodvcv(kEta, kVarSumSq, kNoneFixed, ndf, resvar);
    EXPECT_EQ(p.stepinfo, kInstability);
    EXPECT_EQ(ndf, -3);
    EXPECT_EQ(resvar, -4);
    EXPECT_EQ(p.at(p.w.sdbeta)[0], 6.0);
    EXPECT_EQ(p.at(p.w.vcvbeta)[3], 5.0);
}

}  // namespace
}  // namespace kalvent
