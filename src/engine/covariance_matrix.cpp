// Covariance matrix and standard deviations of the estimated parameters.
#include "engine/covariance_matrix.hpp"

#include <algorithm>
#include <cmath>

#include "engine/dpack.hpp"
#include "engine/trial_step.hpp"
#include "linalg/dpodi.hpp"
#include "linalg/view.hpp"

namespace kalvent {

namespace {
constexpr int kInverseOnly = 1;  // dpodi job 01: inverse, no determinant
}

void covariance_matrix(int n, int m, int np, int nq, int npunfix, const double* epsilon,
                       const double* jacbeta, const double* jacdelta, const double* wd, int ldwd,
                       int ld2wd, const int* ifixx, int ldifx, const double* scalebeta,
                       const double* scalebetapk, const double* scaledelta, int ldscaledelta,
                       const double* delta, double eta, bool orthofit, double* vcvbeta,
                       double* sdbeta, double* scratch6, double* nqnqwork, double* nullvecbeta,
                       double* qrauxbeta, int* qrpivot, double* stepbeta, double* stepdelta,
                       int& irank, double& rcond, double varsumsq, int& ndf, double& resvar,
                       const int* ifixb, double* scratch1, double* scratch2, double* scratch3,
                       double* scratch4, double* scratch5, double* residvec, int nresid,
                       int& stepinfo) {
    // 1. The triangular factor of the scaled, DELTA-eliminated Jacobian and its rank.
    stepinfo = 0;
    double stepnorm = 0.0;  // not formed with FACTONLY
    trial_step(n, m, np, nq, npunfix, epsilon, jacbeta, jacdelta, wd, ldwd, ld2wd, ifixx, ldifx,
               scalebetapk, scaledelta, ldscaledelta, delta, 0.0, eta, orthofit, scratch6, nqnqwork,
               nullvecbeta, qrauxbeta, qrpivot, stepbeta, stepdelta, stepnorm, irank, rcond, true,
               scratch1, scratch2, scratch3, scratch4, scratch5, residvec, nresid, stepinfo);
    if (stepinfo != 0) return;

    // 2. (RᵀR)⁻¹ of the kept columns, in the upper triangle of SCRATCH6.
    const int nrow = n * nq;
    const int nkeep = npunfix - irank;
    if (nkeep > 0) dpodi(scratch6, nrow, nkeep, scratch3, kInverseOnly);
    const Mat<const double> inv(scratch6, nrow);

    // 3. Degrees of freedom: an observation counts once when any of its weighted
    //    derivatives is nonzero, however many responses it has.
    const Arr3<const double> jb(jacbeta, n, np);
    const Arr3<const double> jd(jacdelta, n, m);
    auto contributes = [&](int i) {
        for (int l = 1; l <= nq; ++l) {
            for (int k = 1; k <= npunfix; ++k)
                if (jb(i, k, l) != 0.0) return true;
            if (orthofit) {
                for (int j = 1; j <= m; ++j)
                    if (jd(i, j, l) != 0.0) return true;
            }
        }
        return false;
    };
    int count = 0;
    for (int i = 1; i <= n; ++i)
        if (contributes(i)) ++count;
    if (count > nkeep) {
        ndf = count - nkeep;
        resvar = varsumsq / ndf;
    } else {
        ndf = 0;
        resvar = varsumsq;
    }

    // 4-7. Diagonal into SDBETA and the strict lower triangle into VCVBETA, first in the
    //      packed numbering of the unfixed parameters, then spread to all NP parameters.
    const Vec<int> piv(qrpivot);
    const Vec<double> sd(sdbeta);
    const Mat<double> vcv(vcvbeta, np);
    for (int k = 1; k <= np; ++k) sd(k) = 0.0;
    for (int k = 1; k <= nkeep; ++k) sd(piv(k)) = inv(k, k);
    for (int i = 1; i <= np; ++i)
        for (int j = 1; j <= i; ++j) vcv(i, j) = 0.0;
    for (int k = 1; k < nkeep; ++k) {
        for (int kp = k + 1; kp <= nkeep; ++kp) {
            vcv(std::max(piv(k), piv(kp)), std::min(piv(k), piv(kp))) = inv(k, kp);
        }
    }
    if (npunfix < np) {
        // From the last parameter backwards, so that no packed value is overwritten before
        // it has been moved (a packed index never exceeds the full one).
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

    // 8. Diagonal, standard deviations and the mirrored upper triangle.
    for (int i = 1; i <= np; ++i) {
        vcv(i, i) = sd(i);
        sd(i) = std::sqrt(resvar * sd(i));
        for (int j = 1; j <= i; ++j) vcv(j, i) = vcv(i, j);
    }

    // 9. Back to the parameters' own units.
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

}  // namespace kalvent
