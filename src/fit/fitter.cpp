// The fits of the C++ interface: a problem's storage, the engine call, and the results read
// back from the work arrays.
#include <algorithm>
#include <climits>
#include <cmath>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "fit/engine_arguments.hpp"
#include "fit/stopping_rule.hpp"
#include "fit/text_sink.hpp"
#include "fit/work_storage.hpp"
#include "kalvent/fit.hpp"
#include "kalvent/odr.hpp"
#include "kalvent/work_layout.hpp"
#include "reports/destination.hpp"

namespace kalvent {

using ConstMatrixRef = Eigen::Ref<const Eigen::MatrixXd>;
using fit_internal::EngineArguments;
using fit_internal::ModelForm;
using fit_internal::require_shape;

namespace {

// The units the engine's reports and error texts are routed through, on the fitting
// thread only (ReportDestination): any numbers do, these are the interface's own.
constexpr int kReportUnit = 98;
constexpr int kErrorUnit = 99;

constexpr double kNotComputed = std::numeric_limits<double>::quiet_NaN();

// The INFO ranges of the engine.
constexpr int kInfoFitRan = 10000;          // below: the fit ran to an end (digits ABCD)
constexpr int kInfoDerivativesWrong = 40000;  // 4xxxx: the derivative check stopped it
constexpr int kInfoModelStopped = 50000;    // 5xxxx: the model stopped or refused
constexpr int kInfoNumerical = 60000;       // 6xxxx: numerical failure, doubt digits added

Status status_of(int info) {
    if (info < kInfoFitRan) {
        switch (info % 10) {
            case 1: return Status::converged_sum_of_squares;
            case 2: return Status::converged_parameters;
            case 3: return Status::converged_both;
            default: return Status::iteration_limit;
        }
    }
    if (info < kInfoDerivativesWrong) return Status::invalid_input;
    if (info < kInfoModelStopped) return Status::derivatives_wrong;
    if (info < kInfoNumerical) return Status::model_stopped;
    return Status::numerical_failure;
}

// The engine's doubt digits (C: rank deficiency, A: questionable derivatives) stand in the
// last four digits of a fit that ran, and of a numerical failure.
int doubt_digits(int info) {
    if (info < kInfoFitRan || info >= kInfoNumerical) return info % 10000;
    return 0;
}

// `text` without the blank lines and blanks around it.
std::string trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \n");
    if (first == std::string::npos) return {};
    const auto last = text.find_last_not_of(" \n");
    return text.substr(first, last - first + 1);
}

// The engine's error text as an explanation: without the banner that opens it and without
// the form of the classic call statement that closes an argument error.
std::string engine_explanation(const std::string& text) {
    std::string body = trimmed(text);
    const auto is_stars = [](std::string_view line) {
        return !line.empty() && line.find_first_not_of('*') == std::string_view::npos;
    };
    // The banner: a line of stars, "* ... *", a line of stars.
    std::string_view rest = body;
    std::string_view lines[3];
    for (std::string_view& line : lines) {
        const auto end = rest.find('\n');
        line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
        const auto first = line.find_first_not_of(' ');
        const auto last = line.find_last_not_of(' ');
        line = first == std::string_view::npos ? std::string_view{}
                                               : line.substr(first, last - first + 1);
    }
    if (is_stars(lines[0]) && lines[1].starts_with("* ") && lines[1].ends_with(" *") &&
        is_stars(lines[2]))
        body = std::string(rest);
    const auto call_form = body.find("THE CORRECT FORM OF THE CALL STATEMENT");
    if (call_form != std::string::npos) body.erase(call_form);
    return trimmed(body);
}

std::string exception_text(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "the model threw an exception that is not a std::exception";
    }
}

// An upper bound of the engine's work array for these sizes, without int overflow: the
// engine counts in 32-bit integers.
long long work_bound(long long n, long long m, long long np, long long nq) {
    return n * (6 * m + 2 * m * nq + 5 * nq + 2 * np * nq + nq * nq) + np * np + 12 * np + m * m +
           6 * m + nq * nq + 5 * nq + nq * (np + m) + 64;
}

}  // namespace

