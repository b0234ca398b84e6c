// Kalvent's C++ interface: orthogonal distance regression with Eigen data, options and
// results as values, and automatic derivatives.
//
//   struct Exponential {
//     template <class T> T operator()(const T* beta, const T* x) const {
//       using std::exp;
//       return beta[0] * exp(beta[1] * x[0]);
//     }
//   };
//   kalvent::Options opts;
//   opts.weight_x = kalvent::Weights::diagonal(wx);           // 1 row shared, N rows per point
//   kalvent::Result r = kalvent::fit<2, 1>(Exponential{}, x, y, beta0, opts);
//   if (r.ok()) std::cout << r.beta.transpose() << " +- " << r.sd_beta.transpose() << "\n";
//   else std::cerr << r.message() << "\n";
//
// Everything here runs the engine of <kalvent/odr.hpp> (dodrc): an explicit model
// y = f(x + delta; beta) - epsilon, an implicit model f(x + delta; beta) = 0, or ordinary
// least squares (delta held at zero), minimising the weighted sum of squares of delta and
// epsilon.
//
// Models
// ------
// * Compile-time sized (fit<NP, M, NQ>, fit_implicit<NP, M, NQ>): a callable templated on
//   its scalar type that evaluates one observation,
//     template <class T> T operator()(const T* beta, const T* x) const;           // NQ = 1
//     template <class T> void operator()(const T* beta, const T* x, T* f) const;  // any NQ
//   It is called with T = double for values and with T = kalvent::Dual<NP + M>
//   (<kalvent/dual.hpp>) for derivatives: one pass per observation gives the derivatives
//   with respect to beta and x at once, exact to rounding.
// * Runtime sized (DynamicModel): a callable that evaluates all N observations at once and,
//   when it can, their derivatives. For command-line tools and bindings to other languages.
//
// Shapes
// ------
// x is N by M, y is N by NQ (a VectorXd is an N by 1 matrix), beta0 has NP entries. Sizes
// and shapes the interface can check (rows of x and y, columns against the model, weight
// shapes, masks, scales, steps, delta0, beta0) are refused with std::invalid_argument whose
// text names the argument and both sizes. Everything the engine refuses comes back as
// Status::invalid_input with the engine's explanation in Result::message(). No input
// (NaN, infinities, empty arrays) makes a fit crash.
//
// Defaults (the constants of namespace fit_defaults, used by Options)
// --------
// They differ from the classic entry points' where that buys accuracy or speed, and were
// chosen on a corpus of problems with known minima (tests/fit/accuracy_test.cpp:
// ill-conditioned exponential, rational and sinusoidal models started far away, weighted
// and unweighted lines in closed form, x spanning four decades, far from zero or exactly
// zero), where every default fit with exact derivatives (a compile-time model, or a
// DynamicModel that supplies them) gets at least 7.5 correct digits of every parameter and 8
// of every standard deviation, in at most 1.5 times the classic defaults' iterations. A
// DynamicModel without derivatives (central differences) gets 6.7 digits of the parameters
// there and as few as 2.7 of the standard deviations (an exponential with x from exactly 0).
// * derivatives: automatic. A compile-time model gets exact derivatives from dual numbers;
//   a DynamicModel its own when it supplies them, else central differences. Forward
//   differences (the classic default) left 3.6 to 8.5 digits there, central 6.7 to 11.
// * sum_of_squares_tolerance: 1e-10 (the engine's sqrt(2^-52) = 1.5e-8 stops a slow
//   sinusoid or rational fit with 6.5 to 8 digits; 1e-10 gives 7.8 to 10.5 there, at most
//   one more iteration on the others). What it costs: a fast fit that the engine's
//   tolerance ends after 4 iterations may take a 5th (a straight line: 19 % more work).
//   No tolerance between the two served both: at 3e-9 the line keeps 4 iterations and the
//   sinusoid its 6.5 digits, at 1e-9 the sinusoid gets 7.8 and the line takes 5.
// * x_scale_rule: ScaleRule::per_column, one scale per column, 1/max|x| of the column. The
//   engine's 1/|x| per value makes points near x = 0 dominate the scaled step: the trust
//   region then grows through many trials, more so the more such points there are (an
//   exponential on x in [0, 4): 39 model evaluations at N = 10^4 and 28 at 10^5 against 17
//   and 14, the same minimum; per column took 14 to 17 there at every N from 10^2 to 10^5).
//   On small problems it is sometimes dearer (24 evaluations against 16 on 41 points from
//   x = 0). Give Options::x_scale when the errors of x are relative to x.
// * covariance: computed with derivatives at the solution: one more Jacobian. The matrix
//   itself needs a factorisation of its own either way (a straight line: 8 to 13 % of the fit,
//   the same with the derivatives of the last iteration). Those derivatives, a step away
//   from the solution, left 6.7 to 10.7 digits of the standard deviations on the corpus
//   (5.4 with the engine's sum-of-squares tolerance) instead of 8 or more.
// * settle_parameters: on. The sum-of-squares test stops a fit whose sum of squares no
//   longer falls, but near a minimum S - S* is about s²·z'z (z: the distance to the minimum
//   in standard deviations), so a relative change below 1e-10 can leave a parameter
//   sqrt(1e-10·(N - NP)) of its deviation away: few digits of a parameter whose deviation is
//   as large as itself, or of a fit that converges slowly (NIST's ENSO, MGH09, Thurber and
//   Rat43 stopped 4.2 to 5.7 digits from their certified minima). With settle_parameters a
//   fit the engine stopped on the sum of squares goes on, one iteration at a time, until
//   its last step moved every parameter by at most 2.5e-7 of its value: an iteration that
//   converges at a rate up to 0.8 is then within 1e-6 of its limit (6 digits). It also
//   ends when an iteration no longer lowers the sum of squares (rounding decides there),
//   when the engine's parameter test is met, or at the iteration limit; the covariance is
//   then computed again, at the final point. The status stays the engine's; the estimates
//   do not depend on the covariance asked for. Fits that converge fast end with smaller
//   steps and are not continued (the benchmarks' line and exponential: the same iterations
//   and time; the corpus above: at most one more iteration). On the 54 NIST starts it took
//   0 to 15 more iterations and gave at least 6.4 digits of every parameter and of every
//   deviation but Lanczos1's (tests/fit/nist_test.cpp). Implicit fits are not continued
//   (their continuation decides). Details: src/fit/stopping_rule.hpp.
// * max_iterations: 500 (the engine's 50 cut off fits still on their way: NIST's MGH09,
//   MGH10 and Bennett5 from their far starts reach their minima in 99 to 309 iterations).
//   A fit that goes nowhere costs up to ten times the engine's limit before it says so.
// * parameter tolerance, trust-region factor, reliable digits, and max_iterations when
//   negative: the engine's rule (50 iterations, 100 over the whole continuation of an
//   implicit fit; parameter tolerance (2^-52)^(2/3), (2^-52)^(1/3) in the continuation of an
//   implicit fit; factor 1; reliable digits estimated).
// * scales and steps of beta and x: empty takes the engine's rules; for the x scales
//   Options::x_scale_rule picks the rule (ScaleRule::engine: 1/|x| per value when a
//   column's magnitudes span a decade; ScaleRule::per_column: one scale per column,
//   1/max|x| of the column, 1 for a column of zeros).
// * weights: unit; nothing fixed; delta starts at zero; no reports.
//
// Bounds
// ------
// Options::lower_bounds and upper_bounds give each parameter a box (empty: none; -inf and
// +inf where a side is open; the bounds of a fixed parameter are ignored). A start outside
// its bounds, a lower bound above its upper bound or a NaN bound is refused before the fit
// with an OptionError (a std::invalid_argument) naming the parameter; a start on a bound is
// allowed. The fit is an active-set iteration over the engine's own trust-region fits, so
// that each keeps its elimination of the x errors:
// * A fit holds the parameters of the active set on their bounds (as fixed_beta does) and
//   runs the engine on the others. The model is not evaluated at a trial point outside the
//   box: such a trial ends that fit, and the step from the last accepted point to the trial
//   is cut back to where it meets the box (x + delta with the same fraction). When the fit
//   got somewhere, the next starts from the cut point with every parameter there still
//   free; when its first step already left the box, the parameters whose bounds it meets
//   join the active set. (Finite-difference probes and the estimate of the reliable digits
//   may evaluate the model up to one difference step beyond the bound of a free parameter
//   next to it.)
// * When a fit converges, the parameters held are tried one at a time: released, the
//   engine takes its first step from the converged point. The others being at the minimum
//   of the held problem, that step moves the released parameter against the gradient g of
//   the sum of squares (its component is -g_k times a diagonal entry of the inverse of a
//   positive definite matrix, whatever the trust region), so its sign is the test: a step
//   out of the box leaves the parameter held and the point as it was (its gradient points
//   outward); a step into the box goes on as the next fit (the parameter leaves its bound).
// * Stopping test: every parameter held has been tried from the last converged point and
//   stepped outward. The free parameters then have a zero gradient (the engine's
//   convergence test) and each held one a gradient whose descent points out of the box
//   (dS/dbeta_k >= 0 on a lower bound, <= 0 on an upper one): the first-order conditions of
//   the bounded minimum. A free parameter that converges exactly on a bound is held and the
//   fit repeated. A fit that does not converge ends the iteration with its status.
// * Limits (a guard against a series that does not settle, far beyond what one that
//   settles takes): the fits of a bounded or robust fit together run at most 200 engine
//   fits and 10 times one fit's iteration limit (max_iterations, or the engine's 50, 100
//   for an implicit model); beyond, Status::iteration_limit with an explanation.
// Result::at_bound says which parameters ended on a bound. The Result is the last fit's,
// with them held: their standard deviations are zero, and the covariance, the degrees of
// freedom and the residual variance are those of the fit with them fixed at the bound (the
// other parameters' uncertainties are conditional on them). iterations and
// model_evaluations count every fit of the iteration; max_iterations limits each fit; with
// Options::report every fit writes its reports. A fit whose path stays inside the box is
// the unbounded fit, bit for bit.
//
// Robust losses
// -------------
// Options::loss applies a loss rho to each observation's squared standardised distance
// z_i = d_i^2 / f_scale^2, d_i^2 = e_i^T W_i e_i being the weighted squared distance of
// observation i from the fitted curve (its delta and epsilon together; delta alone for an
// implicit model, epsilon alone for least squares), and the fit minimises
// sum_i f_scale^2 rho(z_i). The losses have the names and forms of the common robust
// least-squares tools: linear rho(z) = z (the ordinary fit), huber z up to 1 and
// 2 sqrt(z) - 1 beyond, soft_l1 2 (sqrt(1 + z) - 1), cauchy ln(1 + z), arctan arctan(z).
// The fit is iteratively reweighted. The first fit is the ordinary one; each later fit
// multiplies every weight of observation i (its x and its y weight block) by the factor
// c_i = rho'(z_i) at the previous fit's estimates, and starts from them. Every rho is
// concave in z, so a weighted fit minimises a majorant of the robust objective and lowers
// it. After every two weighted fits of an explicit model or least squares, the three
// points are extrapolated (the squared extrapolation of a fixed-point iteration, which
// follows the reweighting's slow direction: with cauchy or arctan and large distances it
// may move the estimates by little per fit); the next fit starts there when the robust
// objective, found by a fit that makes no iteration, is lower there than at the last
// point. Stopping test: no factor changes by more than kRobustWeightTolerance (1e-8) from
// one fit to the next. At the last fit's minimum, sum_i c_i grad(d_i^2) = 0, so the gradient of
// the robust objective, sum_i rho'(z_i) grad(d_i^2), is then sum_i (rho'(z_i) - c_i)
// grad(d_i^2): within 1e-8 of its terms. Weights that do not settle within the limits of a
// series (see "Bounds") end the fit with Status::iteration_limit; a weighted fit that does
// not converge ends it with its status. A factor is never below kSmallestWeightFactor
// (1e-30), so that an observation keeps a weight the engine accepts.
// Result::robust_weights holds the factors c_i of the last weighted fit, robust_objective
// the robust objective at the estimates, downweighted the number of factors below one half.
// The covariance, the standard deviations, the sum of squares and the residual variance are
// those of the last weighted fit with its weights held: on clean data with a large f_scale
// every factor is near 1 and they are the ordinary fit's. (The covariance at the solution is
// computed by the weighted fit predicted to be the last, the changes of the factors falling
// geometrically from fit to fit; when another settles them, one more fit with the settled
// factors computes it.) Every weighted fit after the first takes the reliable digits the
// first estimated. iterations and model_evaluations count every fit; max_iterations limits
// each.
// With bounds and a loss, every weighted fit is a bounded fit (the reweighting outside, the
// box inside), starting with the parameters the previous one held on their bounds.
//
// Threads
// -------
// Fits on different threads share nothing as long as each writes its reports to its own
// stream (or none). A Fitter is one problem: use it from one thread at a time.
//
// Heap allocations: a fixed number per fit (work arrays, results); none per iteration or per
// observation, for both model forms. A fit with bounds or a robust loss allocates that for
// each engine fit of its series, and its own copies of the options, the point and the
// weight factors. A work array of 4 MiB or more (a straight line from
// about 33 000 observations) is aligned to 2 MiB and, on Linux, advised for transparent huge
// pages: new memory then costs one page fault per 2 MiB, and the fit's passes over it miss
// the address translation caches less.
#pragma once

