// Kalvent: weighted orthogonal distance regression.
//
// The engine estimates the parameters BETA of
//   - an explicit model   y = f(x + delta; beta) - epsilon,
//   - an implicit model   f(x + delta; beta) = 0,
// with errors DELTA in the explanatory variables and EPSILON in the responses, or, as a
// special case, fits by ordinary least squares (DELTA held at zero). It minimises the
// weighted sum of squares of EPSILON and DELTA by a trust-region Levenberg-Marquardt
// iteration that eliminates DELTA observation by observation.
//
// Conventions
// -----------
// * Integers are 32-bit `int`, reals `double`. Arrays are column-major with explicit leading
//   dimensions: element (i, j) of an array with leading dimension LD is element
//   (i-1) + (j-1)*LD of the storage, element (i, j, k) with dimensions LD and LD2 is
//   (i-1) + (j-1)*LD + (k-1)*LD*LD2. Indices in this documentation are 1-based.
// * The caller owns every array. The engine writes only BETA, WORK, IWORK and INFO (and the
//   arrays it hands to the model routine). All state of a fit lives in WORK and IWORK, so a
//   fit can be continued later (JOB digit A).
// * Per-observation arrays (WE, WD, IFIXX, STPD, SCLD) with a leading dimension of 1 hold
//   one row that applies to every observation; with a leading dimension of at least N every
//   observation has its own row. Any other leading dimension is an error.
// * Every WE and WD block must be symmetric: the weight factorization reads the upper
//   triangle of each block, the weighting uses the whole block. EPSILON weight blocks must
//   be positive semidefinite (a pivot down to -10·2^-52 times its diagonal counts as
//   zero), DELTA weight blocks positive definite; a weight that is not a number is refused.
// * Input arrays are never written. Where the engine needs a changed copy (the one-element
//   WD that stands for WD(1,1,1) = 0, the penalty array of an implicit fit) it is its own.
//
// Defaults
// --------
// An optional array selects its default through its first element, an optional scalar
// through its sign:
//   WE(1,1,1) < 0    every response of every observation has the weight -WE(1,1,1)
//                    (-1: unit weights); no other element is read. For an implicit model a
//                    positive WE(1,1,1) is the starting penalty parameter instead.
//   WD(1,1,1) < 0    every DELTA has the weight -WD(1,1,1); WD(1,1,1) = 0 means unit weights.
//   IFIXB(1) < 0     no parameter is fixed; otherwise IFIXB(k) = 0 fixes BETA(k).
//   IFIXX(1,1) < 0   no DELTA is fixed; otherwise IFIXX(i,j) = 0 holds DELTA(i,j) at zero.
//   STPB(1) <= 0, STPD(1,1) <= 0   default relative finite-difference steps:
//                    10^(-NETA/2 - 2) for forward and 10^(-NETA/3) for central differences,
//                    with NETA the reliable digits of the model values (1e-10 and 4.6e-6
//                    for 16 digits). A relative step h moves a variable of value v by about
//                    h·|v| (h/scale when v = 0), away from zero when h > 0; a step that would
//                    vanish in rounding (a subnormal v) is the spacing of doubles at v instead.
//   SCLB(1) <= 0, SCLD(1,1) <= 0   default scales, the reciprocals of typical magnitudes:
//                    1/|v| when the nonzero magnitudes of the parameters (of a column of X)
//                    span at least a decade, 1/(largest magnitude) when they do not, 10/
//                    (smallest nonzero magnitude) for a zero value, 1 when all are zero;
//                    never more than the largest finite double.
//   NDIGIT < 2       the reliable digits of the model values are estimated; otherwise
//                    min(NDIGIT, 16) digits are taken as reliable.
//   TAUFAC <= 0      1 (otherwise min(TAUFAC, 1)): factor of the first trust-region radius.
//   SSTOL < 0        sqrt(2^-52) (otherwise min(SSTOL, 1)): sum-of-squares tolerance.
//   PARTOL < 0       (2^-52)^(2/3) (otherwise min(PARTOL, 1)): parameter tolerance; for
//                    implicit models the continuation uses (2^-52)^(1/3).
//   MAXIT < 0        50 (implicit models: 100 over the whole continuation when MAXIT <= 0).
//   JOB < 0          every digit 0.      IPRINT < 0   2001.
//   LUNERR < 0, LUNRPT < 0               unit 6 (standard output); 0 suppresses the texts.
//
// JOB = ABCDE (decimal digits; A = JOB / 10000 and may exceed 9)
//   A = 0  fresh fit;  A >= 1  continue the fit stored in WORK and IWORK (a restart). A
//          restart must keep N, M, NP, NQ, the kind of fit (digit E) and the arrays of the
//          fit it continues; it runs the count and dimension checks again, takes MAXIT more
//          iterations (10 when MAXIT < 0), and takes new JOB, IPRINT, PARTOL and SSTOL
//          values when they are given (JOB, IPRINT >= 0; 0 <= PARTOL, SSTOL < 1).
//   B = 0  DELTA starts at zero;  B >= 1  DELTA starts from the DELTA area of WORK (its first
//          N*M elements), entries fixed by IFIXX set to zero.
//   C = 0  covariance matrix and standard errors computed with derivatives re-evaluated at
//          the solution;  C = 1  computed from the derivatives of the last iteration;
//          C >= 2  not computed.
//   D = 0  forward-difference derivatives;  D = 1  central differences;  D = 2  the model
//          routine supplies derivatives and they are checked before the fit;  D >= 3  the
//          model routine supplies derivatives, unchecked.
//   E = 0  explicit orthogonal distance regression;  E = 1  implicit orthogonal distance
//          regression (penalty continuation);  E >= 2  ordinary least squares.
//
// IPRINT = abcd: a governs the initial summary, b the iteration reports, c how often an
// iteration report is written (every c-th iteration, starting with the first; 0: none), d
// the final summary. For a, b and d: 0 none; 1 short; 2 long; 3 short and a short copy on
// unit 6; 4 long and a short copy; 5 short and a long copy; 6 to 9 long and a long copy. No
// copy is written when LUNRPT is 6 itself. Reports are written only when LUNRPT != 0. Unit
// 6 is standard output; any other unit from 1 to 99 but 5 (standard input) is the file
// "lunit.N" in the working directory, created or emptied when first written. The banner
// opens the first report of a call; the long forms add tables of the data (initial summary),
// the current BETA (iteration reports) and the estimated errors (final summary). A report
// or error text that cannot be written (a unit above 99, a file that cannot be opened, a
// full device) never ends the process: it stops the texts of that call, every later one is
// skipped, one line on standard error names the failure ("kalvent: reports of this fit
// stopped: write: can't write file; apparent state: unit 15 named /dev/full; ..."), and
// the fit goes on and returns its results as it would without texts.
//
// Fits may run on several threads at once. A fit touches no state shared with another one
// as long as each writes its texts to its own units (or none): units are connected and
// written under a lock of their own, so statements on distinct units do not wait for each
// other; two fits writing to one unit at the same time interleave their texts statement by
// statement.
//
// Error texts go to LUNERR when both LUNERR and the IPRINT passed here are nonzero: the
// banner and an explanation of every argument, dimension, value or weight error, or of a
// refusal of the model routine before the iteration, ending with the correct form of the
// call; and, whenever derivatives were checked, the derivative checking report.
//
// The derivative check (JOB digit D = 2) runs before a fresh fit, never on a restart, at
// the first row of X + DELTA whose values are all nonzero (row 1 when there is none). Every
// supplied derivative of that row, for every response, is compared with forward
// differences at up to three step sizes and must agree to a relative ETA^0.25 (ETA the
// relative noise of the model values); disagreements are examined for a zero derivative,
// high curvature and the limited precision of the model values. The results stay in IWORK
// and WORK: chkmsgbeta and chkmsgdelta hold a summary in their first cell (0 all verified,
// 1 some questionable, 2 some apparently wrong, -1 no complete check) and the code of
// response l and parameter k (DELTA column j) in cell 1 + l + (k-1)*NQ (1 + l + (j-1)*NQ):
// -1 fixed, not checked; 0 verified; 1 both zero; 2 one zero, the other nearly so; 3 one
// zero, the other not; 4 or 5 the difference quotient is doubtful (curvature or scale); 6
// two digits in common; 7 fewer. chkdiff holds the relative differences (NQ by NP + M). A
// summary of 2 stops the fit (INFO 41000, 40100, 41100); a summary of 1 lets it go on and
// adds 1000 to its INFO. The first iteration uses the derivatives the check obtained.
//
// INFO (out; in/out for a restart that allows no iteration, where it comes back as passed,
//       except that a doubt digit it does not carry yet may be added: a covariance
//       computed in that call can find the Jacobian rank deficient, + 10 or + 20)
//   < 10000, digits ABCD: the fit ran. D: 1 sum-of-squares convergence, 2 parameter
//          convergence, 3 both, 4 iteration limit. C = 1 the Jacobian is rank deficient at
//          the solution, C = 2 it has rank zero. B = 1 the model routine returned a nonzero
//          ISTOP in its last call. A = 1 the derivative check found questionable derivatives.
//   1BCDE  count error: + 1000 N < 1, + 100 M < 1, + 10 unfixed parameters < 1 or > N,
//          + 1 NQ < 1.
//   2BCDE  dimension error: + 1000 LDY < N (explicit models), + 2000 LDX < N, + 100 LDWE or
//          LD2WE invalid, + 200 LDWD or LD2WD invalid, + 10 / 20 / 40 LDIFX / LDSTPD /
//          LDSCLD invalid (orthogonal fits), + 1 LWORK too small, + 2 LIWORK too small.
//   3BCDE  value error: + 100 some SCLB(k) <= 0 while SCLB(1) > 0, + 200 some SCLD(i,j) <= 0
//          while SCLD(1,1) > 0, + 1000 some STPB(k) <= 0 while STPB(1) > 0 (user
//          derivatives), + 2000 some STPD(i,j) <= 0 while STPD(1,1) > 0 (user derivatives),
//          + 40 a supplied relative step (in STPB when STPB(1) > 0, in STPD when
//          STPD(1,1) > 0 in orthogonal fits) whose magnitude is below the machine precision
//          2^-52, zero included, where finite differences or the derivative check will use
//          it (JOB digit D <= 2); a restart refuses such steps with 30040 as well. Each
//          value test reports the array once; a per-observation array with a leading
//          dimension of 1 is checked in its one row. A not-a-number passes these tests.
//   300DE  weight error: D = 1 an EPSILON weight block is not positive semidefinite or has a
//          negative element, D = 2 fewer observations with nonzero EPSILON weight than
//          unfixed parameters, E = 1 a DELTA weight block is not positive definite or has a
//          nonpositive element.
//   41000, 40100, 41100  the derivative check found the derivatives with respect to BETA
//          (1000) and/or DELTA (100) apparently wrong; the fit was not started.
//   50300  the model routine returned derivatives with respect to DELTA in an ordinary
//          least-squares fit.
//   51000  the model routine stopped the fit (ISTOP < 0 at a trial point, any nonzero ISTOP
//          while derivatives were evaluated), or threw an exception.
//   52000  the model routine refused the starting values.
//   53000  the model routine refused a point while the reliable digits were estimated.
//   54000  the model routine refused a point during the derivative check.
//   60000  numerical instabilities (the step could not be computed); the doubt digits may
//          be added (60010, 60100, ...).
// After an argument, dimension, value or weight error BETA is unchanged.
//
// The model routine
// -----------------
// fcn(n, m, np, nq, ldrow, ldcolm, ldcolnp, beta, xplusdelta, ifixb, ifixx, ldifx, ieval,
//     f, dfdbeta, dfddelta, istop)
//   beta        NP values (fixed parameters at their fixed values).
//   xplusdelta  X + DELTA, LDROW by M.
//   ifixb, ifixx, ldifx  the caller's arrays, passed through.
//   ieval       what to compute: units digit >= 1 F; tens digit >= 1 DFDBETA; hundreds digit
//               >= 1 DFDDELTA. The routine writes only what is asked for.
//   f           LDROW by NQ: f(i, l).
//   dfdbeta     LDROW by LDCOLNP by NQ: d f(i,l) / d beta(k) at (i, k, l).
//   dfddelta    LDROW by LDCOLM by NQ: d f(i,l) / d delta(i,j) at (i, j, l).
//   istop       0 on entry; leave 0 when the evaluation succeeded, set > 0 to reject the
//               given BETA and X + DELTA (the engine tries a shorter step), < 0 to stop.
//               At the starting values, while the reliable digits are estimated, during
//               the derivative check and during a derivative evaluation any nonzero ISTOP
//               ends the fit (INFO 52000, 53000, 54000, 51000).
// The reason of a call: ieval = 2 the starting values or a trial point of the iteration;
// 1 a finite-difference probe (BETA or a column of X + DELTA moved); 3 the estimate of the
// reliable digits or the derivative check; 10 derivatives of a least-squares fit; 110
// derivatives of an orthogonal fit.
// The engine always passes ldrow = N, ldcolm = M, ldcolnp = NP. The values of observation i
// may depend only on BETA and on row i of X + DELTA (difference derivatives move a whole
// column of X + DELTA at once). In an ordinary least-squares fit DFDDELTA must not be
// written: it refers to the start of WORK, where DELTA is held at zero, and a nonzero DELTA
// after a derivative call stops the fit with INFO 50300. The routine may be any callable: a plain
// function or a capturing lambda. An exception thrown by it is caught at the call and treated as
// ISTOP = -1 (the fit stops with an INFO); no exception ever crosses the engine. Passing an empty
// `fcn` is a precondition violation, reported the same way.
//
// Results in WORK and IWORK
// -------------------------
// The positions of every area (DELTA, EPSILON, SDBETA, VCVBETA, WSUMSQ, NITER, ...) are
// given by work_positions() and iwork_positions() in <kalvent/work_layout.hpp>.
#pragma once

