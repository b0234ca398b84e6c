// The fit driver.
#include "engine/fit_driver.hpp"

#include <algorithm>
#include <climits>
#include <cmath>

#include "engine/add_arrays.hpp"
#include "engine/apply_weights.hpp"
#include "engine/call_fcn.hpp"
#include "engine/check_arguments.hpp"
#include "engine/check_derivatives.hpp"
#include "engine/check_one_derivative.hpp"
#include "engine/choose_check_row.hpp"
#include "engine/dwinf.hpp"
#include "engine/estimate_model_noise.hpp"
#include "engine/factor_weights.hpp"
#include "engine/fit_problem.hpp"
#include "engine/fit_sums.hpp"
#include "engine/info_codes.hpp"
#include "engine/initialize_work.hpp"
#include "engine/job.hpp"
#include "engine/pack_free.hpp"
#include "engine/trust_region_fit.hpp"
#include "engine/work_areas.hpp"
#include "linalg/blas.hpp"
#include "linalg/view.hpp"

namespace kalvent {
namespace {

constexpr int kRestartIterations = 10;  // more iterations of a restart with MAXIT < 0
using info_code::kStepTooSmall, info_code::kModelRefusedStart, info_code::kModelRefusedNoise,
    info_code::kModelRefusedCheck, info_code::kCheckFailed, info_code::kCheckWrongBeta,
    info_code::kCheckWrongDelta;
constexpr int kNotChecked = -1;  // summary cell of a check that did not run
constexpr int kIevalValues = 2;  // the model values alone

// What stays fixed through one call of the fit driver: the outlet of the texts, the form of
// the call, its arguments and their problem bundle, the IPRINT given to the entry point, the
// JOB flags, the layout of WORK and IWORK, 1-based views of both and the named views of
// their areas.
struct DriverCall {
    const FitReporter& reporter;
    bool shortcall;
    const FitArguments& a;
    FitProblem problem;
    int calleriprint;
    JobFlags jf;
    WorkPositions wp;
    IworkPositions ip;
    Vec<double> w;
    Vec<int> iw;
    WorkAreas wa;
};

// What the set-up of a fresh fit has done so far, as far as its error report needs to know:
// IWORK checked long enough and laid out, and a derivative check made.
struct SetUpProgress {
    bool laidOut = false;
    bool checked = false;
};

// Packs the free parameters and their scales (NPUNFIX into IWORK) and factors the weights
// (NNONZW into IWORK). Returns 0, or the weight error of factor_weights.
int pack_and_factor_weights(const DriverCall& f) {
    const IworkPositions& ip = f.ip;
    int npunfix = 0;
    pack_free(f.a.np, npunfix, f.wa.betacur, f.a.beta, f.a.ifixb);
    f.iw(ip.npunfix) = npunfix;
    int npacked = 0;
    pack_free(f.a.np, npacked, f.wa.scalebetapk, f.wa.scalebeta, f.a.ifixb);

    int nnonzw = 0, weightInfo = 0;
    factor_weights(f.problem, npunfix, f.jf.orthoFit, f.wa.scratch4, f.wa.wefact, nnonzw,
                   weightInfo);
    f.iw(ip.nnonzw) = nnonzw;
    return weightInfo;
}

// The model at the starting values: BETA unpacked, X + DELTA formed, model values into
// FPRED. Returns 0, or 52000 when the model refused them (ISTOP kept in IWORK).
int evaluate_start(const DriverCall& f) {
    const IworkPositions& ip = f.ip;
    unpack_free(f.a.np, f.wa.betacur, f.a.beta, f.a.ifixb);
    add_arrays(f.a.n, f.a.m, f.a.x, f.a.ldx, f.wa.delta, f.a.n, f.wa.xplusdelta, f.a.n);
    int istop = 0;
    call_fcn(f.problem, {f.a.beta, f.wa.xplusdelta}, kIevalValues,
             {f.wa.fpred, f.wa.scratch6, f.wa.scratch1}, istop);
    f.iw(ip.istop) = istop;
    if (istop != 0) return kModelRefusedStart;
    ++f.iw(ip.nfev);
    return 0;
}

// The reliable digits of the model values: stated by NDIGIT >= 2, or estimated at row
// chkrow (stored negative). Returns 0, or 53000 when the model refused a probe.
int fix_reliable_digits(const DriverCall& f, int ndigit, int chkrow) {
    const WorkPositions& wp = f.wp;
    const IworkPositions& ip = f.ip;
    if (ndigit >= 2) {
        int neta = 0;
        double eta = 0.0;
        ndigit_precision(ndigit, f.w(wp.epsmach), neta, eta);
        f.iw(ip.neta) = neta;
        f.w(wp.eta) = eta;
        return 0;
    }
    ModelNoise noise{0.0, -1};
    int istop = 0;
    f.iw(ip.neta) = noise.neta;
    estimate_model_noise(f.problem, f.a.beta, f.wa, {chkrow, f.w(wp.epsmach)}, f.iw(ip.nfev), istop,
                         noise);
    f.iw(ip.istop) = istop;
    if (istop != 0) {
        f.iw(ip.neta) = 0;
        f.w(wp.eta) = 0.0;
        return kModelRefusedNoise;
    }
    f.iw(ip.neta) = -noise.neta;
    f.w(wp.eta) = noise.eta;
    return 0;
}

// The derivative check (JOB digit D = 2) at the starting point, row chkrow; its derivatives
// serve the first iteration. Returns 0, 50300 (DELTA written in a least-squares fit), 54000
// (the model refused a point) or kCheckFailed (a summary other than 0, reported and decided
// on by the caller).
int check_supplied_derivatives(const DriverCall& f, int chkrow) {
    const WorkPositions& wp = f.wp;
    const IworkPositions& ip = f.ip;
    const CheckSettings settings{.chkrow = chkrow,
                                 .orthofit = f.jf.orthoFit,
                                 .eta = f.w(wp.eta),
                                 .neta = f.iw(ip.neta),
                                 .epsmach = f.w(wp.epsmach),
                                 .ldscaledelta = f.iw(ip.ldscaledelta)};
    CheckOutcome out;
    check_derivatives(f.problem, settings, f.wa, f.a.beta, f.iw(ip.nfev), f.iw(ip.njev), out);
    f.iw(ip.istop) = out.istop;
    f.iw(ip.chkdigits) = out.chkdigits;
    if (out.info != 0) return out.info;
    if (out.istop != 0) return kModelRefusedCheck;
    if (f.wa.chkmsgbeta[0] != 0 || f.wa.chkmsgdelta[0] != 0) return kCheckFailed;
    return 0;
}

// The controls a restart may change, as passed (a negative or out-of-range value keeps the
// stored one).
struct RestartControls {
    int maxit, job, iprint;
    double partol, sstol;
};

// Takes a restart's controls into the saved state: MAXIT more iterations (10 when MAXIT < 0,
// the limit capped at INT_MAX), JOB and IPRINT when given, PARTOL and SSTOL when in [0, 1);
// LMAVG becomes a total again. An implicit fit keeps at least the penalty it had reached
// (the factored scalar weight carries it; penalty may be null). INFO is reset to 0 when
// iterations remain, and otherwise kept as passed.
void take_restart_controls(const DriverCall& d, const RestartControls& c, double* penalty,
                           int& info) {
    const WorkPositions& wp = d.wp;
    const IworkPositions& ip = d.ip;
    const Vec<double>& w = d.w;
    const Vec<int>& iw = d.iw;
    if (d.jf.implicitFit && penalty != nullptr) {
        penalty[0] = std::max(w(wp.wefact) * w(wp.wefact), std::fabs(penalty[0]));
        w(wp.wefact) = -std::sqrt(std::fabs(penalty[0]));
    }

    const int niter = iw(ip.niter);
    const long long limit =
        static_cast<long long>(niter) + (c.maxit >= 0 ? c.maxit : kRestartIterations);
    iw(ip.maxit) = static_cast<int>(std::min<long long>(limit, INT_MAX));
    if (niter < iw(ip.maxit)) info = 0;
    if (c.job >= 0) iw(ip.job) = c.job;
    if (c.iprint >= 0) iw(ip.iprint) = c.iprint;
    if (c.partol >= 0.0 && c.partol < 1.0) w(wp.partol) = c.partol;
    if (c.sstol >= 0.0 && c.sstol < 1.0) w(wp.sstol) = c.sstol;
    w(wp.lmavg) *= niter;  // the average becomes a total again for the continued run
}

// EPSILON = FPRED − Y (the model values themselves for an implicit model), weighted in place
// with the factored weights; returns its squared length.
double weighted_epsilon(const DriverCall& c) {
    const FitArguments& a = c.a;
    double* const epsilon = c.wa.epsilon;
    model_residuals(a.n, a.nq, c.jf.implicitFit, c.wa.fpred, a.y, a.ldy, epsilon);
    apply_weights(a.n, a.nq, {c.wa.wefact, a.ldwe, a.ld2we}, epsilon, a.n, epsilon, a.n);
    return blas::dot(a.n * a.nq, epsilon, 1, epsilon, 1);
}

// The error texts of a fit that cannot start (or of a derivative check) with the given INFO,
// when the caller asked for error reports. After a count or length error IWORK may be shorter
// than its layout: the check summaries are read only once IWORK was laid out in this call,
// the point and digits of a derivative check only when one was made.
void report_errors(const DriverCall& c, const SetUpProgress& progress, int info) {
    const FitArguments& a = c.a;
    if (a.lunerr == 0 || c.calleriprint == 0) return;
    const WorkPositions& wp = c.wp;
    const IworkPositions& ip = c.ip;
    const int noCheck[1] = {kNotChecked};
    ErrorReportData e{};
    e.info = info;
    e.lunerr = a.lunerr;
    e.shortcall = c.shortcall;
    e.n = a.n;
    e.m = a.m;
    e.np = a.np;
    e.nq = a.nq;
    e.ldscld = a.ldscld;
    e.ldstpd = a.ldstpd;
    e.ldwe = a.ldwe;
    e.ld2we = a.ld2we;
    e.ldwd = a.ldwd;
    e.ld2wd = a.ld2wd;
    e.lworkmin = wp.lwork;
    e.liworkmin = ip.liwork;
    e.jacbeta = c.wa.jacbeta;
    e.jacdelta = c.wa.jacdelta;
    e.chkdiff = c.wa.chkdiff;
    e.chkmsgbeta = progress.laidOut ? c.wa.chkmsgbeta : noCheck;
    e.orthofit = c.jf.orthoFit;
    e.chkmsgdelta = progress.laidOut ? c.wa.chkmsgdelta : noCheck;
    e.xplusdelta = c.wa.xplusdelta;
    e.chkrow = progress.checked ? c.iw(ip.chkrow) : 0;
    e.neta = progress.checked ? c.iw(ip.neta) : 0;
    e.chkdigits = progress.checked ? c.iw(ip.chkdigits) : 0;
    c.reporter.error_report(e);
}

// The set-up of a restart (JOB > 9999): the sizes of the call must fit the arrays before
// anything is written, and the supplied steps are read again, so both are checked again;
// then the new controls go into the saved state and the sums of squares are formed at the
// saved point. Returns false when the call is refused (INFO set, its texts written).
bool set_up_restart(const DriverCall& c, double* penalty, int& info) {
    const FitArguments& a = c.a;
    const JobFlags& jf = c.jf;
    int check = 0;
    check_argument_sizes(a, jf, {c.wp.lwork, c.ip.liwork}, check);
    if (check == 0 && supplied_step_too_small(a, jf)) check = kStepTooSmall;
    if (check != 0) {
        info = check;
        report_errors(c, SetUpProgress{}, info);
        return false;
    }

    take_restart_controls(c, {a.maxit, a.job, a.iprint, a.partol, a.sstol}, penalty, info);
    c.w(c.wp.wsumsqeps) = weighted_epsilon(c);
    c.w(c.wp.wsumsq) = c.w(c.wp.wsumsqeps) + c.w(c.wp.wsumsqdel);
    return true;
}

// The set-up of a fresh fit whose arguments passed their check: clears WORK behind DELTA and
// EPSILON (DELTA may hold the caller's start) and all of IWORK, stores the controls, defaults
// and scales, factors the weights, evaluates the model at the start, forms the starting sums
// of squares and scaled norm, chooses the check row, fixes the reliable digits and checks
// supplied derivatives when asked. Returns 0, or the code that stops the fit before the
// iteration (kCheckFailed when a derivative check found something to report).
int lay_out_and_evaluate_start(const DriverCall& c, SetUpProgress& progress) {
    const FitArguments& a = c.a;
    const WorkPositions& wp = c.wp;
    const IworkPositions& ip = c.ip;
    const Vec<double>& w = c.w;
    const Vec<int>& iw = c.iw;
    const int n = a.n, m = a.m, nnq = a.n * a.nq;
    const int keep = n * (m + a.nq);  // DELTA and EPSILON
    if (a.lwork > keep) std::fill_n(a.work + keep, a.lwork - keep, 0.0);
    std::fill_n(a.iwork, std::max(a.liwork, 0), 0);
    progress.laidOut = true;
    initialize_work(a, wp, ip);
    iw(ip.chkmsgbeta) = iw(ip.chkmsgdelta) = kNotChecked;
    w(wp.tau) = -w(wp.taufac);

    if (const int code = pack_and_factor_weights(c); code != 0) return code;
    if (const int code = evaluate_start(c); code != 0) return code;
    const int npunfix = iw(ip.npunfix);

    // Starting sums of squares and the scaled norm of the free variables. Scratch for the
    // weighted residuals: SCRATCH1 and SCRATCH2 together in an orthogonal fit, SCRATCH2 alone
    // otherwise (the same vector the iteration uses).
    const bool ortho = c.jf.orthoFit;
    double* const residvec = ortho ? c.wa.scratch1 : c.wa.scratch2;
    double* const delta = c.wa.delta;
    w(wp.wsumsqeps) = weighted_epsilon(c);
    w(wp.pnorm) = scaled_norm(
        {n, m, npunfix, c.wa.scalebetapk, c.wa.scaledelta, iw(ip.ldscaledelta), ortho},
        c.wa.betacur, delta, residvec);
    w(wp.wsumsqdel) =
        ortho ? weighted_delta_sumsq(n, m, a.wd, a.ldwd, a.ld2wd, delta, residvec + nnq) : 0.0;
    w(wp.wsumsq) = w(wp.wsumsqeps) + w(wp.wsumsqdel);

    int chkrow = -1;
    choose_check_row(n, m, c.wa.xplusdelta, n, chkrow);
    iw(ip.chkrow) = chkrow;

    if (const int code = fix_reliable_digits(c, a.ndigit, chkrow); code != 0) return code;
    if (c.jf.checkDeriv && c.jf.userDeriv) {
        progress.checked = true;
        return check_supplied_derivatives(c, chkrow);
    }
    iw(ip.chkmsgbeta) = iw(ip.chkmsgdelta) = kNotChecked;
    return 0;
}

// The INFO after a derivative check that found derivatives to report (kCheckFailed): wrong
// ones (summary 2) stop the fit with the digits of the kinds that are wrong; questionable
// ones let it go on (0).
int check_verdict(int summarybeta, int summarydelta) {
    if (summarybeta != kSummaryWrong && summarydelta != kSummaryWrong) return 0;
    return kCheckFailed + (summarybeta == kSummaryWrong ? kCheckWrongBeta : 0) +
           (summarydelta == kSummaryWrong ? kCheckWrongDelta : 0);
}

// The set-up of a fresh fit: the arguments are checked, the work areas laid out and the start
// evaluated (lay_out_and_evaluate_start); the error texts are written when the fit cannot
// start or when derivatives were checked. Returns false when the fit stops here (INFO set).
bool set_up_fresh_fit(const DriverCall& c, SetUpProgress& progress, int& info) {
    const FitArguments& a = c.a;
    const JobFlags& jf = c.jf;
    info = 0;
    check_arguments(a, jf, {c.wp.lwork, c.ip.liwork}, info);
    if (info == 0) info = lay_out_and_evaluate_start(c, progress);

    if (info != 0 || c.iw(c.ip.chkmsgbeta) != kNotChecked) report_errors(c, progress, info);
    if (info == kCheckFailed) info = check_verdict(c.iw(c.ip.chkmsgbeta), c.iw(c.ip.chkmsgdelta));
    return info == 0;
}

// The hand-over to the main iteration: the starting parameters and model values are saved,
// trust_region_fit runs, and the outcome for the continuation is formed (the iterations left
// and the largest relative change of a parameter, relative to its final value or, at zero,
// to its scale).
void iterate(const DriverCall& c, ReportFlags& flags, bool checked, DriverOutcome& outcome,
             int& info) {
    const FitArguments& a = c.a;
    const int np = a.np;
    double* const beta = a.beta;
    blas::copy(np, beta, 1, c.wa.betainit, 1);
    blas::copy(a.n * a.nq, c.wa.fpred, 1, c.wa.fpredsave, 1);
    trust_region_fit(c.reporter, flags, a, checked, info);

    outcome.iterated = true;
    outcome.itersleft = c.iw(c.ip.maxit) - c.iw(c.ip.niter);
    double relchange = 0.0;
    for (int k = 1; k <= np; ++k) {
        const double init = c.wa.betainit[k - 1];
        const double d = beta[k - 1] != 0.0 ? std::fabs(beta[k - 1]) : c.wa.scalebeta[k - 1];
        relchange = std::max(relchange, std::fabs(beta[k - 1] - init) / d);
    }
    outcome.relchange = relchange;
}

}  // namespace

void fit_driver(const FitReporter& reporter, bool shortcall, ReportFlags& flags,
                const FitArguments& a, int calleriprint, double* penalty, DriverOutcome& outcome,
                int& info) {
    const JobFlags jf = decode_job(a.job);
    const WorkPositions wp = dwinf(a.n, a.m, a.np, a.nq, a.ldwe, a.ld2we, jf.orthoFit);
    const IworkPositions ip = diwinf(a.m, a.np, a.nq);
    const DriverCall c{.reporter = reporter,
                       .shortcall = shortcall,
                       .a = a,
                       .problem = problem_of(a),
                       .calleriprint = calleriprint,
                       .jf = jf,
                       .wp = wp,
                       .ip = ip,
                       .w = Vec<double>(a.work),
                       .iw = Vec<int>(a.iwork),
                       .wa = work_areas(wp, ip, a.work, a.iwork)};
    outcome.iterated = false;
    SetUpProgress progress;
    const bool ready =
        jf.restart ? set_up_restart(c, penalty, info) : set_up_fresh_fit(c, progress, info);
    if (ready) iterate(c, flags, progress.checked, outcome, info);
}

}  // namespace kalvent