#include <Eigen/Core>

#include <exception>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "kalvent/dual.hpp"
#include "kalvent/odr.hpp"

namespace kalvent {

// The kind of fit.
enum class Method {
    odr,           // explicit orthogonal distance regression: y = f(x + delta; beta) - epsilon
    implicit_odr,  // implicit orthogonal distance regression: f(x + delta; beta) = 0
    least_squares  // ordinary least squares: delta held at zero
};

// Where the derivatives of the model come from.
enum class Derivatives {
    automatic,        // dual numbers for a compile-time model; a DynamicModel's own when it
                      // supplies them, else central differences
    forward,          // the engine's forward differences
    central,          // the engine's central differences
    supplied,         // the model's derivatives (dual numbers for a compile-time model)
    supplied_checked  // the model's derivatives, checked against differences before the fit
};

// When the covariance matrix and the standard deviations of beta are computed.
enum class Covariance {
    at_solution,     // derivatives evaluated again at the solution
    last_iteration,  // derivatives of the last iteration
    none             // not computed (Result::covariance, sd_beta and residual_variance
                     // hold NaN)
};

// The classic fixed-column reports written to Options::report_stream.
enum class Report {
    none,        // nothing
    short_form,  // short initial summary, iteration reports and final summary (IPRINT 1111)
    long_form    // long forms: data tables, the current beta at every iteration, errors
                 // (IPRINT 2212). Either form also writes the engine's error texts and the
                 // derivative-check report to the stream, where they fall among the reports.
};

// The default rule for the scales of x when Options::x_scale is empty.
enum class ScaleRule {
    engine,     // the engine's: 1/|x(i,j)| when the column's nonzero magnitudes span a
                // decade, else 1/max|x(.,j)|; 10/(smallest nonzero magnitude) at a zero
    per_column  // one scale per column: 1/max|x(.,j)|, 1 for a column of zeros
};

// Which bound a parameter ended on (Result::at_bound).
enum class BoundSide : signed char { lower = -1, none = 0, upper = 1 };

// The loss of a robust fit, applied to each observation's squared standardised distance
// z = d^2 / f_scale^2 (see "Robust losses" above).
enum class Loss {
    linear,   // rho(z) = z: the ordinary fit
    huber,    // rho(z) = z for z <= 1, 2 sqrt(z) - 1 beyond
    soft_l1,  // rho(z) = 2 (sqrt(1 + z) - 1)
    cauchy,   // rho(z) = ln(1 + z)
    arctan    // rho(z) = arctan(z)
};

// "linear", "huber", "soft_l1", "cauchy", "arctan".
std::string_view to_string(Loss loss);

// The loss of that name (to_string's), or none.
std::optional<Loss> loss_named(std::string_view name);

// How a fit ended.
enum class Status {
    converged_sum_of_squares,  // relative change of the sum of squares below its tolerance
    converged_parameters,      // relative change of the parameters below its tolerance
    converged_both,            // both
    iteration_limit,           // max_iterations reached
    invalid_input,             // the engine refused the problem; message() says why
    derivatives_wrong,         // the check of supplied derivatives found them wrong
    model_stopped,             // the model threw, refused its starting values or stopped
    numerical_failure          // the step could not be computed
};

// "converged (sum of squares)", "converged (parameters)", "converged (sum of squares and
// parameters)", "iteration limit reached", "invalid input", "derivatives apparently wrong",
// "stopped by the model", "numerical failure".
std::string_view to_string(Status status);

// Weights of the errors of the responses (weight_y, k = NQ) or of the explanatory variables
// (weight_x, k = M): the engine's five shapes. The engine checks the values (EPSILON blocks
// positive semidefinite, DELTA blocks positive definite, no NaN); the first weight of a
// diagonal or full shape is checked here, since the engine reads a first weight below zero
// (or zero, for x) as a request for its default: weight_y's < 0 and weight_x's <= 0 are
// refused as Status::invalid_input (info 30010 and 30001, the engine's codes for such a
// weight elsewhere). The same holds for the first entry of beta_scale, beta_step, x_scale
// and x_step (<= 0: info 30100, 31000, 30200, 32000).
class Weights {
 public:
    enum class Kind { unit, scalar, diagonal, full, full_per_observation };

