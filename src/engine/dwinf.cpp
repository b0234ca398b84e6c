// Work-area layout of WORK and IWORK.
#include "engine/dwinf.hpp"

#include "engine/job.hpp"

namespace kalvent {

WorkPositions dwinf(int n, int m, int np, int nq, int ldwe, int ld2we, bool orthofit) {
    WorkPositions w{};
    // Lay the areas out one after another; `at` is the start of the next area. A problem
    // with a size that is not positive has every area empty, so every position is 1.
    const bool empty = n < 1 || m < 1 || np < 1 || nq < 1 || ldwe < 1 || ld2we < 1;
    int at = 1;
    // Records the current start and then advances by the length. With n = 10, m = 2, nq = 1 and
    // the other sizes positive, delta starts at 1, epsilon at 21, xplusdelta at 31 and fpred at
    // 51.
    auto area = [&at, empty](int& pos, int length) {
        pos = at;
        if (!empty) at += length;
    };
    // The order of these calls is the storage layout itself: inserting, resizing or moving an area
    // shifts the position of the areas after it.
    area(w.delta, n * m);
    area(w.epsilon, n * nq);
    area(w.xplusdelta, n * m);
    area(w.fpred, n * nq);
    area(w.sdbeta, np);
    area(w.vcvbeta, np * np);
    area(w.resvar, 1);
    area(w.wsumsq, 1);
    area(w.wsumsqdel, 1);
    area(w.wsumsqeps, 1);
    area(w.rcond, 1);
    area(w.eta, 1);
    area(w.lmavg, 1);
    area(w.tau, 1);
    area(w.lmpar, 1);
    area(w.actrel, 1);
    area(w.pnorm, 1);
    area(w.rnormref, 1);
    area(w.prerel, 1);
    area(w.partol, 1);
    area(w.sstol, 1);
    area(w.taufac, 1);
    area(w.epsmach, 1);
    area(w.betainit, np);
    area(w.betacur, np);
    area(w.betasave, np);
    area(w.betanew, np);
    area(w.stepbeta, np);
    area(w.scalebetapk, np);
    area(w.scalebeta, np);
    area(w.qrauxbeta, np);
    area(w.nullvecbeta, np);
    area(w.fpredsave, n * nq);
    area(w.jacbeta, n * np * nq);
    area(w.wefact, ldwe * ld2we * nq);
    area(w.chkdiff, nq * (np + m));
    if (orthofit || empty) {
        area(w.deltasave, n * m);
        area(w.deltanew, n * m);
        area(w.stepdelta, n * m);
        area(w.scaledelta, n * m);
        area(w.nqnqwork, nq * nq);
        area(w.jacdelta, n * m * nq);
        area(w.scratch1, n * m * nq);
    } else {
        // Position 1 is also where delta starts, so without orthofit these seven positions name no
        // storage of their own, and writing through them would overwrite delta.
        w.deltasave = w.deltanew = w.stepdelta = w.scaledelta = 1;
        w.nqnqwork = w.jacdelta = w.scratch1 = 1;
    }
    area(w.scratch2, n * nq);
    area(w.scratch3, np);
    area(w.scratch4, m * m);
    area(w.scratch5, m);
    area(w.scratch6, n * nq * np);
    area(w.scratch7, 5 * nq);
    // One past the end of scratch7. With all six sizes equal to 1 and orthofit false, the areas
    // take 47 elements and lwork is 48.
    w.lwork = at;
    return w;
}

IworkPositions diwinf(int m, int np, int nq) {
    IworkPositions w{};
    // nq is not part of this test; with nq = 0 the two message areas still take one cell each.
    const bool empty = m < 1 || np < 1;
    int at = 1;
    auto area = [&at, empty](int& pos, int length) {
        pos = at;
        if (!empty) at += length;
    };
    area(w.chkmsgbeta, nq * np + 1);
    area(w.chkmsgdelta, nq * m + 1);
    area(w.qrpivot, np);
    area(w.istop, 1);
    area(w.nnonzw, 1);
    area(w.npunfix, 1);
    area(w.ndf, 1);
    area(w.job, 1);
    area(w.iprint, 1);
    area(w.lunerr, 1);
    area(w.lunrpt, 1);
    area(w.chkrow, 1);
    area(w.chkdigits, 1);
    area(w.neta, 1);
    area(w.maxit, 1);
    area(w.niter, 1);
    area(w.nfev, 1);
    area(w.njev, 1);
    area(w.ndouble, 1);
    area(w.irank, 1);
    area(w.ldscaledelta, 1);
    // The last area is a single cell, so its position is the length needed, without the extra one
    // that lwork carries. For m = 2, np = 3, nq = 1, qrpivot starts at 8, istop is at 11 and
    // liwork is 28.
    w.liwork = w.ldscaledelta;
    return w;
}

WorkPositions work_positions(int n, int m, int np, int nq, int ldwe, int ld2we, int job) {
    const JobFlags f = decode_job(job);
    // Must come before the layout is computed: an implicit fit then reserves only nq elements for
    // wefact, whatever leading dimensions the caller passed.
    if (f.implicitFit) ldwe = ld2we = 1;
    return dwinf(n, m, np, nq, ldwe, ld2we, f.orthoFit);
}

IworkPositions iwork_positions(int m, int np, int nq) {
    return diwinf(m, np, nq);
}

}  // namespace kalvent
