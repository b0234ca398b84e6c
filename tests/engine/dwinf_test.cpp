// Work-area layout: positions against the worked examples and the closed-form minimum.
#include "engine/dwinf.hpp"

#include <gtest/gtest.h>

#include "kalvent/work_layout.hpp"

namespace kalvent {
namespace {

// Positions are 1-based, and each area starts where the one before it ends. DELTA takes N·M = 100
// cells, so EPSILON starts at 101; VCVBETA takes NP·NP = 4, so RESVAR is at 403 + 4 = 407; WEFACT
// takes LDWE·LD2WE·NQ = 200, so CHKDIFF is at 942.
TEST(Dwinf, WorkedExampleOrthogonal) {
    // N = 100, M = 1, NP = 2, NQ = 1, LDWE = 100, LD2WE = 2.
    const WorkPositions w = dwinf(100, 1, 2, 1, 100, 2, true);
    const struct {
        const char* name;
        int got, want;
    } cases[] = {
        {"delta", w.delta, 1},
        {"epsilon", w.epsilon, 101},
        {"xplusdelta", w.xplusdelta, 201},
        {"fpred", w.fpred, 301},
        {"sdbeta", w.sdbeta, 401},
        {"vcvbeta", w.vcvbeta, 403},
        {"resvar", w.resvar, 407},
        {"wsumsq", w.wsumsq, 408},
        {"wsumsqdel", w.wsumsqdel, 409},
        {"wsumsqeps", w.wsumsqeps, 410},
        {"rcond", w.rcond, 411},
        {"eta", w.eta, 412},
        {"lmavg", w.lmavg, 413},
        {"tau", w.tau, 414},
        {"lmpar", w.lmpar, 415},
        {"actrel", w.actrel, 416},
        {"pnorm", w.pnorm, 417},
        {"rnormref", w.rnormref, 418},
        {"prerel", w.prerel, 419},
        {"partol", w.partol, 420},
        {"sstol", w.sstol, 421},
        {"taufac", w.taufac, 422},
        {"epsmach", w.epsmach, 423},
        {"betainit", w.betainit, 424},
        {"betacur", w.betacur, 426},
        {"betasave", w.betasave, 428},
        {"betanew", w.betanew, 430},
        {"stepbeta", w.stepbeta, 432},
        {"scalebetapk", w.scalebetapk, 434},
        {"scalebeta", w.scalebeta, 436},
        {"qrauxbeta", w.qrauxbeta, 438},
        {"nullvecbeta", w.nullvecbeta, 440},
        {"fpredsave", w.fpredsave, 442},
        {"jacbeta", w.jacbeta, 542},
        {"wefact", w.wefact, 742},
        {"chkdiff", w.chkdiff, 942},
        {"deltasave", w.deltasave, 945},
        {"deltanew", w.deltanew, 1045},
        {"stepdelta", w.stepdelta, 1145},
        {"scaledelta", w.scaledelta, 1245},
        {"nqnqwork", w.nqnqwork, 1345},
        {"jacdelta", w.jacdelta, 1346},
        {"scratch1", w.scratch1, 1446},
        {"scratch2", w.scratch2, 1546},
        {"scratch3", w.scratch3, 1646},
        {"scratch4", w.scratch4, 1648},
        {"scratch5", w.scratch5, 1649},
        {"scratch6", w.scratch6, 1650},
        {"scratch7", w.scratch7, 1850},
        {"lwork", w.lwork, 1855},
    };
    // A wrong length shifts every area behind it, so the first name reported points at the area
    // just after the one whose length changed.
    for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.name;
}

TEST(Dwinf, WorkedExampleIwork) {
    // With M = 1, NP = 2, NQ = 1 the two message areas take NQ·NP + 1 = 3 and NQ·M + 1 = 2 cells
    // and the pivots NP = 2, which puts ISTOP at 8.
    const IworkPositions iw = diwinf(1, 2, 1);
    EXPECT_EQ(iw.chkmsgbeta, 1);
    EXPECT_EQ(iw.chkmsgdelta, 4);
    EXPECT_EQ(iw.qrpivot, 6);
    EXPECT_EQ(iw.istop, 8);
    EXPECT_EQ(iw.nnonzw, 9);
    EXPECT_EQ(iw.ldscaledelta, 25);
    EXPECT_EQ(iw.liwork, 25);
    // The cells follow one another in order from ISTOP on.
    const int cells[] = {iw.istop,  iw.nnonzw, iw.npunfix, iw.ndf,       iw.job,   iw.iprint,
                         iw.lunerr, iw.lunrpt, iw.chkrow,  iw.chkdigits, iw.neta,  iw.maxit,
                         iw.niter,  iw.nfev,   iw.njev,    iw.ndouble,   iw.irank, iw.ldscaledelta};
    // Seventeen steps of one from ISTOP at 8 end at LDSCALEDELTA = 25, which is also LIWORK.
    for (int k = 1; k < static_cast<int>(std::size(cells)); ++k)
        EXPECT_EQ(cells[k], cells[k - 1] + 1);
}

TEST(Dwinf, LeastSquaresLeavesDeltaAreasOut) {
    const WorkPositions w = dwinf(10, 1, 2, 1, 1, 1, false);
    EXPECT_EQ(w.lwork, 155);
    // An area that is left out gets position 1, the same as DELTA, so its position alone doesn't
    // show that it has storage of its own.
    for (int pos :
         {w.deltasave, w.deltanew, w.stepdelta, w.scaledelta, w.nqnqwork, w.jacdelta, w.scratch1})
        EXPECT_EQ(pos, 1);
    EXPECT_EQ(w.scratch2, w.chkdiff + 1 * (2 + 1));
}

// The minimum LWORK against its closed form, for a spread of shapes.
TEST(Dwinf, MinimumMatchesClosedForm) {
    for (int n : {1, 3, 17})
        for (int m : {1, 2, 4})
            for (int np : {1, 3})
                for (int nq : {1, 2, 3})
                    for (int ldwe : {1, n})
                        for (int ld2we : {1, nq}) {
                            // The 18 is the 17 single cells from RESVAR to EPSMACH plus one,
                            // because LWORK lies one past the 5·NQ cells of SCRATCH7: 1850 + 5 =
                            // 1855 in the worked example.
                            const int common = 18 + 11 * np + np * np + m + m * m + 4 * n * nq +
                                               2 * n * nq * np + 5 * nq + nq * (np + m) +
                                               ldwe * ld2we * nq;
                            // Both kinds of fit keep DELTA and XPLUSDELTA, hence 2·N·M below; an
                            // orthogonal fit adds four more N·M areas, JACDELTA and SCRATCH1 with
                            // N·NQ·M each, and NQNQWORK.
                            const int odr = common + 6 * n * m + 2 * n * nq * m + nq * nq;
                            const int ols = common + 2 * n * m;
                            EXPECT_EQ(dwinf(n, m, np, nq, ldwe, ld2we, true).lwork, odr);
                            EXPECT_EQ(dwinf(n, m, np, nq, ldwe, ld2we, false).lwork, ols);
                            EXPECT_EQ(diwinf(m, np, nq).liwork, 20 + np + nq * (np + m));
                        }
}

// One size of zero is enough to collapse the whole layout, lengths included: N = 0 here, NP = 0
// for the integer positions.
TEST(Dwinf, NonPositiveSizesGiveAllOnes) {
    const WorkPositions w = dwinf(0, 1, 2, 1, 1, 1, true);
    EXPECT_EQ(w.lwork, 1);
    EXPECT_EQ(w.delta, 1);
    EXPECT_EQ(w.scratch7, 1);
    EXPECT_EQ(w.jacbeta, 1);
    const IworkPositions iw = diwinf(1, 0, 1);
    EXPECT_EQ(iw.liwork, 1);
    EXPECT_EQ(iw.niter, 1);
}

TEST(Dwinf, PublicPositionsUsePenaltyShapeForImplicitFits) {
    // An implicit fit keeps its EPSILON weight in a one-element array.
    EXPECT_EQ(work_positions(10, 2, 3, 1, 10, 1, 1).lwork, dwinf(10, 2, 3, 1, 1, 1, true).lwork);
    EXPECT_EQ(work_positions(10, 2, 3, 1, 10, 1, 0).lwork, dwinf(10, 2, 3, 1, 10, 1, true).lwork);
    EXPECT_EQ(work_positions(10, 2, 3, 1, 10, 1, 2).lwork, dwinf(10, 2, 3, 1, 10, 1, false).lwork);
}

}  // namespace
}  // namespace kalvent