// The storage of one problem and the engine call. It never moves (the engine's callback
// points at it).
struct Fitter::Impl {
    explicit Impl(bool keep) : keep_data(keep) {
        fcn = [this](int n, int m, int np, int nq, int, int, int, const double* beta,
                     const double* xd, const int*, const int*, int, int ieval, double* f,
                     double* fb, double* fd, int& istop) {
            const detail::EngineCall call{n,  m,
                                          np, nq,
                                          beta, xd,
                                          ieval % 10 >= 1 ? f : nullptr,
                                          ieval / 10 % 10 >= 1 ? fb : nullptr,
                                          ieval / 100 % 10 >= 1 ? fd : nullptr};
            evaluate(call, istop);
        };
    }
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;

    // The problem.
    ModelForm form;
    EngineArguments args;
    const bool keep_data;  // copies of x and y for resume (a Fitter), or the caller's arrays
    int n = 0;
    Eigen::MatrixXd x_copy, y_copy;
    const double* x = nullptr;
    const double* y = nullptr;
    int ldx = 1, ldy = 1;
    Covariance covariance = Covariance::at_solution;
    Report report = Report::none;
    std::ostream* report_stream = nullptr;

    // The model: a compiled one, or a DynamicModel (a Fitter keeps its own copy).
    detail::CompiledModel compiled{};
    DynamicModel dynamic_copy;
    const DynamicModel* dynamic = nullptr;
    std::exception_ptr model_error;
    Fcn fcn;

    // The engine's arrays and what the last call left.
    std::vector<double> beta;
    fit_internal::WorkStorage work;
    std::vector<int> iwork;
    std::string error_text;
    bool reports_failed = false;
    bool resumable = false;

    // One call of the model routine. Whatever the model throws is kept and stops the fit.
    void evaluate(const detail::EngineCall& c, int& istop) noexcept {
        try {
            if (dynamic == nullptr) {
                compiled.evaluate(compiled.model, c);
                return;
            }
            const ModelEvaluation e{c.n, c.m, c.np, c.nq, c.beta, c.x, c.f, c.jac_beta, c.jac_x};
            if (!dynamic->evaluate(e)) istop = 1;  // the engine tries a shorter step
        } catch (...) {
            if (!model_error) model_error = std::current_exception();
            istop = -1;
        }
    }

    // Starts DELTA (from options.delta0, else zero) and clears EPSILON in the uncleared
    // WORK of a fresh fit, laid out at wp: the engine clears every other area it reads, and
    // these two are read back when the model stops the fit at its starting point.
    void clear_errors_area(const WorkPositions& wp, const Options& options);
    Result fresh_fit(Eigen::Ref<const Eigen::MatrixXd> xin, const ConstMatrixRef* yin,
                     Eigen::Ref<const Eigen::VectorXd> beta0, const Options& options);
    Result resume(int more_iterations);
    // One engine call on the fit's arrays; INFO starts at `info` (a restart without
    // iterations returns it as given).
    int run_engine(int info = 0);
    // The fresh fit continued until its parameters settle (fit/stopping_rule.hpp); returns
    // the INFO to report.
    int run_until_settled();
    // The fit's Result from the arrays the engine left, laid out at wp.
    Result read_result(int info, const WorkPositions& wp) const;
    Result refused_result(const WorkPositions& wp) const;
    WorkPositions work_layout() const {
        return work_positions(args.n, args.m, args.np, args.nq, args.ldwe, args.ld2we, args.job);
    }
};

