// Check of the user-supplied derivatives at the check row.
#include "engine/check_derivatives.hpp"

#include <algorithm>
#include <cmath>

#include "engine/add_arrays.hpp"
#include "engine/check_one_derivative.hpp"
#include "engine/dhstep.hpp"
#include "engine/evaluate_jacobians.hpp"
#include "engine/pack_free.hpp"
#include "linalg/view.hpp"

namespace kalvent {

namespace {
constexpr double kToleranceRoot = 0.25;  // CHKTOL = ETA^0.25: agreement in a quarter of the digits
constexpr double kFewestDigits = 1.0;
constexpr double kDigitRounding = 0.5;
constexpr int kForward = 0;
constexpr int kCentral = 1;
}  // namespace

void check_derivatives(const FitProblem& p, const CheckSettings& c, const WorkAreas& wa,
                       double* beta, int& nfev, int& njev, CheckOutcome& out) {
    const int n = p.size.n, m = p.size.m, np = p.size.np, nq = p.size.nq;
    const int chkrow = c.chkrow;
    const double chktol = std::pow(c.eta, kToleranceRoot);
    out.chkdigits = static_cast<int>(std::max(kFewestDigits, kDigitRounding - std::log10(chktol)));
    const CheckTolerances tol{c.eta, chktol, c.epsmach};
    int& istop = out.istop;

    supplied_derivatives(p, c.orthofit, {beta, wa.xplusdelta},
                         {wa.scratch2, wa.jacbeta, wa.jacdelta}, njev, istop);
    if (istop != 0) return;
    // The same test as after every supplied-derivative call of the iteration (evaluate_jacobians).
    if (!c.orthofit && delta_written(n, m, wa.delta)) {
        out.info = kDeltaDerivativesInOls;
        return;
    }

    int* const chkmsgbeta = wa.chkmsgbeta;
    int* const chkmsgdelta = wa.chkmsgdelta;
    const Mat<const double> fp(wa.fpred, n);
    const Arr3<const double> jb(wa.jacbeta, n, np);
    const Arr3<const double> jd(wa.jacdelta, n, m);
    const Mat<double> diff(wa.chkdiff, nq);
    const Mat<const double> xpd(wa.xplusdelta, n);
    const Mat<const double> sd(wa.scaledelta, c.ldscaledelta);
    // The codes of response L start behind the summary cell: cell 1 + L + (K − 1)·NQ.
    const Mat<int> codebeta(chkmsgbeta + 1, nq);
    const Mat<int> codedelta(chkmsgdelta + 1, nq);
    const int* const ifixx = p.fixed.ifixx;
    const Mat<const int> fixx(ifixx, p.fixed.ldifx);
    int summarybeta = kSummaryVerified, summarydelta = kSummaryVerified;

    // d f(CHKROW, l) / d variable: parameter `index`, or entry (CHKROW, index) of X + DELTA
    // when isdelta, with the supplied value d, the current value v and the variable's scale.
    const auto derivative = [&](int l, int index, bool isdelta, double d, double v, double scale) {
        const ProbedVariable variable{.problem = p,
                                      .beta = beta,
                                      .xplusdelta = wa.xplusdelta,
                                      .scratch = {wa.scratch2, wa.scratch6, wa.scratch1},
                                      .chkrow = chkrow,
                                      .l = l,
                                      .index = index,
                                      .isdelta = isdelta};
        return CheckedDerivative{variable, d, fp(chkrow, l), v, typical_size(v, scale)};
    };
    // Checks one derivative and stores its code and relative difference; false when the
    // model refused a probe, which leaves both summaries "not checked".
    const auto check = [&](const CheckedDerivative& d, const CheckSteps& steps, int& summary,
                           int& codecell, double& diffcell) {
        Assessment a{kCheckWrong, 0.0, 0};
        check_one_derivative(d, tol, steps, nfev, a, summary);
        istop = a.istop;
        if (istop != 0) {
            chkmsgbeta[0] = kSummaryNotChecked;
            chkmsgdelta[0] = kSummaryNotChecked;
            return false;
        }
        codecell = a.code;
        diffcell = a.rd;
        return true;
    };

    for (int l = 1; l <= nq; ++l) {
        for (int k = 1; k <= np; ++k) {
            if (!beta_free(p.fixed.ifixb, k)) {
                codebeta(l, k) = kCheckUnchecked;
                continue;
            }
            // A parameter's probes all use the forward relative step.
            const double h0 = dhstep(kForward, c.neta, 1, k, p.steps.stpb, 1);
            const CheckedDerivative d =
                derivative(l, k, false, jb(chkrow, k, l), beta[k - 1], wa.scalebeta[k - 1]);
            if (!check(d, {h0, h0}, summarybeta, codebeta(l, k), diff(l, k))) return;
        }
        if (!c.orthofit) continue;
        for (int j = 1; j <= m; ++j) {
            if (ifixx[0] >= 0 && p.fixed.ldifx == 1 && fixx(1, j) == 0) {
                codedelta(l, j) = kCheckUnchecked;
                continue;
            }
            const double scale = c.ldscaledelta == 1 ? sd(1, j) : sd(chkrow, j);
            const CheckedDerivative d =
                derivative(l, j, true, jd(chkrow, j, l), xpd(chkrow, j), scale);
            const double* const stpd = p.steps.stpd;
            const int ldstpd = p.steps.ldstpd;
            const double h0 = dhstep(kForward, c.neta, chkrow, j, stpd, ldstpd);
            const double hc0 = dhstep(kCentral, c.neta, chkrow, j, stpd, ldstpd);
            if (!check(d, {h0, hc0}, summarydelta, codedelta(l, j), diff(l, np + j))) return;
        }
    }
    chkmsgbeta[0] = summarybeta;
    chkmsgdelta[0] = summarydelta;
}

void use_checked_derivatives(const FitProblem& p, bool orthofit, const WorkAreas& wa,
                             double* beta) {
    const int n = p.size.n;
    unpack_free(p.size.np, wa.betacur, beta, p.fixed.ifixb);
    add_arrays(n, p.size.m, p.data.x, p.data.ldx, wa.delta, n, wa.xplusdelta, n);
    if (orthofit) mask_fixed_delta_derivatives(p, wa.jacdelta);
    weight_jacobians(p, orthofit, wa);
}

}  // namespace kalvent
