// Options of the C++ interface turned into the arguments of dodrc.
#include "fit/engine_arguments.hpp"

#include <cmath>
#include <stdexcept>
#include <string>

namespace kalvent::fit_internal {
namespace {

// The INFO codes the engine gives for the faults the interface catches in the first
// element of an array (where the engine reads a value at or below zero as "default").
constexpr int kInfoEpsilonWeight = 30010;  // an EPSILON weight with a negative element
constexpr int kInfoDeltaWeight = 30001;    // a DELTA weight block not positive definite
constexpr int kInfoBetaScale = 30100;      // some SCLB(k) <= 0
constexpr int kInfoDeltaScale = 30200;     // some SCLD(i,j) <= 0
constexpr int kInfoBetaStep = 31000;       // some STPB(k) <= 0
constexpr int kInfoDeltaStep = 32000;      // some STPD(i,j) <= 0

std::string size_text(Eigen::Index rows, Eigen::Index cols) {
    return std::to_string(rows) + " by " + std::to_string(cols);
}

// Refuses the problem with `info` unless one was refused already.
void refuse(EngineArguments& args, int info, std::string text) {
    if (args.refusal.info != 0) return;
    args.refusal.info = info;
    args.refusal.text = std::move(text);
}

// A first element the engine would take for "default": <= 0 (or < 0 when zero is a valid
// value) or NaN refused, as the engine refuses the same value in any other position.
void check_first(EngineArguments& args, const std::vector<double>& a, bool zero_allowed, int info,
                 const char* argument, const char* what) {
    if (a.empty()) return;
    const double v = a.front();
    const bool valid = zero_allowed ? v >= 0.0 : v > 0.0;  // false for NaN
    if (!valid)
        refuse(args, info,
               std::string(argument) + ": the first " + what + " is " + std::to_string(v) +
                   "; every " + what + " must be " + (zero_allowed ? "at least 0" : "positive"));
}

// A tolerance or trust-region factor that is NaN: the engine would take a NaN tolerance for
// 1 (every fit "converged" at its start) and a NaN factor for its default; refused.
void require_number(double v, const char* argument) {
    require_shape(!std::isnan(v), argument,
                  [] { return "is NaN; give a number (negative: the engine's rule)"; });
}

// JOB digit D: where the derivatives come from.
int derivative_digit(const ModelForm& form, Derivatives d) {
    switch (d) {
        case Derivatives::forward: return 0;
        case Derivatives::central: return 1;
        case Derivatives::automatic: return form.compiled || form.supplies_derivatives ? 3 : 1;
        case Derivatives::supplied:
        case Derivatives::supplied_checked:
            require_shape(form.compiled || form.supplies_derivatives, "options.derivatives", [&] {
                return "supplied derivatives asked for, but the model supplies none "
                       "(supplies_derivatives is false)";
            });
            return d == Derivatives::supplied ? 3 : 2;
    }
    return 1;
}

// JOB digit E: the kind of fit.
int method_digit(const ModelForm& form, Method method) {
    if (form.implicit) {
        require_shape(method != Method::least_squares, "options.method", [&] {
            return "least_squares has no meaning for an implicit model (fit_implicit)";
        });
        return 1;
    }
    require_shape(method != Method::implicit_odr, "options.method",
                  [&] { return "implicit_odr fits an implicit model: call fit_implicit (no y)"; });
    return method == Method::least_squares ? 2 : 0;
}

int covariance_digit(Covariance c) {
    switch (c) {
        case Covariance::at_solution: return 0;
        case Covariance::last_iteration: return 1;
        case Covariance::none: return 2;
    }
    return 0;
}

// One weight argument of the engine (WE with k = NQ or WD with k = M): the array, its
// leading dimensions, from the interface's shape.
struct WeightArray {
    std::vector<double>& values;
    int& ld;
    int& ld2;
};

// Returns true when the array is the engine's scalar form (a negative first element that
// stands for every weight), false when its first element is a weight like the others.
bool weight_array(const Weights& w, int n, int k, const char* argument, WeightArray out) {
    switch (w.kind()) {
        case Weights::Kind::unit:
            out.values.assign(1, -1.0);
            out.ld = out.ld2 = 1;
            return true;
        case Weights::Kind::scalar:
            out.ld = out.ld2 = 1;
            // The engine's scalar form takes the weight's negative; any other value goes in
            // as a shared diagonal row, where the checks see it.
            if (w.value() > 0.0) {
                out.values.assign(1, -w.value());
                return true;
            }
            out.values.assign(static_cast<std::size_t>(k), w.value());
            return false;
        case Weights::Kind::diagonal: {
            const Eigen::MatrixXd& d = w.matrix();
            require_shape((d.rows() == 1 || d.rows() == n) && d.cols() == k, argument, [&] {
                return "diagonal weights are " + size_text(d.rows(), d.cols()) +
                       ", expected 1 by " + std::to_string(k) + " or " + size_text(n, k);
            });
            out.ld = static_cast<int>(d.rows());
            out.ld2 = 1;
            out.values.assign(d.data(), d.data() + d.size());
            return false;
        }
        case Weights::Kind::full: {
            const Eigen::MatrixXd& b = w.matrix();
            require_shape(b.rows() == k && b.cols() == k, argument, [&] {
                return "the weight block is " + size_text(b.rows(), b.cols()) + ", expected " +
                       size_text(k, k);
            });
            out.ld = 1;
            out.ld2 = k;
            out.values.assign(b.data(), b.data() + b.size());
            return false;
        }
        case Weights::Kind::full_per_observation: {
            const auto& blocks = w.blocks();
            require_shape(static_cast<Eigen::Index>(blocks.size()) == n, argument, [&] {
                return std::to_string(blocks.size()) +
                       " weight blocks, expected one per "
                       "observation, " +
                       std::to_string(n);
            });
            for (std::size_t i = 0; i < blocks.size(); ++i)
                require_shape(blocks[i].rows() == k && blocks[i].cols() == k, argument, [&] {
                    return "weight block " + std::to_string(i) + " is " +
                           size_text(blocks[i].rows(), blocks[i].cols()) + ", expected " +
                           size_text(k, k);
                });
            out.ld = n;
            out.ld2 = k;
            out.values.resize(static_cast<std::size_t>(n) * k * k);
            // Element (i, j, l) of the engine's array is block i's (j, l).
            for (int i = 0; i < n; ++i)
                for (int l = 0; l < k; ++l)
                    for (int j = 0; j < k; ++j)
                        out.values[i + static_cast<std::size_t>(n) * (j + k * l)] =
                            blocks[i](j, l);
            return false;
        }
    }
    return true;
}

// A per-observation option (x_scale, x_step, fixed_x): empty, 1 by M or N by M. Returns its
// leading dimension (1 when empty).
int per_observation_rows(Eigen::Index rows, Eigen::Index cols, int n, int m, const char* argument) {
    if (rows * cols == 0) return 1;
    require_shape((rows == 1 || rows == n) && cols == m, argument, [&] {
        return "is " + size_text(rows, cols) + ", expected 1 by " + std::to_string(m) + " or " +
               size_text(n, m);
    });
    return static_cast<int>(rows);
}

// A per-parameter option (beta_scale, beta_step): empty or NP entries.
void per_parameter(const Eigen::VectorXd& v, int np, const char* argument,
                   std::vector<double>& out) {
    require_shape(v.size() == 0 || v.size() == np, argument, [&] {
        return "has " + std::to_string(v.size()) + " entries, expected " + std::to_string(np) +
               " (one per parameter) or none";
    });
    if (v.size() == 0) out.assign(1, -1.0);
    else out.assign(v.data(), v.data() + v.size());
}

// The x scales of ScaleRule::per_column: 1/max|x(., j)| for every column, 1 for a column
// without a finite nonzero value.
void per_column_scales(int n, int m, const double* x, int ldx, std::vector<double>& out) {
    out.assign(static_cast<std::size_t>(m), 1.0);
    for (int j = 0; j < m; ++j) {
        double largest = 0.0;
        for (int i = 0; i < n; ++i) {
            const double a = std::fabs(x[i + static_cast<std::size_t>(ldx) * j]);
            if (std::isfinite(a) && a > largest) largest = a;
        }
        if (largest > 0.0 && std::isfinite(1.0 / largest)) out[j] = 1.0 / largest;
    }
}

}  // namespace

void throw_shape_error(const char* argument, const std::string& detail) {
    throw std::invalid_argument(std::string(argument) + ": " + detail);
}

void prepare_arguments(const ModelForm& form, int n, const double* x, int ldx,
                       const Options& options, EngineArguments& args) {
    const int m = form.m, np = form.np, nq = form.nq;
    args.n = n;
    args.m = m;
    args.np = np;
    args.nq = nq;
    args.refusal = Refusal{};

    const bool delta_given = options.delta0.size() != 0;
    if (delta_given)
        require_shape(options.delta0.rows() == n && options.delta0.cols() == m, "options.delta0",
                      [&] {
                          return "is " + size_text(options.delta0.rows(), options.delta0.cols()) +
                                 ", expected " + size_text(n, m) + " (the size of x) or empty";
                      });
    args.job = (delta_given ? kJobDeltaGiven : 0) + 100 * covariance_digit(options.covariance) +
               10 * derivative_digit(form, options.derivatives) +
               method_digit(form, options.method);
    args.ndigit = options.reliable_digits;
    args.maxit = options.max_iterations;
    require_number(options.trust_region_factor, "options.trust_region_factor");
    require_number(options.sum_of_squares_tolerance, "options.sum_of_squares_tolerance");
    require_number(options.parameter_tolerance, "options.parameter_tolerance");
    args.taufac = options.trust_region_factor;
    args.sstol = options.sum_of_squares_tolerance;
    args.partol = options.parameter_tolerance;
    args.iprint = options.report == Report::short_form  ? kIprintShort
                  : options.report == Report::long_form ? kIprintLong
                                                         : kIprintErrorsOnly;

    // Weights: an implicit fit's EPSILON weight is the engine's penalty array (default
    // start), a least-squares fit has no DELTA.
    const Weights unit = Weights::unit();
    const bool least_squares = !form.implicit && options.method == Method::least_squares;
    if (!weight_array(form.implicit ? unit : options.weight_y, n, nq, "options.weight_y",
                      {args.we, args.ldwe, args.ld2we}))
        check_first(args, args.we, true, kInfoEpsilonWeight, "options.weight_y", "weight");
    if (!weight_array(least_squares ? unit : options.weight_x, n, m, "options.weight_x",
                      {args.wd, args.ldwd, args.ld2wd}))
        check_first(args, args.wd, false, kInfoDeltaWeight, "options.weight_x", "weight");

    // Fixed parameters and x entries: the engine's 0 = fixed, 1 = free.
    require_shape(options.fixed_beta.empty() || options.fixed_beta.size() == std::size_t(np),
                  "options.fixed_beta", [&] {
                      return "has " + std::to_string(options.fixed_beta.size()) +
                             " entries, expected " + std::to_string(np) +
                             " (one per parameter) or none";
                  });
    if (options.fixed_beta.empty()) args.ifixb.assign(1, -1);
    else {
        args.ifixb.resize(options.fixed_beta.size());
        for (std::size_t k = 0; k < options.fixed_beta.size(); ++k)
            args.ifixb[k] = options.fixed_beta[k] ? 0 : 1;
    }
    const auto& fx = options.fixed_x;
    args.ldifx = per_observation_rows(fx.rows(), fx.cols(), n, m, "options.fixed_x");
    if (fx.size() == 0) args.ifixx.assign(1, -1);
    else {
        args.ifixx.resize(static_cast<std::size_t>(fx.size()));
        for (Eigen::Index i = 0; i < fx.size(); ++i) args.ifixx[i] = fx.data()[i] ? 0 : 1;
    }

    // Scales and steps.
    per_parameter(options.beta_scale, np, "options.beta_scale", args.sclb);
    per_parameter(options.beta_step, np, "options.beta_step", args.stpb);
    if (options.beta_scale.size() != 0)
        check_first(args, args.sclb, false, kInfoBetaScale, "options.beta_scale", "scale");
    if (options.beta_step.size() != 0)
        check_first(args, args.stpb, false, kInfoBetaStep, "options.beta_step", "step");

    const auto& xs = options.x_scale;
    args.ldscld = per_observation_rows(xs.rows(), xs.cols(), n, m, "options.x_scale");
    if (xs.size() != 0) {
        args.scld.assign(xs.data(), xs.data() + xs.size());
        check_first(args, args.scld, false, kInfoDeltaScale, "options.x_scale", "scale");
    } else if (options.x_scale_rule == ScaleRule::per_column && n > 0 && m > 0) {
        per_column_scales(n, m, x, ldx, args.scld);
    } else {
        args.scld.assign(1, -1.0);
    }
    const auto& xt = options.x_step;
    args.ldstpd = per_observation_rows(xt.rows(), xt.cols(), n, m, "options.x_step");
    if (xt.size() != 0) {
        args.stpd.assign(xt.data(), xt.data() + xt.size());
        check_first(args, args.stpd, false, kInfoDeltaStep, "options.x_step", "step");
    } else {
        args.stpd.assign(1, -1.0);
    }

    // The engine reads the first element of every array, even of a problem it refuses for
    // its sizes (M or NQ zero leaves some of them empty).
    for (std::vector<double>* a : {&args.we, &args.wd, &args.stpb, &args.stpd, &args.sclb,
                                   &args.scld})
        if (a->empty()) a->assign(1, -1.0);
    for (std::vector<int>* a : {&args.ifixb, &args.ifixx})
        if (a->empty()) a->assign(1, -1);
}

}  // namespace kalvent::fit_internal