namespace {

// The sizes the interface checks before anything else.
void check_sizes(const ModelForm& form, Eigen::Ref<const Eigen::MatrixXd> x,
                 const ConstMatrixRef* y, Eigen::Ref<const Eigen::VectorXd> beta0) {
    require_shape(x.rows() <= INT_MAX, "x", [&] {
        return std::to_string(x.rows()) + " rows, at most " + std::to_string(INT_MAX) +
               " are possible";
    });
    require_shape(x.cols() == form.m, "x", [&] {
        return std::to_string(x.cols()) +
               " columns, but the model takes M = " + std::to_string(form.m);
    });
    if (y != nullptr) {
        require_shape(y->rows() == x.rows(), "y", [&] {
            return std::to_string(y->rows()) + " rows, but x has " + std::to_string(x.rows());
        });
        require_shape(y->cols() == form.nq, "y", [&] {
            return std::to_string(y->cols()) +
                   " columns, but the model has NQ = " + std::to_string(form.nq) + " responses";
        });
    }
    require_shape(beta0.size() == form.np, "beta0", [&] {
        return std::to_string(beta0.size()) +
               " entries, but the model has NP = " + std::to_string(form.np) + " parameters";
    });
    const long long bound = work_bound(x.rows(), form.m, form.np, form.nq);
    require_shape(bound <= INT_MAX, "x", [&] {
        return std::to_string(x.rows()) + " rows need about " + std::to_string(bound) +
               " work entries, more than the engine's " + std::to_string(INT_MAX);
    });
}

ModelForm dynamic_form(const DynamicModel& model, bool implicit) {
    require_shape(model.np >= 0 && model.m >= 0 && model.nq >= 0, "model", [&] {
        return "sizes np = " + std::to_string(model.np) + ", m = " + std::to_string(model.m) +
               ", nq = " + std::to_string(model.nq) + ", none may be negative";
    });
    require_shape(static_cast<bool>(model.evaluate), "model.evaluate", [&] { return "is empty"; });
    return ModelForm{model.np, model.m, model.nq, implicit, false, model.supplies_derivatives};
}

}  // namespace

Result Fitter::Impl::fresh_fit(Eigen::Ref<const Eigen::MatrixXd> xin, const ConstMatrixRef* yin,
                               Eigen::Ref<const Eigen::VectorXd> beta0, const Options& options) {
    resumable = false;
    check_sizes(form, xin, yin, beta0);
    n = static_cast<int>(xin.rows());
    if (keep_data) {
        x_copy = xin;
        x = x_copy.data();
        ldx = n;
        if (yin != nullptr) y_copy = *yin;
        y = y_copy.data();
        ldy = n;
    } else {
        x = xin.data();
        ldx = static_cast<int>(std::max<Eigen::Index>(xin.outerStride(), n));
        y = yin != nullptr ? yin->data() : nullptr;
        ldy = yin != nullptr ? static_cast<int>(std::max<Eigen::Index>(yin->outerStride(), n)) : n;
    }
    fit_internal::prepare_arguments(form, n, x, ldx, options, args);
    covariance = options.covariance;
    report = options.report;
    report_stream = options.report_stream;

    beta.assign(beta0.data(), beta0.data() + beta0.size());
    const WorkPositions wp = work_layout();
    work.resize_uninitialized(static_cast<std::size_t>(std::max(wp.lwork, 1)));
    iwork.assign(static_cast<std::size_t>(std::max(iwork_positions(form.m, form.np, form.nq).liwork, 1)),
                 0);
    clear_errors_area(wp, options);

    if (args.refusal.info != 0) {
        if (report != Report::none && report_stream != nullptr)
            *report_stream << args.refusal.text << '\n';
        return refused_result(wp);
    }
    const int info = options.settle_parameters ? run_until_settled() : run_engine();
    // Only a fit that ran to an end leaves the state a restart continues from.
    resumable = info < kInfoFitRan;
    return read_result(info, wp);
}

