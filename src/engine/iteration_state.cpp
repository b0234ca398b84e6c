// Fetch and store of the iteration state.
#include "engine/iteration_state.hpp"

#include "linalg/view.hpp"

namespace kalvent {

// Moves the iteration's scalars between the WORK and IWORK cells and one struct, so that an
// iteration can work on plain fields and a later restart can resume from the arrays. Fetching also
// unpacks IPRINT into its digits and gathers three separate sum-of-squares cells into one array.
IterState fetch_iteration_state(const WorkPositions& wp, const IworkPositions& ip,
                                const double* work, const int* iwork) {
    const Vec<const double> w(work);
    const Vec<const int> iw(iwork);
    IterState s;
    s.nnonzw = iw(ip.nnonzw);
    s.npunfix = iw(ip.npunfix);
    s.job = iw(ip.job);
    s.partol = w(wp.partol);
    s.sstol = w(wp.sstol);
    s.maxit = iw(ip.maxit);
    s.taufac = w(wp.taufac);
    s.eta = w(wp.eta);
    s.neta = iw(ip.neta);
    s.lunrpt = iw(ip.lunrpt);
    s.print = print_digits(iw(ip.iprint));
    s.wsumsq[0] = w(wp.wsumsq);
    s.wsumsq[1] = w(wp.wsumsqdel);
    s.wsumsq[2] = w(wp.wsumsqeps);
    s.resvar = w(wp.resvar);
    s.ndf = iw(ip.ndf);
    s.tau = w(wp.tau);
    s.lmpar = w(wp.lmpar);
    s.niter = iw(ip.niter);
    s.nfev = iw(ip.nfev);
    s.njev = iw(ip.njev);
    s.ndouble = iw(ip.ndouble);
    s.lmavg = w(wp.lmavg);
    s.rcond = w(wp.rcond);
    s.irank = iw(ip.irank);
    s.actrel = w(wp.actrel);
    s.pnorm = w(wp.pnorm);
    s.prerel = w(wp.prerel);
    s.rnormref = w(wp.rnormref);
    return s;
}

// Writes back less than the fetch reads: the sizes, JOB, MAXIT, TAUFAC, ETA, NETA, the report unit
// and the print digits stay as they are in the arrays, so changing those fields in the struct does
// not persist. A new field that must survive a restart needs a line in both functions.
void store_iteration_state(const IterState& s, const WorkPositions& wp, const IworkPositions& ip,
                           double* work, int* iwork) {
    const Vec<double> w(work);
    const Vec<int> iw(iwork);
    w(wp.partol) = s.partol;
    w(wp.sstol) = s.sstol;
    w(wp.wsumsq) = s.wsumsq[0];
    w(wp.wsumsqdel) = s.wsumsq[1];
    w(wp.wsumsqeps) = s.wsumsq[2];
    w(wp.resvar) = s.resvar;
    iw(ip.ndf) = s.ndf;
    w(wp.tau) = s.tau;
    w(wp.lmpar) = s.lmpar;
    iw(ip.niter) = s.niter;
    iw(ip.nfev) = s.nfev;
    iw(ip.njev) = s.njev;
    iw(ip.ndouble) = s.ndouble;
    w(wp.lmavg) = s.lmavg;
    w(wp.rcond) = s.rcond;
    iw(ip.irank) = s.irank;
    w(wp.actrel) = s.actrel;
    w(wp.pnorm) = s.pnorm;
    w(wp.prerel) = s.prerel;
    w(wp.rnormref) = s.rnormref;
    // ISTOP travels outward only; the fetch does not read it back.
    iw(ip.istop) = s.istop;
}

}  // namespace kalvent
