// The first step of a fit: the model, the data and the options made into the engine's
// problem, with its storage.
#include <algorithm>
#include <climits>
#include <string>

#include "fit/fit_session.hpp"
#include "fit/observation_weights.hpp"

namespace kalvent {

using fit_internal::require_shape;

namespace {

// An upper bound of the engine's work array for these sizes, without int overflow: the
// engine counts in 32-bit integers.
long long work_bound(long long n, long long m, long long np, long long nq) {
    return n * (6 * m + 2 * m * nq + 5 * nq + 2 * np * nq + nq * nq) + np * np + 12 * np + m * m +
           6 * m + nq * nq + 5 * nq + nq * (np + m) + 64;
}

// The sizes the interface checks before anything else.
void check_sizes(const fit_internal::ModelForm& form, const FitData& data) {
    const auto& x = data.x;
    require_shape(x.rows() <= INT_MAX, "x", [&] {
        return std::to_string(x.rows()) + " rows, at most " + std::to_string(INT_MAX) +
               " are possible";
    });
    require_shape(x.cols() == form.m, "x", [&] {
        return std::to_string(x.cols()) +
               " columns, but the model takes M = " + std::to_string(form.m);
    });
    if (data.y != nullptr) {
        const auto& y = *data.y;
        require_shape(y.rows() == x.rows(), "y", [&] {
            return std::to_string(y.rows()) + " rows, but x has " + std::to_string(x.rows());
        });
        require_shape(y.cols() == form.nq, "y", [&] {
            return std::to_string(y.cols()) +
                   " columns, but the model has NQ = " + std::to_string(form.nq) + " responses";
        });
    }
    require_shape(data.beta0.size() == form.np, "beta0", [&] {
        return std::to_string(data.beta0.size()) +
               " entries, but the model has NP = " + std::to_string(form.np) + " parameters";
    });
    const long long bound = work_bound(x.rows(), form.m, form.np, form.nq);
    require_shape(bound <= INT_MAX, "x", [&] {
        return std::to_string(x.rows()) + " rows need about " + std::to_string(bound) +
               " work entries, more than the engine's " + std::to_string(INT_MAX);
    });
}

}  // namespace

Fitter::Impl::Impl(bool keep) : keep_data(keep) {
    fcn = [this](int n_, int m, int np, int nq, int, int, int, const double* beta_values,
                 const double* xd, const int*, const int*, int, int ieval, double* f, double* fb,
                 double* fd, int& istop) {
        if (trial_guard != nullptr && ieval == fit_internal::kIevalNewPoint &&
            !trial_guard->admits(beta_values)) {
            trial_guard->left = true;  // the bounded fit cuts the step back to the box
            istop = -1;
            return;
        }
        const detail::EngineCall call{n_, m, np, nq, beta_values, xd,
                                      ieval % 10 >= 1 ? f : nullptr,
                                      ieval / 10 % 10 >= 1 ? fb : nullptr,
                                      ieval / 100 % 10 >= 1 ? fd : nullptr};
        evaluate(call, istop);
    };
}

void Fitter::Impl::set_model(detail::CompiledModel model, bool implicit) {
    resumable = false;
    form = fit_internal::ModelForm{model.np, model.m, model.nq, implicit, true, true};
    compiled = std::move(model);
    dynamic = nullptr;
}

void Fitter::Impl::set_model(const DynamicModel& model, bool implicit) {
    resumable = false;
    require_shape(model.np >= 0 && model.m >= 0 && model.nq >= 0, "model", [&] {
        return "sizes np = " + std::to_string(model.np) + ", m = " + std::to_string(model.m) +
               ", nq = " + std::to_string(model.nq) + ", none may be negative";
    });
    require_shape(static_cast<bool>(model.evaluate), "model.evaluate", [&] { return "is empty"; });
    form = fit_internal::ModelForm{model.np, model.m, model.nq, implicit, false,
                                   model.supplies_derivatives};
    if (keep_data) {
        dynamic_copy = model;
        dynamic = &dynamic_copy;
    } else {
        dynamic = &model;
    }
    compiled = detail::CompiledModel{};
}

void Fitter::Impl::check(const FitData& data, const Options& options) const {
    check_sizes(form, data);
    options.validate(ProblemShape{data.x.rows(), form.m, form.np, form.nq, form.implicit});
}

void Fitter::Impl::prepare(const FitData& data, const Options& options) {
    resumable = false;
    check_sizes(form, data);
    n = static_cast<int>(data.x.rows());
    const auto leading = [this](Eigen::Index stride) {
        return static_cast<int>(std::max<Eigen::Index>(stride, n));
    };
    if (keep_data) {
        x_copy = data.x;
        x = x_copy.data();
        ldx = n;
        if (data.y != nullptr) y_copy = *data.y;
        y = y_copy.data();
        ldy = n;
    } else {
        x = data.x.data();
        ldx = leading(data.x.outerStride());
        y = data.y != nullptr ? data.y->data() : nullptr;
        ldy = data.y != nullptr ? leading(data.y->outerStride()) : n;
    }
    // Correlated errors of x and y: the engine fits the equivalent problem with separate
    // weights (fit/correlated_errors.hpp); the options are checked as given first.
    const Options* used = &options;
    Options transformed;
    correlated.clear();
    if (options.error_covariance.given()) {
        options.validate(ProblemShape{n, form.m, form.np, form.nq, form.implicit});
        // Sizes the engine refuses (no observations, x columns or responses) have no errors
        // to correlate: the engine says so.
        if (n > 0 && form.m > 0 && form.nq > 0) {
            transformed = correlated.transform(options, n, form.m, form.nq, form.implicit, x, ldx);
        } else {
            transformed = options;
            transformed.error_covariance = ErrorCovariance::none();
        }
        used = &transformed;
    }
    fit_internal::prepare_arguments(form, n, x, ldx, *used, args);
    // A robust fit's factors scale each observation's weights (after the transformation of
    // correlated errors, which keeps each observation's weighted squares).
    if (!weight_factors.empty())
        fit_internal::scale_observation_weights(form, used->method, weight_factors, args);
    covariance = options.covariance;
    settle_parameters = options.settle_parameters;
    report = options.report;
    report_stream = options.report_stream;

    beta.assign(data.beta0.data(), data.beta0.data() + data.beta0.size());
    positions = work_positions(args.n, args.m, args.np, args.nq, args.ldwe, args.ld2we, args.job);
    work.resize_uninitialized(static_cast<std::size_t>(std::max(positions.lwork, 1)));
    iwork.assign(
        static_cast<std::size_t>(std::max(iwork_positions(form.m, form.np, form.nq).liwork, 1)), 0);
    start_errors(options);
}

void Fitter::Impl::start_errors(const Options& options) {
    double* w = work.data();
    if (positions.lwork <= 1) {  // sizes the engine refuses: one element, never read back
        w[0] = 0.0;
        return;
    }
    const std::size_t delta_size = static_cast<std::size_t>(n) * form.m;
    const std::size_t epsilon_size = static_cast<std::size_t>(n) * form.nq;
    double* delta = w + (positions.delta - 1);
    if (options.delta0.size() != 0)
        std::copy(options.delta0.data(), options.delta0.data() + options.delta0.size(), delta);
    else
        std::fill(delta, delta + delta_size, 0.0);
    double* epsilon = w + (positions.epsilon - 1);
    std::fill(epsilon, epsilon + epsilon_size, 0.0);
}

}  // namespace kalvent
