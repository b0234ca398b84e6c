// Positions of the areas in the caller's work arrays WORK and IWORK.
//
// A fit keeps every intermediate array, its saved iteration state and all of its results in
// the two arrays the caller passes as WORK (doubles) and IWORK (32-bit integers). The areas
// follow one another in a fixed order; their starting positions depend only on the problem
// size and on the kind of fit. The functions below give those positions so that a caller
// can read results (DELTA, EPSILON, SDBETA, VCVBETA, WSUMSQ, NITER, ...) without
// hard-coding offsets.
//
// Every position is 1-based, as in the documentation of the areas: the area `sdbeta`
// starts at work[pos.sdbeta - 1] in C++ indexing. Multi-dimensional areas are column-major
// with their first dimension as leading dimension (DELTA is N by M with leading dimension
// N, VCVBETA is NP by NP, JACBETA is N by NP by NQ, ...).
#pragma once

namespace kalvent {

// Starting positions (1-based) of the WORK areas, in storage order, and the smallest
// acceptable length of WORK.
struct WorkPositions {
    int delta;        // N*M     errors of the explanatory variables (start values / estimates)
    int epsilon;      // N*NQ    errors of the responses (estimates on return)
    int xplusdelta;   // N*M     X + DELTA
    int fpred;        // N*NQ    model values at the estimates
    int sdbeta;       // NP      standard deviations of BETA
    int vcvbeta;      // NP*NP   covariance matrix of BETA (without the residual variance)
    int resvar;       // 1       residual variance
    int wsumsq;       // 1       weighted sum of squares
    int wsumsqdel;    // 1       sum of squared weighted deltas
    int wsumsqeps;    // 1       sum of squared weighted epsilons
    int rcond;        // 1       inverse condition number
    int eta;          // 1       relative noise of the model values
    int lmavg;        // 1       average number of Levenberg-Marquardt steps per iteration
    int tau;          // 1       trust-region radius
    int lmpar;        // 1       Levenberg-Marquardt parameter
    int actrel;       // 1       actual relative reduction of the sum of squares
    int pnorm;        // 1       scaled norm of the unfixed BETA and DELTA
    int rnormref;     // 1       reference residual norm of the iteration
    int prerel;       // 1       predicted relative reduction of the sum of squares
    int partol;       // 1       parameter tolerance in effect
    int sstol;        // 1       sum-of-squares tolerance in effect
    int taufac;       // 1       trust-region factor in effect
    int epsmach;      // 1       machine precision
    int betainit;     // NP      BETA when the iteration began
    int betacur;      // NP      current unfixed parameters, packed
    int betasave;     // NP      saved unfixed parameters, packed
    int betanew;      // NP      trial unfixed parameters, packed
    int stepbeta;     // NP      step of the unfixed parameters
    int scalebetapk;  // NP      scales of the unfixed parameters, packed
    int scalebeta;    // NP      scale of every parameter
    int qrauxbeta;    // NP      auxiliary output of the pivoted QR factorization
    int nullvecbeta;  // NP      approximate null vector of the condition estimate
    int fpredsave;    // N*NQ    model values at the last accepted point
    int jacbeta;      // N*NP*NQ Jacobian with respect to BETA
    int wefact;       // LDWE*LD2WE*NQ  factored EPSILON weights
    int chkdiff;      // NQ*(NP+M)      relative differences of the derivative check
    int deltasave;    // N*M     saved DELTA            (orthogonal fits; else position 1, empty)
    int deltanew;     // N*M     trial DELTA            (orthogonal fits; else position 1, empty)
    int stepdelta;    // N*M     step of DELTA          (orthogonal fits; else position 1, empty)
    int scaledelta;   // N*M     scales of DELTA        (orthogonal fits; else position 1, empty)
    int nqnqwork;     // NQ*NQ   work matrix            (orthogonal fits; else position 1, empty)
    int jacdelta;     // N*M*NQ  Jacobian w.r.t. DELTA  (orthogonal fits; else position 1, empty)
    int scratch1;     // N*M*NQ  scratch                (orthogonal fits; else position 1, empty)
    int scratch2;     // N*NQ    scratch
    int scratch3;     // NP      scratch
    int scratch4;     // M*M     scratch
    int scratch5;     // M       scratch
    int scratch6;     // N*NQ*NP scratch
    int scratch7;     // 5*NQ    scratch
    int lwork;        // smallest acceptable length of WORK
};

// Positions (1-based) of the IWORK areas and cells, and the smallest acceptable length.
struct IworkPositions {
    int chkmsgbeta;    // NQ*NP+1  derivative-check codes for BETA (first cell: summary)
    int chkmsgdelta;   // NQ*M+1   derivative-check codes for DELTA (first cell: summary)
    int qrpivot;       // NP       pivot order during the fit; per-parameter status on return
    int istop;         // last ISTOP returned by the model routine
    int nnonzw;        // number of observations with nonzero EPSILON weight
    int npunfix;       // number of unfixed parameters
    int ndf;           // degrees of freedom
    int job;           // JOB in effect
    int iprint;        // IPRINT in effect
    int lunerr;        // error unit in effect
    int lunrpt;        // report unit in effect
    int chkrow;        // row at which derivatives are checked
    int chkdigits;     // digits of agreement required by the derivative check
    int neta;          // reliable digits of the model values (negative when estimated)
    int maxit;         // iteration limit in effect
    int niter;         // iterations done
    int nfev;          // function evaluations
    int njev;          // Jacobian evaluations
    int ndouble;       // internal doubling steps
    int irank;         // rank deficiency of the Jacobian
    int ldscaledelta;  // leading dimension of the DELTA scales (1 or N)
    int liwork;        // smallest acceptable length of IWORK
};

// WORK positions for a fit with the given sizes, the leading dimensions LDWE and LD2WE of
// the EPSILON weights, and the fit's JOB code. An implicit fit (units digit of JOB = 1)
// lays WORK out with LDWE = LD2WE = 1, whatever is passed, because its EPSILON weight is
// the one-element penalty array; a least-squares fit (units digit >= 2) leaves the DELTA
// work areas out. With N, M, NP, NQ, LDWE or LD2WE not positive every position and the
// minimum are 1.
WorkPositions work_positions(int n, int m, int np, int nq, int ldwe, int ld2we, int job);

// IWORK positions for a fit with the given sizes. With M or NP not positive every position
// and the minimum are 1.
IworkPositions iwork_positions(int m, int np, int nq);

}  // namespace kalvent