    // Every weight 1.
    static Weights unit();
    // Every weight w (the k by k block w·I for every observation).
    static Weights scalar(double w);
    // Diagonal blocks: one row of k weights shared by every observation, or N rows.
    static Weights diagonal(Eigen::Ref<const Eigen::MatrixXd> w);
    // One symmetric k by k block shared by every observation.
    static Weights full(Eigen::Ref<const Eigen::MatrixXd> block);
    // One symmetric k by k block per observation (N blocks).
    static Weights full_per_observation(std::vector<Eigen::MatrixXd> blocks);

    Kind kind() const { return kind_; }
    double value() const { return value_; }                               // scalar
    const Eigen::MatrixXd& matrix() const { return matrix_; }             // diagonal, full
    const std::vector<Eigen::MatrixXd>& blocks() const { return blocks_; }  // per observation

 private:
    Kind kind_ = Kind::unit;
    double value_ = 1.0;
    Eigen::MatrixXd matrix_;
    std::vector<Eigen::MatrixXd> blocks_;
};

// The covariance of the joint error of each observation, when the errors of x and y are
// correlated (Options::error_covariance). For an explicit fit a block is (M + NQ) by
// (M + NQ) over the error vector e_i = (delta_i, epsilon_i): the errors of the M x columns,
// then those of the NQ responses; for an implicit fit it is M by M over delta_i. Every block
// is symmetric positive definite.
//
// The sign convention is the measurement one: the blocks are the covariances of the errors
// of the observed x_i and y_i, x_i = x_true + d_i and y_i = y_true + e_i, so that a positive
// correlation means that both readings tend to be too high together. (The fit's own
// delta_i and epsilon_i are corrections, -d_i and -e_i in this sense: x_fit = x + delta,
// y_fit = y + epsilon; a covariance is the same for both signs.)
class ErrorCovariance {
 public:
    enum class Kind { none, shared, per_observation };