void Fitter::Impl::clear_errors_area(const WorkPositions& wp, const Options& options) {
    double* w = work.data();
    if (wp.lwork <= 1) {  // sizes the engine refuses: one element, never read back
        w[0] = 0.0;
        return;
    }
    const std::size_t delta_size = static_cast<std::size_t>(n) * form.m;
    const std::size_t epsilon_size = static_cast<std::size_t>(n) * form.nq;
    double* delta = w + (wp.delta - 1);
    if (options.delta0.size() != 0)
        std::copy(options.delta0.data(), options.delta0.data() + options.delta0.size(), delta);
    else
        std::fill(delta, delta + delta_size, 0.0);
    double* epsilon = w + (wp.epsilon - 1);
    std::fill(epsilon, epsilon + epsilon_size, 0.0);
}

Result Fitter::Impl::resume(int more_iterations) {
    if (!resumable)
        throw std::logic_error(
            "Fitter::resume: no fit to continue (none was run, or the last one did not run to "
            "an end)");
    args.job = fit_internal::kJobRestart + args.job % fit_internal::kJobRestart;
    args.maxit = more_iterations;
    const int info = run_engine();
    resumable = info < kInfoFitRan;
    return read_result(info, work_layout());
}

int Fitter::Impl::run_until_settled() {
    reports_failed = false;
    const auto run = [](void* self, int job, int max_iterations, bool reports, int info) {
        Impl& impl = *static_cast<Impl*>(self);
        // The fit's own controls stay as they were, for resume(); a report that failed in
        // an earlier call stays failed.
        const int job_before = impl.args.job, maxit_before = impl.args.maxit;
        const Report report_before = impl.report;
        const bool reports_failed_before = impl.reports_failed;
        impl.args.job = job;
        impl.args.maxit = max_iterations;
        if (!reports) impl.report = Report::none;
        const int info_out = impl.run_engine(info);
        impl.args.job = job_before;
        impl.args.maxit = maxit_before;
        impl.report = report_before;
        impl.reports_failed = impl.reports_failed || reports_failed_before;
        return info_out;
    };
    const fit_internal::SettlingFit fit{beta.data(),
                                        work.data(),
                                        iwork.data(),
                                        work_layout(),
                                        iwork_positions(form.m, form.np, form.nq),
                                        form.np,
                                        args.ifixb,
                                        args.job,
                                        args.maxit,
                                        report != Report::none && report_stream != nullptr,
                                        this,
                                        run};
    return fit_internal::fit_until_settled(fit);
}

int Fitter::Impl::run_engine(int info) {
    model_error = nullptr;
    error_text.clear();
    const bool reporting = report != Report::none && report_stream != nullptr;
    fit_internal::TextSink sink(error_text, reporting ? report_stream : nullptr);
    std::ostream errors(&sink);
    // Every pointer the engine is given points at storage, even for empty data.
    static constexpr double kNoData[1] = {0.0};
    const double* xp = x != nullptr ? x : kNoData;
    const double* yp = y != nullptr ? y : kNoData;
    double no_beta[1] = {0.0};
    double* bp = beta.empty() ? no_beta : beta.data();
    {
        ReportDestination to_errors(kErrorUnit, errors);
        std::optional<ReportDestination> to_reports;
        if (reporting) to_reports.emplace(kReportUnit, *report_stream);
        dodrc(fcn, n, form.m, form.np, form.nq, bp, yp, ldy, xp, ldx, args.we.data(),
              args.ldwe, args.ld2we, args.wd.data(), args.ldwd, args.ld2wd, args.ifixb.data(),
              args.ifixx.data(), args.ldifx, args.job, args.ndigit, args.taufac, args.sstol,
              args.partol, args.maxit, args.iprint, kErrorUnit, reporting ? kReportUnit : 0,
              args.stpb.data(), args.stpd.data(), args.ldstpd, args.sclb.data(), args.scld.data(),
              args.ldscld, work.data(), static_cast<int>(work.size()), iwork.data(),
              static_cast<int>(iwork.size()), info);
        reports_failed = to_errors.failed() || (to_reports && to_reports->failed()) ||
                         sink.copy_failed();
    }
    return info;
}

