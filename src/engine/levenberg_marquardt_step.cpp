// The Levenberg-Marquardt parameter that fits a step to the trust region.
#include "engine/levenberg_marquardt_step.hpp"

#include <algorithm>
#include <cmath>

#include "engine/apply_weights.hpp"
#include "engine/difix.hpp"
#include "engine/dscale.hpp"
#include "engine/trial_step.hpp"
#include "linalg/blas.hpp"
#include "linalg/view.hpp"

namespace kalvent {

namespace {

// A step is accepted when its scaled length is within this fraction of the radius (and the
// Gauss-Newton step when it is at most 1 + kBand times the radius).
constexpr double kBand = 0.1;
// First trial parameter, as a fraction of the upper bound α_u, and the lower safeguard.
constexpr double kFirstTrial = 0.001;
constexpr int kMaxTrials = 10;
// NLMSTEP of the Gauss-Newton step and of a search that ended without meeting its test.
constexpr int kGaussNewtonStep = 1;
constexpr int kSearchUnmet = 12;

}  // namespace

void levenberg_marquardt_step(int n, int m, int np, int nq, int npunfix, const double* epsilon,
                              const double* jacbeta, const double* jacdelta, const double* wd,
                              int ldwd, int ld2wd, const int* ifixx, int ldifx,
                              const double* scalebetapk, const double* scaledelta, int ldscaledelta,
                              const double* delta, double& lmpar, double& tau, double eta,
                              bool orthofit, double* scratch6, double* nqnqwork,
                              double* nullvecbeta, double* qrauxbeta, int* qrpivot,
                              double* stepbeta, double* stepdelta, int& nlmstep, double& rcond,
                              int& irank, double* scratch1, double* scratch2, double* scratch3,
                              double* scratch4, double* scratch5, double* residvec, int nresid,
                              int& stepinfo, GaussNewtonMemo* memo) {
    double stepnorm = 0.0;
    auto step = [&](double alpha) {
        trial_step(n, m, np, nq, npunfix, epsilon, jacbeta, jacdelta, wd, ldwd, ld2wd, ifixx, ldifx,
                   scalebetapk, scaledelta, ldscaledelta, delta, alpha, eta, orthofit, scratch6,
                   nqnqwork, nullvecbeta, qrauxbeta, qrpivot, stepbeta, stepdelta, stepnorm, irank,
                   rcond, false, scratch1, scratch2, scratch3, scratch4, scratch5, residvec, nresid,
                   stepinfo);
    };

    // A failed step after a remembered Gauss-Newton step: the whole call again without the
    // memo, so that the work areas end as the failure always leaves them.
    const double lmparIn = lmpar;
    const double tauIn = tau;
    auto failed_with_memo = [&]() {
        memo->valid = false;
        lmpar = lmparIn;
        tau = tauIn;
        levenberg_marquardt_step(
            n, m, np, nq, npunfix, epsilon, jacbeta, jacdelta, wd, ldwd, ld2wd, ifixx, ldifx,
            scalebetapk, scaledelta, ldscaledelta, delta, lmpar, tau, eta, orthofit, scratch6,
            nqnqwork, nullvecbeta, qrauxbeta, qrpivot, stepbeta, stepdelta, nlmstep, rcond, irank,
            scratch1, scratch2, scratch3, scratch4, scratch5, residvec, nresid, stepinfo, nullptr);
    };

    // 1-3. The Gauss-Newton step, taken when it is short enough. Its length comes from the
    //      memo when an earlier trial of the iteration computed it, unless it is taken now.
    stepinfo = 0;
    bool remembered = false;
    if (memo != nullptr && memo->valid) {
        const double radius = (tau < 0.0) ? std::abs(tau) * memo->stepnorm : tau;
        remembered = memo->stepnorm - radius > kBand * radius;
    }
    if (remembered) {
        stepnorm = memo->stepnorm;
        rcond = memo->rcond;
        irank = memo->irank;
    } else {
        step(0.0);
        if (stepinfo != 0) return;
        if (memo != nullptr) *memo = {irank == 0, stepnorm, rcond, irank};
    }
    if (tau < 0.0) tau = std::abs(tau) * stepnorm;
    if (stepnorm - tau <= kBand * tau) {
        nlmstep = kGaussNewtonStep;
        lmpar = 0.0;
        return;
    }

    // 4. The gradient of the sum of squares in scaled variables bounds α from above.
    const double phi0 = stepnorm - tau;
    const Vec<double> g(residvec);
    {
        const Arr3<const double> jb(jacbeta, n, np);
        for (int k = 1; k <= npunfix; ++k) {
            // Column k of JACBETA made contiguous, as in the step computation's layout.
            for (int l = 1; l <= nq; ++l)
                blas::copy(n, jb.ptr(1, k, l), 1, scratch6 + (l - 1) * n, 1);
            g(k) = blas::dot(n * nq, scratch6, 1, epsilon, 1);
        }
        dscale(npunfix, 1, scalebetapk, npunfix, residvec, npunfix, residvec, npunfix);
    }
    int ngrad = npunfix;
    if (orthofit) {
        const Arr3<const double> jd(jacdelta, n, m);
        const Mat<const double> eps(epsilon, n);
        double* gdelta = residvec + npunfix;
        const Mat<double> gd(gdelta, n);
        apply_weights(n, m, wd, ldwd, ld2wd, delta, n, gdelta, n);
        // Entries held at zero have no gradient, also where full weights couple them.
        if (fixed_deltas_coupled(m, wd, ld2wd, ifixx))
            difix(n, m, ifixx, ldifx, gdelta, n, gdelta, n);
        if (nq == 1) {
            // One response: each term is the one-term dot product 0 + V·r, formed here as the
            // BLAS forms it, without a library call per observation.
            for (int j = 1; j <= m; ++j)
                for (int i = 1; i <= n; ++i) gd(i, j) += 0.0 + jd(i, j, 1) * eps(i, 1);
        } else {
            for (int j = 1; j <= m; ++j)
                for (int i = 1; i <= n; ++i)
                    gd(i, j) += blas::dot(nq, jd.ptr(i, j, 1), n * m, eps.ptr(i, 1), n);
        }
        dscale(n, m, scaledelta, ldscaledelta, gdelta, n, gdelta, n);
        ngrad += n * m;
    }
    double alphaUpper = blas::nrm2(ngrad, residvec, 1) / tau;
    double alphaLower = 0.0;

    // 5. First trial: the previous parameter when it is still inside (0, α_u].
    if (!(lmpar > 0.0 && lmpar <= alphaUpper)) lmpar = kFirstTrial * alphaUpper;

    // 6. Safeguarded secant iteration on φ; the first secant uses the Gauss-Newton trial.
    double alphaPrev = 0.0;
    double phiPrev = phi0;
    for (int trial = 1; trial <= kMaxTrials; ++trial) {
        step(lmpar);
        if (stepinfo != 0) {
            if (remembered) failed_with_memo();
            return;
        }
        const double phi = stepnorm - tau;
        if (std::abs(phi) <= kBand * tau || (lmpar == alphaLower && phi < 0.0)) {
            nlmstep = trial + 1;
            return;
        }
        if (phiPrev - phi == 0.0) {
            nlmstep = kSearchUnmet;
            return;
        }
        const double c = (alphaPrev - lmpar) * phi / (phiPrev - phi);
        if (phi < 0.0) {
            alphaUpper = std::min(alphaUpper, lmpar);
        } else {
            alphaLower = std::max(alphaLower, lmpar);
        }
        if (phiPrev * phi > 0.0) {
            alphaLower = std::max(alphaLower, lmpar - c);
        } else {
            alphaUpper = std::min(alphaUpper, lmpar - c);
        }
        double alphaNew = lmpar - c * (phiPrev + tau) / tau;
        if (alphaNew >= alphaUpper || alphaNew <= alphaLower) {
            alphaNew = std::max(kFirstTrial * alphaUpper, std::sqrt(alphaLower * alphaUpper));
        }
        alphaPrev = lmpar;
        lmpar = alphaNew;
        phiPrev = phi;
    }
    // 7.
    nlmstep = kSearchUnmet;
}

}  // namespace kalvent