    // Not given: the weights or standard deviations of x and y apply.
    static ErrorCovariance none();
    // One block for every observation.
    static ErrorCovariance shared(Eigen::Ref<const Eigen::MatrixXd> block);
    // One block per observation (N blocks).
    static ErrorCovariance per_observation(std::vector<Eigen::MatrixXd> blocks);

    Kind kind() const { return kind_; }
    bool given() const { return kind_ != Kind::none; }
    Eigen::Index count() const;                       // blocks: 0, 1 or N
    const Eigen::MatrixXd& block(Eigen::Index i) const;  // block of observation i

 private:
    Kind kind_ = Kind::none;
    // Immutable once made: copies of the options share the blocks.
    std::shared_ptr<const std::vector<Eigen::MatrixXd>> blocks_;
};

// The facade's defaults, in one place. A negative number takes the engine's own rule.
namespace fit_defaults {
inline constexpr Method method = Method::odr;
inline constexpr Derivatives derivatives = Derivatives::automatic;
inline constexpr Covariance covariance = Covariance::at_solution;
inline constexpr int max_iterations = 500;               // negative: the engine's 50
inline constexpr double sum_of_squares_tolerance = 1e-10;  // the engine's: sqrt(2^-52)
inline constexpr double parameter_tolerance = -1.0;        // (2^-52)^(2/3)
inline constexpr double trust_region_factor = -1.0;        // 1
inline constexpr int reliable_digits = -1;               // estimated from the model
inline constexpr ScaleRule x_scale_rule = ScaleRule::per_column;
inline constexpr bool settle_parameters = true;
}  // namespace fit_defaults

// The sizes a set of options is checked against: N observations of M explanatory variables
// and NQ responses, NP parameters, and whether the model is implicit (fit_implicit).
struct ProblemShape {
    Eigen::Index n = 0;
    int m = 1, np = 1, nq = 1;
    bool implicit = false;
};

// An option that cannot serve the problem: its shape, a value, or a rule between options.
// what() is "options.<name>: <detail>"; the parts let a front-end say it in its own terms
// (its name of the option, a line of a file for a point).
class OptionError : public std::invalid_argument {
  public:
    enum class Problem {
        shape,  // its size does not fit the problem
        value,  // a value it may not hold (point() and column() say where, when they can)
        rule,   // it cannot go together with another option or with the kind of fit
    };
    OptionError(std::string option, Problem problem, std::string detail, Eigen::Index point = -1,
                int column = -1);
    const std::string& option() const { return option_; }  // the field of Options, e.g. "sx"
    Problem problem() const { return problem_; }
    const std::string& detail() const { return detail_; }  // what is wrong, without the name
    Eigen::Index point() const { return point_; }  // the observation at fault (0-based), or -1
    int column() const { return column_; }          // the column at fault (0-based), or -1

