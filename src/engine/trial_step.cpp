// One trial step of the trust-region iteration, with DELTA eliminated per observation.
#include "engine/trial_step.hpp"

#include <cmath>

#include "engine/apply_weights.hpp"
#include "engine/delta_system_matrix.hpp"
#include "engine/dfctr.hpp"
#include "engine/zero_fixed_entries.hpp"
#include "engine/dsolve.hpp"
#include "engine/fit_sums.hpp"
#include "engine/order1_step.hpp"
#include "engine/response_coupling.hpp"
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

// One call of trial_step: its problem, areas, α and result, and what it decides on the way
// (the number of kept columns, the shapes of the DELTA part).
struct Step {
    const StepSystem& sys;
    const StepWork& w;
    double lmpar;
    bool gaussNewton;  // α = 0
    // Fixed DELTA entries coupled by full DELTA weights (factor_e reduces their rows).
    bool holdFixed;
    // One explanatory variable and one response: the order-1 loops of order1_step.
    bool scalarObs;
    PackWidth width;  // the vector width of the packed order-1 loops
    int nkeep;        // columns kept
    StepResult& result;

    // Scale of the parameter in pivot position k.
    double beta_scale(int k) const {
        const double* d = sys.scalebetapk;
        return (d[0] > 0.0) ? d[w.qrpivot[k - 1] - 1] : std::abs(d[0]);
    }
    // Marks the step failed (numerical instability).
    void fail() const { result.stepinfo = kInstability; }
};

// E_i of observation i into SCRATCH4, factored there; false (and the step failed) when it is
// not positive definite. An entry held at zero under full (coupling) DELTA weights keeps
// only its diagonal element, so that its step comes out exactly zero.
bool factor_e(const Step& st, int i) {
    const StepSystem& sys = st.sys;
    const int m = sys.m;
    double* const scratch4 = st.w.scratch4;
    delta_system_matrix(sys, st.lmpar, i, scratch4);
    if (st.holdFixed) {
        const Mat<double> e(scratch4, m);
        for (int j = 1; j <= m; ++j) {
            if (delta_free(sys.n, sys.ifixx, sys.ldifx, i, j)) continue;
            for (int k = 1; k <= m; ++k)
                if (k != j) e(j, k) = e(k, j) = 0.0;
        }
    }
    int failedColumn = 0;
    dfctr(false, scratch4, m, m, failedColumn);
    if (failedColumn != 0) st.fail();
    return failedColumn == 0;
}

// STEPDELTA = W·DELTA again, where the M = NQ = 1 path stops before the DELTA step.
void restore_wd(const Step& st) {
    const StepSystem& sys = st.sys;
    if (st.scalarObs)
        apply_weights(sys.n, sys.m, {sys.wd, sys.ldwd, sys.ld2wd}, sys.delta, sys.n, st.w.stepdelta,
                      sys.n);
}

// The arrays of the M = NQ = 1 loops, as they stand when a loop starts.
Order1Step order1_step(const Step& st) {
    const StepSystem& sys = st.sys;
    const StepWork& w = st.w;
    return Order1Step{
        .n = sys.n,
        .obs =
            Order1Observations(sys.n, sys.wd, sys.ldwd, st.lmpar, sys.scaledelta, sys.ldscaledelta),
        .epsilon = sys.epsilon,
        .jacbeta = sys.jacbeta,
        .jacdelta = sys.jacdelta,
        .wd = sys.wd,
        .ldwd = sys.ldwd,
        .ld2wd = sys.ld2wd,
        .delta = sys.delta,
        .scalebetapk = sys.scalebetapk,
        .qrpivot = w.qrpivot,
        .nkeep = st.nkeep,
        .npunfix = sys.npunfix,
        .stepbeta = w.stepbeta,
        .omegav = w.scratch1,
        .jt = w.scratch6,
        .rhs = w.scratch2,
        .stepdelta = w.stepdelta,
    };
}

// Elimination of DELTA for M = NQ = 1, as eliminate_delta with numbers for E_i and Ω_i. The
// scratch values the general path leaves (the last factors, SCRATCH5) are written at the end
// of the loop or where it stops. STEPDELTA(i) holds W_i·d_i until E_i⁻¹·W_i·d_i is formed,
// and then that value, which the DELTA step needs again: W_i·d_i itself is one product,
// formed again there, and STEPDELTA is given back W·DELTA wherever the step stops before it
// (restore_wd). False (the step failed) when some E_i or Ω_i is not positive.
bool eliminate_delta_order1(const Step& st) {
    const Order1Step step = order1_step(st);
    Order1Last last;
    const int next = eliminate_order1_packed(step, last, st.width);
    if (!eliminate_order1(step, next, last, st.w.scratch4, st.w.nqnqwork, st.w.scratch5)) {
        restore_wd(st);
        st.fail();
        return false;
    }
    return true;
}

