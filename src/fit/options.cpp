// The checks of a fit's options against its problem, and the one conversion of standard
// deviations into weights.
#include <Eigen/Cholesky>

#include <cmath>
#include <cstdio>
#include <string>
#include <utility>

#include "fit/option_checks.hpp"
#include "kalvent/fit.hpp"

namespace kalvent {

// Checks a fit's options against the sizes of its problem and throws an OptionError at the first
// rule that is broken, so a caller hears of one option at a time. Options::validate runs from the
// method through uncertainties, shapes and bounds to f_scale; for each option the shape is tested
// before the values, because the value checks index by that shape. Options::check_start then tests
// the starting parameters against the same bounds. weights_from_deviations shares the check of
// standard deviations and turns them into weights 1/s^2. The options themselves are not changed by
// these checks.
OptionError::OptionError(std::string option, Problem problem, std::string detail,
                         Eigen::Index point, int column)
    : std::invalid_argument("options." + option + ": " + detail), option_(std::move(option)),
      problem_(problem), detail_(std::move(detail)), point_(point), column_(column) {}

namespace fit_internal {
namespace {

std::string size_text(Eigen::Index rows, Eigen::Index cols) {
    return std::to_string(rows) + " by " + std::to_string(cols);
}

// A value in a message: as printf's %g writes it.
std::string value_text(double v) {
    // %g writes at most six significant digits, so the longest texts, such as -1.23457e-308, take
    // 13 characters and fit with room to spare.
    char text[32];
    std::snprintf(text, sizeof text, "%g", v);
    return text;
}

// The weights of one kind of error (weight_x with k = M, weight_y with k = NQ): the shapes
// the engine's five forms allow for N observations.
void check_weight_shape(const Weights& w, Eigen::Index n, int k, const char* option) {
    switch (w.kind()) {
        case Weights::Kind::unit:
        // Neither form has a row or column count that could disagree with N or k.
        case Weights::Kind::scalar: return;
        case Weights::Kind::diagonal: {
            const Eigen::MatrixXd& d = w.matrix();
            // One row is shared by the observations, N rows give each its own. With N = 50 and k =
            // 3, 1 by 3 and 50 by 3 pass, while a 3 by 1 column is refused.
            require_option((d.rows() == 1 || d.rows() == n) && d.cols() == k, option, [&] {
                return "diagonal weights are " + size_text(d.rows(), d.cols()) +
                       ", expected 1 by " + std::to_string(k) + " or " + size_text(n, k);
            });
            return;
        }
        case Weights::Kind::full: {
            const Eigen::MatrixXd& b = w.matrix();
            require_option(b.rows() == k && b.cols() == k, option, [&] {
                return "the weight block is " + size_text(b.rows(), b.cols()) + ", expected " +
                       size_text(k, k);
            });
            return;
        }
        case Weights::Kind::full_per_observation: {
            const auto& blocks = w.blocks();
            require_option(static_cast<Eigen::Index>(blocks.size()) == n, option, [&] {
                return std::to_string(blocks.size()) +
                       " weight blocks, expected one per observation, " + std::to_string(n);
            });
            // The count was matched to N above, so i is also the observation's index, counted from
            // 0, in the message. The first block of a wrong size ends the check.
            for (std::size_t i = 0; i < blocks.size(); ++i)
                require_option(blocks[i].rows() == k && blocks[i].cols() == k, option, [&] {
                    return "weight block " + std::to_string(i) + " is " +
                           size_text(blocks[i].rows(), blocks[i].cols()) + ", expected " +
                           size_text(k, k);
                });
            return;
        }
    }
}

// A per-observation option (fixed_x, x_scale, x_step): empty, 1 by M or N by M.
void check_per_observation(Eigen::Index rows, Eigen::Index cols, Eigen::Index n, int m,
                           const char* option) {
    // The product is zero as soon as one dimension is, so 0 by M counts as not given, just like 0
    // by 0.
    if (rows * cols == 0) return;
    require_option((rows == 1 || rows == n) && cols == m, option, [&] {
        return "is " + size_text(rows, cols) + ", expected 1 by " + std::to_string(m) + " or " +
               size_text(n, m);
    });
}

// A per-parameter option (beta_scale, beta_step): empty or NP entries.
void check_per_parameter(Eigen::Index size, int np, const char* option) {
    require_option(size == 0 || size == np, option, [&] {
        return "has " + std::to_string(size) + " entries, expected " + std::to_string(np) +
               " (one per parameter) or none";
    });
}

// Unit weights count as not stated, so they may stand next to standard deviations. A scalar weight
// of 1 counts as given, though it weighs the same.
bool given(const Weights& w) { return w.kind() != Weights::Kind::unit; }

// Parameter k is held fixed (its bounds are ignored).
bool fixed(const std::vector<bool>& fixed_beta, Eigen::Index k) {
    // An index past the end of fixed_beta means a free parameter; an empty vector therefore holds
    // nothing fixed and needs no case of its own.
    return k < static_cast<Eigen::Index>(fixed_beta.size()) && fixed_beta[static_cast<std::size_t>(k)];
}

// The bounds of parameter k (-inf, +inf where not given).
double lower_bound(const Options& o, Eigen::Index k) {
    return k < o.lower_bounds.size() ? o.lower_bounds[k] : -INFINITY;
}
double upper_bound(const Options& o, Eigen::Index k) {
    return k < o.upper_bounds.size() ? o.upper_bounds[k] : INFINITY;
}

// The values of the bounds (their shapes are checked): no NaN; a lower bound at most the
// upper one for a parameter that is not fixed.
void check_bounds(const Options& o, int np) {
    // NaN has to be caught first: lo > hi is false when either is NaN, so the loop below would let
    // it through. This pass also covers fixed parameters. The point is -1 because a bound belongs
    // to no observation; the column carries the parameter's index.
    for (const auto* b : {&o.lower_bounds, &o.upper_bounds})
        for (Eigen::Index k = 0; k < b->size(); ++k)
            if (std::isnan((*b)[k]))
                throw OptionError(b == &o.lower_bounds ? "lower_bounds" : "upper_bounds",
                                  OptionError::Problem::value,
                                  "hold NaN for beta[" + std::to_string(k) + "]", -1,
                                  static_cast<int>(k));
    // Equal bounds pass: lo = hi = 2 is accepted, lo = 3 with hi = 2 is not.
    for (Eigen::Index k = 0; k < np; ++k) {
        if (fixed(o.fixed_beta, k)) continue;
        const double lo = lower_bound(o, k), hi = upper_bound(o, k);
        if (lo > hi)
            throw OptionError("lower_bounds", OptionError::Problem::value,
                              "put the lower bound " + value_text(lo) + " of beta[" +
                                  std::to_string(k) + "] above its upper bound " + value_text(hi),
                              -1, static_cast<int>(k));
    }
}

constexpr OptionError::Problem kRule = OptionError::Problem::rule;

// The rules between the options of one kind of error: standard deviations or weights, and
// whether the kind of fit has such errors at all.
void check_error_statement(const Eigen::MatrixXd& s, const Weights& w, const char* s_name,
                           const char* w_name, const char* unused_because) {
    // A non-null unused_because says this kind of fit has no such errors, and it also completes
    // the message. Nothing can conflict once both statements are known to be absent, hence the
    // early return.
    if (unused_because != nullptr) {
        if (s.size() != 0) throw OptionError(s_name, kRule, std::string("has no meaning ") + unused_because);
        if (given(w)) throw OptionError(w_name, kRule, std::string("has no meaning ") + unused_because);
        return;
    }
    if (s.size() != 0 && given(w))
        throw OptionError(s_name, kRule, std::string("and ") + w_name +
                                             " both state these uncertainties: give one of them");
}

// A covariance block whose variances are positive and whose correlation matrix has every
// pivot of its Cholesky factor above this (times its size): a block whose correlations
// come within rounding of +-1 is singular, not definite.
constexpr double kDefinitePivot = 16 * 2.220446049250313e-16;

// Blocks up to this size are checked in storage of a fixed size (no heap allocation per
// observation).
constexpr int kSmallBlock = 8;
using SmallBlock = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::ColMajor,
                                 kSmallBlock, kSmallBlock>;

// Why a covariance block is not symmetric positive definite, or "" when it is; Square is
// the type of its correlation matrix.
template <class Square>
std::string block_fault_as(const Eigen::MatrixXd& c) {
    const Eigen::Index k = c.rows();
    if (k == 0) return {};  // a problem without errors: its sizes are refused by the engine
    // Runs before the other tests because they rely on finite entries: an infinite variance would
    // pass the test for being positive and then spoil the scaling. The caller has already made
    // sure the block is square, so k bounds both indices.
    for (Eigen::Index j = 0; j < k; ++j)
        for (Eigen::Index i = 0; i < k; ++i)
            if (!std::isfinite(c(i, j)))
                return "holds " + value_text(c(i, j)) + " at (" + std::to_string(i) + ", " +
                       std::to_string(j) + ")";
    // Must precede the scaling, which takes the root of each variance and divides by it.
    for (Eigen::Index j = 0; j < k; ++j)
        if (!(c(j, j) > 0.0))
            return "has the variance " + value_text(c(j, j)) + " at (" + std::to_string(j) +
                   ", " + std::to_string(j) + "): every variance must be positive";
    Square r(k, k);
    for (Eigen::Index j = 0; j < k; ++j)
        for (Eigen::Index i = 0; i < k; ++i) {
            // The roots are taken one by one because the product of the variances could overflow:
            // two variances of 1e200 would give 1e400, while their roots multiply to 1e200.
            const double scale = std::sqrt(c(i, i)) * std::sqrt(c(j, j));
            // Variances 4 and 9 with a covariance of 3 give the scale 6 and the correlation 0.5.
            r(i, j) = c(i, j) / scale;
            // The difference is judged relative to the scale, so the units of the columns do not
            // matter. For variances 4 and 9 the two entries may differ by about 2.1e-14, enough
            // for rounding in the caller's own computation.
            const double asymmetry = std::fabs(c(i, j) - c(j, i));
            if (asymmetry > kDefinitePivot * scale)
                return "is not symmetric: (" + std::to_string(i) + ", " + std::to_string(j) +
                       ") holds " + value_text(c(i, j)) + ", (" + std::to_string(j) + ", " +
                       std::to_string(i) + ") " + value_text(c(j, i));
        }
    // Factoring the correlations instead of the covariances keeps the pivots comparable when
    // columns have very different units. Eigen's LLT reads the lower triangle only, which is
    // enough because symmetry was tested above.
    const Eigen::LLT<Square> factor(r);
    // The squared diagonal of the factor holds the pivots. For a 2 by 2 block with correlation 0.5
    // they are 1 and 0.75; with correlation 1 the second is 0 and falls under the floor, here
    // about 7.1e-15. The diagonal is looked at only when the factorization succeeded.
    const double floor = kDefinitePivot * static_cast<double>(k);
    if (factor.info() != Eigen::Success ||
        !(factor.matrixLLT().diagonal().cwiseAbs2().minCoeff() > floor))
        return "is not positive definite (a correlation of 1 or more in magnitude, or "
               "correlations that contradict each other)";
    return {};
}

std::string block_fault(const Eigen::MatrixXd& c) {
    // SmallBlock has room for at most 8 rows and columns, so larger blocks must take the
    // heap-allocated type.
    return c.rows() <= kSmallBlock ? block_fault_as<SmallBlock>(c)
                                   : block_fault_as<Eigen::MatrixXd>(c);
}

// error_covariance: whether it may serve the fit, its blocks' count and size, and every
// block symmetric positive definite (naming the observation).
void check_error_covariance(const ErrorCovariance& c, const Options& o, const ProblemShape& shape,
                            bool least_squares) {
    // Returning first keeps the rules below from refusing a fit that states no covariance.
    if (!c.given()) return;
    constexpr const char* kName = "error_covariance";
    if (least_squares)
        throw OptionError(kName, kRule,
                          "has no meaning with least squares (x is taken as exact): give sy or "
                          "weight_y");
    const std::pair<bool, const char*> others[] = {{o.sx.size() != 0, "sx"},
                                                   {o.sy.size() != 0, "sy"},
                                                   {given(o.weight_x), "weight_x"},
                                                   {given(o.weight_y), "weight_y"}};
    // The covariance covers the x and the y errors together, so any one of the four conflicts with
    // it. If several are given, the message names the first in the list's order.
    for (const auto& [is_given, name] : others)
        if (is_given)
            throw OptionError(kName, kRule,
                              std::string("and ") + name +
                                  " both state these uncertainties: give one of them");
    // With M = 2 and NQ = 1 an explicit model needs 3 by 3 blocks and an implicit one 2 by 2,
    // since it has no response errors.
    const Eigen::Index k = shape.implicit ? shape.m : shape.m + shape.nq;
    const std::string what = shape.implicit ? " (the covariance of the errors of the M x columns "
                                              "of an implicit model)"
                                            : " (x errors of the M columns, then the NQ "
                                              "response errors)";
    // A shared block serves any number of observations, so only the per-observation form is
    // counted against N.
    if (c.kind() == ErrorCovariance::Kind::per_observation)
        require_option(c.count() == shape.n, kName, [&] {
            return std::to_string(c.count()) + " blocks, expected one per observation, " +
                   std::to_string(shape.n);
        });
    const bool shared = c.kind() == ErrorCovariance::Kind::shared;
    for (Eigen::Index i = 0; i < c.count(); ++i) {
        const Eigen::MatrixXd& b = c.block(i);
        const std::string which = shared ? "the block" : "the block of point " + std::to_string(i);
        // The size comes before the content because block_fault takes the row count as the size in
        // both directions and would read outside a block that is not square.
        if (b.rows() != k || b.cols() != k)
            throw OptionError(kName, OptionError::Problem::shape,
                              which + " is " + size_text(b.rows(), b.cols()) + ", expected " +
                                  size_text(k, k) + what,
                              shared ? -1 : i);
        const std::string fault = block_fault(b);
        if (!fault.empty())
            throw OptionError(kName, OptionError::Problem::value, which + " " + fault,
                              shared ? -1 : i);
    }
}

}  // namespace

// Rows and columns are tested independently, which gives the four shapes named in the message. An
// empty s is refused when N > 0, so a caller for whom empty means "not given" has to test that
// first.
void check_deviations(const Eigen::MatrixXd& s, Eigen::Index n, int k, const char* option) {
    const Eigen::Index rows = s.rows(), cols = s.cols();
    require_option((rows == 1 || rows == n) && (cols == 1 || cols == k), option, [&] {
        return "is " + size_text(rows, cols) + ", expected 1 by 1, 1 by " + std::to_string(k) +
               ", " + size_text(n, 1) + " or " + size_text(n, k) + " (standard deviations)";
    });
    for (Eigen::Index j = 0; j < cols; ++j)
        for (Eigen::Index i = 0; i < rows; ++i) {
            const double v = s(i, j);
            // NaN fails the comparison with zero, so it is refused along with zero, negative and
            // infinite values. Each would make 1/s^2 useless or misleading.
            if (v > 0.0 && std::isfinite(v)) continue;
            std::string where;
            // Only an index that varies is named. A 1 by 3 s reports just the column, an N by 1
            // just the point, and a single value reads "must be positive and finite, not -2". The
            // -1 passed to the error below follows the same rule.
            if (rows > 1) where = "point " + std::to_string(i);
            if (cols > 1) where += (where.empty() ? "column " : ", column ") + std::to_string(j);
            const std::string holds = where.empty() ? ", not " + value_text(v)
                                                    : ": " + where + " holds " + value_text(v);
            throw OptionError(option, OptionError::Problem::value,
                              "must be positive and finite" + holds,
                              rows > 1 ? i : -1, cols > 1 ? static_cast<int>(j) : -1);
        }
}

// Expects s to have passed check_deviations with the same k: the shapes and the division are not
// tested again here.
Weights deviations_to_weights(const Eigen::MatrixXd& s, int k) {
    // One deviation for everything becomes a scalar weight, which needs no matrix: s = 0.5 gives
    // 4.
    if (s.rows() == 1 && s.cols() == 1) return Weights::scalar(1.0 / (s(0, 0) * s(0, 0)));
    // The row count is kept, 1 or N, while the columns are always filled out to k, which makes the
    // shape one that check_weight_shape accepts for diagonal weights.
    Eigen::MatrixXd w(s.rows(), k);
    for (int j = 0; j < k; ++j) {
        // A single column is reused for each of the k columns: 50 by 1 with k = 3 becomes 50 by 3
        // with equal columns.
        const auto column = s.col(s.cols() == 1 ? 0 : j).array();
        w.col(j) = (column * column).inverse().matrix();
    }
    return Weights::diagonal(w);
}

}  // namespace fit_internal

void Options::validate(const ProblemShape& shape) const {
    using namespace fit_internal;
    const Eigen::Index n = shape.n;
    const int m = shape.m, np = shape.np, nq = shape.nq;
    if (shape.implicit && method == Method::least_squares)
        throw OptionError("method", kRule,
                          "least_squares has no meaning for an implicit model (fit_implicit)");
    if (!shape.implicit && method == Method::implicit_odr)
        throw OptionError("method", kRule, "implicit_odr fits an implicit model: call fit_implicit (no y)");
    const bool least_squares = !shape.implicit && method == Method::least_squares;
    // The engine takes a NaN tolerance for 1 (every fit "converged" at its start) and a NaN
    // factor for its default: a NaN is refused (a negative value asks for the default).
    const std::pair<double, const char*> controls[] = {
        {trust_region_factor, "trust_region_factor"},
        {sum_of_squares_tolerance, "sum_of_squares_tolerance"},
        {parameter_tolerance, "parameter_tolerance"}};
    // Only NaN is refused here; infinite values pass, as negative ones do.
    for (const auto& [value, option] : controls)
        if (std::isnan(value))
            throw OptionError(option, OptionError::Problem::value,
                              "is NaN; give a number (negative: the engine's rule)");

    // A null reason means the fit does have errors of this kind, and then only the clash between
    // deviations and weights is tested.
    check_error_statement(sx, weight_x, "sx", "weight_x",
                          least_squares ? "with least squares (x is taken as exact)" : nullptr);
    check_error_statement(sy, weight_y, "sy", "weight_y",
                          shape.implicit ? "for an implicit model (it has no responses)" : nullptr);
    check_error_covariance(error_covariance, *this, shape, least_squares);
    // These shape checks follow the rules above, so weights that have no meaning for the fit are
    // reported as such and not as having a wrong size.
    check_weight_shape(weight_y, n, nq, "weight_y");
    check_weight_shape(weight_x, n, m, "weight_x");
    // An empty matrix means not given and has to be skipped, because check_deviations would refuse
    // it.
    if (sx.size() != 0) check_deviations(sx, n, m, "sx");
    if (sy.size() != 0) check_deviations(sy, n, nq, "sy");

    require_option(fixed_beta.empty() || fixed_beta.size() == static_cast<std::size_t>(np),
                   "fixed_beta", [&] {
                       return "has " + std::to_string(fixed_beta.size()) + " entries, expected " +
                              std::to_string(np) + " (one per parameter) or none";
                   });
    check_per_observation(fixed_x.rows(), fixed_x.cols(), n, m, "fixed_x");
    check_per_parameter(beta_scale.size(), np, "beta_scale");
    check_per_parameter(beta_step.size(), np, "beta_step");
    check_per_observation(x_scale.rows(), x_scale.cols(), n, m, "x_scale");
    check_per_observation(x_step.rows(), x_step.cols(), n, m, "x_step");
    // Unlike x_scale and x_step, a single row is not spread over the observations:
    // Fitter::Impl::clear_errors_area copies delta0 whole into the N by M area of the work array.
    if (delta0.size() != 0)
        require_option(delta0.rows() == n && delta0.cols() == m, "delta0", [&] {
            return "is " + size_text(delta0.rows(), delta0.cols()) + ", expected " +
                   size_text(n, m) + " (the size of x) or empty";
        });
    check_per_parameter(lower_bounds.size(), np, "lower_bounds");
    check_per_parameter(upper_bounds.size(), np, "upper_bounds");
    // Needs the two shape checks just above, since it reports positions in the vectors as
    // parameter indices.
    check_bounds(*this, np);
    // Written as a negated comparison so that NaN is refused too.
    if (!(f_scale > 0.0 && std::isfinite(f_scale)))
        throw OptionError("f_scale", OptionError::Problem::value,
                          "must be positive and finite, not " + value_text(f_scale));
}

void Options::check_start(Eigen::Ref<const Eigen::VectorXd> beta0) const {
    using namespace fit_internal;
    for (Eigen::Index k = 0; k < beta0.size(); ++k) {
        // A fixed parameter may start outside its bounds, matching check_bounds, which ignores
        // their order for it. Even a NaN start is passed over here.
        if (fixed(fixed_beta, k)) continue;
        const double b = beta0[k], lo = lower_bound(*this, k), hi = upper_bound(*this, k);
        // Without this test NaN would fail both comparisons below and be reported as lying above
        // the upper bound.
        if (std::isnan(b))
            throw OptionError("beta0", OptionError::Problem::value,
                              "holds NaN for beta[" + std::to_string(k) + "]", -1,
                              static_cast<int>(k));
        // The bounds are inclusive: a start of 0 with a lower bound of 0 is accepted.
        if (b >= lo && b <= hi) continue;
        const bool below = b < lo;
        throw OptionError("beta0", OptionError::Problem::value,
                          "is outside the bounds of beta[" + std::to_string(k) + "]: " +
                              value_text(b) + (below ? " is below its lower bound " : " is above its upper bound ") +
                              value_text(below ? lo : hi),
                          -1, static_cast<int>(k));
    }
}

bool Options::bounded() const {
    // Infinite entries do not count as bounds, and an empty vector yields false. Lower bounds of
    // (-inf, 0) make the fit bounded through the second entry. fixed_beta is not consulted, so a
    // finite bound on a fixed parameter counts as well.
    const auto finite = [](const Eigen::VectorXd& b) { return b.array().isFinite().any(); };
    return finite(lower_bounds) || finite(upper_bounds);
}

Weights weights_from_deviations(const Eigen::MatrixXd& s, Eigen::Index n, int k,
                                const char* option) {
    // The check has to come first because the conversion divides by the squares; option is the
    // name the error message gives to s.
    fit_internal::check_deviations(s, n, k, option);
    return fit_internal::deviations_to_weights(s, k);
}

}  // namespace kalvent