  private:
    std::string option_;
    Problem problem_;
    std::string detail_;
    Eigen::Index point_;
    int column_;
};

// Every control of a fit, named and defaulted.
struct Options {
    Method method = fit_defaults::method;  // fit_implicit always fits an implicit model
    Derivatives derivatives = fit_defaults::derivatives;
    Covariance covariance = fit_defaults::covariance;
    int max_iterations = fit_defaults::max_iterations;  // 0: none (covariance at the start)
    double sum_of_squares_tolerance = fit_defaults::sum_of_squares_tolerance;
    double parameter_tolerance = fit_defaults::parameter_tolerance;
    double trust_region_factor = fit_defaults::trust_region_factor;  // first radius factor
    int reliable_digits = fit_defaults::reliable_digits;  // of the model values; < 2 estimated
    // After the engine's stop on the sum of squares, go on until the last step moved every
    // parameter by at most 2.5e-7 of its value (Defaults); false: the engine's stop.
    bool settle_parameters = fit_defaults::settle_parameters;

    std::vector<bool> fixed_beta;  // empty: none fixed; else NP entries, true = held fixed
    Eigen::Matrix<bool, Eigen::Dynamic, Eigen::Dynamic> fixed_x;  // empty, 1 by M or N by M;
                                                                  // true = delta held at 0
    Weights weight_y = Weights::unit();  // not with sy; not used by implicit fits
    Weights weight_x = Weights::unit();  // not with sx; not used by least-squares fits

    // Standard deviations of the errors of x (sx, k = M columns) and of the responses (sy,
    // k = NQ): the weight of each error is 1/s^2. Empty: not given (weight_x and weight_y
    // apply); 1 by 1: one value for every point and column; 1 by k: one per column, shared
    // by every point; N by 1: one per point, for every column; N by k: one per point and
    // column. Every value positive and finite.
    Eigen::MatrixXd sx, sy;

    // The covariance of the joint errors of x and y of each observation (correlated
    // errors; see ErrorCovariance): the fit minimises the sum over the observations of
    // e_i^T C_i^-1 e_i. Not with sx, sy, weight_x or weight_y (it states the same
    // uncertainties), nor with least squares (x is exact there).
    ErrorCovariance error_covariance = ErrorCovariance::none();

    Eigen::VectorXd beta_scale, beta_step;  // empty: the engine's rules; else NP entries > 0
    Eigen::MatrixXd x_scale, x_step;        // empty: defaults; else 1 by M or N by M, > 0
    ScaleRule x_scale_rule = fit_defaults::x_scale_rule;  // when x_scale is empty
    Eigen::MatrixXd delta0;                 // empty: zero; else the N by M starting delta

    // Bounds of the parameters (see "Bounds" above): empty, or NP entries; -inf and +inf
    // where a side is open. Both empty: no bounds (the ordinary fit).
    Eigen::VectorXd lower_bounds, upper_bounds;

    // The loss of a robust fit (see "Robust losses" above) and its scale, in units of the
    // standardised distance d: observations up to about f_scale from the curve count as in
    // the ordinary fit. Loss::linear: the ordinary fit (f_scale has no effect).
    Loss loss = Loss::linear;
    double f_scale = 1.0;  // positive and finite

    Report report = Report::none;
    std::ostream* report_stream = nullptr;  // nullptr writes nothing

    // Checks the options against a problem of the given shape and throws OptionError for
    // the first that cannot serve it: a shape that does not fit (weights, masks, scales,
    // steps, delta0, standard deviations, bounds), a standard deviation that is not positive
    // and finite (naming the point and column), a NaN bound or a lower bound above the
    // upper one of a parameter that is not fixed (naming the parameter as the column), an
    // f_scale that is not positive and finite, an option given together with another that
    // says the same (sx and weight_x, sy and weight_y), or one that the kind of fit has no
    // use for (sx or weight_x with least squares: x is exact; sy or weight_y with an
    // implicit model: it has no responses; implicit_odr with fit, least_squares with
    // fit_implicit; error_covariance with any of sx, sy, weight_x, weight_y or with least
    // squares; an error_covariance block that is not symmetric positive definite or holds a
    // value that is not finite, naming the observation); supplied derivatives of a model
    // that supplies none is checked by the
    // fit). Every fit calls it first; front-ends call it to check options early. Values the
    // engine checks itself (the weights' definiteness, scales and steps beyond their first
    // entry) are left to it.
    void validate(const ProblemShape& shape) const;

    // Checks the start beta0 (NP values, checked by validate's shape) against the bounds:
    // OptionError("beta0", value, ..., column = the parameter) for a start outside the
    // bounds of a parameter that is not fixed, or NaN (a start on a bound is allowed). The
    // fits with bounds or a robust loss call it after validate; front-ends call it to check
    // a start early.
    void check_start(Eigen::Ref<const Eigen::VectorXd> beta0) const;