// Views of the arrays the general (any M and NQ) per-observation loops share: r, J, V,
// Ω_i⁻¹·V_i (SCRATCH1), the right-hand side (SCRATCH2), the M-vector SCRATCH5 and STEPDELTA.
struct ObservationViews {
    Mat<const double> eps;
    Arr3<const double> jb, jd;
    Arr3<double> omegav;  // (i, l, j)
    Mat<double> rhs;      // (i, l)
    Vec<double> work5;
    Mat<double> tdelta;
};
ObservationViews observation_views(const Step& st) {
    const StepSystem& sys = st.sys;
    const StepWork& w = st.w;
    const int n = sys.n;
    return ObservationViews{.eps = Mat<const double>(sys.epsilon, n),
                            .jb = Arr3<const double>(sys.jacbeta, n, sys.np),
                            .jd = Arr3<const double>(sys.jacdelta, n, sys.m),
                            .omegav = Arr3<double>(w.scratch1, n, sys.nq),
                            .rhs = Mat<double>(w.scratch2, n),
                            .work5 = Vec<double>(w.scratch5),
                            .tdelta = Mat<double>(w.stepdelta, n)};
}

// Elimination of DELTA, observation by observation, for general M and NQ (STEPDELTA holds
// W·DELTA): Ω_i⁻¹·V_i into SCRATCH1 (E_i is rebuilt in the DELTA step, so only this is kept
// between the phases), and the rows of observation i of the reduced problem, R_Ω⁻ᵀ·J_i
// scaled for the kept columns in pivot order and R_Ω⁻ᵀ·c_i with
// c_i = V_i·E_i⁻¹·W_i·d_i − r_i. False (the step failed) when some E_i or Ω_i is not
// positive definite.
bool eliminate_delta(const Step& st) {
    const StepSystem& sys = st.sys;
    const StepWork& w = st.w;
    const int n = sys.n, m = sys.m, nq = sys.nq;
    const auto [eps, jb, jd, omegav, rhs, work5, tdelta] = observation_views(st);
    const Vec<int> piv(w.qrpivot);
    const Arr3<double> jt(w.scratch6, n, nq);  // transformed Jacobian, (i, l, k)
    if (st.holdFixed)
        zero_fixed_entries(n, m, sys.ifixx, sys.ldifx, w.stepdelta, n, w.stepdelta, n);
    for (int i = 1; i <= n; ++i) {
        if (!factor_e(st, i)) return false;
        response_coupling(sys, w, i);
        const Mat<double> omega(w.nqnqwork, nq);
        for (int l = 1; l <= nq; ++l) omega(l, l) += 1.0;
        int info = 0;
        dfctr(false, w.nqnqwork, nq, nq, info);
        if (info != 0) {
            st.fail();
            return false;
        }
        // Ω_i⁻¹·V_i, column by column.
        for (int j = 1; j <= m; ++j) {
            for (int l = 1; l <= nq; ++l) omegav(i, l, j) = jd(i, j, l);
            solve_normal(nq, w.nqnqwork, nq, omegav.ptr(i, 1, j), n);
        }
        // E_i⁻¹·W_i·d_i.
        for (int j = 1; j <= m; ++j) work5(j) = tdelta(i, j);
        solve_normal(m, w.scratch4, m, w.scratch5, 1);
        // R_Ω⁻ᵀ·J_i, scaled, for the kept columns in pivot order.
        for (int k = 1; k <= st.nkeep; ++k) {
            for (int l = 1; l <= nq; ++l) jt(i, l, k) = jb(i, piv(k), l);
            dsolve(nq, w.nqnqwork, nq, jt.ptr(i, 1, k), n, kSolveUpperTransposed);
            const double scale = st.beta_scale(k);
            for (int l = 1; l <= nq; ++l) jt(i, l, k) /= scale;
        }
        // R_Ω⁻ᵀ·c_i.
        for (int l = 1; l <= nq; ++l) {
            double sum = 0.0;
            for (int j = 1; j <= m; ++j) sum += jd(i, j, l) * work5(j);
            rhs(i, l) = sum - eps(i, l);
        }
        dsolve(nq, w.nqnqwork, nq, rhs.ptr(i, 1), n, kSolveUpperTransposed);
    }
    return true;
}