#include <functional>

#include "kalvent/work_layout.hpp"

namespace kalvent {

// The model routine. Input scalars by value, arrays as pointers, ISTOP by reference.
using Fcn = std::function<void(int n, int m, int np, int nq, int ldrow, int ldcolm, int ldcolnp,
                               const double* beta, const double* xplusdelta, const int* ifixb,
                               const int* ifixx, int ldifx, int ieval, double* f, double* dfdbeta,
                               double* dfddelta, int& istop)>;

// Short call: every control omitted here takes its default (no parameter or DELTA fixed,
// NDIGIT, TAUFAC, SSTOL, PARTOL, MAXIT, STPB, STPD, SCLB, SCLD defaulted).
//   n, m, np, nq   observations, explanatory variables, parameters, responses
//   beta           (NP) in: starting values; out: estimates
//   y, ldy         (LDY, NQ) responses; not used for implicit models
//   x, ldx         (LDX, M) explanatory variables
//   we, ldwe, ld2we  (LDWE, LD2WE, NQ) EPSILON weights; LDWE 1 or >= N, LD2WE 1 (diagonal)
//                    or >= NQ (full NQ by NQ blocks)
//   wd, ldwd, ld2wd  (LDWD, LD2WD, M) DELTA weights; LDWD 1 or >= N, LD2WD 1 or >= M
//   job, iprint, lunerr, lunrpt   see above
//   work, lwork    real work area and results, at least work_positions(...).lwork long
//   iwork, liwork  integer work area and results, at least iwork_positions(...).liwork long
//   info           result code
void dodr(const Fcn& fcn, int n, int m, int np, int nq, double* beta, const double* y, int ldy,
          const double* x, int ldx, const double* we, int ldwe, int ld2we, const double* wd,
          int ldwd, int ld2wd, int job, int iprint, int lunerr, int lunrpt, double* work, int lwork,
          int* iwork, int liwork, int& info);

// Full call: as dodr, with every control given explicitly.
//   ifixb          (NP) fixed parameters
//   ifixx, ldifx   (LDIFX, M) fixed DELTA entries; LDIFX 1 or >= N
//   ndigit         reliable decimal digits of the model values
//   taufac, sstol, partol, maxit   trust-region factor, tolerances, iteration limit
//   stpb           (NP) relative finite-difference steps for BETA
//   stpd, ldstpd   (LDSTPD, M) relative steps for DELTA; LDSTPD 1 or >= N
//   sclb           (NP) scales of BETA
//   scld, ldscld   (LDSCLD, M) scales of DELTA; LDSCLD 1 or >= N
void dodrc(const Fcn& fcn, int n, int m, int np, int nq, double* beta, const double* y, int ldy,
           const double* x, int ldx, const double* we, int ldwe, int ld2we, const double* wd,
           int ldwd, int ld2wd, const int* ifixb, const int* ifixx, int ldifx, int job, int ndigit,
           double taufac, double sstol, double partol, int maxit, int iprint, int lunerr,
           int lunrpt, const double* stpb, const double* stpd, int ldstpd, const double* sclb,
           const double* scld, int ldscld, double* work, int lwork, int* iwork, int liwork,
           int& info);

}  // namespace kalvent