    // Bounds are given: some entry of lower_bounds or upper_bounds is finite.
    bool bounded() const;
};

// Weights 1/s^2 from standard deviations s in one of the shapes of Options::sx (k columns,
// N points): a 1 by 1 s gives Weights::scalar, any other shape Weights::diagonal (one row
// shared, or one row per point; an N by 1 s is spread over the k columns). `option` names
// the standard deviations in the OptionError thrown for a value that is not positive and
// finite or a shape that is none of these. The one place where standard deviations become
// weights.
Weights weights_from_deviations(const Eigen::MatrixXd& s, Eigen::Index n, int k,
                                const char* option);

// The outcome of a fit, in four parts that a reader can take one at a time (a Result is
// each of them: `const Estimates& e = result;`). Every array has its full size whatever
// the status (beta0 and zeros, NaN where nothing was computed, when the engine refused the
// problem). include/kalvent/result_fields.hpp describes every field once, for the
// front-ends that show them.

// The estimates and their uncertainty.
struct Estimates {
    Eigen::VectorXd beta, sd_beta;  // NP; sd_beta: sqrt of the covariance's diagonal
    // NP: the bound each parameter ended on, and is held on (see "Bounds"); all
    // BoundSide::none in a fit without bounds.
    std::vector<BoundSide> at_bound;
    // NP by NP. covariance is scaled by the residual variance (the uncertainties of the
    // data estimated from the fit); covariance_unscaled is not (the uncertainties as the
    // weights state them): covariance = residual_variance * covariance_unscaled.
    Eigen::MatrixXd covariance, covariance_unscaled;
    Eigen::MatrixXd correlation;  // NP by NP: covariance(j,k) / (sd_beta(j) sd_beta(k)); NaN
                                  // in the rows and columns of fixed or dropped parameters
};

// The estimated errors and the fitted points.
struct FittedPoints {
    Eigen::MatrixXd delta;    // N by M (zero for least squares)
    Eigen::MatrixXd epsilon;  // N by NQ (y_fit - y for explicit fits)
    Eigen::MatrixXd x_fit;    // x + delta
    Eigen::MatrixXd y_fit;    // the model at x_fit (N by NQ)
    // N by 1: each observation's weight factor in the last weighted fit of a robust loss
    // (see "Robust losses"); 1 for the linear loss.
    Eigen::MatrixXd robust_weights;
};

// How well the model fits the data. NaN where nothing was computed.
struct FitStatistics {
    static constexpr double kNotComputed = std::numeric_limits<double>::quiet_NaN();
    double sum_of_squares = kNotComputed;     // weighted sum of squares of delta and epsilon
    double residual_variance = kNotComputed;  // sum_of_squares / degrees_of_freedom
    double residual_sd = kNotComputed;        // its square root
    // sum_of_squares / degrees_of_freedom (NaN without degrees of freedom): near 1 when the
    // stated uncertainties describe the scatter.
    double reduced_chi_square = kNotComputed;
    // The weighted sum of squares at the minimum (sum_of_squares) read as a chi-square with
    // degrees_of_freedom degrees of freedom, as it is when the model is right and the
    // weights are the inverse (co)variances of the errors.
    double chi_square = kNotComputed;
    // The probability of a chi-square at least this large if the model and the stated
    // uncertainties are right (NaN without degrees of freedom).
    double p_value = kNotComputed;
    // Information criteria for stated uncertainties, to compare models fitted to the same
    // data with the same weights (smaller is better): aic = chi_square + 2k and
    // bic = chi_square + k ln N, k the free parameters and N the observations. They are
    // -2 ln L up to a constant that depends on the data only.
    double aic = kNotComputed, bic = kNotComputed;
    int degrees_of_freedom = 0;
    // sum_i f_scale^2 rho(d_i^2 / f_scale^2) at the estimates: the objective of a robust
    // loss (the sum of squares for the linear loss).
    double robust_objective = 0.0;
    int downweighted = 0;     // observations whose robust weight factor is below one half
    int observations = 0;     // N
    int free_parameters = 0;  // parameters not fixed
};

// How the fit ran and what casts doubt on it.
struct Diagnostics {
    Status status = Status::invalid_input;
    int info = 0;  // the engine's INFO, unchanged (of the last engine fit of a bounded or
                   // robust fit)
    Loss loss = Loss::linear;  // the loss of the fit and its scale (Options::loss, f_scale)
    double f_scale = 1.0;
    int iterations = 0;
    int model_evaluations = 0;
    // The engine's estimate RCOND of the inverse condition number of the scaled Jacobian.
    double inverse_condition = std::numeric_limits<double>::quiet_NaN();
    int rank = 0;                    // of the Jacobian at the solution (free parameters when
                                     // it has full rank)
    bool rank_deficient = false;            // the Jacobian is rank deficient at the solution
    bool questionable_derivatives = false;  // the derivative check found some questionable
    bool reports_failed = false;            // a report could not be written (the fit went on)
    std::exception_ptr model_exception;     // what the model threw, when that stopped the fit
    std::string explanation;  // the engine's error text, or the model's exception message
    std::string doubt;        // why the estimates of a converged fit are doubtful ("" when
                              // they are not): rank deficiency, a condition that leaves
                              // parameters free, questionable derivatives
};

struct Result : Estimates, FittedPoints, FitStatistics, Diagnostics {
    bool ok() const;               // converged on the sum of squares, the parameters or both
    std::string message() const;   // the status in words, then the engine's explanation or
                                   // the model's exception message
    std::string summary() const;   // a few readable lines: status, estimates, fit measures
};

// ---------------------------------------------------------------------------------------
// Runtime-sized models.

// One evaluation of every observation. Arrays are column-major.
struct ModelEvaluation {
    int n, m, np, nq;
    const double* beta;  // NP values (fixed ones at their values)
    const double* x;     // x + delta, N by M, leading dimension n
    double* f;           // N by NQ, or nullptr when not asked for
    double* jac_beta;    // d f(i,l) / d beta(k) at i + n*(k + np*l), or nullptr
    double* jac_x;       // d f(i,l) / d x(i,j)  at i + n*(j + m*l), or nullptr
};

struct DynamicModel {
    int np = 0, m = 0, nq = 1;
    // Returns true when the values (and asked derivatives) were written; false rejects this
    // point (the engine tries a shorter step; at the start it stops the fit). Throwing
    // stops the fit: Status::model_stopped, the exception kept in Result::model_exception.
    std::function<bool(const ModelEvaluation&)> evaluate;
    bool supplies_derivatives = false;  // jac_beta / jac_x can be written
};

// Derivatives::automatic with a DynamicModel: supplied when supplies_derivatives, else
// central differences.
Result fit(const DynamicModel& model, Eigen::Ref<const Eigen::MatrixXd> x,
           Eigen::Ref<const Eigen::MatrixXd> y, Eigen::Ref<const Eigen::VectorXd> beta0,
           const Options& options = {});
Result fit_implicit(const DynamicModel& model, Eigen::Ref<const Eigen::MatrixXd> x,
                    Eigen::Ref<const Eigen::VectorXd> beta0, const Options& options = {});

// ---------------------------------------------------------------------------------------
// Compile-time sized models with automatic derivatives.

template <int NP, int M, int NQ = 1, class Model>
Result fit(const Model& model, Eigen::Ref<const Eigen::MatrixXd> x,
           Eigen::Ref<const Eigen::MatrixXd> y, Eigen::Ref<const Eigen::VectorXd> beta0,
           const Options& options = {});
template <int NP, int M, int NQ = 1, class Model>
Result fit_implicit(const Model& model, Eigen::Ref<const Eigen::MatrixXd> x,
                    Eigen::Ref<const Eigen::VectorXd> beta0, const Options& options = {});

// ---------------------------------------------------------------------------------------
// A problem that keeps its state: the work arrays, copies of the data and of the model.
// resume() continues the last fit where it stopped (the engine's restart); a second fit
// with the same sizes reuses the storage of the first.
namespace detail {
struct FitterAccess;
}

class Fitter {
 public:
    Fitter();
    ~Fitter();
    Fitter(Fitter&&) noexcept;
    Fitter& operator=(Fitter&&) noexcept;
    Fitter(const Fitter&) = delete;
    Fitter& operator=(const Fitter&) = delete;

