// The arguments of one fit as the entry points received them, in one bundle.
#pragma once

#include "kalvent/odr.hpp"

namespace kalvent {

// The arguments of dodrc (kalvent/odr.hpp describes each), with dodr's omitted controls in
// their default form and a first DELTA weight of zero already replaced by the unit weight.
// The penalty continuation of an implicit fit passes a changed copy to each of its calls
// (its penalty as WE, its own JOB, MAXIT, IPRINT and PARTOL). Every array is the caller's.
struct FitArguments {
    const Fcn* fcn;
    int n, m, np, nq;
    double* beta;
    const double* y;
    int ldy;
    const double* x;
    int ldx;
    const double* we;
    int ldwe, ld2we;
    const double* wd;
    int ldwd, ld2wd;
    const int* ifixb;
    const int* ifixx;
    int ldifx;
    int job, ndigit;
    double taufac, sstol, partol;
    int maxit, iprint, lunerr, lunrpt;
    const double* stpb;
    const double* stpd;
    int ldstpd;
    const double* sclb;
    const double* scld;
    int ldscld;
    double* work;
    int lwork;
    int* iwork;
    int liwork;
};

}  // namespace kalvent
