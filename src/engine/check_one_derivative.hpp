// Check of one user-supplied derivative against finite differences, and its analyses.
#pragma once

#include "engine/derivative_probes.hpp"

namespace kalvent {

// Assessment codes of a checked derivative (ASSESSCODE).
inline constexpr int kCheckUnchecked = -1;    // the variable is fixed
inline constexpr int kCheckVerified = 0;      // agreement within CHKTOL
inline constexpr int kCheckBothZero = 1;      // agreement, but both are zero
inline constexpr int kCheckZeroAndSmall = 2;  // one exactly zero, the other nearly so
inline constexpr int kCheckZeroAndNot = 3;    // one exactly zero, the other not
inline constexpr int kCheckCurvatureOrScale =
    4;                                     // difference quotient doubtful: curvature or scale
inline constexpr int kCheckCurvature = 5;  // difference quotient doubtful: curvature
inline constexpr int kCheckTwoDigits = 6;  // disagreement, but 2 digits in common
inline constexpr int kCheckWrong = 7;      // disagreement, fewer than 2 digits in common

// Summary codes (CHKSUMMARY) of the derivatives of one kind (parameters or DELTA).
inline constexpr int kSummaryNotChecked = -1;   // no check, or interrupted by the model
inline constexpr int kSummaryVerified = 0;      // every checked derivative has code 0
inline constexpr int kSummaryQuestionable = 1;  // some code 1 to 6, none 7
inline constexpr int kSummaryWrong = 2;         // some code 7

// One derivative under check, d f(CHKROW, L) / d variable, where the variable is parameter
// K of BETA or entry (CHKROW, J) of X + DELTA, with the means to probe the model with that
// variable moved (probe_parameter, probe_x_plus_delta).
struct CheckedDerivative {
    ProbedVariable variable;
    double d;   // the user-supplied derivative
    double f0;  // FPRED(CHKROW, L), the model value at the unmoved point
    double v;   // the current value of the variable
    double t;   // its typical size (typical_size, dhstep.hpp)
};

// The precision figures of a check: ETA, the relative noise of the model values; CHKTOL =
// ETA^0.25, the relative agreement required; EPSMACH, the machine precision.
struct CheckTolerances {
    double eta;
    double chktol;
    double epsmach;
};

// The initial relative steps of a check: forward and central (both the forward step for a
// parameter).
struct CheckSteps {
    double h0;
    double hc0;
};

// The assessment of one derivative as it stands: its code, its relative difference, and the
// ISTOP of the last probe (0, or the nonzero value that interrupted the check; code and rd
// are then left as they stand).
struct Assessment {
    int code;
    double rd;
    int istop;
};

// One attempt of a check: the absolute step s, the probed value f1 at v + s and the forward
// quotient fd = (f1 - f0)/s. The curvature and precision analyses replace f1 and fd by those
// of their own later probes.
struct Attempt {
    double s;
    double f1;
    double fd;
};

// Every probe below moves the variable by an absolute step formed from a magnitude a as
// (v + sign(v)·a) − v (difference_step, dhstep.hpp), so that v + step is the value the model
// sees. A step that cannot be formed, because a is not finite or because v + sign(v)·a
// rounds back to v, is not probed: check_step returns 0 for it and the caller skips that
// probe, leaving code, rd and its running values as they are; a quotient over a zero step
// would be 0/0 or infinite.
double check_step(double v, double a);

// check_one_derivative (classic name: djckm): checks one derivative with up to three attempts (the
// initial relative steps, then larger, then smaller ones): the forward quotient fd at each
// step is compared with d; on agreement code and rd are set and the next attempt is made all
// the same; on disagreement the zero analysis (when d or fd is exactly 0) or the curvature
// analysis decides, and a code of 2 or less ends the attempts. A code 7 whose rd is at most
// 0.05 becomes 6. Finally the summary of the kind is raised: to at least 1 by codes 1 to 6,
// to 2 by code 7.
//   p, tol      the derivative and the precision figures
//   steps       the initial relative forward and central steps
//   nfev        in/out: + 1 per successful probe
//   a           out: the assessment code, the relative difference and the ISTOP (when
//               nonzero, code, rd and the summary are left as they stand)
//   summary     in/out: the summary code of the kind
void check_one_derivative(const CheckedDerivative& p, const CheckTolerances& tol,
                          const CheckSteps& steps, int& nfev, Assessment& a, int& summary);

// zero_derivative_analysis (classic name: djckz): for an attempt where d or fd is exactly
// zero: one more probe at v − s gives the central quotient cd = (f1 − f2)/(2s); rd = min(|fd −
// d|, |cd − d|); code 1 (d = 0) or 0 when rd is within CHKTOL·|d|, else 3 when rd·t exceeds
// |EPSMACH^(1/3)·f0| (the other derivative is clearly not zero) and 2 otherwise.
//   at          the attempt (step, probed value, forward quotient)
void zero_derivative_analysis(const CheckedDerivative& p, const CheckTolerances& tol,
                              const Attempt& at, int& nfev, Assessment& a);

// curvature_analysis (classic name: djckc): for an attempt where d and fd are both nonzero and
// disagree: probes at v + sc and v − sc (sc from the central relative step hc) estimate the
// curvature κ; the finite-precision analysis runs; unless it verified the derivative, a
// last probe at the step s2 = 2·max(CHKTOL·|d|/κ, EPSMACH) (at most 0.01·|s| when below
// |10·s|) may verify it (code 0) or show that curvature explains the difference (code 5).
//   hc          the central relative step of the attempt
//   at          in/out: the attempt; f1 and fd become those of the latest probe
// When sc cannot be formed (check_step) or its square underflows, no curvature estimate
// exists and nothing is changed. When κ is exactly zero (f0, f+ and f− all zero) or s2 is
// not finite or rounds to zero, the s2 probe is skipped and the code and rd that the
// finite-precision analysis left stand.
void curvature_analysis(const CheckedDerivative& p, const CheckTolerances& tol, double hc,
                        Attempt& at, int& nfev, Assessment& a);

// precision_analysis (classic name: djckf): the finite-precision analysis: a probe at the step
// s3 = (|f0| + |f1|)·ETA/(|d|·CHKTOL), at which the noise of the model values would account
// for a relative error CHKTOL (at least 100·|s| when above |0.1·s|, at most the typical size
// t), may verify the derivative (code 0), blame a step limited by t (code 4: curvature or a
// wrong scale), or blame the curvature κ (code 5, when |fd − d| <= |2·κ·s3|). rd takes the
// smaller relative difference.
//   kappa       the curvature estimate
//   at          in/out: the attempt; f1 and fd become those of the probe at s3
// A step s3 that rounds to zero (for instance when f0 and f1 are nearly 0) is not probed:
// the assessment and the attempt are left unchanged.
void precision_analysis(const CheckedDerivative& p, const CheckTolerances& tol, double kappa,
                        Attempt& at, int& nfev, Assessment& a);

}  // namespace kalvent
