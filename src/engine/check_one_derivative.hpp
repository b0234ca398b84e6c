// Check of one user-supplied derivative against finite differences, and its analyses.
#pragma once

#include "kalvent/odr.hpp"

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
// K of BETA or entry (CHKROW, J) of X + DELTA, and the means to probe the model with that
// variable moved (dpvb, dpvd). beta and xplusdelta are changed only during a probe and
// restored after a successful one.
struct CheckedDerivative {
    const Fcn& fcn;
    int n, m, np, nq;
    double* beta;        // (NP)
    double* xplusdelta;  // (N, M)
    const int* ifixb;
    const int* ifixx;
    int ldifx;
    int chkrow;
    int l;             // the response
    int index;         // K for a parameter, J for an entry of X + DELTA
    bool isdelta;      // the variable is X + DELTA(CHKROW, J)
    double* scratch1;  // (N·M·NQ) handed to the model as DFDDELTA
    double* scratch2;  // (N, NQ) receives the model values
    double* scratch6;  // (N·NP·NQ) handed to the model as DFDBETA
    double d;          // the user-supplied derivative
    double f0;         // FPRED(CHKROW, L), the model value at the unmoved point
    double v;          // the current value of the variable
    double t;          // its typical size (typical_size, dhstep.hpp)
};

// The precision figures of a check: ETA, the relative noise of the model values; CHKTOL =
// ETA^0.25, the relative agreement required; EPSMACH, the machine precision.
struct CheckTolerances {
    double eta;
    double chktol;
    double epsmach;
};

// Every probe below moves the variable by an absolute step formed from a magnitude a as
// (v + sign(v)·a) − v (difference_step, dhstep.hpp), so that v + step is the value the model
// sees. A step that cannot be formed, because a is not finite or because v + sign(v)·a
// rounds back to v, is not probed: check_step returns 0 for it and the caller skips that
// probe, leaving code, rd and its running values as they are; a quotient over a zero step
// would be 0/0 or infinite.
double check_step(double v, double a);

// check_one_derivative (classic name: djckm): checks one derivative with up to three attempts (the
// initial relative steps h0 and hc0, then larger, then smaller ones): the forward quotient fd at
// each step is compared with d; on agreement code and rd are set and the next attempt is made all
// the same; on disagreement the zero analysis (djckz, when d or fd is exactly 0) or the curvature
// analysis (djckc) decides, and a code of 2 or less ends the attempts. A code 7 whose rd is
// at most 0.05 becomes 6. Finally the summary of the kind is raised: to at least 1 by codes
// 1 to 6, to 2 by code 7.
//   p, tol      the derivative and the precision figures
//   h0, hc0     initial relative forward and central steps (both the forward step for a
//               parameter)
//   nfev        in/out: + 1 per successful probe
//   istop       out: 0, or the nonzero ISTOP that interrupted the check (code, rd and the
//               summary are then left as they stand)
//   code, rd    out: the assessment code and the relative difference
//   summary     in/out: the summary code of the kind
void check_one_derivative(const CheckedDerivative& p, const CheckTolerances& tol, double h0,
                          double hc0, int& nfev, int& istop, int& code, double& rd, int& summary);

// djckz: the zero analysis, for an attempt where d or fd is exactly zero: one more probe at
// v − s gives the central quotient cd = (f1 − f2)/(2s); rd = min(|fd − d|, |cd − d|); code 1
// (d = 0) or 0 when rd is within CHKTOL·|d|, else 3 when rd·t exceeds |EPSMACH^(1/3)·f0|
// (the other derivative is clearly not zero) and 2 otherwise.
//   s, f1, fd   the step, the probed value and the forward quotient of the attempt
void djckz(const CheckedDerivative& p, const CheckTolerances& tol, double s, double f1, double fd,
           int& nfev, int& istop, int& code, double& rd);

// djckc: the curvature analysis, for an attempt where d and fd are both nonzero and
// disagree: probes at v + sc and v − sc (sc from the central relative step hc) estimate the
// curvature κ; the finite-precision analysis djckf runs; unless it verified the derivative,
// a last probe at the step s2 = 2·max(CHKTOL·|d|/κ, EPSMACH) (at most 0.01·|s| when below
// |10·s|) may verify it (code 0) or show that curvature explains the difference (code 5).
//   hc          the central relative step of the attempt
//   s           the step of the attempt
//   f1, fd      in/out: the latest probed value and forward quotient
// When sc cannot be formed (check_step) or its square underflows, no curvature estimate
// exists and nothing is changed. When κ is exactly zero (f0, f+ and f− all zero) or s2 is
// not finite or rounds to zero, the s2 probe is skipped and the code and rd that djckf left
// stand.
void djckc(const CheckedDerivative& p, const CheckTolerances& tol, double hc, double s, double& f1,
           double& fd, int& nfev, int& istop, int& code, double& rd);

// djckf: the finite-precision analysis: a probe at the step s3 = (|f0| + |f1|)·ETA/(|d|·CHKTOL),
// at which the noise of the model values would account for a relative error CHKTOL (at
// least 100·|s| when above |0.1·s|, at most the typical size t), may verify the derivative
// (code 0), blame a step limited by t (code 4: curvature or a wrong scale), or blame the
// curvature κ (code 5, when |fd − d| <= |2·κ·s3|). rd takes the smaller relative difference.
//   s, kappa    the step of the attempt and the curvature estimate
//   f1, fd      in/out: the latest probed value and forward quotient
// A step s3 that rounds to zero (for instance when f0 and f1 are nearly 0) is not probed:
// code, rd, f1 and fd are left unchanged.
void djckf(const CheckedDerivative& p, const CheckTolerances& tol, double s, double kappa,
           double& f1, double& fd, int& nfev, int& istop, int& code, double& rd);

}  // namespace kalvent
