// The second step of a fit: the engine on the prepared problem, or a restart that
// continues the last fit from the state it left in the work arrays.
#include <optional>
#include <stdexcept>

#include "engine/info_codes.hpp"
#include "engine/job.hpp"
#include "fit/fit_session.hpp"
#include "fit/stopping_rule.hpp"
#include "fit/text_sink.hpp"
#include "reports/destination.hpp"

namespace kalvent {
namespace {

// The units the engine's reports and error texts are routed through, on the fitting
// thread only (ReportDestination): any numbers do, these are the interface's own.
constexpr int kReportUnit = 98;
constexpr int kErrorUnit = 99;

// Only a fit that ran to an end (converged or at its iteration limit) leaves the state a
// restart continues from.
bool leaves_state(int info) { return info < info_code::kFirstRefusal; }

}  // namespace

void Fitter::Impl::evaluate(const detail::EngineCall& c, int& istop) noexcept {
    try {
        if (dynamic == nullptr) {
            compiled.evaluate(compiled.model, c);
            correlated.adjust(c);
            return;
        }
        if (!dynamic->evaluate(c)) istop = 1;  // the engine tries a shorter step
        else correlated.adjust(c);
    } catch (...) {
        if (!model_error) model_error = std::current_exception();
        istop = -1;
    }
}

int Fitter::Impl::run() {
    if (args.refusal.info != 0) {
        if (report != Report::none && report_stream != nullptr)
            *report_stream << args.refusal.text << '\n';
        return args.refusal.info;
    }
    const int info = settle_parameters ? run_until_settled() : call_engine();
    resumable = leaves_state(info);
    return info;
}

int Fitter::Impl::run_until_settled() {
    reports_failed = false;
    // One engine call with the continuation's JOB, MAXIT and reports; the fit's own controls
    // stay as they were (resume() continues with them), and a report that failed in an
    // earlier call stays failed. A restart keeps the report unit of the fit's first call, so
    // a call without reports must also say IPRINT 0: else the restart writes its reports on
    // that unit, routed nowhere, into a file of the working directory.
    const auto run_once = [](void* self, int job, int max_iterations, bool reports, int info) {
        Impl& session = *static_cast<Impl*>(self);
        const int job_before = session.args.job, maxit_before = session.args.maxit,
                  iprint_before = session.args.iprint;
        const Report report_before = session.report;
        const bool reports_failed_before = session.reports_failed;
        session.args.job = job;
        session.args.maxit = max_iterations;
        if (!reports) {
            session.report = Report::none;
            session.args.iprint = 0;
        }
        const int info_out = session.call_engine(info);
        session.args.job = job_before;
        session.args.maxit = maxit_before;
        session.args.iprint = iprint_before;
        session.report = report_before;
        session.reports_failed = session.reports_failed || reports_failed_before;
        return info_out;
    };
    const fit_internal::SettlingFit fit{beta.data(),
                                        work.data(),
                                        iwork.data(),
                                        positions,
                                        iwork_positions(form.m, form.np, form.nq),
                                        form.np,
                                        args.ifixb,
                                        args.job,
                                        args.maxit,
                                        report != Report::none && report_stream != nullptr,
                                        this,
                                        run_once};
    return fit_internal::fit_until_settled(fit);
}

int Fitter::Impl::restart(int more_iterations) {
    if (strategy_fit)
        throw std::logic_error(
            "Fitter::resume: the last fit had bounds or a robust loss, a series of fits that "
            "cannot be continued; fit again");
    if (!resumable)
        throw std::logic_error(
            "Fitter::resume: no fit to continue (none was run, or the last one did not run to "
            "an end)");
    JobDigits digits = job_digits(args.job);
    digits.a = 1;  // continue the fit kept in WORK and IWORK
    args.job = encode_job(digits);
    args.maxit = more_iterations;
    const int info = call_engine();
    resumable = leaves_state(info);
    return info;
}

int Fitter::Impl::call_engine(int info) {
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

}  // namespace kalvent