// Least squares: the scaled Jacobian of the kept columns and −r as they are.
void least_squares_system(const Step& st) {
    const StepSystem& sys = st.sys;
    const int n = sys.n;
    const Mat<const double> eps(sys.epsilon, n);
    const Arr3<const double> jb(sys.jacbeta, n, sys.np);
    const Vec<int> piv(st.w.qrpivot);
    const Arr3<double> jt(st.w.scratch6, n, sys.nq);
    const Mat<double> rhs(st.w.scratch2, n);
    for (int l = 1; l <= sys.nq; ++l) {
        for (int i = 1; i <= n; ++i) {
            for (int k = 1; k <= st.nkeep; ++k) jt(i, l, k) = jb(i, piv(k), l) / st.beta_scale(k);
            rhs(i, l) = -eps(i, l);
        }
    }
}

// QR factorization of the reduced Jacobian (pivoting among all columns for α = 0, in the
// given order otherwise) and Qᵀ applied to the right-hand side. False (the step failed)
// when the transform fails.
bool factor_reduced_jacobian(const Step& st) {
    if (st.nkeep <= 0) return true;
    const StepWork& w = st.w;
    const int nrow = st.sys.n * st.sys.nq;
    if (st.gaussNewton) {
        for (int k = 0; k < st.sys.np; ++k) w.qrpivot[k] = 0;  // every column free to pivot
        dqrdc(w.scratch6, nrow, nrow, st.nkeep, w.qrauxbeta, w.qrpivot, w.scratch3, kQrPivot);
    } else {
        dqrdc(w.scratch6, nrow, nrow, st.nkeep, w.qrauxbeta, w.qrpivot, w.scratch3, kQrNoPivot);
    }
    int info = 0;
    dqrsl(w.scratch6, nrow, nrow, st.nkeep, w.qrauxbeta, w.scratch2, nullptr, w.scratch2, nullptr,
          nullptr, nullptr, kQrTransposeOnly, info);
    if (info != 0) {
        restore_wd(st);
        st.fail();
        return false;
    }
    return true;
}