    Result fit(const DynamicModel& model, Eigen::Ref<const Eigen::MatrixXd> x,
               Eigen::Ref<const Eigen::MatrixXd> y, Eigen::Ref<const Eigen::VectorXd> beta0,
               const Options& options = {});
    Result fit_implicit(const DynamicModel& model, Eigen::Ref<const Eigen::MatrixXd> x,
                        Eigen::Ref<const Eigen::VectorXd> beta0, const Options& options = {});
    template <int NP, int M, int NQ = 1, class Model>
    Result fit(const Model& model, Eigen::Ref<const Eigen::MatrixXd> x,
               Eigen::Ref<const Eigen::MatrixXd> y, Eigen::Ref<const Eigen::VectorXd> beta0,
               const Options& options = {});
    template <int NP, int M, int NQ = 1, class Model>
    Result fit_implicit(const Model& model, Eigen::Ref<const Eigen::MatrixXd> x,
                        Eigen::Ref<const Eigen::VectorXd> beta0, const Options& options = {});

    // Up to more_iterations further iterations of the last fit, from its saved state, with
    // its options (the reports go to the same stream, which must still exist). Throws
    // std::logic_error when there is no fit to continue: none was run, the last one did not
    // run to an end (converged or iteration limit), so the engine kept no state, or it had
    // bounds or a robust loss (a series of fits, which the engine's state does not hold).
    Result resume(int more_iterations);

    struct Impl;

