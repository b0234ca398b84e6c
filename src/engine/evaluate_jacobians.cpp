// Jacobian evaluation of one iteration.
#include "engine/evaluate_jacobians.hpp"

#include "engine/apply_weights.hpp"
#include "engine/call_fcn.hpp"
#include "engine/difference_jacobian.hpp"
#include "engine/difix.hpp"
#include "engine/dpack.hpp"
#include "engine/dxpy.hpp"
#include "linalg/view.hpp"

namespace kalvent {

namespace {
constexpr int kIevalDerivOls = 10;   // DFDBETA only
constexpr int kIevalDerivOdr = 110;  // DFDBETA and DFDDELTA
}  // namespace

void evaluate_jacobians(const Fcn& fcn, bool userderiv, bool centraldiff, int n, int m, int np,
                        int nq, const double* betacur, double* beta, const double* stpb,
                        const int* ifixb, const int* ifixx, int ldifx, const double* x, int ldx,
                        const double* delta, double* xplusdelta, const double* stpd, int ldstpd,
                        const double* scalebeta, const double* scaledelta, int ldscaledelta,
                        int neta, const double* fpredsave, double* stepdelta, double* scratch1,
                        double* scratch2, double* scratch3, double* scratch6, double* jacbeta,
                        bool orthofit, double* jacdelta, const double* wefact, int ldwe, int ld2we,
                        int& njev, int& nfev, int& istop, int& info) {
    dunpac(np, betacur, beta, ifixb);
    dxpy(n, m, x, ldx, delta, n, xplusdelta, n);

    istop = 0;
    if (userderiv) {
        supplied_derivatives(fcn, n, m, np, nq, beta, xplusdelta, ifixb, ifixx, ldifx, orthofit,
                             scratch2, jacbeta, jacdelta, njev, istop);
        if (istop != 0) return;
        if (orthofit) mask_fixed_delta_derivatives(n, m, nq, ifixx, ldifx, jacdelta);
    } else if (centraldiff) {
        difference_jacobian(DifferenceScheme::central, fcn, n, m, np, nq, beta, x, ldx, delta,
                            xplusdelta, ifixb, ifixx, ldifx, stpb, stpd, ldstpd, scalebeta,
                            scaledelta, ldscaledelta, neta, nullptr, stepdelta, scratch1, scratch2,
                            scratch3, scratch6, jacbeta, orthofit, jacdelta, nfev, istop);
    } else {
        difference_jacobian(DifferenceScheme::forward, fcn, n, m, np, nq, beta, x, ldx, delta,
                            xplusdelta, ifixb, ifixx, ldifx, stpb, stpd, ldstpd, scalebeta,
                            scaledelta, ldscaledelta, neta, fpredsave, stepdelta, scratch1,
                            scratch2, scratch3, scratch6, jacbeta, orthofit, jacdelta, nfev, istop);
    }
    if (istop != 0) return;

    if (!orthofit && delta_written(n, m, delta)) {
        info = kDeltaDerivativesInOls;
        return;
    }

    weight_jacobians(n, m, np, nq, ifixb, jacbeta, orthofit, jacdelta, wefact, ldwe, ld2we);
}

void supplied_derivatives(const Fcn& fcn, int n, int m, int np, int nq, const double* beta,
                          const double* xplusdelta, const int* ifixb, const int* ifixx, int ldifx,
                          bool orthofit, double* f, double* jacbeta, double* jacdelta, int& njev,
                          int& istop) {
    call_fcn(fcn, n, m, np, nq, beta, xplusdelta, ifixb, ifixx, ldifx,
             orthofit ? kIevalDerivOdr : kIevalDerivOls, f, jacbeta, jacdelta, istop);
    if (istop == 0) ++njev;
}

bool delta_written(int n, int m, const double* delta) {
    // Every element is looked at: a sum of squares would let tiny values underflow to zero
    // and pass.
    const Mat<const double> D(delta, n);
    for (int j = 1; j <= m; ++j)
        for (int i = 1; i <= n; ++i)
            if (D(i, j) != 0.0) return true;
    return false;
}

void mask_fixed_delta_derivatives(int n, int m, int nq, const int* ifixx, int ldifx,
                                  double* jacdelta) {
    const Arr3<double> jd(jacdelta, n, m);
    for (int l = 1; l <= nq; ++l) difix(n, m, ifixx, ldifx, jd.ptr(1, 1, l), n, jd.ptr(1, 1, l), n);
}

void weight_jacobians(int n, int m, int np, int nq, const int* ifixb, double* jacbeta,
                      bool orthofit, double* jacdelta, const double* wefact, int ldwe, int ld2we) {
    const Arr3<double> jb(jacbeta, n, np);
    int k2 = 0;
    for (int k = 1; k <= np; ++k) {
        if (!beta_free(ifixb, k)) continue;
        ++k2;
        apply_weights(n, nq, wefact, ldwe, ld2we, jb.ptr(1, k, 1), n * np, jb.ptr(1, k2, 1),
                      n * np);
    }
    if (orthofit) {
        const Arr3<double> jd(jacdelta, n, m);
        for (int j = 1; j <= m; ++j) {
            apply_weights(n, nq, wefact, ldwe, ld2we, jd.ptr(1, j, 1), n * m, jd.ptr(1, j, 1),
                          n * m);
        }
    }
}

}  // namespace kalvent
