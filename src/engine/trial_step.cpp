// One trial step of the trust-region iteration, with DELTA eliminated per observation.
#include "engine/trial_step.hpp"

#include <cmath>

#include "engine/apply_weights.hpp"
#include "engine/desubi.hpp"
#include "engine/dfctr.hpp"
#include "engine/difix.hpp"
#include "engine/dsolve.hpp"
#include "engine/dvevtr.hpp"
#include "engine/fit_sums.hpp"
#include "engine/order1_step.hpp"
#include "linalg/blas.hpp"
#include "linalg/dchex.hpp"
#include "linalg/dqrdc.hpp"
#include "linalg/dqrsl.hpp"
#include "linalg/dtrco.hpp"
#include "linalg/dtrsl.hpp"
#include "linalg/view.hpp"

namespace kalvent {

namespace {

// dsolve systems: R·x = b and Rᵀ·x = b with R upper triangular.
constexpr int kSolveUpper = 2;
constexpr int kSolveUpperTransposed = 4;
// Kernel job codes.
constexpr int kQrPivot = 1;             // dqrdc: pivot among the free columns
constexpr int kQrNoPivot = 0;           // dqrdc: columns in the given order
constexpr int kQrTransposeOnly = 1000;  // dqrsl: Qᵀ·y only
constexpr int kTriUpper = 1;            // dtrco: upper triangle
constexpr int kTriUpperSolve = 1;       // dtrsl 01: upper triangle, T·x = b
constexpr int kLeftShift = 2;           // dchex: column KFIRST moves to position LLAST

// Applies (RᵀR)⁻¹ to the vector x (elements inc apart), R upper triangular of order k.
void solve_normal(int k, const double* r, int ldr, double* x, int inc) {
    dsolve(k, r, ldr, x, inc, kSolveUpperTransposed);
    dsolve(k, r, ldr, x, inc, kSolveUpper);
}

}  // namespace

void trial_step(int n, int m, int np, int nq, int npunfix, const double* epsilon,
                const double* jacbeta, const double* jacdelta, const double* wd, int ldwd,
                int ld2wd, const int* ifixx, int ldifx, const double* scalebetapk,
                const double* scaledelta, int ldscaledelta, const double* delta, double lmpar,
                double ranktol, bool orthofit, double* scratch6, double* nqnqwork,
                double* nullvecbeta, double* qrauxbeta, int* qrpivot, double* stepbeta,
                double* stepdelta, double& stepnorm, int& irank, double& rcond, bool factonly,
                double* scratch1, double* scratch2, double* scratch3, double* scratch4,
                double* scratch5, double* residvec, int /*nresid*/, int& stepinfo) {
    const int nrow = n * nq;  // rows of the reduced BETA problem
    const bool gaussNewton = (lmpar == 0.0);

    const Mat<const double> eps(epsilon, n);
    const Arr3<const double> jb(jacbeta, n, np);
    const Arr3<const double> jd(jacdelta, n, m);
    const Vec<const double> dscl(scalebetapk);
    const Vec<int> piv(qrpivot);
    const Arr3<double> jt(scratch6, n, nq);      // transformed Jacobian, (i, l, k)
    const Mat<double> r(scratch6, nrow);         // the same as an (N·NQ) by NP matrix: R
    const Arr3<double> omegav(scratch1, n, nq);  // Ω_i⁻¹·V_i, (i, l, j)
    const Mat<double> rhs(scratch2, n);          // right-hand side, (i, l)
    const Vec<double> rhsv(scratch2);            // the same as one vector of N·NQ
    const Vec<double> work3(scratch3);
    const Vec<double> work5(scratch5);
    const Mat<double> tdelta(stepdelta, n);
    const Vec<double> tbeta(stepbeta);

    // E_i of observation i into SCRATCH4, factored there; false (and STEPINFO = 60000) when
    // it is not positive definite. An entry held at zero under full (coupling) DELTA weights
    // keeps only its diagonal element, so that its step comes out exactly zero.
    const bool holdFixed = orthofit && fixed_deltas_coupled(m, wd, ld2wd, ifixx);
    auto factorE = [&](int i) {
        desubi(n, m, wd, ldwd, ld2wd, lmpar, scaledelta, ldscaledelta, i, scratch4);
        if (holdFixed) {
            const Mat<double> e(scratch4, m);
            for (int j = 1; j <= m; ++j) {
                if (delta_free(n, ifixx, ldifx, i, j)) continue;
                for (int k = 1; k <= m; ++k)
                    if (k != j) e(j, k) = e(k, j) = 0.0;
            }
        }
        int failedColumn = 0;
        dfctr(false, scratch4, m, m, failedColumn);
        if (failedColumn != 0) stepinfo = kInstability;
        return failedColumn == 0;
    };

    // Scale of the parameter in pivot position k.
    auto betaScale = [&](int k) { return (dscl(1) > 0.0) ? dscl(piv(k)) : std::abs(dscl(1)); };

    // 1. Column order: the Gauss-Newton step starts from the natural order and decides the
    //    rank; a step with α > 0 keeps the columns that decision kept, in its order.
    int nkeep = 0;
    if (gaussNewton) {
        nkeep = npunfix;
        for (int k = 1; k <= np; ++k) piv(k) = k;
    } else {
        nkeep = (npunfix >= 1) ? npunfix - irank : 0;
    }

    int info = 0;
    const bool scalarObs = orthofit && m == 1 && nq == 1;
    // STEPDELTA = W·DELTA again, where the M = NQ = 1 path stops before the DELTA step.
    auto restoreWd = [&]() {
        if (scalarObs) apply_weights(n, m, wd, ldwd, ld2wd, delta, n, stepdelta, n);
    };
    // The arrays of the M = NQ = 1 loops, as they stand when a loop starts, and the vector
    // width of their packed forms.
    const PackWidth width = scalarObs ? widest_pack_width() : PackWidth::Bits128;
    auto order1Step = [&]() {
        return Order1Step{.n = n,
                          .obs = Order1Observations(n, wd, ldwd, lmpar, scaledelta, ldscaledelta),
                          .epsilon = epsilon,
                          .jacbeta = jacbeta,
                          .jacdelta = jacdelta,
                          .wd = wd,
                          .ldwd = ldwd,
                          .ld2wd = ld2wd,
                          .delta = delta,
                          .scalebetapk = scalebetapk,
                          .qrpivot = qrpivot,
                          .nkeep = nkeep,
                          .npunfix = npunfix,
                          .stepbeta = stepbeta,
                          .omegav = scratch1,
                          .jt = scratch6,
                          .rhs = scratch2,
                          .stepdelta = stepdelta};
    };
    // 2. STEPDELTA first holds W·DELTA (W_i·d_i for each observation).
    if (orthofit) apply_weights(n, m, wd, ldwd, ld2wd, delta, n, stepdelta, n);
    if (scalarObs) {
        // 2. (M = NQ = 1) Eliminate DELTA, as below with numbers for E_i and Ω_i. The scratch
        //    values the general path leaves (the last factors, SCRATCH5) are written at the
        //    end of the loop or where it stops. STEPDELTA(i) holds W_i·d_i until E_i⁻¹·W_i·d_i
        //    is formed, and then that value, which the DELTA step needs again: W_i·d_i itself
        //    is one product, formed again there, and STEPDELTA is given back W·DELTA wherever
        //    the step stops before it (restoreWd).
        const Order1Step step = order1Step();
        Order1Last last;
        const int next = eliminate_order1_packed(step, last, width);
        if (!eliminate_order1(step, next, last, scratch4, nqnqwork, scratch5)) {
            restoreWd();
            stepinfo = kInstability;
            return;
        }
    } else if (orthofit) {
        // 2. Eliminate DELTA. E_i is rebuilt in the second phase, so only Ω_i⁻¹·V_i is kept
        //    between the phases.
        if (holdFixed) difix(n, m, ifixx, ldifx, stepdelta, n, stepdelta, n);
        for (int i = 1; i <= n; ++i) {
            if (!factorE(i)) return;
            dvevtr(m, nq, i, jacdelta, n, m, scratch4, m, scratch1, n, nq, nqnqwork, nq, scratch5);
            const Mat<double> omega(nqnqwork, nq);
            for (int l = 1; l <= nq; ++l) omega(l, l) += 1.0;
            dfctr(false, nqnqwork, nq, nq, info);
            if (info != 0) {
                stepinfo = kInstability;
                return;
            }
            // Ω_i⁻¹·V_i, column by column.
            for (int j = 1; j <= m; ++j) {
                for (int l = 1; l <= nq; ++l) omegav(i, l, j) = jd(i, j, l);
                solve_normal(nq, nqnqwork, nq, omegav.ptr(i, 1, j), n);
            }
            // E_i⁻¹·W_i·d_i.
            for (int j = 1; j <= m; ++j) work5(j) = tdelta(i, j);
            solve_normal(m, scratch4, m, scratch5, 1);
            // R_Ω⁻ᵀ·J_i, scaled, for the kept columns in pivot order.
            for (int k = 1; k <= nkeep; ++k) {
                for (int l = 1; l <= nq; ++l) jt(i, l, k) = jb(i, piv(k), l);
                dsolve(nq, nqnqwork, nq, jt.ptr(i, 1, k), n, kSolveUpperTransposed);
                const double scale = betaScale(k);
                for (int l = 1; l <= nq; ++l) jt(i, l, k) /= scale;
            }
            // R_Ω⁻ᵀ·c_i with c_i = V_i·E_i⁻¹·W_i·d_i − r_i.
            for (int l = 1; l <= nq; ++l) {
                double sum = 0.0;
                for (int j = 1; j <= m; ++j) sum += jd(i, j, l) * work5(j);
                rhs(i, l) = sum - eps(i, l);
            }
            dsolve(nq, nqnqwork, nq, rhs.ptr(i, 1), n, kSolveUpperTransposed);
        }
    } else {
        // 3. Least squares: the scaled Jacobian and −r as they are.
        for (int l = 1; l <= nq; ++l) {
            for (int i = 1; i <= n; ++i) {
                for (int k = 1; k <= nkeep; ++k) jt(i, l, k) = jb(i, piv(k), l) / betaScale(k);
                rhs(i, l) = -eps(i, l);
            }
        }
    }

    // 4. QR factorization of the reduced Jacobian and Qᵀ applied to the right-hand side.
    if (nkeep > 0) {
        if (gaussNewton) {
            for (int k = 1; k <= np; ++k) piv(k) = 0;  // every column free to pivot
            dqrdc(scratch6, nrow, nrow, nkeep, qrauxbeta, qrpivot, scratch3, kQrPivot);
        } else {
            dqrdc(scratch6, nrow, nrow, nkeep, qrauxbeta, qrpivot, scratch3, kQrNoPivot);
        }
        dqrsl(scratch6, nrow, nrow, nkeep, qrauxbeta, scratch2, nullptr, scratch2, nullptr, nullptr,
              nullptr, kQrTransposeOnly, info);
        if (info != 0) {
            restoreWd();
            stepinfo = kInstability;
            return;
        }
    }

    // 5. The rows √α·I (of the scaled problem) are rotated into R one at a time; the
    //    right-hand side of row k is zero and is carried in STEPBETA meanwhile.
    if (!gaussNewton) {
        const double sqrtAlpha = std::sqrt(lmpar);
        for (int k = 1; k <= npunfix; ++k) tbeta(k) = 0.0;
        for (int k = 1; k <= nkeep; ++k) {
            for (int kk = 1; kk <= nkeep; ++kk) work3(kk) = 0.0;
            work3(k) = sqrtAlpha;
            double& extra = tbeta(piv(k));
            for (int kk = k; kk <= nkeep; ++kk) {
                double c = 0.0;
                double s = 0.0;
                blas::rotg(r(kk, kk), work3(kk), c, s);
                if (kk < nkeep) {
                    blas::rot(nkeep - kk, r.ptr(kk, kk + 1), nrow, work3.ptr(kk + 1), 1, c, s);
                }
                const double top = rhsv(kk);
                rhsv(kk) = c * top + s * extra;
                extra = -s * top + c * extra;
            }
        }
    }

    // 6. Rank decision: drop, while the kept triangle is too ill-conditioned, the column
    //    that the approximate null vector points at most strongly.
    if (gaussNewton && npunfix > 0) {
        nkeep = npunfix;
        do {
            dtrco(scratch6, nrow, nkeep, rcond, nullvecbeta, kTriUpper);
            if (rcond > ranktol) break;
            const int j = blas::iamax(nkeep, nullvecbeta, 1);
            if (j != nkeep) {
                dchex(scratch6, nrow, npunfix, j, nkeep, scratch2, nrow, 1, qrauxbeta, scratch3,
                      kLeftShift);
                const int dropped = piv(j);
                for (int k = j; k < nkeep; ++k) piv(k) = piv(k + 1);
                piv(nkeep) = dropped;
            }
            --nkeep;
        } while (nkeep > 0);
    }
    if (gaussNewton) irank = npunfix - nkeep;

    // 7.
    if (factonly) {
        restoreWd();
        return;
    }

    // 8. BETA step: back-substitution on the kept triangle, zero for dropped columns,
    //    unscaled and put back in parameter order.
    if (npunfix > 0) {
        for (int k = nkeep + 1; k <= npunfix; ++k) rhsv(k) = 0.0;
        if (nkeep > 0) {
            dtrsl(scratch6, nrow, nkeep, scratch2, kTriUpperSolve, info);
            if (info != 0) {
                restoreWd();
                stepinfo = kInstability;
                return;
            }
        }
        for (int k = 1; k <= npunfix; ++k) tbeta(piv(k)) = rhsv(k) / betaScale(k);
    }

    // 9. DELTA step, observation by observation:
    //    t_i = −E_i⁻¹·(V_iᵀ·Ω_i⁻¹·(r_i + J_i·s − V_i·E_i⁻¹·W_i·d_i) + W_i·d_i).
    if (scalarObs) {
        const Order1Step step = order1Step();
        Order1Last last;
        const int next = delta_step_order1_packed(step, last, width);
        delta_step_order1(step, next, last, scratch4, scratch5);
    } else if (orthofit) {
        for (int i = 1; i <= n; ++i) {
            if (!factorE(i)) return;
            for (int j = 1; j <= m; ++j) work5(j) = tdelta(i, j);
            solve_normal(m, scratch4, m, scratch5, 1);
            for (int l = 1; l <= nq; ++l) {
                double sum = eps(i, l);
                for (int k = 1; k <= npunfix; ++k) sum += jb(i, k, l) * tbeta(k);
                for (int j = 1; j <= m; ++j) sum -= jd(i, j, l) * work5(j);
                rhs(i, l) = sum;
            }
            for (int j = 1; j <= m; ++j) {
                double sum = 0.0;
                for (int l = 1; l <= nq; ++l) sum += omegav(i, l, j) * rhs(i, l);
                work5(j) = sum;
                tdelta(i, j) = -(work5(j) + tdelta(i, j));
            }
            solve_normal(m, scratch4, m, tdelta.ptr(i, 1), n);
        }
    }

    // 10. Length of the scaled step.
    stepnorm = scaled_norm(n, m, npunfix, scalebetapk, scaledelta, ldscaledelta, orthofit, stepbeta,
                           stepdelta, residvec);
}

}  // namespace kalvent
