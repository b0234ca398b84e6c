// The response coupling V·E⁻¹·Vᵀ of one observation in the trial step.
#include "engine/response_coupling.hpp"

#include "engine/dsolve.hpp"
#include "linalg/view.hpp"

namespace kalvent {

namespace {
constexpr int kUpperTransposed = 4;  // dsolve: R_Eᵀ·x = b
}

void response_coupling(const StepSystem& sys, const StepWork& work, int iobs) {
    const int m = sys.m, nq = sys.nq;
    if (nq == 0 || m == 0) return;
    const double* const emat = work.scratch4;
    double* const scratch5 = work.scratch5;
    const Arr3<const double> v(sys.jacdelta, sys.n, m);
    const Arr3<double> vr(work.scratch1, sys.n, nq);
    const Mat<double> omega(work.nqnqwork, nq);
    const Vec<double> x(scratch5);

    // Row l of V·R_E⁻¹ is the solution of R_Eᵀ·x = (row l of V)ᵀ.
    for (int l = 1; l <= nq; ++l) {
        for (int j = 1; j <= m; ++j) x(j) = v(iobs, j, l);
        dsolve(m, emat, m, scratch5, 1, kUpperTransposed);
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
