// The fit driver.
#include "engine/fit_driver.hpp"

#include <algorithm>
#include <climits>
#include <cmath>

#include "engine/apply_weights.hpp"
#include "engine/call_fcn.hpp"
#include "engine/check_arguments.hpp"
#include "engine/check_derivatives.hpp"
#include "engine/check_one_derivative.hpp"
#include "engine/detaf.hpp"
#include "engine/dfctrw.hpp"
#include "engine/dpack.hpp"
#include "engine/dsetn.hpp"
#include "engine/dwinf.hpp"
#include "engine/dxpy.hpp"
#include "engine/fit_sums.hpp"
#include "engine/info_codes.hpp"
#include "engine/initialize_work.hpp"
#include "engine/job.hpp"
#include "engine/trust_region_fit.hpp"
#include "linalg/blas.hpp"
#include "linalg/view.hpp"

namespace kalvent {
namespace {

constexpr int kRestartIterations = 10;  // more iterations of a restart with MAXIT < 0
using info_code::kStepTooSmall, info_code::kModelRefusedStart, info_code::kModelRefusedNoise,
    info_code::kModelRefusedCheck, info_code::kCheckFailed, info_code::kCheckWrongBeta,
    info_code::kCheckWrongDelta;
constexpr int kNotChecked = -1;  // summary cell of a check that did not run

// What the set-up steps of a fresh fit read and write: the model, the sizes, the caller's
// arrays they need and the views of WORK and IWORK.
struct FreshFit {
    const FitArguments& a;  // the model, the sizes and the caller's arrays
    JobFlags jf;
    const WorkPositions& wp;
    const IworkPositions& ip;
    Vec<double> w;
    Vec<int> iw;
};

// Packs the free parameters and their scales (NPUNFIX into IWORK) and factors the weights
// (NNONZW into IWORK). Returns 0, or the weight error of dfctrw.
int pack_and_factor_weights(const FreshFit& f) {
    const WorkPositions& wp = f.wp;
    const IworkPositions& ip = f.ip;
    int npunfix = 0;
    dpack(f.a.np, npunfix, &f.w(wp.betacur), f.a.beta, f.a.ifixb);
    f.iw(ip.npunfix) = npunfix;
    int npacked = 0;
    dpack(f.a.np, npacked, &f.w(wp.scalebetapk), &f.w(wp.scalebeta), f.a.ifixb);

    int nnonzw = 0, weightInfo = 0;
    dfctrw(f.a.n, f.a.m, f.a.nq, npunfix, f.jf.orthoFit, f.a.we, f.a.ldwe, f.a.ld2we, f.a.wd,
           f.a.ldwd, f.a.ld2wd, &f.w(wp.scratch4), &f.w(wp.wefact), nnonzw, weightInfo);
    f.iw(ip.nnonzw) = nnonzw;
    return weightInfo;
}

// The model at the starting values: BETA unpacked, X + DELTA formed, model values into
// FPRED. Returns 0, or 52000 when the model refused them (ISTOP kept in IWORK).
int evaluate_start(const FreshFit& f) {
    const WorkPositions& wp = f.wp;
    const IworkPositions& ip = f.ip;
    double* const xplusdelta = &f.w(wp.xplusdelta);
    dunpac(f.a.np, &f.w(wp.betacur), f.a.beta, f.a.ifixb);
    dxpy(f.a.n, f.a.m, f.a.x, f.a.ldx, &f.w(wp.delta), f.a.n, xplusdelta, f.a.n);
    int istop = 0;
    call_fcn(*f.a.fcn, f.a.n, f.a.m, f.a.np, f.a.nq, f.a.beta, xplusdelta, f.a.ifixb, f.a.ifixx,
             f.a.ldifx, 2, &f.w(wp.fpred), &f.w(wp.scratch6), &f.w(wp.scratch1), istop);
    f.iw(ip.istop) = istop;
    if (istop != 0) return kModelRefusedStart;
    ++f.iw(ip.nfev);
    return 0;
}

// The reliable digits of the model values: stated by NDIGIT >= 2, or estimated at row
// chkrow (stored negative). Returns 0, or 53000 when the model refused a probe.
int fix_reliable_digits(const FreshFit& f, int ndigit, int chkrow) {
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
    int neta = -1;
    double eta = 0.0;
    int istop = 0;
    f.iw(ip.neta) = neta;
    detaf(*f.a.fcn, f.a.n, f.a.m, f.a.np, f.a.nq, &f.w(wp.xplusdelta), f.a.beta, f.w(wp.epsmach),
          chkrow, &f.w(wp.betanew), &f.w(wp.fpred), f.a.ifixb, f.a.ifixx, f.a.ldifx, istop,
          f.iw(ip.nfev), eta, neta, &f.w(wp.scratch1), &f.w(wp.scratch2), &f.w(wp.scratch6),
          &f.w(wp.scratch7));
    f.iw(ip.istop) = istop;
    if (istop != 0) {
        f.iw(ip.neta) = 0;
        f.w(wp.eta) = 0.0;
        return kModelRefusedNoise;
    }
    f.iw(ip.neta) = -neta;
    f.w(wp.eta) = eta;
    return 0;
}

// The derivative check (JOB digit D = 2) at the starting point, row chkrow; its derivatives
// serve the first iteration. Returns 0, 50300 (DELTA written in a least-squares fit, also
// in checkInfo), 54000 (the model refused a point) or kCheckFailed (a summary other than 0,
// reported and decided on by the caller).
int check_supplied_derivatives(const FreshFit& f, int chkrow, int& checkInfo) {
    const WorkPositions& wp = f.wp;
    const IworkPositions& ip = f.ip;
    int* const chkmsgbeta = &f.iw(ip.chkmsgbeta);
    int* const chkmsgdelta = &f.iw(ip.chkmsgdelta);
    int chkdigits = -1;
    int istop = 0;
    check_derivatives(*f.a.fcn, f.a.n, f.a.m, f.a.np, f.a.nq, f.a.beta, &f.w(wp.xplusdelta),
                      f.a.ifixb, f.a.ifixx, f.a.ldifx, f.a.stpb, f.a.stpd, f.a.ldstpd,
                      &f.w(wp.scalebeta), &f.w(wp.scaledelta), f.iw(ip.ldscaledelta), f.w(wp.eta),
                      f.iw(ip.neta), chkdigits, chkrow, f.jf.orthoFit, f.w(wp.epsmach),
                      &f.w(wp.fpred), &f.w(wp.jacbeta), &f.w(wp.jacdelta), chkmsgbeta, chkmsgdelta,
                      &f.w(wp.chkdiff), istop, f.iw(ip.nfev), f.iw(ip.njev), &f.w(wp.scratch1),
                      &f.w(wp.scratch2), &f.w(wp.scratch6), &f.w(wp.delta), checkInfo);
    f.iw(ip.istop) = istop;
    f.iw(ip.chkdigits) = chkdigits;
    if (checkInfo != 0) return checkInfo;
    if (istop != 0) return kModelRefusedCheck;
    if (chkmsgbeta[0] != 0 || chkmsgdelta[0] != 0) return kCheckFailed;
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
void take_restart_controls(const RestartControls& c, bool implicitFit, double* penalty,
                           const WorkPositions& wp, const IworkPositions& ip, Vec<double> w,
                           Vec<int> iw, int& info) {
    if (implicitFit && penalty != nullptr) {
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

}  // namespace

void fit_driver(const FitReporter& reporter, bool shortcall, ReportFlags& flags,
                const FitArguments& a, int calleriprint, double* penalty, DriverOutcome& outcome,
                int& info) {
    const int n = a.n, m = a.m, np = a.np, nq = a.nq;
    double* const beta = a.beta;
    const double *const y = a.y, *const x = a.x;
    const int ldy = a.ldy, ldx = a.ldx;
    const double* const wd = a.wd;
    const int ldwe = a.ldwe, ld2we = a.ld2we, ldwd = a.ldwd, ld2wd = a.ld2wd;
    const int *const ifixb = a.ifixb, *const ifixx = a.ifixx;
    const int ldifx = a.ldifx;
    const int job = a.job, ndigit = a.ndigit, maxit = a.maxit, iprint = a.iprint;
    const double taufac = a.taufac, sstol = a.sstol, partol = a.partol;
    const int lunerr = a.lunerr, lunrpt = a.lunrpt;
    const double *const stpb = a.stpb, *const stpd = a.stpd;
    const double *const sclb = a.sclb, *const scld = a.scld;
    const int ldstpd = a.ldstpd, ldscld = a.ldscld;
    double* const work = a.work;
    int* const iwork = a.iwork;
    const int lwork = a.lwork, liwork = a.liwork;
    bool& iterated = outcome.iterated;
    int& itersleft = outcome.itersleft;
    double& relchange = outcome.relchange;
    const JobFlags jf = decode_job(job);
    const WorkPositions wp = dwinf(n, m, np, nq, ldwe, ld2we, jf.orthoFit);
    const IworkPositions ip = diwinf(m, np, nq);
    const Vec<double> w(work);
    const Vec<int> iw(iwork);
    iterated = false;

    const int nnq = n * nq;
    // Scratch for weighted residuals: SCRATCH1 and SCRATCH2 together in an orthogonal fit,
    // SCRATCH2 alone otherwise (the same vector the iteration uses).
    double* const residvec = jf.orthoFit ? &w(wp.scratch1) : &w(wp.scratch2);
    double* const delta = &w(wp.delta);
    double* const epsilon = &w(wp.epsilon);
    double* const xplusdelta = &w(wp.xplusdelta);
    double* const fpred = &w(wp.fpred);
    double* const wefact = &w(wp.wefact);
    int* const chkmsgbeta = &iw(ip.chkmsgbeta);
    int* const chkmsgdelta = &iw(ip.chkmsgdelta);
    bool checked = false;  // a derivative check ran in this call
    bool laidOut = false;  // IWORK has been checked long enough and laid out in this call
    int checkInfo = 0;     // 50300 when the check's derivative call wrote DELTA (least squares)

    // EPSILON = FPRED − Y (the model values themselves for an implicit model), weighted in
    // place with the factored weights; returns its squared length.
    auto weighted_epsilon = [&]() {
        model_residuals(n, nq, jf.implicitFit, fpred, y, ldy, epsilon);
        apply_weights(n, nq, wefact, ldwe, ld2we, epsilon, n, epsilon, n);
        return blas::dot(nnq, epsilon, 1, epsilon, 1);
    };
    // The error texts of a fit that cannot start (or of a derivative check), when the caller
    // asked for error reports. After a count or length error IWORK may be shorter than its
    // layout: the check summaries are read only once IWORK was laid out in this call, the
    // point and digits of a derivative check only when one was made.
    auto report_errors = [&]() {
        if (lunerr == 0 || calleriprint == 0) return;
        const int noCheck[1] = {kNotChecked};
        const int* const msgbeta = laidOut ? chkmsgbeta : noCheck;
        const int* const msgdelta = laidOut ? chkmsgdelta : noCheck;
        const int chkrow = checked ? iw(ip.chkrow) : 0;
        const int neta = checked ? iw(ip.neta) : 0;
        const int chkdigits = checked ? iw(ip.chkdigits) : 0;
        ErrorReportData e{};
        e.info = info;
        e.lunerr = lunerr;
        e.shortcall = shortcall;
        e.n = n;
        e.m = m;
        e.np = np;
        e.nq = nq;
        e.ldscld = ldscld;
        e.ldstpd = ldstpd;
        e.ldwe = ldwe;
        e.ld2we = ld2we;
        e.ldwd = ldwd;
        e.ld2wd = ld2wd;
        e.lworkmin = wp.lwork;
        e.liworkmin = ip.liwork;
        e.jacbeta = &w(wp.jacbeta);
        e.jacdelta = &w(wp.jacdelta);
        e.chkdiff = &w(wp.chkdiff);
        e.chkmsgbeta = msgbeta;
        e.orthofit = jf.orthoFit;
        e.chkmsgdelta = msgdelta;
        e.xplusdelta = xplusdelta;
        e.chkrow = chkrow;
        e.neta = neta;
        e.chkdigits = chkdigits;
        reporter.error_report(e);
    };

    if (jf.restart) {
        // The sizes of the call must fit the arrays before anything is written; the supplied
        // steps are read again, so they are checked again too.
        int check = 0;
        check_argument_sizes(n, m, np, nq, jf.orthoFit, jf.implicitFit, ifixb, ldx, ldifx, ldscld,
                             ldstpd, ldwe, ld2we, ldwd, ld2wd, ldy, lwork, wp.lwork, liwork,
                             ip.liwork, check);
        if (check == 0 && supplied_step_too_small(n, m, np, jf.orthoFit, jf.userDeriv,
                                                  jf.checkDeriv, stpb, stpd, ldstpd))
            check = kStepTooSmall;
        if (check != 0) {
            info = check;
            report_errors();
            return;
        }

        take_restart_controls({maxit, job, iprint, partol, sstol}, jf.implicitFit, penalty, wp, ip,
                              w, iw, info);

        w(wp.wsumsqeps) = weighted_epsilon();
        w(wp.wsumsq) = w(wp.wsumsqeps) + w(wp.wsumsqdel);
    } else {
        info = 0;
        check_arguments(n, m, np, nq, jf.orthoFit, jf.userDeriv, jf.checkDeriv, jf.implicitFit,
                        ifixb, ldx, ldifx, ldscld, ldstpd, ldwe, ld2we, ldwd, ld2wd, ldy, lwork,
                        wp.lwork, liwork, ip.liwork, sclb, scld, stpb, stpd, info);

        // A fresh fit: lay out and initialise the work areas, factor the weights, evaluate the
        // model at the start and fix the reliable digits. Returns 0, or the code that stops
        // the fit before the iteration.
        auto setUp = [&]() {
            // Clear WORK behind DELTA and EPSILON (DELTA may hold the caller's start) and all
            // of IWORK, then store the controls, defaults and scales.
            for (int k = n * (m + nq) + 1; k <= lwork; ++k) w(k) = 0.0;
            for (int k = 1; k <= liwork; ++k) iw(k) = 0;
            laidOut = true;
            initialize_work(n, m, np, work, lwork, iwork, liwork, x, ldx, ifixx, ldifx, scld,
                            ldscld, beta, sclb, sstol, partol, maxit, taufac, job, iprint, lunerr,
                            lunrpt, wp, ip);
            chkmsgbeta[0] = chkmsgdelta[0] = kNotChecked;
            w(wp.tau) = -w(wp.taufac);

            const FreshFit fresh{a, jf, wp, ip, w, iw};
            if (const int code = pack_and_factor_weights(fresh); code != 0) return code;
            if (const int code = evaluate_start(fresh); code != 0) return code;
            const int npunfix = iw(ip.npunfix);

            // Starting sums of squares and the scaled norm of the free variables.
            w(wp.wsumsqeps) = weighted_epsilon();
            w(wp.pnorm) =
                scaled_norm(n, m, npunfix, &w(wp.scalebetapk), &w(wp.scaledelta),
                            iw(ip.ldscaledelta), jf.orthoFit, &w(wp.betacur), delta, residvec);
            w(wp.wsumsqdel) =
                jf.orthoFit ? weighted_delta_sumsq(n, m, wd, ldwd, ld2wd, delta, residvec + nnq)
                            : 0.0;
            w(wp.wsumsq) = w(wp.wsumsqeps) + w(wp.wsumsqdel);

            int chkrow = -1;
            dsetn(n, m, xplusdelta, n, chkrow);
            iw(ip.chkrow) = chkrow;

            if (const int code = fix_reliable_digits(fresh, ndigit, chkrow); code != 0) return code;
            if (jf.checkDeriv && jf.userDeriv) {
                checked = true;
                return check_supplied_derivatives(fresh, chkrow, checkInfo);
            }
            chkmsgbeta[0] = chkmsgdelta[0] = kNotChecked;
            return 0;
        };
        if (info == 0) info = setUp();

        // Error reports when the fit cannot start, or when derivatives were checked.
        if (info != 0 || chkmsgbeta[0] != kNotChecked) report_errors();
        if (info == kCheckFailed) {
            if (chkmsgbeta[0] == kSummaryWrong || chkmsgdelta[0] == kSummaryWrong)
                info += (chkmsgbeta[0] == kSummaryWrong ? kCheckWrongBeta : 0) +
                        (chkmsgdelta[0] == kSummaryWrong ? kCheckWrongDelta : 0);
            else
                info = 0;
        }
        if (info != 0) return;
    }

    // The iteration.
    blas::copy(np, beta, 1, &w(wp.betainit), 1);
    blas::copy(nnq, fpred, 1, &w(wp.fpredsave), 1);
    trust_region_fit(reporter, flags, a, checked, info);

    iterated = true;
    itersleft = iw(ip.maxit) - iw(ip.niter);
    relchange = 0.0;
    for (int k = 1; k <= np; ++k) {
        const double init = w(wp.betainit + k - 1);
        const double d = beta[k - 1] != 0.0 ? std::fabs(beta[k - 1]) : w(wp.scalebeta + k - 1);
        relchange = std::max(relchange, std::fabs(beta[k - 1] - init) / d);
    }
}

}  // namespace kalvent
