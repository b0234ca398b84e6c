// A fit run until its parameters have settled (Options::settle_parameters): the engine's
// convergence, then as many more iterations as the parameters need.
//
// Why: the engine stops when the sum of squares stops falling (relative reductions, actual
// and predicted, below SSTOL). Near a minimum S(beta) - S* is about s²·z'z, with s² the
// residual variance and z the distance to the minimum in standard deviations, so a
// relative reduction below SSTOL can leave every parameter up to sqrt(SSTOL·(N - NP))
// standard deviations from the minimum: few digits of a parameter whose deviation is
// comparable to its value, or of a fit that converges slowly. On the NIST reference
// problems ENSO, MGH09, Thurber and Rat43, whose steps shrink by only a third an
// iteration, the interface's defaults stopped 4.2 to 5.7 digits from the certified minima.
// The step itself shows how far the fit still moves.
//
// The rule: a fit is settled when its last step changed every free parameter by at most
// kSettledFraction of its value. An iteration that converges linearly at a rate rho leaves
// an error of rho/(1 - rho) times its last step, so after such a step a fit converging at a
// rate up to 0.8 keeps the 6 correct digits the interface promises (4 · 2.5e-7 = 1e-6);
// the slow NIST fits shrink their steps at 0.6 to 0.65, and faster fits keep more digits.
// The bound also leaves alone the fits that converge fast: their last step before the
// sum-of-squares test is met is small but not tiny (a straight line with noise of 0.5 % of
// its range: about 1e-7), and the error after it far smaller; a bound at 1e-7 (rate 0.9)
// gave such a line of 100 or 1000 points one more iteration for nothing, 29 % of its time.
// The rule reads the parameters and the step only, never the standard deviations, so that
// the estimates do not depend on whether a covariance matrix is asked for.

// The continuation: after the engine reported convergence on the sum of squares alone
// (INFO digit 1) of an explicit or least-squares fit, while the rule is not met, the fit is
// restarted from its saved state for one iteration at a time (JOB digit A = 1). It ends
// when the rule is met, when the engine finds the parameters converged by its own test (a
// relative step below PARTOL, stricter than the rule), when an iteration moved nothing (the
// sum of squares did not fall: rounding, not the iteration, decides there), at the
// iteration limit of the fit, or when a restart failed. Without reports each restart
// computes the covariance matrix the fit asks for at the point it reaches, so the restart
// that settles the fit leaves nothing to do; with reports the restarts compute none and a
// restart without iterations then computes it at the final point and writes the final
// report (the reports show one final summary). Both give the same numbers, bit for bit. The
// INFO reported is the engine's convergence code, with the doubt digits of the last run.
//
// What it costs: a fit that converges fast ends with a step far below the rule's and is
// not continued: nothing. A continued fit pays its iterations and one more covariance
// matrix (its first run computed one at its first stop): a grouped line fit of 20 points
// that takes one more iteration runs two engine calls (before the covariance went with the
// restarts, three: 4 % more instructions). Computing the covariance only at the end instead
// (the first run without it, a restart for it) cost every fit a restart: 7 % of a
// straight-line fit of 100 points, which is rarely continued.

#pragma once

#include <span>

#include "kalvent/work_layout.hpp"

namespace kalvent::fit_internal {

// The fraction of its value the last step may move a parameter (see above).
inline constexpr double kSettledFraction = 2.5e-7;

// What the rule reads of a fit that ended: views into the fit's arrays.
struct LastStep {
    std::span<const double> beta;  // NP parameters at the point the fit reached
    std::span<const double> step;  // the last step of the free parameters, packed in order
    std::span<const int> ifixb;    // the engine's IFIXB: NP entries (0 = fixed), or one
                                   // negative entry when every parameter is free
};

// True when the last step moved every free parameter k by at most
// kSettledFraction·|beta_k|. A NaN step is never settled; a parameter at zero is settled
// only by a zero step.
bool parameters_settled(const LastStep& last);

// A fit's storage as the continuation sees it. The arrays stay where they are across
// calls; run() calls the engine on them once, with JOB and MAXIT as given and the other
// arguments of the fit, INFO starting at `info`, and the fit's reports only when `reports`
// is true (error texts are kept either way); it returns the engine's INFO.
struct SettlingFit {
    const double* beta;  // BETA, NP entries
    const double* work;  // WORK, laid out at wp
    const int* iwork;    // IWORK, laid out at ip
    WorkPositions wp;
    IworkPositions ip;
    int np;
    std::span<const int> ifixb;
    int job;             // the JOB of the fit (A = 0)
    int max_iterations;  // its MAXIT
    bool reporting;      // it writes reports
    void* fit;
    int (*run)(void* fit, int job, int max_iterations, bool reports, int info);
};

// Fits `fit` (a fresh fit: the first call of the engine on its arrays) and continues it
// until its parameters are settled (see the top of this file). Returns the INFO to report:
// the engine's convergence code with the doubt digits of the last iteration, or the INFO
// of a call that failed. An implicit fit (JOB digit E = 1) is one call of the engine.
int fit_until_settled(const SettlingFit& fit);

}  // namespace kalvent::fit_internal
