// Applications of a QR factorization to a vector.
#pragma once

namespace kalvent {

// dqrsl: applies the factorization left by dqrdc to the vector y.
//   qrmat, ldqr, nrows  the output of dqrdc and the NROWS it received; only the first kcols
//            columns are used. Each diagonal element is changed during the call and restored.
//   kcols    k, the number of leading columns of X·E used, 0 <= k <= min(NROWS, NCOLS).
//            With k = 0, Q is the identity: Q·y = Qᵀ·y = y, the residual is y, the fitted
//            values are 0 and coef is not referenced.
//   hhaux    the output of dqrdc.
//   rhs      (NROWS) y. May be the same array as qtrhs (the transformation then works in
//            place).
//   qrhs     (NROWS) out: Q·y            (solvejob digit A = solvejob / 10000 != 0)
//   qtrhs    (NROWS) out: Qᵀ·y           (solvejob mod 10000 != 0)
//   coef     (k) out: b minimising ‖y - X_k·b‖  (digit C = (solvejob mod 1000) / 100 != 0)
//   resid    (NROWS) out: y - X_k·b      (digit D = (solvejob mod 100) / 10 != 0)
//   fitted   (NROWS) out: X_k·b          (digit E = solvejob mod 10 != 0)
//   zerodiag out: 0, or the largest index j with R(j, j) = 0 met while computing coef (the
//            back-substitution stops there; every other requested result is still formed).
// An output that is not requested is not referenced.
void dqrsl(double* qrmat, int ldqr, int nrows, int kcols, const double* hhaux, const double* rhs,
           double* qrhs, double* qtrhs, double* coef, double* resid, double* fitted, int solvejob,
           int& zerodiag);

}  // namespace kalvent
