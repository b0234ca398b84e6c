// Finite-difference Jacobians, forward or central.
#include "engine/difference_jacobian.hpp"

#include "engine/call_fcn.hpp"
#include "engine/dhstep.hpp"
#include "engine/difix.hpp"
#include "engine/dpack.hpp"
#include "engine/dzero.hpp"
#include "linalg/view.hpp"

namespace kalvent {

namespace {
constexpr int kForward = 0;  // dhstep's difference schemes
constexpr int kCentral = 1;
constexpr int kIevalProbe = 1;  // model values at a perturbed point
}  // namespace

void difference_jacobian(DifferenceScheme scheme, const Fcn& fcn, int n, int m, int np, int nq,
                         double* beta, const double* x, int ldx, const double* delta,
                         double* xplusdelta, const int* ifixb, const int* ifixx, int ldifx,
                         const double* stpb, const double* stpd, int ldstpd,
                         const double* scalebeta, const double* scaledelta, int ldscaledelta,
                         int neta, const double* fpredsave, double* stepdelta, double* scratch1,
                         double* scratch2, double* scratch3, double* scratch6, double* jacbeta,
                         bool orthofit, double* jacdelta, int& nfev, int& istop) {
    const bool central = scheme == DifferenceScheme::central;
    const int hscheme = central ? kCentral : kForward;
    const Vec<double> b(beta);
    const Mat<const double> X(x, ldx);
    const Mat<const double> D(delta, n);
    const Mat<double> xpd(xplusdelta, n);
    const Mat<const double> f0(fpredsave, n);  // forward differences only
    const Mat<const double> f(scratch2, n);
    const Vec<double> sdelta(stepdelta);
    const Arr3<double> jb(jacbeta, n, np);
    const Arr3<double> jd(jacdelta, n, m);
    const auto probe = [&]() {
        call_fcn(fcn, n, m, np, nq, beta, xplusdelta, ifixb, ifixx, ldifx, kIevalProbe, scratch2,
                 scratch6, scratch1, istop);
        if (istop == 0) ++nfev;
        return istop == 0;
    };

    istop = 0;
    for (int k = 1; k <= np; ++k) {
        if (!beta_free(ifixb, k)) {
            dzero(n, nq, jb.ptr(1, k, 1), n * np);
            continue;
        }
        const double v = b(k);
        const double s = parameter_step(hscheme, neta, k, stpb, v, scalebeta[k - 1]);
        scratch3[k - 1] = s;
        b(k) = v + s;
        if (!probe()) return;
        if (central) {
            for (int l = 1; l <= nq; ++l) {
                for (int i = 1; i <= n; ++i) jb(i, k, l) = f(i, l);
            }
            b(k) = v - s;
            if (!probe()) return;
            for (int l = 1; l <= nq; ++l) {
                for (int i = 1; i <= n; ++i) jb(i, k, l) = (jb(i, k, l) - f(i, l)) / (s + s);
            }
        } else {
            for (int l = 1; l <= nq; ++l) {
                for (int i = 1; i <= n; ++i) jb(i, k, l) = (f(i, l) - f0(i, l)) / s;
            }
        }
        b(k) = v;
    }

    if (!orthofit) return;
    for (int j = 1; j <= m; ++j) {
        const DeltaColumn column = delta_column(n, ifixx, ldifx, j);
        if (column == DeltaColumn::Fixed) {
            dzero(n, nq, jd.ptr(1, j, 1), n * m);
            continue;
        }
        // Every row of the column moves at once, the fixed rows of a mixed column included.
        perturb_delta_column(hscheme, n, j, neta, stpd, ldstpd, scaledelta, ldscaledelta,
                             xplusdelta, stepdelta);
        if (!probe()) return;
        if (central) {
            for (int l = 1; l <= nq; ++l) {
                for (int i = 1; i <= n; ++i) jd(i, j, l) = f(i, l);
            }
            for (int i = 1; i <= n; ++i) xpd(i, j) = (X(i, j) + D(i, j)) - sdelta(i);
            if (!probe()) return;
        }
        for (int l = 1; l <= nq; ++l) {
            for (int i = 1; i <= n; ++i) {
                const bool fixedRow =
                    column == DeltaColumn::Mixed && !delta_free(n, ifixx, ldifx, i, j);
                if (fixedRow)
                    jd(i, j, l) = 0.0;
                else if (central)
                    jd(i, j, l) = (jd(i, j, l) - f(i, l)) / (sdelta(i) + sdelta(i));
                else
                    jd(i, j, l) = (f(i, l) - f0(i, l)) / sdelta(i);
            }
        }
        for (int i = 1; i <= n; ++i) xpd(i, j) = X(i, j) + D(i, j);
    }
}

}  // namespace kalvent