 private:
    friend struct detail::FitterAccess;
    std::unique_ptr<Impl> impl_;
};

// ---------------------------------------------------------------------------------------
// How the templated forms reach the engine (not part of the interface).
namespace detail {

// One call of the engine's model routine: what to compute at which point.
using EngineCall = ModelEvaluation;

// Evaluates a compile-time model, stored at `model`, for every observation of a call.
// Whatever the model throws goes through.
using CompiledEvaluator = void (*)(const void* model, const EngineCall& call);

// A compile-time model as the non-template code sees it. `keep` owns a copy of the model
// when the fit must outlive the caller's object (Fitter); `model` points at the model used.
struct CompiledModel {
    int np, m, nq;
    const void* model;
    CompiledEvaluator evaluate;
    std::shared_ptr<const void> keep;
};

// Runs a fit of a compiled model: on `fitter`'s storage, or on storage of its own when
// `fitter` is nullptr. `y` is ignored by implicit fits.
Result fit_compiled(Fitter::Impl* fitter, CompiledModel model, bool implicit,
                    Eigen::Ref<const Eigen::MatrixXd> x, Eigen::Ref<const Eigen::MatrixXd> y,
                    Eigen::Ref<const Eigen::VectorXd> beta0, const Options& options);
struct FitterAccess {
    static Fitter::Impl* impl(Fitter& fitter);  // the storage (made anew after a move)
};

// f[0..NQ-1] of one observation, whichever of the two model signatures the model has.
template <int NQ, class T, class Model>
inline void call_model(const Model& model, const T* beta, const T* x, T* f) {
    if constexpr (std::is_invocable_v<const Model&, const T*, const T*, T*>) {
        model(beta, x, f);
    } else {
        static_assert(NQ == 1, "a model of several responses writes them: "
                               "void operator()(const T* beta, const T* x, T* f) const");
        f[0] = model(beta, x);
    }
}

// Values only: the model in doubles, observation by observation (the output does not
// overlap the input, as in dual_pass below).
template <int NP, int M, int NQ, class Model>
void values_pass(const Model& model, int n, const double* beta_values,
                 const double* __restrict x_values, double* __restrict f_out) {
    double beta[NP], x[M], f[NQ];
    for (int k = 0; k < NP; ++k) beta[k] = beta_values[k];
    const std::size_t rows = static_cast<std::size_t>(n);
    for (std::size_t i = 0; i < rows; ++i) {
        for (int j = 0; j < M; ++j) x[j] = x_values[i + rows * j];
        call_model<NQ>(model, static_cast<const double*>(beta), static_cast<const double*>(x),
                       static_cast<double*>(f));
        for (int l = 0; l < NQ; ++l) f_out[i + rows * l] = f[l];
    }
}
template <int NP, int M, int NQ, class Model>
void evaluate_values(const Model& model, const EngineCall& c) {
    values_pass<NP, M, NQ>(model, c.n, c.beta, c.x, c.f);
}

// Values and derivatives from one dual pass per observation. With K = NP + M the duals
// carry the derivatives with respect to beta (components 0..NP-1) and to the observation's
// x (NP..NP+M-1); with K = NP only those with respect to beta (x held constant). The
// outputs (nullptr when not asked for) do not overlap the input, and which of them are
// written does not change within a pass: the compiler may take the tests out of the loop
// and run several observations at once. One pass per K, so that the model has few call
// sites and stays inlined.
template <int NP, int M, int NQ, int K, class Model>
void dual_pass(const Model& model, int n, const double* beta_values,
               const double* __restrict x_values, double* __restrict f_out,
               double* __restrict jac_beta, double* __restrict jac_x) {
    using D = Dual<K>;
    constexpr bool kWithX = K == NP + M;
    D beta[NP], x[M], f[NQ];  // outside the loop: a Dual starts cleared
    for (int k = 0; k < NP; ++k) beta[k] = D::variable(beta_values[k], k);
    const std::size_t rows = static_cast<std::size_t>(n);
    for (std::size_t i = 0; i < rows; ++i) {
        for (int j = 0; j < M; ++j) {
            const double v = x_values[i + rows * j];
            if constexpr (kWithX) x[j] = D::variable(v, NP + j);
            else x[j] = D(v);
        }
        call_model<NQ>(model, static_cast<const D*>(beta), static_cast<const D*>(x),
                       static_cast<D*>(f));
        for (int l = 0; l < NQ; ++l) {
            if (f_out != nullptr) f_out[i + rows * l] = f[l].value();
            if (jac_beta != nullptr)
                for (int k = 0; k < NP; ++k) jac_beta[i + rows * (k + NP * l)] = f[l].derivative(k);
            if constexpr (kWithX) {
                if (jac_x != nullptr)
                    for (int j = 0; j < M; ++j)
                        jac_x[i + rows * (j + M * l)] = f[l].derivative(NP + j);
            }
        }
    }
}

template <int NP, int M, int NQ, int K, class Model>
void evaluate_duals(const Model& model, const EngineCall& c) {
    dual_pass<NP, M, NQ, K>(model, c.n, c.beta, c.x, c.f, c.jac_beta, c.jac_x);
}

template <int NP, int M, int NQ, class Model>
void evaluate_compiled(const void* stored, const EngineCall& c) {
    const Model& model = *static_cast<const Model*>(stored);
    if (c.jac_x != nullptr) evaluate_duals<NP, M, NQ, NP + M>(model, c);
    else if (c.jac_beta != nullptr) evaluate_duals<NP, M, NQ, NP>(model, c);
    else if (c.f != nullptr) evaluate_values<NP, M, NQ>(model, c);
}

template <int NP, int M, int NQ, class Model>
CompiledModel compiled_model(const Model& model, std::shared_ptr<const void> keep) {
    static_assert(NP >= 1 && M >= 1 && NQ >= 1, "a model has NP, M, NQ >= 1");
    const void* used = keep ? keep.get() : static_cast<const void*>(&model);
    return CompiledModel{NP, M, NQ, used, &evaluate_compiled<NP, M, NQ, Model>, std::move(keep)};
}

}  // namespace detail

template <int NP, int M, int NQ, class Model>
Result fit(const Model& model, Eigen::Ref<const Eigen::MatrixXd> x,
           Eigen::Ref<const Eigen::MatrixXd> y, Eigen::Ref<const Eigen::VectorXd> beta0,
           const Options& options) {
    return detail::fit_compiled(nullptr, detail::compiled_model<NP, M, NQ>(model, nullptr),
                                false, x, y, beta0, options);
}

template <int NP, int M, int NQ, class Model>
Result fit_implicit(const Model& model, Eigen::Ref<const Eigen::MatrixXd> x,
                    Eigen::Ref<const Eigen::VectorXd> beta0, const Options& options) {
    return detail::fit_compiled(nullptr, detail::compiled_model<NP, M, NQ>(model, nullptr),
                                true, x, Eigen::MatrixXd(), beta0, options);
}

template <int NP, int M, int NQ, class Model>
Result Fitter::fit(const Model& model, Eigen::Ref<const Eigen::MatrixXd> x,
                   Eigen::Ref<const Eigen::MatrixXd> y, Eigen::Ref<const Eigen::VectorXd> beta0,
                   const Options& options) {
    auto keep = std::make_shared<const Model>(model);
    return detail::fit_compiled(detail::FitterAccess::impl(*this),
                                detail::compiled_model<NP, M, NQ>(model, std::move(keep)), false,
                                x, y, beta0, options);
}

template <int NP, int M, int NQ, class Model>
Result Fitter::fit_implicit(const Model& model, Eigen::Ref<const Eigen::MatrixXd> x,
                            Eigen::Ref<const Eigen::VectorXd> beta0, const Options& options) {
    auto keep = std::make_shared<const Model>(model);
    return detail::fit_compiled(detail::FitterAccess::impl(*this),
                                detail::compiled_model<NP, M, NQ>(model, std::move(keep)), true,
                                x, Eigen::MatrixXd(), beta0, options);
}

}  // namespace kalvent
