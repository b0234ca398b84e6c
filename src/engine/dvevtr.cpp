// The response coupling V·E⁻¹·Vᵀ of one observation in the trial step.
#include "engine/dvevtr.hpp"

#include "engine/dsolve.hpp"
#include "linalg/view.hpp"

namespace kalvent {

namespace {
constexpr int kUpperTransposed = 4;  // dsolve: R_Eᵀ·x = b
}

void dvevtr(int m, int nq, int iobs, const double* jacdelta, int ldjacdelta, int ld2jacdelta,
            const double* emat, int ldemat, double* scratch1, int ldscratch1, int ld2scratch1,
            double* nqnqwork, int ldnqnqwork, double* scratch5) {
    if (nq == 0 || m == 0) return;
    const Arr3<const double> v(jacdelta, ldjacdelta, ld2jacdelta);
    const Arr3<double> vr(scratch1, ldscratch1, ld2scratch1);
    const Mat<double> omega(nqnqwork, ldnqnqwork);
    const Vec<double> x(scratch5);

    // Row l of V·R_E⁻¹ is the solution of R_Eᵀ·x = (row l of V)ᵀ.
    for (int l = 1; l <= nq; ++l) {
        for (int j = 1; j <= m; ++j) x(j) = v(iobs, j, l);
        dsolve(m, emat, ldemat, scratch5, 1, kUpperTransposed);
        for (int j = 1; j <= m; ++j) vr(iobs, l, j) = x(j);
    }

    // V·E⁻¹·Vᵀ = (V·R_E⁻¹)·(V·R_E⁻¹)ᵀ, since E⁻¹ = R_E⁻¹·R_E⁻ᵀ.
    for (int l = 1; l <= nq; ++l) {
        for (int lp = 1; lp <= l; ++lp) {
            double sum = 0.0;
            for (int j = 1; j <= m; ++j) sum += vr(iobs, l, j) * vr(iobs, lp, j);
            omega(l, lp) = sum;
            omega(lp, l) = sum;
        }
    }
}

}  // namespace kalvent