// Arrays at their full sizes for a problem the engine did not fit: beta0, delta0 (or zero),
// zero errors, x as given, NaN where nothing was computed.
Result Fitter::Impl::refused_result(const WorkPositions& wp) const {
    const int m = form.m, np = form.np, nq = form.nq;
    Result r;
    r.info = args.refusal.info;
    r.status = status_of(r.info);
    r.explanation = args.refusal.text;
    r.beta = Eigen::Map<const Eigen::VectorXd>(beta.data(), np);
    r.sd_beta = Eigen::VectorXd::Constant(np, kNotComputed);
    r.covariance = Eigen::MatrixXd::Constant(np, np, kNotComputed);
    r.delta = Eigen::MatrixXd::Zero(n, m);
    if ((args.job / fit_internal::kJobDeltaGiven) % 10 >= 1 && wp.lwork > 1)
        r.delta = Eigen::Map<const Eigen::MatrixXd>(work.data() + wp.delta - 1, n, m);
    r.epsilon = Eigen::MatrixXd::Zero(n, nq);
    r.x_fit = Eigen::Map<const Eigen::MatrixXd, 0, Eigen::OuterStride<>>(
                  x, n, m, Eigen::OuterStride<>(ldx)) +
              r.delta;
    r.y_fit = Eigen::MatrixXd::Constant(n, nq, kNotComputed);
    r.sum_of_squares = r.residual_variance = r.condition = kNotComputed;
    return r;
}

Result Fitter::Impl::read_result(int info, const WorkPositions& wp) const {
    const int m = form.m, np = form.np, nq = form.nq;
    const IworkPositions ip = iwork_positions(m, np, nq);
    const bool ran = (info < kInfoFitRan || info >= kInfoModelStopped) &&
                     wp.lwork <= static_cast<int>(work.size()) && n > 0 && m > 0 && np > 0 &&
                     nq > 0;
    Result r;
    if (!ran) {
        // Refused by the engine: its explanation is in the error text.
        r = refused_result(wp);
    } else {
        const auto area = [&](int position, int rows, int cols) {
            return Eigen::Map<const Eigen::MatrixXd>(work.data() + position - 1, rows, cols);
        };
        r.beta = Eigen::Map<const Eigen::VectorXd>(beta.data(), np);
        r.delta = area(wp.delta, n, m);
        r.epsilon = area(wp.epsilon, n, nq);
        r.x_fit = Eigen::Map<const Eigen::MatrixXd, 0, Eigen::OuterStride<>>(
                      x, n, m, Eigen::OuterStride<>(ldx)) +
                  r.delta;
        r.y_fit = area(wp.fpred, n, nq);
        r.sum_of_squares = work[wp.wsumsq - 1];
        r.residual_variance = work[wp.resvar - 1];
        r.condition = work[wp.rcond - 1];
        r.degrees_of_freedom = iwork[ip.ndf - 1];
        r.iterations = iwork[ip.niter - 1];
        r.model_evaluations = iwork[ip.nfev - 1];
        // The engine keeps the covariance without the residual variance.
        if (info < kInfoFitRan && covariance != Covariance::none) {
            r.sd_beta = area(wp.sdbeta, np, 1);
            r.covariance = area(wp.vcvbeta, np, np) * r.residual_variance;
        } else {
            r.sd_beta = Eigen::VectorXd::Constant(np, kNotComputed);
            r.covariance = Eigen::MatrixXd::Constant(np, np, kNotComputed);
            // The engine computes the residual variance with the covariance only.
            if (covariance == Covariance::none) r.residual_variance = kNotComputed;
        }
    }
    r.info = info;
    r.status = status_of(info);
    const int doubt = doubt_digits(info);
    r.rank_deficient = doubt / 10 % 10 >= 1;
    r.questionable_derivatives = doubt / 1000 % 10 == 1;
    r.reports_failed = reports_failed;
    r.explanation.clear();
    if (model_error) {
        r.status = Status::model_stopped;
        r.model_exception = model_error;
        r.explanation = exception_text(model_error);
    } else if (r.status == Status::invalid_input || r.status == Status::derivatives_wrong ||
               r.status == Status::model_stopped) {
        r.explanation = engine_explanation(error_text);
    }
    return r;
}

