// Central-difference Jacobians.
#pragma once

#include "kalvent/odr.hpp"

namespace kalvent {

// djaccd: the unweighted Jacobians of the model values by central differences,
//   JACBETA(i,k,l) = (f(i,l) at BETA(k) + s_k - f(i,l) at BETA(k) - s_k) / (s_k + s_k),
// and the same for every column of X+DELTA, with the steps s of difference_step for the
// relative step h = dhstep(1, neta, ...). Two model calls (IEVAL = 1) per free parameter and
// per evaluated DELTA column, the + side first; the skip rules of fixed parameters, fixed
// columns and the fixed rows of mixed columns are those of djacfd. The arguments are those
// of djacfd without FPREDSAVE (the base point is not used): beta and xplusdelta are
// perturbed and restored the same way, scratch3 receives the parameter steps, stepdelta
// the steps of the last DELTA column, nfev counts the successful calls, and a nonzero
// istop ends the evaluation at once with the perturbed value (v + s or v - s) left as the
// model saw it.
void djaccd(const Fcn& fcn, int n, int m, int np, int nq, double* beta, const double* x, int ldx,
            const double* delta, double* xplusdelta, const int* ifixb, const int* ifixx, int ldifx,
            const double* stpb, const double* stpd, int ldstpd, const double* scalebeta,
            const double* scaledelta, int ldscaledelta, int neta, double* stepdelta,
            double* scratch1, double* scratch2, double* scratch3, double* scratch6, double* jacbeta,
            bool orthofit, double* jacdelta, int& nfev, int& istop);

}  // namespace kalvent
