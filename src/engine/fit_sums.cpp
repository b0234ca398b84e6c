// Residuals, weighted sums and scaled norms of the fit.
#include "engine/fit_sums.hpp"

#include "engine/apply_weights.hpp"
#include "engine/add_arrays.hpp"
#include "linalg/blas.hpp"

namespace kalvent {

// Forms the residuals, the weighted delta sum and the scaled norm, each leaving its intermediate
// vector in the caller's array; packed columns let BLAS treat a matrix as one vector.
void model_residuals(int n, int nq, bool implicitfit, const double* f, const double* y, int ldy,
                     double* res) {
    if (implicitfit)
        blas::copy(n * nq, f, 1, res, 1);
    else
        subtract_arrays(n, nq, f, n, y, ldy, res, n);
}

double weighted_delta_sumsq(int n, int m, const double* wd, int ldwd, int ld2wd, const double* d,
                            double* wd_d) {
    apply_weights(n, m, {wd, ldwd, ld2wd}, d, n, wd_d, n);
    return blas::dot(n * m, d, 1, wd_d, 1);
}

// The scaled deltas go directly behind the scaled parameters so one norm covers both: with NPUNFIX
// 3, N 10 and M 2 they start at out[3] and the norm runs over 23 values.
double scaled_norm(const StepScales& sc, const double* b, const double* d, double* out) {
    const int npunfix = sc.npunfix;
    apply_weights(npunfix, 1, {sc.scalebetapk, npunfix, 1}, b, npunfix, out, npunfix);
    if (!sc.orthofit) return blas::nrm2(npunfix, out, 1);
    apply_weights(sc.n, sc.m, {sc.scaledelta, sc.ldscaledelta, 1}, d, sc.n, out + npunfix, sc.n);
    return blas::nrm2(npunfix + sc.n * sc.m, out, 1);
}

}  // namespace kalvent