// ---------------------------------------------------------------------------------------

namespace {

Result fit_dynamic(Fitter::Impl& impl, const DynamicModel& model, bool implicit,
                   Eigen::Ref<const Eigen::MatrixXd> x, const ConstMatrixRef* y,
                   Eigen::Ref<const Eigen::VectorXd> beta0, const Options& options) {
    impl.resumable = false;
    impl.form = dynamic_form(model, implicit);
    if (impl.keep_data) {
        impl.dynamic_copy = model;
        impl.dynamic = &impl.dynamic_copy;
    } else {
        impl.dynamic = &model;
    }
    impl.compiled = detail::CompiledModel{};
    return impl.fresh_fit(x, y, beta0, options);
}

}  // namespace

Result fit(const DynamicModel& model, Eigen::Ref<const Eigen::MatrixXd> x,
           Eigen::Ref<const Eigen::MatrixXd> y, Eigen::Ref<const Eigen::VectorXd> beta0,
           const Options& options) {
    Fitter::Impl impl(false);
    return fit_dynamic(impl, model, false, x, &y, beta0, options);
}

Result fit_implicit(const DynamicModel& model, Eigen::Ref<const Eigen::MatrixXd> x,
                    Eigen::Ref<const Eigen::VectorXd> beta0, const Options& options) {
    Fitter::Impl impl(false);
    return fit_dynamic(impl, model, true, x, nullptr, beta0, options);
}

Result detail::fit_compiled(Fitter::Impl* fitter, CompiledModel model, bool implicit,
                            Eigen::Ref<const Eigen::MatrixXd> x,
                            Eigen::Ref<const Eigen::MatrixXd> y,
                            Eigen::Ref<const Eigen::VectorXd> beta0, const Options& options) {
    std::optional<Fitter::Impl> own;
    Fitter::Impl& impl = fitter != nullptr ? *fitter : own.emplace(false);
    impl.resumable = false;
    impl.form = ModelForm{model.np, model.m, model.nq, implicit, true, true};
    impl.compiled = std::move(model);
    impl.dynamic = nullptr;
    return impl.fresh_fit(x, implicit ? nullptr : &y, beta0, options);
}

Fitter::Fitter() : impl_(std::make_unique<Impl>(true)) {}
Fitter::~Fitter() = default;
Fitter::Fitter(Fitter&&) noexcept = default;
Fitter& Fitter::operator=(Fitter&&) noexcept = default;

Fitter::Impl* detail::FitterAccess::impl(Fitter& fitter) {
    if (!fitter.impl_) fitter.impl_ = std::make_unique<Fitter::Impl>(true);
    return fitter.impl_.get();
}

Result Fitter::fit(const DynamicModel& model, Eigen::Ref<const Eigen::MatrixXd> x,
                   Eigen::Ref<const Eigen::MatrixXd> y, Eigen::Ref<const Eigen::VectorXd> beta0,
                   const Options& options) {
    return fit_dynamic(*detail::FitterAccess::impl(*this), model, false, x, &y, beta0, options);
}

Result Fitter::fit_implicit(const DynamicModel& model, Eigen::Ref<const Eigen::MatrixXd> x,
                            Eigen::Ref<const Eigen::VectorXd> beta0, const Options& options) {
    return fit_dynamic(*detail::FitterAccess::impl(*this), model, true, x, nullptr, beta0,
                       options);
}

Result Fitter::resume(int more_iterations) {
    return detail::FitterAccess::impl(*this)->resume(more_iterations);
}

}  // namespace kalvent
