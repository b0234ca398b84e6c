// Fetch and store of the iteration state kept in WORK and IWORK.
#pragma once

#include "engine/job.hpp"
#include "kalvent/work_layout.hpp"

namespace kalvent {

// The scalar state of the main iteration. The positions are filled on fetch only; each
// value is read on fetch and, where marked "stored", written back on store.
struct IterState {
    WorkPositions wpos;   // fetch only
    IworkPositions ipos;  // fetch only

    int nnonzw = 0;         // fetch only
    int npunfix = 0;        // fetch only
    int job = 0;            // fetch only
    double partol = 0;      // stored
    double sstol = 0;       // stored
    int maxit = 0;          // fetch only
    double taufac = 0;      // fetch only
    double eta = 0;         // fetch only
    int neta = 0;           // fetch only
    int lunrpt = 0;         // fetch only
    PrintDigits print{};    // fetch only: the digits of the IPRINT cell
    double wsumsq[3] = {};  // stored: WSUMSQ, WSUMSQDEL, WSUMSQEPS (adjacent cells)
    double resvar = 0;      // stored
    int ndf = 0;            // stored
    double tau = 0;         // stored
    double lmpar = 0;       // stored
    int niter = 0;          // stored
    int nfev = 0;           // stored
    int njev = 0;           // stored
    int ndouble = 0;        // stored
    double lmavg = 0;       // stored
    double rcond = 0;       // stored
    int irank = 0;          // stored
    double actrel = 0;      // stored
    double pnorm = 0;       // stored
    double prerel = 0;      // stored
    double rnormref = 0;    // stored
    int istop = 0;          // store only (written, never read)
};

// dacces: with fetch true, computes every position (dwinf, diwinf) and takes the state out
// of WORK and IWORK into s; with fetch false, puts the stored values of s back. The print
// digits are read from the IPRINT cell as its four decimal digits.
void dacces(int n, int m, int np, int nq, int ldwe, int ld2we, double* work, int lwork, int* iwork,
            int liwork, bool fetch, bool orthofit, IterState& s);

}  // namespace kalvent
