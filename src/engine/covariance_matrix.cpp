// Covariance matrix and standard deviations of the estimated parameters.
#include "engine/covariance_matrix.hpp"

#include <algorithm>
#include <cmath>

#include "engine/pack_free.hpp"
#include "engine/trial_step.hpp"
#include "linalg/dpodi.hpp"
#include "linalg/view.hpp"

namespace kalvent {

namespace {

constexpr int kInverseOnly = 1;  // dpodi job 01: inverse, no determinant

// The observations that count for the degrees of freedom: those with any nonzero weighted
// derivative, however many responses they have.
int contributing_observations(const StepSystem& sys) {
    const Arr3<const double> jb(sys.jacbeta, sys.n, sys.np);
    const Arr3<const double> jd(sys.jacdelta, sys.n, sys.m);
    auto contributes = [&](int i) {
        for (int l = 1; l <= sys.nq; ++l) {
            for (int k = 1; k <= sys.npunfix; ++k)
                if (jb(i, k, l) != 0.0) return true;
            if (sys.orthofit) {
                for (int j = 1; j <= sys.m; ++j)
                    if (jd(i, j, l) != 0.0) return true;
            }
        }
        return false;
    };
    int count = 0;
    for (int i = 1; i <= sys.n; ++i)
        if (contributes(i)) ++count;
    return count;
}

// The diagonal of (RᵀR)⁻¹ (inv, the kept columns in pivot order) into SDBETA and its strict
// lower triangle into VCVBETA, in the packed numbering of the unfixed parameters, then
// spread to all NP parameters (fixed and dropped ones zero).
void spread_inverse(const Mat<const double>& inv, const int* qrpivot, int nkeep, int npunfix,
                    int np, const int* ifixb, CovarianceResult& out) {
    const Vec<const int> piv(qrpivot);
    const Vec<double> sd(out.sdbeta);
    const Mat<double> vcv(out.vcvbeta, np);
    for (int k = 1; k <= np; ++k) sd(k) = 0.0;
    for (int k = 1; k <= nkeep; ++k) sd(piv(k)) = inv(k, k);
    for (int i = 1; i <= np; ++i)
        for (int j = 1; j <= i; ++j) vcv(i, j) = 0.0;
    for (int k = 1; k < nkeep; ++k) {
        for (int kp = k + 1; kp <= nkeep; ++kp) {
            vcv(std::max(piv(k), piv(kp)), std::min(piv(k), piv(kp))) = inv(k, kp);
        }
    }
    if (npunfix >= np) return;
    // From the last parameter backwards, so that no packed value is overwritten before it
    // has been moved (a packed index never exceeds the full one).
    int packed = npunfix;
    for (int k = np; k >= 1; --k) {
        if (beta_free(ifixb, k)) {
            sd(k) = sd(packed--);
        } else {
            sd(k) = 0.0;
        }
    }
    int prow = npunfix;
    for (int i = np; i >= 1; --i) {
        if (!beta_free(ifixb, i)) {
            for (int j = i; j >= 1; --j) vcv(i, j) = 0.0;
            continue;
        }
        int pcol = prow;
        for (int j = i; j >= 1; --j) {
            if (beta_free(ifixb, j)) {
                vcv(i, j) = vcv(prow, pcol--);
            } else {
                vcv(i, j) = 0.0;
            }
        }
        --prow;
    }
}

// The diagonal of VCVBETA, the standard deviations and the mirrored upper triangle, then
// both back to the parameters' own units.
void scale_to_parameter_units(int np, const double* scalebeta, CovarianceResult& out) {
    const Vec<double> sd(out.sdbeta);
    const Mat<double> vcv(out.vcvbeta, np);
    for (int i = 1; i <= np; ++i) {
        vcv(i, i) = sd(i);
        sd(i) = std::sqrt(out.resvar * sd(i));
        for (int j = 1; j <= i; ++j) vcv(j, i) = vcv(i, j);
    }
    const Vec<const double> s(scalebeta);
    for (int i = 1; i <= np; ++i) {
        const double si = (s(1) > 0.0) ? s(i) : std::abs(s(1));
        sd(i) /= si;
        for (int j = 1; j <= np; ++j) {
            const double sj = (s(1) > 0.0) ? s(j) : std::abs(s(1));
            vcv(i, j) /= si * sj;
        }
    }
}

}  // namespace

void covariance_matrix(const StepSystem& sys, const StepWork& work, const CovarianceInput& in,
                       CovarianceResult& out) {
    // The triangular factor of the scaled, DELTA-eliminated Jacobian and its rank.
    out.step.stepinfo = 0;
    trial_step(sys, work, 0.0, in.eta, true, out.step);
    if (out.step.stepinfo != 0) return;

    // (RᵀR)⁻¹ of the kept columns, in the upper triangle of SCRATCH6.
    const int nrow = sys.n * sys.nq;
    const int nkeep = sys.npunfix - out.step.irank;
    if (nkeep > 0) dpodi(work.scratch6, nrow, nkeep, work.scratch3, kInverseOnly);
    const Mat<const double> inv(work.scratch6, nrow);

    // Degrees of freedom and residual variance.
    const int count = contributing_observations(sys);
    if (count > nkeep) {
        out.ndf = count - nkeep;
        out.resvar = in.varsumsq / out.ndf;
    } else {
        out.ndf = 0;
        out.resvar = in.varsumsq;
    }

    spread_inverse(inv, work.qrpivot, nkeep, sys.npunfix, sys.np, in.ifixb, out);
    scale_to_parameter_units(sys.np, in.scalebeta, out);
}

}  // namespace kalvent
