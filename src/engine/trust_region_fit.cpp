// The main trust-region iteration.
#include "engine/trust_region_fit.hpp"

#include <algorithm>
#include <cmath>

#include "engine/apply_weights.hpp"
#include "engine/call_fcn.hpp"
#include "engine/check_derivatives.hpp"
#include "engine/check_one_derivative.hpp"
#include "engine/covariance_matrix.hpp"
#include "engine/dacces.hpp"
#include "engine/dpack.hpp"
#include "engine/dxpy.hpp"
#include "engine/evaluate_jacobians.hpp"
#include "engine/fit_sums.hpp"
#include "engine/info_codes.hpp"
#include "engine/job.hpp"
#include "engine/levenberg_marquardt_step.hpp"
#include "engine/trust_region_factors.hpp"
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

// The linearised change of a trial step: the predicted relative reduction PRED of the sum
// of squares and the predicted decrease DIR of the quadratic model. J·s (+ V·t in an
// orthogonal fit, for the packed parameter step and the DELTA step) goes into residvec
// (N·NQ values; its tail behind them receives W·t for the weighted DELTA step); r is the
// current residual norm, ell the scaled step length, lmpar the Levenberg-Marquardt
// parameter.
struct PredictedChange {
    double pred, dir;
};
struct LinearModel {
    int n, m, np, nq, npunfix;
    const double* jacbeta;   // (N, NP, NQ) weighted, packed
    const double* jacdelta;  // (N, M, NQ) weighted
    bool orthofit;
    const double* wd;  // DELTA weights with their shape
    int ldwd, ld2wd;
};
PredictedChange predicted_change(const LinearModel& lm, const double* stepbeta,
                                 const double* stepdelta, double r, double ell, double lmpar,
                                 double* residvec) {
    const int n = lm.n, nnq = lm.n * lm.nq;
    const Arr3<const double> jb(lm.jacbeta, n, lm.np), jd(lm.jacdelta, n, lm.m);
    const Mat<const double> sd(stepdelta, n);
    for (int l = 1; l <= lm.nq; ++l) {
        for (int i = 1; i <= n; ++i) {
            double sum = 0.0;
            for (int k = 1; k <= lm.npunfix; ++k) sum += jb(i, k, l) * stepbeta[k - 1];
            if (lm.orthofit)
                for (int j = 1; j <= lm.m; ++j) sum += jd(i, j, l) * sd(i, j);
            residvec[(i - 1) + (l - 1) * n] = sum;
        }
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

}  // namespace

void trust_region_fit(const FitReporter& reporter, ReportFlags& flags, const Fcn& fcn, int n, int m,
                      int np, int nq, int job, double* beta, const double* y, int ldy,
                      const double* x, int ldx, const double* we, int ldwe, int ld2we,
                      const double* wd, int ldwd, int ld2wd, const int* ifixb, const int* ifixx,
                      int ldifx, const double* stpb, const double* stpd, int ldstpd, double* work,
                      int lwork, int* iwork, int liwork, bool checked, int& info) {
    const JobFlags jf = decode_job(job);
    IterState s;
    dacces(n, m, np, nq, ldwe, ld2we, work, lwork, iwork, liwork, true, jf.orthoFit, s);
    const WorkPositions& wp = s.wpos;
    const IworkPositions& ip = s.ipos;
    const Vec<double> w(work);
    const Vec<int> iw(iwork);

    double* const delta = &w(wp.delta);
    double* const epsilon = &w(wp.epsilon);
    double* const xplusdelta = &w(wp.xplusdelta);
    double* const fpred = &w(wp.fpred);
    double* const fpredsave = &w(wp.fpredsave);
    double* const betacur = &w(wp.betacur);
    double* const betanew = &w(wp.betanew);
    double* const betasave = &w(wp.betasave);
    double* const stepbeta = &w(wp.stepbeta);
    double* const deltanew = &w(wp.deltanew);  // DELTA itself in a least-squares fit
    double* const deltasave = &w(wp.deltasave);
    double* const stepdelta = &w(wp.stepdelta);
    double* const jacbeta = &w(wp.jacbeta);
    double* const jacdelta = &w(wp.jacdelta);
    const double* const wefact = &w(wp.wefact);
    const double* const scalebeta = &w(wp.scalebeta);
    const double* const scalebetapk = &w(wp.scalebetapk);
    const double* const scaledelta = &w(wp.scaledelta);
    double* const scratch1 = &w(wp.scratch1);
    double* const scratch2 = &w(wp.scratch2);
    double* const scratch3 = &w(wp.scratch3);
    double* const scratch6 = &w(wp.scratch6);
    int* const qrpivot = &iw(ip.qrpivot);
    const int* const chkmsgbeta = &iw(ip.chkmsgbeta);
    const int* const chkmsgdelta = &iw(ip.chkmsgdelta);
    const int ldscaledelta = iw(ip.ldscaledelta);
    const int npunfix = s.npunfix;
    const int nnq = n * nq;
    const int nm = n * m;
    // The weighted residual vector of a trial and every scaled vector: SCRATCH1 followed by
    // SCRATCH2 (N·NQ·(M + 1) values) in an orthogonal fit, SCRATCH2 alone otherwise.
    double* const residvec = jf.orthoFit ? scratch1 : scratch2;
    const int nresid = jf.orthoFit ? nnq * (m + 1) : nnq;

    // Weighted residuals of model values f at DELTA d into res (N by NQ), and r = the norm of
    // the weighted residual vector including the weighted DELTA part (W·d is formed in the
    // tail of RESIDVEC, behind the first N·NQ values).
    // Σᵢ dᵢᵀ·W_i·dᵢ for DELTA-shaped d, with W·d formed behind the first N·NQ values of
    // RESIDVEC.
    auto delta_sumsq = [&](const double* d) {
        return weighted_delta_sumsq(n, m, wd, ldwd, ld2wd, d, residvec + nnq);
    };
    auto weighted_norm = [&](const double* f, const double* d, double* res) {
        model_residuals(n, nq, jf.implicitFit, f, y, ldy, res);
        apply_weights(n, nq, wefact, ldwe, ld2we, res, n, res, n);
        double ss = blas::dot(nnq, res, 1, res, 1);
        if (jf.orthoFit) ss += delta_sumsq(d);
        return ss;
    };
    // ‖(D·b, T·d)‖ for packed parameter values b and DELTA values d, gathered in RESIDVEC.
    auto scaled = [&](const double* b, const double* d) {
        return scaled_norm(n, m, npunfix, scalebetapk, scaledelta, ldscaledelta, jf.orthoFit, b, d,
                           residvec);
    };
    // The unweighted errors of the responses at the accepted point, and FPRED with them.
    auto errors_at_accepted_point = [&]() {
        model_residuals(n, nq, jf.implicitFit, fpredsave, y, ldy, epsilon);
        blas::copy(nnq, fpredsave, 1, fpred, 1);
    };

    const LinearModel linear{n,        m,           np, nq,   npunfix, jacbeta,
                             jacdelta, jf.orthoFit, wd, ldwd, ld2wd};
    double r = std::sqrt(s.wsumsq[0]);
    bool covdone = false;
    bool doubling = false;
    // The derivatives of a check made in this call still wait to serve the first iteration.
    bool checkedDerivatives = checked;
    bool accepted = true;
    // A factorization at LMPAR = 0 (the Gauss-Newton trial or the covariance) was made in
    // this call: only then does QRPIVOT hold the pivot order of this fit.
    bool factored = false;
    double act = 0.0, pred = 0.0;  // of the current trial, for the reports
    int istop = 0;

    // One copy or two of a computation report, by the governing digit v of IPRINT: to
    // LUNRPT in the long form for even v or v >= 6, and for v >= 3 a second copy to unit 6
    // (long for v >= 5) unless LUNRPT is unit 6 already.
    constexpr int kDefaultUnit = 6;
    auto report = [&](int kind, int v, const int* status) {
        if (v == 0 || s.lunrpt == 0) return;
        ReportData d{};
        d.n = n;
        d.m = m;
        d.np = np;
        d.nq = nq;
        d.npunfix = npunfix;
        d.nnonzw = s.nnonzw;
        d.chkmsgbeta = chkmsgbeta;
        d.chkmsgdelta = chkmsgdelta;
        d.beta = beta;
        d.y = y;
        d.ldy = ldy;
        d.x = x;
        d.ldx = ldx;
        d.delta = delta;
        d.we = we;
        d.ldwe = ldwe;
        d.ld2we = ld2we;
        d.wd = wd;
        d.ldwd = ldwd;
        d.ld2wd = ld2wd;
        d.ifixb = status;
        d.ifixx = ifixx;
        d.ldifx = ldifx;
        d.scalebeta = scalebeta;
        d.scaledelta = scaledelta;
        d.ldscaledelta = ldscaledelta;
        d.stpb = stpb;
        d.stpd = stpd;
        d.ldstpd = ldstpd;
        d.job = s.job;
        d.neta = s.neta;
        d.taufac = s.taufac;
        d.sstol = s.sstol;
        d.partol = s.partol;
        d.maxit = s.maxit;
        d.wsumsq = s.wsumsq;
        d.resvar = s.resvar;
        d.ndf = s.ndf;
        d.sdbeta = &w(wp.sdbeta);
        d.niter = s.niter;
        d.nfev = s.nfev;
        d.njev = s.njev;
        d.actrel = act;
        d.prerel = pred;
        d.tau = s.tau;
        d.pnorm = s.pnorm;
        d.lmpar = s.lmpar;
        d.epsilon = epsilon;
        d.rcond = s.rcond;
        d.irank = s.irank;
        d.info = info;
        d.istop = istop;
        reporter.computation_report(report_form(v), s.lunrpt, flags.printhead, flags.printpen,
                                    flags.firstiter, covdone, kind, d);
        if (v >= 3 && s.lunrpt != kDefaultUnit)
            reporter.computation_report(copy_form(v), kDefaultUnit, flags.printhead, flags.printpen,
                                        flags.firstiter, covdone, kind, d);
    };

    report(kInitialReport, s.print.initial, ifixb);

    // How the iteration ended: a normal end goes through Finish (covariance), a failure
    // straight to the end.
    enum class Ending { finish, failure };
    Ending ending = Ending::finish;
    // A continued fit that allows no iteration keeps the INFO it was given, doubt digits
    // included.
    bool infoKept = false;

    if (r == 0.0) {
        info = kSumOfSquaresConverged;
        s.lmavg = 0.0;
    } else if (jf.restart && s.niter >= s.maxit) {
        // A continued fit that allows no further iteration keeps the INFO it was given.
        infoKept = true;
    } else if (s.niter >= s.maxit) {
        info = kIterationLimit;
    } else {
        for (bool iterating = true; iterating;) {
            ++s.niter;
            s.rnormref = r;
            int trials = 0;

            // Jacobians at the current point. After a derivative check in this call, the
            // first iteration uses the derivatives the check obtained at the starting point,
            // brought into the form evaluate_jacobians gives them, with no model call.
            if (checkedDerivatives) {
                checkedDerivatives = false;
                use_checked_derivatives(n, m, np, nq, betacur, beta, ifixb, ifixx, ldifx, x, ldx,
                                        delta, xplusdelta, jacbeta, jf.orthoFit, jacdelta, wefact,
                                        ldwe, ld2we);
                istop = 0;
            } else {
                evaluate_jacobians(fcn, jf.userDeriv, jf.centralDiff, n, m, np, nq, betacur, beta,
                                   stpb, ifixb, ifixx, ldifx, x, ldx, delta, xplusdelta, stpd,
                                   ldstpd, scalebeta, scaledelta, ldscaledelta, s.neta, fpredsave,
                                   stepdelta, scratch1, scratch2, scratch3, scratch6, jacbeta,
                                   jf.orthoFit, jacdelta, wefact, ldwe, ld2we, s.njev, s.nfev,
                                   istop, info);
            }
            if (istop != 0) {
                info = kModelStopped;
                ending = Ending::failure;
                break;
            }
            if (info == kDeltaDerivativesInOls) {
                ending = Ending::failure;
                break;
            }

            GaussNewtonMemo gaussNewton;  // the step at α = 0 of this iteration's Jacobians
            for (;;) {                    // trials of this iteration
                if (trials > kMaxTrials) {
                    info = kInstability;
                    ending = Ending::failure;
                    iterating = false;
                    break;
                }
                ++trials;

                int nlmstep = 0, stepinfo = 0;
                levenberg_marquardt_step(
                    n, m, np, nq, npunfix, epsilon, jacbeta, jacdelta, wd, ldwd, ld2wd, ifixx,
                    ldifx, scalebetapk, scaledelta, ldscaledelta, delta, s.lmpar, s.tau, s.eta,
                    jf.orthoFit, scratch6, &w(wp.nqnqwork), &w(wp.nullvecbeta), &w(wp.qrauxbeta),
                    qrpivot, stepbeta, stepdelta, nlmstep, s.rcond, s.irank, scratch1, scratch2,
                    scratch3, &w(wp.scratch4), &w(wp.scratch5), residvec, nresid, stepinfo,
                    &gaussNewton);
                if (stepinfo != 0) {
                    info = stepinfo;
                    ending = Ending::failure;
                    iterating = false;
                    break;
                }
                factored = true;
                s.lmavg += nlmstep;

                // The trial point and the scaled length ℓ of its step.
                for (int k = 0; k < npunfix; ++k) betanew[k] = betacur[k] + stepbeta[k];
                if (jf.orthoFit)
                    for (int k = 0; k < nm; ++k) deltanew[k] = delta[k] + stepdelta[k];
                const double ell = scaled(stepbeta, stepdelta);

                // Predicted reduction from the linearised change of the weighted residuals.
                const PredictedChange change =
                    predicted_change(linear, stepbeta, stepdelta, r, ell, s.lmpar, residvec);
                pred = change.pred;
                const double dir = change.dir;

                // Evaluation at the trial point.
                dunpac(np, betanew, beta, ifixb);
                dxpy(n, m, x, ldx, deltanew, n, xplusdelta, n);
                call_fcn(fcn, n, m, np, nq, beta, xplusdelta, ifixb, ifixx, ldifx, 2, fpred,
                         scratch6, scratch1, istop);
                if (istop == 0) ++s.nfev;
                if (istop < 0) {
                    info = kModelStopped;
                    ending = Ending::failure;
                    iterating = false;
                    break;
                }
                double rplus;
                if (istop == 0)
                    rplus = std::sqrt(weighted_norm(fpred, deltanew, residvec));
                else
                    rplus = r / kRefusedRatio;  // a point the model refused fails the trial

                act = (kHugeGrowthFactor * rplus < r) ? 1.0 - (rplus / r) * (rplus / r) : -1.0;
                double rho = pred == 0.0 ? 0.0 : act / pred;

                // A doubled step that did worse returns to the saved point.
                if (doubling && (rho < kAcceptRatio || rplus > s.rnormref)) {
                    istop = 0;
                    s.tau *= kDoublingFactor;
                    s.lmpar /= kDoublingFactor;
                    blas::copy(npunfix, betasave, 1, betanew, 1);
                    if (jf.orthoFit) blas::copy(nm, deltasave, 1, deltanew, 1);
                    blas::copy(nnq, fpredsave, 1, fpred, 1);
                    act = s.actrel;
                    pred = s.prerel;
                    rplus = s.rnormref;
                    rho = kRetreatRho;
                }

                // The radius.
                doubling = update_radius(s, {act, pred, rho, dir, r, rplus, ell, nlmstep});
                if (doubling) {
                    blas::copy(npunfix, betanew, 1, betasave, 1);
                    if (jf.orthoFit) blas::copy(nm, deltanew, 1, deltasave, 1);
                    blas::copy(nnq, fpred, 1, fpredsave, 1);
                    s.actrel = act;
                    s.prerel = pred;
                    s.rnormref = rplus;
                }
                if (doubling && s.tau > 0.0) {
                    ++s.ndouble;
                    continue;  // try twice the step from the same Jacobian
                }

                // Acceptance.
                accepted = rho >= kAcceptRatio;
                if (accepted) {
                    blas::copy(nnq, fpred, 1, fpredsave, 1);
                    model_residuals(n, nq, jf.implicitFit, fpredsave, y, ldy, epsilon);
                    apply_weights(n, nq, wefact, ldwe, ld2we, epsilon, n, epsilon, n);
                    blas::copy(npunfix, betanew, 1, betacur, 1);
                    if (jf.orthoFit) blas::copy(nm, deltanew, 1, delta, 1);
                    r = rplus;
                    s.pnorm = scaled(betacur, delta);
                }

                // Convergence, tested after every trial.
                info = convergence_code(s, {act, pred, rho, dir, r, rplus, ell, nlmstep}, r,
                                        jf.implicitFit);

                const int every = s.print.frequency;
                if ((info != 0 || accepted) && s.print.iteration != 0 && every != 0 &&
                    s.lunrpt != 0 && (every == 1 || s.niter % every == 1)) {
                    dunpac(np, betacur, beta, ifixb);
                    s.wsumsq[0] = r * r;
                    report(kIterationReport, s.print.iteration, ifixb);
                    flags.firstiter = false;
                    flags.printpen = false;
                }

                if (info != 0) {
                    iterating = false;
                    break;
                }
                if (!accepted) continue;
                if (s.niter >= s.maxit) {
                    info = kIterationLimit;
                    iterating = false;
                }
                break;
            }
        }
    }

    if (ending == Ending::finish) {
        if (istop > 0) info += kModelStoppedLastCall;
        errors_at_accepted_point();
        dunpac(np, betacur, beta, ifixb);
        dxpy(n, m, x, ldx, delta, n, xplusdelta, n);

        if (jf.wantCov && istop == 0) {
            bool jacobianReady = true;
            if (jf.reevalJac) {
                evaluate_jacobians(fcn, jf.userDeriv, jf.centralDiff, n, m, np, nq, betacur, beta,
                                   stpb, ifixb, ifixx, ldifx, x, ldx, delta, xplusdelta, stpd,
                                   ldstpd, scalebeta, scaledelta, ldscaledelta, s.neta, fpredsave,
                                   stepdelta, scratch1, scratch2, scratch3, scratch6, jacbeta,
                                   jf.orthoFit, jacdelta, wefact, ldwe, ld2we, s.njev, s.nfev,
                                   istop, info);
                if (istop != 0) info = kModelStopped;
                jacobianReady = istop == 0 && info != kDeltaDerivativesInOls;
            }
            if (jacobianReady && (jf.reevalJac || s.niter > 0)) {
                // The sum of squares the residual variance divides: for an implicit model the
                // weighted deltas alone, otherwise r².
                const double varsumsq = jf.implicitFit ? delta_sumsq(delta) : r * r;
                int stepinfo = 0;
                covariance_matrix(n, m, np, nq, npunfix, epsilon, jacbeta, jacdelta, wd, ldwd,
                                  ld2wd, ifixx, ldifx, scalebeta, scalebetapk, scaledelta,
                                  ldscaledelta, delta, s.eta, jf.orthoFit, &w(wp.vcvbeta),
                                  &w(wp.sdbeta), scratch6, &w(wp.nqnqwork), &w(wp.nullvecbeta),
                                  &w(wp.qrauxbeta), qrpivot, stepbeta, stepdelta, s.irank, s.rcond,
                                  varsumsq, s.ndf, s.resvar, ifixb, scratch1, scratch2, scratch3,
                                  &w(wp.scratch4), &w(wp.scratch5), residvec, nresid, stepinfo);
                if (stepinfo != 0) {
                    info = stepinfo;
                } else {
                    covdone = true;
                    factored = true;
                }
            }
        }
    } else {
        errors_at_accepted_point();
    }

    // BETASTATUS in the QRPIVOT area: from the pivot order of the last factorization at
    // LMPAR = 0 of this call; otherwise, for a fresh fit, no information, and for a continued
    // fit the statuses it already holds.
    store_parameter_statuses(factored, jf.restart, np, npunfix, s.irank, ifixb, qrpivot, scratch3);

    s.lmavg = s.niter >= 1 ? s.lmavg / s.niter : 0.0;

    // Final sums of squares from the unweighted errors of the accepted point.
    apply_weights(n, nq, wefact, ldwe, ld2we, epsilon, n, residvec, n);
    s.wsumsq[2] = blas::dot(nnq, residvec, 1, residvec, 1);
    s.wsumsq[1] = jf.orthoFit ? delta_sumsq(delta) : 0.0;
    s.wsumsq[0] = s.wsumsq[1] + s.wsumsq[2];

    s.istop = istop;
    dacces(n, m, np, nq, ldwe, ld2we, work, lwork, iwork, liwork, false, jf.orthoFit, s);

    // Doubt digits, on the codes of a run that ended (1 to 4) and on numerical failures. A
    // kept INFO gains only the digits it does not carry yet, so that it is never counted
    // twice.
    info =
        with_doubt_digits(info, infoKept, chkmsgbeta[0], chkmsgdelta[0], istop, s.irank, npunfix);

    report(kFinalReport, s.print.final, qrpivot);
}

}  // namespace kalvent
