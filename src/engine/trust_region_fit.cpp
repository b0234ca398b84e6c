// The main trust-region iteration.
#include "engine/trust_region_fit.hpp"

#include <algorithm>
#include <cmath>

#include "engine/add_arrays.hpp"
#include "engine/apply_weights.hpp"
#include "engine/call_fcn.hpp"
#include "engine/check_derivatives.hpp"
#include "engine/check_one_derivative.hpp"
#include "engine/covariance_matrix.hpp"
#include "engine/dwinf.hpp"
#include "engine/evaluate_jacobians.hpp"
#include "engine/fit_sums.hpp"
#include "engine/info_codes.hpp"
#include "engine/iteration_state.hpp"
#include "engine/job.hpp"
#include "engine/levenberg_marquardt_step.hpp"
#include "engine/pack_free.hpp"
#include "engine/step_system.hpp"
#include "engine/trust_region_factors.hpp"
#include "engine/work_areas.hpp"
#include "linalg/blas.hpp"
#include "linalg/view.hpp"

namespace kalvent {
namespace {

using namespace trust_region;  // the factors of the iteration (trust_region_factors.hpp)
using namespace info_code;     // the INFO codes and doubt digits (info_codes.hpp)

// BETASTATUS values kept in the QRPIVOT area on return.
constexpr int kEstimated = 1;
constexpr int kDropped = -1;
constexpr int kFixed = 0;
constexpr int kNoInformation = -2;

// The doubt digits of a fit that ended (INFO 1 to 4) or failed numerically (INFO >=
// 60000): + 1000 questionable derivatives (a check summary of 1), + 100 a nonzero ISTOP in
// the last model call, + 10 a rank-deficient Jacobian (+ 20 rank zero: IRANK, the rank
// deficiency, equal to NPUNFIX). A kept INFO (a continued fit that allowed no iteration)
// gains only the digits it does not carry yet, so that none is counted twice. Other codes
// are returned as they are.
int with_doubt_digits(int info, bool infoKept, int chkbeta, int chkdelta, int istop, int irank,
                      int npunfix) {
    if (!(info <= 9 || info >= kInstability)) return info;
    const int given = info;
    auto digit_free = [&](int digit) { return !infoKept || (given / digit) % 10 == 0; };
    if (digit_free(kQuestionableDerivatives) &&
        (chkbeta == kSummaryQuestionable || chkdelta == kSummaryQuestionable))
        info += kQuestionableDerivatives;
    if (digit_free(kModelStoppedLastCall) && istop != 0) info += kModelStoppedLastCall;
    if (digit_free(kRankDeficient) && irank > 0)
        info += irank < npunfix ? kRankDeficient : kRankZero;
    return info;
}

// BETASTATUS of every parameter into the QRPIVOT area (NP cells): from the pivot order of
// the last factorization at LMPAR = 0 of this call when there was one (factored: the
// first NPUNFIX - IRANK pivots estimated, the others dropped); otherwise, for a fresh fit,
// no information, and for a continued fit the statuses it already holds. Fixed parameters
// are marked fixed. packedStatus is scratch of NPUNFIX values.
void store_parameter_statuses(bool factored, bool restart, int np, int npunfix, int irank,
                              const int* ifixb, int* qrpivot, double* packedStatus) {
    if (factored) {
        for (int k = 1; k <= npunfix; ++k)
            packedStatus[qrpivot[k - 1] - 1] = k <= npunfix - irank ? kEstimated : kDropped;
        for (int k = np, next = npunfix; k >= 1; --k) {
            if (beta_free(ifixb, k))
                qrpivot[k - 1] = static_cast<int>(packedStatus[--next]);
            else
                qrpivot[k - 1] = kFixed;
        }
    } else if (!restart) {
        for (int k = 1; k <= np; ++k)
            qrpivot[k - 1] = beta_free(ifixb, k) ? kNoInformation : kFixed;
    }
}

// The linearised change of a trial step in the linearised problem lm of the current point
// (its weighted, packed Jacobians and its DELTA weights): the predicted relative reduction
// PRED of the sum of squares and the predicted decrease DIR of the quadratic model. J·s (+ V·t
// in an orthogonal fit, for the packed parameter step and the DELTA step) goes into residvec
// (N·NQ values; its tail behind them receives W·t for the weighted DELTA step); r is the
// current residual norm, ell the scaled step length, lmpar the Levenberg-Marquardt
// parameter.
struct PredictedChange {
    double pred, dir;
};

// sum_i += s·a_i for i < n (one term of the linearised change, for every observation). Not
// daxpy: it returns at once for s = 0, where a term 0·inf must still make the sum NaN.
void add_scaled_column(int n, double s, const double* a, double* sum) {
    for (int i = 0; i < n; ++i) sum[i] += a[i] * s;
}

// sum_i += a_i·b_i for i < n.
void add_products(int n, const double* a, const double* b, double* sum) {
    for (int i = 0; i < n; ++i) sum[i] += a[i] * b[i];
}

PredictedChange predicted_change(const StepSystem& lm, const double* stepbeta,
                                 const double* stepdelta, double r, double ell, double lmpar,
                                 double* residvec) {
    const int n = lm.n, nnq = lm.n * lm.nq;
    const Arr3<const double> jb(lm.jacbeta, n, lm.np), jd(lm.jacdelta, n, lm.m);
    const Mat<const double> sd(stepdelta, n);
    const Mat<double> change(residvec, n);
    // Observation i of response l gets 0 + Σ_k jb(i,k,l)·s_k + Σ_j jd(i,j,l)·t(i,j), its terms
    // added in this order; the sums are built a term at a time for all observations, so that
    // every pass runs over contiguous columns.
    for (int l = 1; l <= lm.nq; ++l) {
        double* const sum = change.col(l);
        std::fill_n(sum, n, 0.0);
        for (int k = 1; k <= lm.npunfix; ++k)
            add_scaled_column(n, stepbeta[k - 1], jb.ptr(1, k, l), sum);
        if (lm.orthofit)
            for (int j = 1; j <= lm.m; ++j) add_products(n, jd.ptr(1, j, l), sd.ptr(1, j), sum);
    }
    double t1;
    if (lm.orthofit) {
        t1 = std::sqrt(blas::dot(nnq, residvec, 1, residvec, 1) +
                       weighted_delta_sumsq(n, lm.m, lm.wd, lm.ldwd, lm.ld2wd, stepdelta,
                                            residvec + nnq)) /
             r;
    } else {
        t1 = blas::nrm2(nnq, residvec, 1) / r;
    }
    const double t2 = std::sqrt(lmpar) * ell / r;
    return PredictedChange{t1 * t1 + t2 * t2 / kLmTermDivisor, -(t1 * t1 + t2 * t2)};
}

// What a trial gave: the actual (act) and predicted (pred) relative reductions, their ratio
// ρ, the predicted decrease dir of the quadratic model, the residual norms r (current) and
// r⁺ (trial), the scaled step length ell and the number of α-search steps nlmstep.
struct TrialOutcome {
    double act, pred, rho, dir, r, rplus, ell;
    int nlmstep;
};

// The radius update after a trial: the radius τ and α of the state shrink for a poor ρ
// (by ½, by the quadratic interpolation of the actual change when it grew, never below 0.1,
// and 0.1 after a tenfold growth), grow to ℓ / 0.5 for a good Gauss-Newton step, and for a
// very good step whose α search met its band double the radius and halve α. Returns true
// when the step is to be doubled (the caller saves the trial point).
bool update_radius(IterState& s, const TrialOutcome& t) {
    if (t.rho < kShrinkRatio) {
        double f = kShrinkFactor;
        if (t.act < 0.0) f = kInterpolationHalf * t.dir / (t.dir + kInterpolationHalf * t.act);
        if (kHugeGrowthFactor * t.rplus >= t.r || f < kMinShrinkFactor) f = kMinShrinkFactor;
        s.tau = f * std::min(s.tau, t.ell / kShrinkStepDivisor);
        s.lmpar /= f;
        return false;
    }
    if (s.lmpar == 0.0) {
        s.tau = t.ell / kGrowthDivisor;
        return false;
    }
    if (t.rho >= kDoubleRatio && t.nlmstep <= kLmSearchMet) {
        s.tau = t.ell / kGrowthDivisor;
        s.lmpar *= kDoublingFactor;
        return true;
    }
    return false;
}

// The convergence code after a trial, with r the residual norm of the current point:
// sum-of-squares convergence (1) when r = 0 or both relative reductions are within SSTOL
// and ρ <= 2; parameter convergence (2, never for an implicit model, whose continuation
// decides it) when τ <= PARTOL·‖D·β, T·δ‖. 0: neither.
int convergence_code(const IterState& s, const TrialOutcome& t, double r, bool implicitFit) {
    int code = 0;
    const bool ssConverged = r == 0.0 || (std::fabs(t.act) <= s.sstol && t.pred <= s.sstol &&
                                          kConvergedRhoFactor * t.rho <= 1.0);
    const bool parConverged = !implicitFit && s.tau <= s.partol * s.pnorm;
    if (ssConverged) code += kSumOfSquaresConverged;
    if (parConverged) code += kParametersConverged;
    return code;
}

// The report form of a governing IPRINT digit v >= 1: long (2) for even v or v >= 6,
// short (1) otherwise; the copy on unit 6 (v >= 3) is long for v >= 5.
int report_form(int v) {
    return v >= 6 ? 2 : 2 - v % 2;
}
int copy_form(int v) {
    return v >= 5 ? 2 : 1;
}

// What stays fixed while one call iterates: the reporter, the call's arguments and its problem, its
// JOB flags, the named views of WORK and IWORK, the sizes derived from them, and the bundles of the
// step computations over those views. The step areas' RESIDVEC is the weighted residual vector of a
// trial and every scaled vector: SCRATCH1 followed by SCRATCH2 (N·NQ·(M + 1) values, NRESID) in an
// orthogonal fit, SCRATCH2 alone otherwise.
struct FitContext {
    const FitReporter& reporter;
    const FitArguments& a;
    FitProblem problem;  // the fixed description of the fit, for the model and Jacobian calls
    JobFlags jf;
    WorkPositions wp;
    IworkPositions ip;
    WorkAreas wa;
    int npunfix;
    int nnq, nm;
    StepSystem system;  // the linearised problem at the current point
    StepWork stepWork;  // the areas of the step and covariance computations
};

// What changes while one call iterates: the saved state (fetched at the start, stored at the
// end), the caller's report flags and INFO, the residual norm r of the current point, the
// actual and predicted reductions of the current trial (for the reports), the model's last
// ISTOP and the flags of the iteration: a covariance matrix made, a doubled step pending, the
// derivatives of a check in this call still to be used, the last trial accepted, and a
// factorization at LMPAR = 0 made in this call (only then does QRPIVOT hold this fit's pivot
// order).
struct FitRun {
    IterState s;
    ReportFlags& flags;
    int& info;
    double r = 0.0;
    double act = 0.0, pred = 0.0;
    int istop = 0;
    bool covdone = false;
    bool doubling = false;
    bool checkedDerivatives = false;
    bool accepted = true;
    bool factored = false;
};

// The context of one call, for the JOB flags jf and the state s fetched from WORK and IWORK
// at the positions wp and ip.
FitContext fit_context(const FitReporter& reporter, const FitArguments& a, const JobFlags& jf,
                       const WorkPositions& wp, const IworkPositions& ip, const IterState& s) {
    WorkAreas wa = work_areas(wp, ip, a.work, a.iwork);
    const int nnq = a.n * a.nq;
    return FitContext{
        .reporter = reporter,
        .a = a,
        .problem = problem_of(a),
        .jf = jf,
        .wp = wp,
        .ip = ip,
        .wa = wa,
        .npunfix = s.npunfix,
        .nnq = nnq,
        .nm = a.n * a.m,
        .system = StepSystem{.n = a.n,
                             .m = a.m,
                             .np = a.np,
                             .nq = a.nq,
                             .npunfix = s.npunfix,
                             .epsilon = wa.epsilon,
                             .jacbeta = wa.jacbeta,
                             .jacdelta = wa.jacdelta,
                             .wd = a.wd,
                             .ldwd = a.ldwd,
                             .ld2wd = a.ld2wd,
                             .ifixx = a.ifixx,
                             .ldifx = a.ldifx,
                             .scalebetapk = wa.scalebetapk,
                             .scaledelta = wa.scaledelta,
                             .ldscaledelta = a.iwork[ip.ldscaledelta - 1],
                             .delta = wa.delta,
                             .orthofit = jf.orthoFit},
        .stepWork = StepWork{.scratch6 = wa.scratch6,
                             .nqnqwork = wa.nqnqwork,
                             .nullvecbeta = wa.nullvecbeta,
                             .qrauxbeta = wa.qrauxbeta,
                             .qrpivot = wa.qrpivot,
                             .stepbeta = wa.stepbeta,
                             .stepdelta = wa.stepdelta,
                             .scratch1 = wa.scratch1,
                             .scratch2 = wa.scratch2,
                             .scratch3 = wa.scratch3,
                             .scratch4 = wa.scratch4,
                             .scratch5 = wa.scratch5,
                             .residvec = jf.orthoFit ? wa.scratch1 : wa.scratch2,
                             .nresid = jf.orthoFit ? nnq * (a.m + 1) : nnq},
    };
}

// Σᵢ dᵢᵀ·W_i·dᵢ for DELTA-shaped d, with W·d formed behind the first N·NQ values of RESIDVEC.
double delta_sumsq(const FitContext& c, const double* d) {
    const FitArguments& a = c.a;
    return weighted_delta_sumsq(a.n, a.m, a.wd, a.ldwd, a.ld2wd, d, c.stepWork.residvec + c.nnq);
}

// The weighted sum of squares at model values f and DELTA d: the weighted residuals go into
// res (N by NQ) and, in an orthogonal fit, the weighted DELTA part is added.
double weighted_sumsq(const FitContext& c, const double* f, const double* d, double* res) {
    const FitArguments& a = c.a;
    model_residuals(a.n, a.nq, c.jf.implicitFit, f, a.y, a.ldy, res);
    apply_weights(a.n, a.nq, {c.wa.wefact, a.ldwe, a.ld2we}, res, a.n, res, a.n);
    double ss = blas::dot(c.nnq, res, 1, res, 1);
    if (c.jf.orthoFit) ss += delta_sumsq(c, d);
    return ss;
}

// ‖(D·b, T·d)‖ for packed parameter values b and DELTA values d, gathered in RESIDVEC.
double scaled(const FitContext& c, const double* b, const double* d) {
    return scaled_norm(step_scales(c.system), b, d, c.stepWork.residvec);
}

// The unweighted errors of the responses at the accepted point into EPSILON, and FPRED with
// them.
void errors_at_accepted_point(const FitContext& c) {
    const FitArguments& a = c.a;
    model_residuals(a.n, a.nq, c.jf.implicitFit, c.wa.fpredsave, a.y, a.ldy, c.wa.epsilon);
    blas::copy(c.nnq, c.wa.fpredsave, 1, c.wa.fpred, 1);
}

// The snapshot a computation report reads: the call's data and controls, the state of the
// run and, as the parameter flags, status (IFIXB, or BETASTATUS for the final report).
ReportData report_snapshot(const FitContext& c, const FitRun& run, const int* status) {
    const FitArguments& a = c.a;
    const IterState& s = run.s;
    return ReportData{
        .n = a.n,
        .m = a.m,
        .np = a.np,
        .nq = a.nq,
        .npunfix = c.npunfix,
        .nnonzw = s.nnonzw,
        .chkmsgbeta = c.wa.chkmsgbeta,
        .chkmsgdelta = c.wa.chkmsgdelta,
        .beta = a.beta,
        .y = a.y,
        .ldy = a.ldy,
        .x = a.x,
        .ldx = a.ldx,
        .delta = c.wa.delta,
        .we = a.we,
        .ldwe = a.ldwe,
        .ld2we = a.ld2we,
        .wd = a.wd,
        .ldwd = a.ldwd,
        .ld2wd = a.ld2wd,
        .ifixb = status,
        .ifixx = a.ifixx,
        .ldifx = a.ldifx,
        .scalebeta = c.wa.scalebeta,
        .scaledelta = c.wa.scaledelta,
        .ldscaledelta = c.system.ldscaledelta,
        .stpb = a.stpb,
        .stpd = a.stpd,
        .ldstpd = a.ldstpd,
        .job = s.job,
        .neta = s.neta,
        .taufac = s.taufac,
        .sstol = s.sstol,
        .partol = s.partol,
        .maxit = s.maxit,
        .wsumsq = s.wsumsq,
        .resvar = s.resvar,
        .ndf = s.ndf,
        .sdbeta = c.wa.sdbeta,
        .niter = s.niter,
        .nfev = s.nfev,
        .njev = s.njev,
        .actrel = run.act,
        .prerel = run.pred,
        .tau = s.tau,
        .pnorm = s.pnorm,
        .lmpar = s.lmpar,
        .epsilon = c.wa.epsilon,
        .rcond = s.rcond,
        .irank = s.irank,
        .info = run.info,
        .istop = run.istop,
    };
}

// One copy or two of a computation report of the given kind, by the governing digit v of
// IPRINT: to LUNRPT in the long form for even v or v >= 6, and for v >= 3 a second copy to
// unit 6 (long for v >= 5) unless LUNRPT is unit 6 already. Nothing when v or LUNRPT is 0.
void write_report(const FitContext& c, FitRun& run, int kind, int v, const int* status) {
    constexpr int kDefaultUnit = 6;
    const int unit = run.s.lunrpt;
    if (v == 0 || unit == 0) return;
    const ReportData d = report_snapshot(c, run, status);
    ReportFlags& f = run.flags;
    c.reporter.computation_report(report_form(v), unit, f.printhead, f.printpen, f.firstiter,
                                  run.covdone, kind, d);
    if (v >= 3 && unit != kDefaultUnit)
        c.reporter.computation_report(copy_form(v), kDefaultUnit, f.printhead, f.printpen,
                                      f.firstiter, run.covdone, kind, d);
}

// The weighted Jacobians at the current point (BETACUR, DELTA) from the model routine or by
// differences, counting the calls; ISTOP and INFO as evaluate_jacobians leaves them.
void evaluate_jacobians_at_current_point(const FitContext& c, FitRun& run) {
    const FitArguments& a = c.a;
    const WorkAreas& wa = c.wa;
    IterState& s = run.s;
    evaluate_jacobians(c.problem, jacobian_settings(c.jf, c.system.ldscaledelta, s.neta), wa,
                       a.beta, s.njev, s.nfev, run.istop, run.info);
}

// The start of an iteration: the Jacobians at the current point. After a derivative check in
// this call, the first iteration uses the derivatives the check obtained at the starting
// point, brought into the form evaluate_jacobians gives them, with no model call. False (INFO
// set) when the model stopped or a least-squares model wrote DELTA derivatives.
bool start_iteration(const FitContext& c, FitRun& run) {
    if (run.checkedDerivatives) {
        run.checkedDerivatives = false;
        const FitArguments& a = c.a;
        const WorkAreas& wa = c.wa;
        use_checked_derivatives(c.problem, c.jf.orthoFit, wa, a.beta);
        run.istop = 0;
    } else {
        evaluate_jacobians_at_current_point(c, run);
    }
    if (run.istop != 0) {
        run.info = kModelStopped;
        return false;
    }
    return run.info != kDeltaDerivativesInOls;
}

// The step of a trial for the current radius (levenberg_marquardt_step), the trial point
// (BETANEW, DELTANEW) and the scaled length and predicted change of the step into t and the
// run's PRED. False (INFO set) when the step cannot be computed.
bool compute_trial_step(const FitContext& c, FitRun& run, GaussNewtonMemo& memo, TrialOutcome& t) {
    const WorkAreas& wa = c.wa;
    IterState& s = run.s;
    LmSearch search{.lmpar = s.lmpar,
                    .tau = s.tau,
                    .nlmstep = 0,
                    .step = {.stepnorm = 0.0, .irank = s.irank, .rcond = s.rcond, .stepinfo = 0}};
    levenberg_marquardt_step(c.system, c.stepWork, s.eta, search, &memo);
    s.lmpar = search.lmpar;
    s.tau = search.tau;
    s.irank = search.step.irank;
    s.rcond = search.step.rcond;
    t.nlmstep = search.nlmstep;
    if (search.step.stepinfo != 0) {
        run.info = search.step.stepinfo;
        return false;
    }
    run.factored = true;
    s.lmavg += t.nlmstep;

    // The trial point and the scaled length ℓ of its step. DELTANEW is DELTA itself in a
    // least-squares fit.
    for (int k = 0; k < c.npunfix; ++k) wa.betanew[k] = wa.betacur[k] + wa.stepbeta[k];
    if (c.jf.orthoFit)
        for (int k = 0; k < c.nm; ++k) wa.deltanew[k] = wa.delta[k] + wa.stepdelta[k];
    // The search's last step is this step, so its scaled length is the one the search computed
    // (the same norm of the same values; RESIDVEC holds the scaled step as scaled() leaves it).
    t.ell = search.step.stepnorm;

    // Predicted reduction from the linearised change of the weighted residuals.
    const PredictedChange change = predicted_change(c.system, wa.stepbeta, wa.stepdelta, run.r,
                                                    t.ell, s.lmpar, c.stepWork.residvec);
    run.pred = change.pred;
    t.dir = change.dir;
    return true;
}

// The model at the trial point and the residual norm r⁺ there into t (a point the model
// refused fails the trial through a large r⁺). False (INFO set) when the model stopped.
bool evaluate_trial_point(const FitContext& c, FitRun& run, TrialOutcome& t) {
    const FitArguments& a = c.a;
    const WorkAreas& wa = c.wa;
    unpack_free(a.np, wa.betanew, a.beta, a.ifixb);
    add_arrays(a.n, a.m, a.x, a.ldx, wa.deltanew, a.n, wa.xplusdelta, a.n);
    call_fcn(c.problem, {a.beta, wa.xplusdelta}, 2, {wa.fpred, wa.scratch6, wa.scratch1},
             run.istop);
    if (run.istop == 0) ++run.s.nfev;
    if (run.istop < 0) {
        run.info = kModelStopped;
        return false;
    }
    if (run.istop == 0)
        t.rplus = std::sqrt(weighted_sumsq(c, wa.fpred, wa.deltanew, c.stepWork.residvec));
    else
        t.rplus = run.r / kRefusedRatio;
    return true;
}

// The actual relative reduction and ρ of the trial; a doubled step that did worse returns to
// the point saved before the doubling, with its reductions and ρ = 0.5.
void judge_trial(const FitContext& c, FitRun& run, TrialOutcome& t) {
    const WorkAreas& wa = c.wa;
    IterState& s = run.s;
    const double r = run.r;
    run.act = (kHugeGrowthFactor * t.rplus < r) ? 1.0 - (t.rplus / r) * (t.rplus / r) : -1.0;
    t.rho = run.pred == 0.0 ? 0.0 : run.act / run.pred;
    if (run.doubling && (t.rho < kAcceptRatio || t.rplus > s.rnormref)) {
        run.istop = 0;
        s.tau *= kDoublingFactor;
        s.lmpar /= kDoublingFactor;
        blas::copy(c.npunfix, wa.betasave, 1, wa.betanew, 1);
        if (c.jf.orthoFit) blas::copy(c.nm, wa.deltasave, 1, wa.deltanew, 1);
        blas::copy(c.nnq, wa.fpredsave, 1, wa.fpred, 1);
        run.act = s.actrel;
        run.pred = s.prerel;
        t.rplus = s.rnormref;
        t.rho = kRetreatRho;
    }
    t.act = run.act;
    t.pred = run.pred;
    t.r = r;
}

// The radius update after a trial (update_radius). A step to be doubled saves the trial point
// and its reductions first; returns true when the doubled step is to be tried from the same
// Jacobians (a positive radius).
bool resize_region(const FitContext& c, FitRun& run, const TrialOutcome& t) {
    const WorkAreas& wa = c.wa;
    IterState& s = run.s;
    run.doubling = update_radius(s, t);
    if (run.doubling) {
        blas::copy(c.npunfix, wa.betanew, 1, wa.betasave, 1);
        if (c.jf.orthoFit) blas::copy(c.nm, wa.deltanew, 1, wa.deltasave, 1);
        blas::copy(c.nnq, wa.fpred, 1, wa.fpredsave, 1);
        s.actrel = run.act;
        s.prerel = run.pred;
        s.rnormref = t.rplus;
    }
    if (run.doubling && s.tau > 0.0) {
        ++s.ndouble;
        return true;
    }
    return false;
}

// Acceptance of a trial with ρ >= 1e-4: the trial point becomes the current point, with its
// model values, weighted residuals in EPSILON, residual norm and scaled norm PNORM.
void accept_trial(const FitContext& c, FitRun& run, const TrialOutcome& t) {
    const FitArguments& a = c.a;
    const WorkAreas& wa = c.wa;
    run.accepted = t.rho >= kAcceptRatio;
    if (!run.accepted) return;
    blas::copy(c.nnq, wa.fpred, 1, wa.fpredsave, 1);
    model_residuals(a.n, a.nq, c.jf.implicitFit, wa.fpredsave, a.y, a.ldy, wa.epsilon);
    apply_weights(a.n, a.nq, {wa.wefact, a.ldwe, a.ld2we}, wa.epsilon, a.n, wa.epsilon, a.n);
    blas::copy(c.npunfix, wa.betanew, 1, wa.betacur, 1);
    if (c.jf.orthoFit) blas::copy(c.nm, wa.deltanew, 1, wa.delta, 1);
    run.r = t.rplus;
    run.s.pnorm = scaled(c, wa.betacur, wa.delta);
}

// The iteration report, after an accepted trial or at the end of the iteration, for the
// iterations the frequency digit of IPRINT selects (every one, or 1, c + 1, 2c + 1, ...).
void report_iteration(const FitContext& c, FitRun& run) {
    IterState& s = run.s;
    const int every = s.print.frequency;
    if (!((run.info != 0 || run.accepted) && s.print.iteration != 0 && every != 0 &&
          s.lunrpt != 0 && (every == 1 || s.niter % every == 1)))
        return;
    const FitArguments& a = c.a;
    unpack_free(a.np, c.wa.betacur, a.beta, a.ifixb);
    s.wsumsq[0] = run.r * run.r;
    write_report(c, run, kIterationReport, s.print.iteration, a.ifixb);
    run.flags.firstiter = false;
    run.flags.printpen = false;
}

// How a trial ended: another trial of this iteration, the next iteration, the end of the
// iteration (convergence or the limit, INFO set), or a failure (INFO set).
enum class TrialEnd { again, nextIteration, finish, failure };

// One trial of the current iteration: step, evaluation, judgement, radius, acceptance,
// convergence test (after every trial) and the iteration report.
TrialEnd one_trial(const FitContext& c, FitRun& run, GaussNewtonMemo& memo) {
    TrialOutcome t{};
    if (!compute_trial_step(c, run, memo, t)) return TrialEnd::failure;
    if (!evaluate_trial_point(c, run, t)) return TrialEnd::failure;
    judge_trial(c, run, t);
    if (resize_region(c, run, t)) return TrialEnd::again;
    accept_trial(c, run, t);
    t.r = run.r;
    run.info = convergence_code(run.s, t, run.r, c.jf.implicitFit);
    report_iteration(c, run);
    if (run.info != 0) return TrialEnd::finish;
    if (!run.accepted) return TrialEnd::again;
    if (run.s.niter >= run.s.maxit) {
        run.info = kIterationLimit;
        return TrialEnd::finish;
    }
    return TrialEnd::nextIteration;
}

// How the iteration ended: a normal end goes through the finish (covariance), a failure
// straight to the end.
enum class Ending { finish, failure };

// The iterations, each with its Jacobians and its trials (at most 101, then INFO 60000),
// until convergence, the iteration limit or a failure.
Ending iterate(const FitContext& c, FitRun& run) {
    for (;;) {
        ++run.s.niter;
        run.s.rnormref = run.r;
        if (!start_iteration(c, run)) return Ending::failure;
        GaussNewtonMemo gaussNewton;  // the step at α = 0 of this iteration's Jacobians
        TrialEnd end = TrialEnd::again;
        for (int trials = 0; end == TrialEnd::again; ++trials) {
            if (trials > kMaxTrials) {
                run.info = kInstability;
                return Ending::failure;
            }
            end = one_trial(c, run, gaussNewton);
        }
        if (end == TrialEnd::failure) return Ending::failure;
        if (end == TrialEnd::finish) return Ending::finish;
    }
}

// The covariance step at the accepted point: the Jacobians again when JOB asks for them (C =
// 0), then the covariance matrix and standard errors, when there are Jacobians of this point
// (re-evaluated, or those of the last iteration). The residual variance divides, for an
// implicit model, the weighted deltas alone, otherwise r².
void covariance_step(const FitContext& c, FitRun& run) {
    const FitArguments& a = c.a;
    const WorkAreas& wa = c.wa;
    IterState& s = run.s;
    bool jacobianReady = true;
    if (c.jf.reevalJac) {
        evaluate_jacobians_at_current_point(c, run);
        if (run.istop != 0) run.info = kModelStopped;
        jacobianReady = run.istop == 0 && run.info != kDeltaDerivativesInOls;
    }
    if (!(jacobianReady && (c.jf.reevalJac || s.niter > 0))) return;
    const double varsumsq = c.jf.implicitFit ? delta_sumsq(c, wa.delta) : run.r * run.r;
    CovarianceResult out{
        .vcvbeta = wa.vcvbeta,
        .sdbeta = wa.sdbeta,
        .ndf = s.ndf,
        .resvar = s.resvar,
        .step = {.stepnorm = 0.0, .irank = s.irank, .rcond = s.rcond, .stepinfo = 0}};
    covariance_matrix(c.system, c.stepWork, {wa.scalebeta, a.ifixb, s.eta, varsumsq}, out);
    s.ndf = out.ndf;
    s.resvar = out.resvar;
    s.irank = out.step.irank;
    s.rcond = out.step.rcond;
    if (out.step.stepinfo != 0) {
        run.info = out.step.stepinfo;
    } else {
        run.covdone = true;
        run.factored = true;
    }
}

// The finish of an iteration that ended normally: the stop digit of a refused last point,
// the errors, BETA and X + DELTA at the accepted point, and the covariance step when JOB
// asks for it and the model did not refuse the last point.
void finish(const FitContext& c, FitRun& run) {
    const FitArguments& a = c.a;
    if (run.istop > 0) run.info += kModelStoppedLastCall;
    errors_at_accepted_point(c);
    unpack_free(a.np, c.wa.betacur, a.beta, a.ifixb);
    add_arrays(a.n, a.m, a.x, a.ldx, c.wa.delta, a.n, c.wa.xplusdelta, a.n);
    if (c.jf.wantCov && run.istop == 0) covariance_step(c, run);
}

// The final sums of squares from the unweighted errors of the accepted point: WSUMSQEPS,
// WSUMSQDEL (0 in a least-squares fit) and their sum WSUMSQ.
void final_sums(const FitContext& c, FitRun& run) {
    const FitArguments& a = c.a;
    double* const wsumsq = run.s.wsumsq;
    apply_weights(a.n, a.nq, {c.wa.wefact, a.ldwe, a.ld2we}, c.wa.epsilon, a.n, c.stepWork.residvec,
                  a.n);
    wsumsq[2] = blas::dot(c.nnq, c.stepWork.residvec, 1, c.stepWork.residvec, 1);
    wsumsq[1] = c.jf.orthoFit ? delta_sumsq(c, c.wa.delta) : 0.0;
    wsumsq[0] = wsumsq[1] + wsumsq[2];
}

}  // namespace

void trust_region_fit(const FitReporter& reporter, ReportFlags& flags, const FitArguments& a,
                      bool checked, int& info) {
    const JobFlags jf = decode_job(a.job);
    const WorkPositions wp = dwinf(a.n, a.m, a.np, a.nq, a.ldwe, a.ld2we, jf.orthoFit);
    const IworkPositions ip = diwinf(a.m, a.np, a.nq);
    FitRun run{.s = fetch_iteration_state(wp, ip, a.work, a.iwork), .flags = flags, .info = info};
    IterState& s = run.s;
    const FitContext c = fit_context(reporter, a, jf, wp, ip, s);
    run.r = std::sqrt(s.wsumsq[0]);
    run.checkedDerivatives = checked;

    write_report(c, run, kInitialReport, s.print.initial, a.ifixb);

    Ending ending = Ending::finish;
    // A continued fit that allows no iteration keeps the INFO it was given, doubt digits
    // included.
    bool infoKept = false;
    if (run.r == 0.0) {
        info = kSumOfSquaresConverged;
        s.lmavg = 0.0;
    } else if (jf.restart && s.niter >= s.maxit) {
        infoKept = true;
    } else if (s.niter >= s.maxit) {
        info = kIterationLimit;
    } else {
        ending = iterate(c, run);
    }
    if (ending == Ending::finish)
        finish(c, run);
    else
        errors_at_accepted_point(c);

    store_parameter_statuses(run.factored, jf.restart, a.np, c.npunfix, s.irank, a.ifixb,
                             c.wa.qrpivot, c.wa.scratch3);
    s.lmavg = s.niter >= 1 ? s.lmavg / s.niter : 0.0;
    final_sums(c, run);
    s.istop = run.istop;
    store_iteration_state(s, c.wp, c.ip, a.work, a.iwork);

    // Doubt digits, on the codes of a run that ended (1 to 4) and on numerical failures.
    info = with_doubt_digits(info, infoKept, c.wa.chkmsgbeta[0], c.wa.chkmsgdelta[0], run.istop,
                             s.irank, c.npunfix);
    write_report(c, run, kFinalReport, s.print.final, c.wa.qrpivot);
}

}  // namespace kalvent
