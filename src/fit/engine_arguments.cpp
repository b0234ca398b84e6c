// Options of the C++ interface turned into the arguments of dodrc.
#include "fit/engine_arguments.hpp"

#include <cmath>
#include <stdexcept>
#include <string>

#include "engine/info_codes.hpp"
#include "engine/job.hpp"
#include "fit/option_checks.hpp"

namespace kalvent::fit_internal {
namespace {

// The INFO codes the engine gives for the faults the interface catches in the first
// element of an array (where the engine reads a value at or below zero as "default").
constexpr int kInfoEpsilonWeight = info_code::kEpsilonNotSemidef;
constexpr int kInfoDeltaWeight = info_code::kWeightError + info_code::kDeltaWeightDigit;
constexpr int kInfoBetaScale = info_code::kValueError + info_code::kValueSclb;
constexpr int kInfoDeltaScale = info_code::kValueError + info_code::kValueScld;
constexpr int kInfoBetaStep = info_code::kValueError + info_code::kValueStpb;
constexpr int kInfoDeltaStep = info_code::kValueError + info_code::kValueStpd;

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

// JOB digit D: where the derivatives come from.
int derivative_digit(const ModelForm& form, Derivatives d) {
    switch (d) {
        case Derivatives::forward: return 0;
        case Derivatives::central: return 1;
        case Derivatives::automatic: return form.compiled || form.supplies_derivatives ? 3 : 1;
        case Derivatives::supplied:
        case Derivatives::supplied_checked:
            if (!form.compiled && !form.supplies_derivatives)
                throw OptionError("derivatives", OptionError::Problem::rule,
                                  "supplied derivatives asked for, but the model supplies none "
                                  "(supplies_derivatives is false)");
            return d == Derivatives::supplied ? 3 : 2;
    }
    return 1;
}

// JOB digit E: the kind of fit (the options are validated against it).
int method_digit(const ModelForm& form, Method method) {
    if (form.implicit) return 1;
    return method == Method::least_squares ? 2 : 0;
}

int covariance_digit(Covariance c) {
    switch (c) {
        case Covariance::at_solution: return kCovarianceAtSolution;
        case Covariance::last_iteration: return kCovarianceLastIteration;
        case Covariance::none: return kCovarianceNone;
    }
    return kCovarianceAtSolution;
}

// One weight argument of the engine (WE with k = NQ or WD with k = M): the array, its
// leading dimensions, from the interface's shape.
struct WeightArray {
    std::vector<double>& values;
    int& ld;
    int& ld2;
};

// Returns true when the array is the engine's scalar form (a negative first element that
// stands for every weight), false when its first element is a weight like the others. The
// shape has been validated for N observations and k columns.
bool weight_array(const Weights& w, int n, int k, WeightArray out) {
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
            out.ld = static_cast<int>(d.rows());
            out.ld2 = 1;
            out.values.assign(d.data(), d.data() + d.size());
            return false;
        }
        case Weights::Kind::full: {
            const Eigen::MatrixXd& b = w.matrix();
            out.ld = 1;
            out.ld2 = k;
            out.values.assign(b.data(), b.data() + b.size());
            return false;
        }
        case Weights::Kind::full_per_observation: {
            const auto& blocks = w.blocks();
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

// The weights a fit uses for one kind of error: from standard deviations when they are
// given, else the weights (the options are validated: not both).
Weights stated_weights(const Eigen::MatrixXd& deviations, const Weights& weights, int k) {
    return deviations.size() != 0 ? deviations_to_weights(deviations, k) : weights;
}

// A per-parameter option (beta_scale, beta_step): empty (the engine's rule) or NP entries.
void per_parameter(const Eigen::VectorXd& v, std::vector<double>& out) {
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
    options.validate(ProblemShape{n, m, np, nq, form.implicit});
    args.n = n;
    args.m = m;
    args.np = np;
    args.nq = nq;
    args.refusal = Refusal{};

    const bool delta_given = options.delta0.size() != 0;
    args.job = encode_job(JobDigits{0, delta_given ? 1 : 0, covariance_digit(options.covariance),
                                    derivative_digit(form, options.derivatives),
                                    method_digit(form, options.method)});
    args.ndigit = options.reliable_digits;
    args.maxit = options.max_iterations;
    args.taufac = options.trust_region_factor;
    args.sstol = options.sum_of_squares_tolerance;
    args.partol = options.parameter_tolerance;
    args.iprint = options.report == Report::short_form  ? kIprintShort
                  : options.report == Report::long_form ? kIprintLong
                                                         : kIprintErrorsOnly;

    // Weights: an implicit fit's EPSILON weight is the engine's penalty array (default
    // start), a least-squares fit has no DELTA.
    const bool least_squares = !fits_x_errors(form, options.method);
    const Weights weight_y =
        form.implicit ? Weights::unit() : stated_weights(options.sy, options.weight_y, nq);
    const Weights weight_x =
        least_squares ? Weights::unit() : stated_weights(options.sx, options.weight_x, m);
    if (!weight_array(weight_y, n, nq, {args.we, args.ldwe, args.ld2we}))
        check_first(args, args.we, true, kInfoEpsilonWeight, "options.weight_y", "weight");
    if (!weight_array(weight_x, n, m, {args.wd, args.ldwd, args.ld2wd}))
        check_first(args, args.wd, false, kInfoDeltaWeight, "options.weight_x", "weight");

    // Fixed parameters and x entries: the engine's 0 = fixed, 1 = free.
    if (options.fixed_beta.empty()) args.ifixb.assign(1, -1);
    else {
        args.ifixb.resize(options.fixed_beta.size());
        for (std::size_t k = 0; k < options.fixed_beta.size(); ++k)
            args.ifixb[k] = options.fixed_beta[k] ? 0 : 1;
    }
    const auto& fx = options.fixed_x;
    args.ldifx = fx.size() == 0 ? 1 : static_cast<int>(fx.rows());
    if (fx.size() == 0) args.ifixx.assign(1, -1);
    else {
        args.ifixx.resize(static_cast<std::size_t>(fx.size()));
        for (Eigen::Index i = 0; i < fx.size(); ++i) args.ifixx[i] = fx.data()[i] ? 0 : 1;
    }

    // Scales and steps.
    per_parameter(options.beta_scale, args.sclb);
    per_parameter(options.beta_step, args.stpb);
    if (options.beta_scale.size() != 0)
        check_first(args, args.sclb, false, kInfoBetaScale, "options.beta_scale", "scale");
    if (options.beta_step.size() != 0)
        check_first(args, args.stpb, false, kInfoBetaStep, "options.beta_step", "step");

    const auto& xs = options.x_scale;
    args.ldscld = xs.size() == 0 ? 1 : static_cast<int>(xs.rows());
    if (xs.size() != 0) {
        args.scld.assign(xs.data(), xs.data() + xs.size());
        check_first(args, args.scld, false, kInfoDeltaScale, "options.x_scale", "scale");
    } else if (options.x_scale_rule == ScaleRule::per_column && n > 0 && m > 0) {
        per_column_scales(n, m, x, ldx, args.scld);
    } else {
        args.scld.assign(1, -1.0);
    }
    const auto& xt = options.x_step;
    args.ldstpd = xt.size() == 0 ? 1 : static_cast<int>(xt.rows());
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
