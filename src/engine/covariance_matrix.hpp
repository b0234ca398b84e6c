// Covariance matrix and standard deviations of the estimated parameters.
#pragma once

namespace kalvent {

// covariance_matrix (classic name: dodvcv): from the Jacobians at the solution, computes the
// degrees of freedom, the residual variance, the covariance matrix of BETA and the standard
// deviations of BETA. With D the BETA scales and J̃ the BETA Jacobian after DELTA has been
// eliminated (as in trial_step), R is the triangular factor of J̃·D⁻¹ restricted to the columns the
// rank decision keeps, and
//   VCVBETA = D⁻¹·(RᵀR)⁻¹·D⁻¹ = (J̃ᵀJ̃)⁻¹ on the kept parameters (without RESVAR),
//   SDBETA  = sqrt(RESVAR·diag(VCVBETA)).
// Fixed and dropped parameters get zero rows, columns and standard deviations.
//
// Arguments shared with trial_step (same shapes and roles): n, m, np, nq, npunfix, epsilon,
// jacbeta, jacdelta, wd, ldwd, ld2wd, scalebetapk, scaledelta, ldscaledelta, delta, orthofit,
// the work arrays scratch6, nqnqwork, nullvecbeta, qrauxbeta, stepbeta, stepdelta,
// scratch1..scratch5, residvec, nresid (contents on return of no use), and:
//   scalebeta (NP) in: the scale of every parameter; scalebeta(1) ≤ 0 means |scalebeta(1)|
//             for all of them.
//   eta       in: the rank tolerance.
//   vcvbeta   (NP by NP, leading dimension NP) out: the covariance matrix, symmetric.
//   sdbeta    (NP) out: the standard deviations.
//   qrpivot, irank, rcond  out: column order (kept first), rank deficiency and condition
//             estimate at the solution.
//   varsumsq  in: the weighted sum of squares to divide by the degrees of freedom.
//   ndf       out: observations with some nonzero weighted derivative minus the number of
//             kept parameters, or 0 when that is not positive.
//   resvar    out: varsumsq / ndf, or varsumsq itself when ndf = 0.
//   ifixb     (NP) in: 0 marks a fixed parameter; ifixb(1) < 0 means none is fixed.
//   stepinfo  out: 0, or 60000 when the factorization fails; ndf, resvar, sdbeta and vcvbeta
//             are then untouched.
void covariance_matrix(int n, int m, int np, int nq, int npunfix, const double* epsilon,
                       const double* jacbeta, const double* jacdelta, const double* wd, int ldwd,
                       int ld2wd, const int* ifixx, int ldifx, const double* scalebeta,
                       const double* scalebetapk, const double* scaledelta, int ldscaledelta,
                       const double* delta, double eta, bool orthofit, double* vcvbeta,
                       double* sdbeta, double* scratch6, double* nqnqwork, double* nullvecbeta,
                       double* qrauxbeta, int* qrpivot, double* stepbeta, double* stepdelta,
                       int& irank, double& rcond, double varsumsq, int& ndf, double& resvar,
                       const int* ifixb, double* scratch1, double* scratch2, double* scratch3,
                       double* scratch4, double* scratch5, double* residvec, int nresid,
                       int& stepinfo);

}  // namespace kalvent
