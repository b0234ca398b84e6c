// Check of one user-supplied derivative, with the zero, curvature and finite-precision
// analyses.
#include "engine/check_one_derivative.hpp"

#include <algorithm>
#include <cmath>

#include "engine/dhstep.hpp"

namespace kalvent {

namespace {

constexpr int kAttempts = 3;
constexpr double kNoDifference = 1e19;  // rd before any comparison was made
constexpr double kTwoDigits = 0.05;     // rd up to this: at least 2 digits in common

// Relative steps of the second attempt: 100 times the first, at most 1, and at least 10
// times the step at which the noise of the model values dominates (sqrt(ETA) forward,
// ETA^(1/3) central).
constexpr double kLargerFactor = 100.0;
constexpr double kLargestStep = 1.0;
constexpr double kLargerNoiseFactor = 10.0;
// Relative steps of the third attempt: a hundredth of the second, at most a tenth of the
// noise step and at least twice the machine precision.
constexpr double kSmallerFactor = 0.01;
constexpr double kSmallerNoiseFactor = 0.1;
constexpr double kSmallestStepFactor = 2.0;

// The curvature analysis: the step s2 is twice the step at which the curvature would make
// a relative error CHKTOL, kept to a hundredth of the attempt's step when it is below ten
// times that step.
constexpr double kCurvatureStepFactor = 2.0;
constexpr double kCurvatureStepBound = 10.0;
constexpr double kCurvatureStepShrink = 0.01;
// Noise of the two values of a quotient, 2·ETA·(|f0| + |f1|), and of a zero analysis.
constexpr double kTwoValues = 2.0;
// The finite-precision analysis: s3 is raised to 100·|s| when it exceeds |0.1·s|.
constexpr double kPrecisionStepBound = 0.1;
constexpr double kPrecisionStepRaise = 100.0;

// The model value at the check row with the variable moved by s.
double probe(const CheckedDerivative& p, double s, int& nfev, int& istop) {
    double value = 0.0;
    if (p.variable.isdelta)
        probe_x_plus_delta(p.variable, s, nfev, istop, value);
    else
        probe_parameter(p.variable, s, nfev, istop, value);
    return value;
}

}  // namespace

double check_step(double v, double a) {
    if (!std::isfinite(a) || !std::isfinite(v)) return 0.0;
    const double sign = v >= 0.0 ? 1.0 : -1.0;
    if (v + sign * a == v) return 0.0;
    return difference_step(v, a);
}

void check_one_derivative(const CheckedDerivative& p, const CheckTolerances& tol,
                          const CheckSteps& steps, int& nfev, Assessment& a, int& summary) {
    a.code = kCheckWrong;
    a.rd = kNoDifference;
    a.istop = 0;
    const double h0 = steps.h0, hc0 = steps.hc0;
    const double noiseForward = std::sqrt(tol.eta);
    const double noiseCentral = std::pow(tol.eta, 1.0 / 3.0);
    const double smallest = kSmallestStepFactor * tol.epsmach;
    const double ad = std::fabs(p.d);

    double h = h0, hc = hc0;
    for (int attempt = 1; attempt <= kAttempts; ++attempt) {
        if (attempt == 2) {
            h = std::max(kLargerNoiseFactor * noiseForward,
                         std::min(kLargerFactor * h0, kLargestStep));
            hc = std::max(kLargerNoiseFactor * noiseCentral,
                          std::min(kLargerFactor * hc0, kLargestStep));
        } else if (attempt == 3) {
            h = std::min(kSmallerNoiseFactor * noiseForward,
                         std::max(kSmallerFactor * h, smallest));
            hc = std::min(kSmallerNoiseFactor * noiseCentral,
                          std::max(kSmallerFactor * hc, smallest));
        }

        const double s = check_step(p.v, h * p.t);
        if (s == 0.0) continue;  // no step to probe with: this attempt tells nothing
        const double f1 = probe(p, s, nfev, a.istop);
        if (a.istop != 0) return;
        Attempt at{s, f1, (f1 - p.f0) / s};

        const double diff = std::fabs(at.fd - p.d);
        if (diff <= tol.chktol * ad) {
            // Agreement; the next attempt may still replace code and rd.
            a.rd = (p.d == 0.0 || at.fd == 0.0) ? diff : diff / ad;
            a.code = p.d == 0.0 ? kCheckBothZero : kCheckVerified;
            continue;
        }
        if (p.d == 0.0 || at.fd == 0.0)
            zero_derivative_analysis(p, tol, at, nfev, a);
        else
            curvature_analysis(p, tol, hc, at, nfev, a);
        if (a.istop != 0) return;
        if (a.code <= kCheckZeroAndSmall) break;
    }

    if (a.code == kCheckWrong && a.rd <= kTwoDigits) a.code = kCheckTwoDigits;
    if (a.code == kCheckWrong)
        summary = kSummaryWrong;
    else if (a.code >= kCheckBothZero)
        summary = std::max(summary, kSummaryQuestionable);
}

void zero_derivative_analysis(const CheckedDerivative& p, const CheckTolerances& tol,
                              const Attempt& at, int& nfev, Assessment& a) {
    const double f2 = probe(p, -at.s, nfev, a.istop);
    if (a.istop != 0) return;
    const double cd = (at.f1 - f2) / (2.0 * at.s);
    a.rd = std::min(std::fabs(at.fd - p.d), std::fabs(cd - p.d));
    if (a.rd <= tol.chktol * std::fabs(p.d)) {
        a.code = p.d == 0.0 ? kCheckBothZero : kCheckVerified;
    } else {
        // The nonzero one stands out of the rounding of f0 (EPSMACH^(1/3) relative) over the
        // variable's typical size: it is clearly not zero.
        const double floor = std::fabs(std::pow(tol.epsmach, 1.0 / 3.0) * p.f0);
        a.code = a.rd * p.t > floor ? kCheckZeroAndNot : kCheckZeroAndSmall;
    }
}

void curvature_analysis(const CheckedDerivative& p, const CheckTolerances& tol, double hc,
                        Attempt& at, int& nfev, Assessment& a) {
    const double sc = check_step(p.v, hc * p.t);
    const double sc2 = sc * sc;
    if (sc2 == 0.0) return;  // no step to estimate the curvature with
    const double fplus = probe(p, sc, nfev, a.istop);
    if (a.istop != 0) return;
    const double fminus = probe(p, -sc, nfev, a.istop);
    if (a.istop != 0) return;
    // Second difference plus the noise of the three values, over sc².
    const double kappa =
        std::fabs((fplus - p.f0) + (fminus - p.f0)) / sc2 +
        tol.eta * (std::fabs(fplus) + std::fabs(fminus) + 2.0 * std::fabs(p.f0)) / sc2;

    precision_analysis(p, tol, kappa, at, nfev, a);
    if (a.istop != 0 || a.code == kCheckVerified) return;

    // A curvature of exactly zero (f0, f+ and f− all zero) would make s2 infinite: no step
    // follows from it, so the s2 probe is skipped and the precision analysis's code and rd
    // stand.
    if (kappa == 0.0) return;
    const double ad = std::fabs(p.d);
    double s2 = kCurvatureStepFactor * std::max(tol.chktol * ad / kappa, tol.epsmach);
    if (s2 < std::fabs(kCurvatureStepBound * at.s))
        s2 = std::min(s2, kCurvatureStepShrink * std::fabs(at.s));
    s2 = check_step(p.v, s2);
    if (s2 == 0.0) return;  // not finite, or rounds to zero at v: not probed
    at.f1 = probe(p, s2, nfev, a.istop);
    if (a.istop != 0) return;
    at.fd = (at.f1 - p.f0) / s2;
    const double diff = std::fabs(at.fd - p.d);
    a.rd = std::min(a.rd, diff / ad);
    if (diff <= tol.chktol * ad) {
        a.code = kCheckVerified;
    } else if (std::fabs((at.fd - p.d) * s2) <
               kTwoValues * tol.eta * (std::fabs(p.f0) + std::fabs(at.f1)) +
                   kappa * (tol.epsmach * p.t) * (tol.epsmach * p.t)) {
        a.code = kCheckCurvature;
    }
}

void precision_analysis(const CheckedDerivative& p, const CheckTolerances& tol, double kappa,
                        Attempt& at, int& nfev, Assessment& a) {
    const double ad = std::fabs(p.d);
    double s3 = (std::fabs(p.f0) + std::fabs(at.f1)) * tol.eta / (ad * tol.chktol);
    if (s3 > std::fabs(kPrecisionStepBound * at.s))
        s3 = std::max(s3, kPrecisionStepRaise * std::fabs(at.s));
    bool limited = false;
    if (s3 > p.t) {
        s3 = p.t;
        limited = true;
    }
    // With f0 and f1 near zero s3 can round to zero at v: not probed, nothing changes.
    s3 = check_step(p.v, s3);
    if (s3 == 0.0) return;
    const double f = probe(p, s3, nfev, a.istop);
    if (a.istop != 0) return;
    at.f1 = f;
    at.fd = (at.f1 - p.f0) / s3;
    const double diff = std::fabs(at.fd - p.d);
    a.rd = std::min(a.rd, diff / ad);
    if (diff <= tol.chktol * ad)
        a.code = kCheckVerified;
    else if (limited)
        a.code = kCheckCurvatureOrScale;
    else if (diff <= std::fabs(2.0 * kappa * s3))
        a.code = kCheckCurvature;
}

}  // namespace kalvent
