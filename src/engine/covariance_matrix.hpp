// Covariance matrix and standard deviations of the estimated parameters.
#pragma once

#include "engine/trial_step.hpp"

namespace kalvent {

// What the covariance matrix needs beside the step's problem:
//   scalebeta (NP) the scale of every parameter; scalebeta(1) ≤ 0 means |scalebeta(1)| for
//             all of them.
//   ifixb     (NP) 0 marks a fixed parameter; ifixb(1) < 0 means none is fixed.
//   eta       the rank tolerance.
//   varsumsq  the weighted sum of squares to divide by the degrees of freedom.
struct CovarianceInput {
    const double* scalebeta;
    const int* ifixb;
    double eta;
    double varsumsq;
};

// What it gives:
//   vcvbeta   (NP by NP, leading dimension NP) out: the covariance matrix, symmetric.
//   sdbeta    (NP) out: the standard deviations.
//   ndf       out: observations with some nonzero weighted derivative minus the number of
//             kept parameters, or 0 when that is not positive.
//   resvar    out: varsumsq / ndf, or varsumsq itself when ndf = 0.
//   step      out: the rank deficiency and condition estimate at the solution (the column
//             order, kept first, in work's qrpivot), and stepinfo 0, or 60000 when the
//             factorization fails; ndf, resvar, sdbeta and vcvbeta are then untouched.
struct CovarianceResult {
    double* vcvbeta;
    double* sdbeta;
    int ndf = 0;
    double resvar = 0.0;
    StepResult step;
};

// covariance_matrix (classic name: dodvcv): from the Jacobians at the solution, computes the
// degrees of freedom, the residual variance, the covariance matrix of BETA and the standard
// deviations of BETA. With D the BETA scales and J̃ the BETA Jacobian after DELTA has been
// eliminated (as in trial_step), R is the triangular factor of J̃·D⁻¹ restricted to the columns the
// rank decision keeps, and
//   VCVBETA = D⁻¹·(RᵀR)⁻¹·D⁻¹ = (J̃ᵀJ̃)⁻¹ on the kept parameters (without RESVAR),
//   SDBETA  = sqrt(RESVAR·diag(VCVBETA)).
// Fixed and dropped parameters get zero rows, columns and standard deviations.
//
// Arguments: the problem sys and the areas work of trial_step (same shapes and roles; the
// contents of work on return are of no use but for qrpivot), in and out above.
void covariance_matrix(const StepSystem& sys, const StepWork& work, const CovarianceInput& in,
                       CovarianceResult& out);

}  // namespace kalvent
