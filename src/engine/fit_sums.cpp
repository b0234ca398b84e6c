// Residuals, weighted sums and scaled norms of the fit.
#include "engine/fit_sums.hpp"

#include "engine/apply_weights.hpp"
#include "engine/dxpy.hpp"
#include "linalg/blas.hpp"

namespace kalvent {

void model_residuals(int n, int nq, bool implicitfit, const double* f, const double* y, int ldy,
                     double* res) {
    if (implicitfit)
        blas::copy(n * nq, f, 1, res, 1);
    else
        dxmy(n, nq, f, n, y, ldy, res, n);
}

double weighted_delta_sumsq(int n, int m, const double* wd, int ldwd, int ld2wd, const double* d,
                            double* wd_d) {
    apply_weights(n, m, wd, ldwd, ld2wd, d, n, wd_d, n);
    return blas::dot(n * m, d, 1, wd_d, 1);
}

double scaled_norm(int n, int m, int npunfix, const double* scalebetapk, const double* scaledelta,
                   int ldscaledelta, bool orthofit, const double* b, const double* d, double* out) {
    apply_weights(npunfix, 1, scalebetapk, npunfix, 1, b, npunfix, out, npunfix);
    if (!orthofit) return blas::nrm2(npunfix, out, 1);
    apply_weights(n, m, scaledelta, ldscaledelta, 1, d, n, out + npunfix, n);
    return blas::nrm2(npunfix + n * m, out, 1);
}

}  // namespace kalvent
