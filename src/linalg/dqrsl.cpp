// Applications of a QR factorization to a vector.
#include "linalg/dqrsl.hpp"

#include <algorithm>

#include "linalg/blas.hpp"
#include "linalg/view.hpp"

namespace kalvent {
namespace {

// The results selected by the five decimal digits ABCDE of solvejob.
struct SolveJob {
    bool qy;      // A: Q·y
    bool qty;     // any of B..E: Qᵀ·y, on which every later result rests
    bool coef;    // C: least-squares coefficients
    bool resid;   // D: residual
    bool fitted;  // E: fitted values
};

SolveJob decode(int solvejob) {
    return {solvejob / 10000 != 0, solvejob % 10000 != 0, (solvejob % 1000) / 100 != 0,
            (solvejob % 100) / 10 != 0, solvejob % 10 != 0};
}

// Applies the reflection H_j = I - u·uᵀ/u_1 to v(j..n). The first component u_1 = aux(j)
// stands in for the diagonal element while the reflection is applied; the diagonal is
// restored before returning.
void reflect(const Mat<double>& qr, int n, int j, double auxj, const Vec<double>& v) {
    const int len = n - j + 1;
    const double diag = qr(j, j);
    qr(j, j) = auxj;
    const double t = -blas::dot(len, qr.ptr(j, j), 1, v.ptr(j), 1) / qr(j, j);
    blas::axpy(len, t, qr.ptr(j, j), 1, v.ptr(j), 1);
    qr(j, j) = diag;
}

void set_zero(const Vec<double>& v, int first, int last) {
    for (int i = first; i <= last; ++i) v(i) = 0.0;
}

}  // namespace

void dqrsl(double* qrmat, int ldqr, int nrows, int kcols, const double* hhaux, const double* rhs,
           double* qrhs, double* qtrhs, double* coef, double* resid, double* fitted, int solvejob,
           int& zerodiag) {
    const Mat<double> qr(qrmat, ldqr);
    const Vec<const double> aux(hhaux);
    const Vec<const double> y(rhs);
    const Vec<double> qy(qrhs);
    const Vec<double> qty(qtrhs);
    const Vec<double> b(coef);
    const Vec<double> rsd(resid);
    const Vec<double> xb(fitted);
    const SolveJob job = decode(solvejob);
    const int n = nrows;
    // With no columns Q is the identity and X_k·b is empty: every result is then what the
    // general path below gives (Q·y = Qᵀ·y = y, residual y, fitted 0, no coefficients).
    const int k = std::max(kcols, 0);

    zerodiag = 0;
    const int ju = std::min(k, n - 1);  // reflections in use

    // A single row: there is no reflection, and R is the 1 by 1 matrix qr(1, 1).
    if (ju == 0 && k >= 1) {
        if (job.qy) qy(1) = y(1);
        if (job.qty) qty(1) = y(1);
        if (job.fitted) xb(1) = y(1);
        if (job.coef) {
            if (qr(1, 1) == 0.0) {
                zerodiag = 1;
            } else {
                b(1) = y(1) / qr(1, 1);
            }
        }
        if (job.resid) rsd(1) = 0.0;
        return;
    }

    if (job.qy) blas::copy(n, y.ptr(), 1, qy.ptr(), 1);
    if (job.qty && qtrhs != rhs) blas::copy(n, y.ptr(), 1, qty.ptr(), 1);

    // Q·y = H_1·...·H_ju·y.
    if (job.qy) {
        for (int j = ju; j >= 1; --j) {
            if (aux(j) != 0.0) reflect(qr, n, j, aux(j), qy);
        }
    }
    // Qᵀ·y = H_ju·...·H_1·y.
    if (job.qty) {
        for (int j = 1; j <= ju; ++j) {
            if (aux(j) != 0.0) reflect(qr, n, j, aux(j), qty);
        }
    }

    // In the rotated coordinates the coefficients solve R·b = (Qᵀy)(1..k), the fitted values
    // are (Qᵀy)(1..k) followed by zeros and the residual zeros followed by (Qᵀy)(k+1..n).
    if (job.coef) blas::copy(k, qty.ptr(), 1, b.ptr(), 1);
    if (job.fitted) blas::copy(k, qty.ptr(), 1, xb.ptr(), 1);
    if (job.resid && k < n) blas::copy(n - k, qty.ptr(k + 1), 1, rsd.ptr(k + 1), 1);
    if (job.fitted) set_zero(xb, k + 1, n);
    if (job.resid) set_zero(rsd, 1, k);

    // Back-substitution; it stops at the last zero diagonal element, which it reports.
    if (job.coef) {
        for (int j = k; j >= 1; --j) {
            if (qr(j, j) == 0.0) {
                zerodiag = j;
                break;
            }
            b(j) /= qr(j, j);
            if (j != 1) blas::axpy(j - 1, -b(j), qr.col(j), 1, b.ptr(), 1);
        }
    }

    // Back to the original coordinates.
    if (job.resid || job.fitted) {
        for (int j = ju; j >= 1; --j) {
            if (aux(j) == 0.0) continue;
            if (job.resid) reflect(qr, n, j, aux(j), rsd);
            if (job.fitted) reflect(qr, n, j, aux(j), xb);
        }
    }
}

}  // namespace kalvent