// For α > 0: the rows √α·I (of the scaled problem) rotated into R one at a time; the
// right-hand side of row k is zero and is carried in STEPBETA meanwhile.
void rotate_in_damping_rows(const Step& st) {
    const StepWork& w = st.w;
    const int nrow = st.sys.n * st.sys.nq, nkeep = st.nkeep;
    const Mat<double> r(w.scratch6, nrow);
    const Vec<double> rhsv(w.scratch2);
    const Vec<double> work3(w.scratch3);
    const Vec<double> tbeta(w.stepbeta);
    const Vec<int> piv(w.qrpivot);
    const double sqrtAlpha = std::sqrt(st.lmpar);
    for (int k = 1; k <= st.sys.npunfix; ++k) tbeta(k) = 0.0;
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

// For α = 0, the rank decision: drop, while the kept triangle is too ill-conditioned, the
// column that the approximate null vector points at most strongly; IRANK and RCOND of the
// result.
void decide_rank(Step& st, double ranktol) {
    const StepSystem& sys = st.sys;
    const StepWork& w = st.w;
    const int nrow = sys.n * sys.nq;
    const Vec<int> piv(w.qrpivot);
    if (sys.npunfix > 0) {
        int nkeep = sys.npunfix;
        do {
            dtrco(w.scratch6, nrow, nkeep, st.result.rcond, w.nullvecbeta, kTriUpper);
            if (st.result.rcond > ranktol) break;
            const int j = blas::iamax(nkeep, w.nullvecbeta, 1);
            if (j != nkeep) {
                dchex(w.scratch6, nrow, sys.npunfix, j, nkeep, w.scratch2, nrow, 1, w.qrauxbeta,
                      w.scratch3, kLeftShift);
                const int dropped = piv(j);
                for (int k = j; k < nkeep; ++k) piv(k) = piv(k + 1);
                piv(nkeep) = dropped;
            }
            --nkeep;
        } while (nkeep > 0);
        st.nkeep = nkeep;
    }
    st.result.irank = sys.npunfix - st.nkeep;
}

// The BETA step: back-substitution on the kept triangle, zero for dropped columns, unscaled
// and put back in parameter order. False (the step failed) at a zero diagonal element.
bool beta_step(const Step& st) {
    const int npunfix = st.sys.npunfix;
    if (npunfix <= 0) return true;
    const StepWork& w = st.w;
    const Vec<double> rhsv(w.scratch2);
    const Vec<double> tbeta(w.stepbeta);
    const Vec<int> piv(w.qrpivot);
    for (int k = st.nkeep + 1; k <= npunfix; ++k) rhsv(k) = 0.0;
    if (st.nkeep > 0) {
        int info = 0;
        dtrsl(w.scratch6, st.sys.n * st.sys.nq, st.nkeep, w.scratch2, kTriUpperSolve, info);
        if (info != 0) {
            restore_wd(st);
            st.fail();
            return false;
        }
    }
    for (int k = 1; k <= npunfix; ++k) tbeta(piv(k)) = rhsv(k) / st.beta_scale(k);
    return true;
}

// The DELTA step for general M and NQ, observation by observation:
// t_i = −E_i⁻¹·(V_iᵀ·Ω_i⁻¹·(r_i + J_i·s − V_i·E_i⁻¹·W_i·d_i) + W_i·d_i). False (the step
// failed) when some E_i is not positive definite.
bool delta_step(const Step& st) {
    const StepSystem& sys = st.sys;
    const StepWork& w = st.w;
    const int n = sys.n, m = sys.m, nq = sys.nq;
    const auto [eps, jb, jd, omegav, rhs, work5, tdelta] = observation_views(st);
    const Vec<const double> tbeta(w.stepbeta);
    for (int i = 1; i <= n; ++i) {
        if (!factor_e(st, i)) return false;
        for (int j = 1; j <= m; ++j) work5(j) = tdelta(i, j);
        solve_normal(m, w.scratch4, m, w.scratch5, 1);
        for (int l = 1; l <= nq; ++l) {
            double sum = eps(i, l);
            for (int k = 1; k <= sys.npunfix; ++k) sum += jb(i, k, l) * tbeta(k);
            for (int j = 1; j <= m; ++j) sum -= jd(i, j, l) * work5(j);
            rhs(i, l) = sum;
        }
        for (int j = 1; j <= m; ++j) {
            double sum = 0.0;
            for (int l = 1; l <= nq; ++l) sum += omegav(i, l, j) * rhs(i, l);
            work5(j) = sum;
            tdelta(i, j) = -(work5(j) + tdelta(i, j));
        }
        solve_normal(m, w.scratch4, m, tdelta.ptr(i, 1), n);
    }
    return true;
}

// The DELTA step for M = NQ = 1, by the order-1 loops.
void delta_step_scalar(const Step& st) {
    const Order1Step step = order1_step(st);
    Order1Last last;
    const int next = delta_step_order1_packed(step, last, st.width);
    delta_step_order1(step, next, last, st.w.scratch4, st.w.scratch5);
}

// The reduced BETA problem of the step: DELTA eliminated (orthogonal fits, STEPDELTA first
// holding W·DELTA) or the least-squares system, then its QR factorization. False (the step
// failed) when a factorization fails.
bool reduced_problem(const Step& st) {
    const StepSystem& sys = st.sys;
    if (sys.orthofit)
        apply_weights(sys.n, sys.m, {sys.wd, sys.ldwd, sys.ld2wd}, sys.delta, sys.n, st.w.stepdelta,
                      sys.n);
    if (st.scalarObs) {
        if (!eliminate_delta_order1(st)) return false;
    } else if (sys.orthofit) {
        if (!eliminate_delta(st)) return false;
    } else {
        least_squares_system(st);
    }
    return factor_reduced_jacobian(st);
}

}  // namespace

void trial_step(const StepSystem& sys, const StepWork& work, double lmpar, double ranktol,
                bool factonly, StepResult& result) {
    const bool gaussNewton = (lmpar == 0.0);
    const bool scalarObs = sys.orthofit && sys.m == 1 && sys.nq == 1;
    Step st{.sys = sys,
            .w = work,
            .lmpar = lmpar,
            .gaussNewton = gaussNewton,
            .holdFixed = sys.orthofit && fixed_deltas_coupled(sys.m, sys.wd, sys.ld2wd, sys.ifixx),
            .scalarObs = scalarObs,
            .width = scalarObs ? widest_pack_width() : PackWidth::Bits128,
            .nkeep = 0,
            .result = result};

    // Column order: the Gauss-Newton step starts from the natural order and decides the
    // rank; a step with α > 0 keeps the columns that decision kept, in its order.
    if (gaussNewton) {
        st.nkeep = sys.npunfix;
        for (int k = 0; k < sys.np; ++k) work.qrpivot[k] = k + 1;
    } else {
        st.nkeep = (sys.npunfix >= 1) ? sys.npunfix - result.irank : 0;
    }

    if (!reduced_problem(st)) return;
    if (gaussNewton)
        decide_rank(st, ranktol);
    else
        rotate_in_damping_rows(st);
    if (factonly) {
        restore_wd(st);
        return;
    }
    if (!beta_step(st)) return;
    if (st.scalarObs)
        delta_step_scalar(st);
    else if (sys.orthofit && !delta_step(st))
        return;

    // The length of the scaled step.
    result.stepnorm = scaled_norm(step_scales(sys), work.stepbeta, work.stepdelta, work.residvec);
}

}  // namespace kalvent
