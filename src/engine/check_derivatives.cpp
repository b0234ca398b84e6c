// Check of the user-supplied derivatives at the check row.
#include "engine/check_derivatives.hpp"

#include <algorithm>
#include <cmath>

#include "engine/check_one_derivative.hpp"
#include "engine/dhstep.hpp"
#include "engine/dpack.hpp"
#include "engine/dxpy.hpp"
#include "engine/evaluate_jacobians.hpp"
#include "linalg/view.hpp"

namespace kalvent {

namespace {
constexpr double kToleranceRoot = 0.25;  // CHKTOL = ETA^0.25: agreement in a quarter of the digits
constexpr double kFewestDigits = 1.0;
constexpr double kDigitRounding = 0.5;
constexpr int kForward = 0;
constexpr int kCentral = 1;
}  // namespace

void check_derivatives(const Fcn& fcn, int n, int m, int np, int nq, double* beta,
                       double* xplusdelta, const int* ifixb, const int* ifixx, int ldifx,
                       const double* stpb, const double* stpd, int ldstpd, const double* scalebeta,
                       const double* scaledelta, int ldscaledelta, double eta, int neta,
                       int& chkdigits, int chkrow, bool orthofit, double epsmach,
                       const double* fpred, double* jacbeta, double* jacdelta, int* chkmsgbeta,
                       int* chkmsgdelta, double* chkdiff, int& istop, int& nfev, int& njev,
                       double* scratch1, double* scratch2, double* scratch6, const double* delta,
                       int& info) {
    const double chktol = std::pow(eta, kToleranceRoot);
    chkdigits = static_cast<int>(std::max(kFewestDigits, kDigitRounding - std::log10(chktol)));
    const CheckTolerances tol{eta, chktol, epsmach};

    const FitProblem problem{.fcn = &fcn,
                             .size = {n, m, np, nq},
                             .data = {},
                             .weights = {},
                             .fixed = {ifixb, ifixx, ldifx},
                             .steps = {stpb, stpd, ldstpd}};
    supplied_derivatives(problem, orthofit, {beta, xplusdelta}, {scratch2, jacbeta, jacdelta},
                         njev, istop);
    if (istop != 0) return;
    // The same test as after every supplied-derivative call of the iteration (evaluate_jacobians).
    if (!orthofit && delta_written(n, m, delta)) {
        info = kDeltaDerivativesInOls;
        return;
    }

    const Mat<const double> fp(fpred, n);
    const Arr3<const double> jb(jacbeta, n, np);
    const Arr3<const double> jd(jacdelta, n, m);
    const Mat<double> diff(chkdiff, nq);
    const Mat<const double> xpd(xplusdelta, n);
    const Mat<const double> sd(scaledelta, ldscaledelta);
    // The codes of response L start behind the summary cell: cell 1 + L + (K − 1)·NQ.
    const Mat<int> codebeta(chkmsgbeta + 1, nq);
    const Mat<int> codedelta(chkmsgdelta + 1, nq);
    const Mat<const int> fixx(ifixx, ldifx);
    int summarybeta = kSummaryVerified, summarydelta = kSummaryVerified;

    // d f(CHKROW, l) / d variable: parameter `index`, or entry (CHKROW, index) of X + DELTA
    // when isdelta, with the supplied value d, the current value v and the variable's scale.
    const auto derivative = [&](int l, int index, bool isdelta, double d, double v, double scale) {
        const double t = typical_size(v, scale);
        return CheckedDerivative{fcn,           n,       m,        np,       nq,       beta,
                                 xplusdelta,    ifixb,   ifixx,    ldifx,    chkrow,   l,
                                 index,         isdelta, scratch1, scratch2, scratch6, d,
                                 fp(chkrow, l), v,       t};
    };
    // Checks one derivative and stores its code and relative difference; false when the
    // model refused a probe, which leaves both summaries "not checked".
    const auto check = [&](const CheckedDerivative& p, double h0, double hc0, int& summary,
                           int& codecell, double& diffcell) {
        int code = kCheckWrong;
        double rd = 0.0;
        check_one_derivative(p, tol, h0, hc0, nfev, istop, code, rd, summary);
        if (istop != 0) {
            chkmsgbeta[0] = kSummaryNotChecked;
            chkmsgdelta[0] = kSummaryNotChecked;
            return false;
        }
        codecell = code;
        diffcell = rd;
        return true;
    };

    for (int l = 1; l <= nq; ++l) {
        for (int k = 1; k <= np; ++k) {
            if (!beta_free(ifixb, k)) {
                codebeta(l, k) = kCheckUnchecked;
                continue;
            }
            // A parameter's probes all use the forward relative step.
            const double h0 = dhstep(kForward, neta, 1, k, stpb, 1);
            const CheckedDerivative p =
                derivative(l, k, false, jb(chkrow, k, l), beta[k - 1], scalebeta[k - 1]);
            if (!check(p, h0, h0, summarybeta, codebeta(l, k), diff(l, k))) return;
        }
        if (!orthofit) continue;
        for (int j = 1; j <= m; ++j) {
            if (ifixx[0] >= 0 && ldifx == 1 && fixx(1, j) == 0) {
                codedelta(l, j) = kCheckUnchecked;
                continue;
            }
            const double scale = ldscaledelta == 1 ? sd(1, j) : sd(chkrow, j);
            const CheckedDerivative p =
                derivative(l, j, true, jd(chkrow, j, l), xpd(chkrow, j), scale);
            const double h0 = dhstep(kForward, neta, chkrow, j, stpd, ldstpd);
            const double hc0 = dhstep(kCentral, neta, chkrow, j, stpd, ldstpd);
            if (!check(p, h0, hc0, summarydelta, codedelta(l, j), diff(l, np + j))) return;
        }
    }
    chkmsgbeta[0] = summarybeta;
    chkmsgdelta[0] = summarydelta;
}

void use_checked_derivatives(const FitProblem& p, bool orthofit, const WorkAreas& wa,
                             double* beta) {
    const int n = p.size.n;
    dunpac(p.size.np, wa.betacur, beta, p.fixed.ifixb);
    dxpy(n, p.size.m, p.data.x, p.data.ldx, wa.delta, n, wa.xplusdelta, n);
    if (orthofit) mask_fixed_delta_derivatives(p, wa.jacdelta);
    weight_jacobians(p, orthofit, wa);
}

}  // namespace kalvent
