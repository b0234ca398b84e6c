// Fetch and store of the iteration state kept in WORK and IWORK.
#pragma once

#include "engine/job.hpp"
#include "kalvent/work_layout.hpp"

namespace kalvent {

// The scalar state of the main iteration. Each value is read on fetch and, where marked
// "stored", written back on store.
struct IterState {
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

// fetch_iteration_state (classic name: dacces, fetching): the state kept in WORK and IWORK at
// the positions wp and ip, the print digits read from the IPRINT cell as its four decimal
// digits.
IterState fetch_iteration_state(const WorkPositions& wp, const IworkPositions& ip,
                                const double* work, const int* iwork);

// store_iteration_state (classic name: dacces, storing): puts the values of s marked "stored"
// back into their cells of WORK and IWORK at the positions wp and ip; no other cell changes.
void store_iteration_state(const IterState& s, const WorkPositions& wp, const IworkPositions& ip,
                           double* work, int* iwork);

}  // namespace kalvent
