// The Levenberg-Marquardt parameter that fits a step to the trust region.
#include "engine/levenberg_marquardt_step.hpp"

#include <algorithm>
#include <cmath>

#include "engine/apply_weights.hpp"
#include "engine/zero_fixed_entries.hpp"
#include "engine/divide_by_scales.hpp"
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

// The norm of the gradient of the sum of squares in scaled variables, which bounds α from
// above (‖g‖ / τ): g = D⁻¹·Jᵀ·r for the parameters and, in an orthogonal fit,
// T⁻¹·(W·d + Vᵀ·r) for DELTA (entries held at zero have none), gathered in RESIDVEC.
double scaled_gradient_norm(const StepSystem& sys, const StepWork& work) {
    const int n = sys.n, m = sys.m, nq = sys.nq, npunfix = sys.npunfix;
    double* const residvec = work.residvec;
    const Vec<double> g(residvec);
    {
        const Arr3<const double> jb(sys.jacbeta, n, sys.np);
        for (int k = 1; k <= npunfix; ++k) {
            // Column k of JACBETA made contiguous, as in the step computation's layout.
            for (int l = 1; l <= nq; ++l)
                blas::copy(n, jb.ptr(1, k, l), 1, work.scratch6 + (l - 1) * n, 1);
            g(k) = blas::dot(n * nq, work.scratch6, 1, sys.epsilon, 1);
        }
        divide_by_scales(npunfix, 1, sys.scalebetapk, npunfix, residvec, npunfix, residvec,
                         npunfix);
    }
    int ngrad = npunfix;
    if (sys.orthofit) {
        const Arr3<const double> jd(sys.jacdelta, n, m);
        const Mat<const double> eps(sys.epsilon, n);
        double* gdelta = residvec + npunfix;
        const Mat<double> gd(gdelta, n);
        apply_weights(n, m, {sys.wd, sys.ldwd, sys.ld2wd}, sys.delta, n, gdelta, n);
        // Entries held at zero have no gradient, also where full weights couple them.
        if (fixed_deltas_coupled(m, sys.wd, sys.ld2wd, sys.ifixx))
            zero_fixed_entries(n, m, sys.ifixx, sys.ldifx, gdelta, n, gdelta, n);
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
        divide_by_scales(n, m, sys.scaledelta, sys.ldscaledelta, gdelta, n, gdelta, n);
        ngrad += n * m;
    }
    return blas::nrm2(ngrad, residvec, 1);
}

// The safeguarded secant iteration on φ(α) = ‖(D·s(α), T·t(α))‖ − τ inside the bracket
// (0, alphaUpper], from the first trial (the previous parameter when it is still inside the
// bracket, else 0.001·α_u); the first secant uses the Gauss-Newton value phi0. Sets LMPAR
// and NLMSTEP of search; false when a step failed (its STEPINFO set).
bool secant_search(const StepSystem& sys, const StepWork& work, double eta, LmSearch& search,
                   double phi0, double alphaUpper) {
    double& lmpar = search.lmpar;
    const double tau = search.tau;
    double alphaLower = 0.0;
    if (!(lmpar > 0.0 && lmpar <= alphaUpper)) lmpar = kFirstTrial * alphaUpper;
    double alphaPrev = 0.0;
    double phiPrev = phi0;
    for (int trial = 1; trial <= kMaxTrials; ++trial) {
        trial_step(sys, work, lmpar, eta, false, search.step);
        if (search.step.stepinfo != 0) return false;
        const double phi = search.step.stepnorm - tau;
        if (std::abs(phi) <= kBand * tau || (lmpar == alphaLower && phi < 0.0)) {
            search.nlmstep = trial + 1;
            return true;
        }
        if (phiPrev - phi == 0.0) {
            search.nlmstep = kSearchUnmet;
            return true;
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
    search.nlmstep = kSearchUnmet;
    return true;
}

}  // namespace

void levenberg_marquardt_step(const StepSystem& sys, const StepWork& work, double eta,
                              LmSearch& search, GaussNewtonMemo* memo) {
    StepResult& result = search.step;
    const double lmparIn = search.lmpar;
    const double tauIn = search.tau;

    // The Gauss-Newton step, taken when it is short enough. Its length comes from the memo
    // when an earlier trial of the iteration computed it, unless it is taken now.
    result.stepinfo = 0;
    bool remembered = false;
    if (memo != nullptr && memo->valid) {
        const double radius =
            (search.tau < 0.0) ? std::abs(search.tau) * memo->stepnorm : search.tau;
        remembered = memo->stepnorm - radius > kBand * radius;
    }
    if (remembered) {
        result.stepnorm = memo->stepnorm;
        result.rcond = memo->rcond;
        result.irank = memo->irank;
    } else {
        trial_step(sys, work, 0.0, eta, false, result);
        if (result.stepinfo != 0) return;
        if (memo != nullptr)
            *memo = {result.irank == 0, result.stepnorm, result.rcond, result.irank};
    }
    double& tau = search.tau;
    if (tau < 0.0) tau = std::abs(tau) * result.stepnorm;
    if (result.stepnorm - tau <= kBand * tau) {
        search.nlmstep = kGaussNewtonStep;
        search.lmpar = 0.0;
        return;
    }

    // Otherwise the search for α, bounded above by the scaled gradient.
    const double phi0 = result.stepnorm - tau;
    const double alphaUpper = scaled_gradient_norm(sys, work) / tau;
    if (secant_search(sys, work, eta, search, phi0, alphaUpper) || !remembered) return;

    // A failed step after a remembered Gauss-Newton step: the whole call again without the
    // memo, so that the work areas end as the failure always leaves them.
    memo->valid = false;
    search.lmpar = lmparIn;
    search.tau = tauIn;
    levenberg_marquardt_step(sys, work, eta, search, nullptr);
}

}  // namespace kalvent
