// Fetch and store of the iteration state.
#include "engine/iteration_state.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "engine/dwinf.hpp"

namespace kalvent {
namespace {

// Checks that fetch_iteration_state and store_iteration_state agree on which WORK and IWORK cells
// belong to which IterState field. Arrays sizes both areas from the position tables and fills them
// with distinct numbers, so that a read from a wrong cell cannot match by chance. One test
// compares fetched fields with their cells; the other stores a fully altered state, scans both
// areas for unexpected writes and fetches once more.
constexpr int kN = 5, kM = 2, kNp = 3, kNq = 2, kLdwe = 1, kLd2we = 1;

// The position tables must be declared before the vectors: members are initialized in declaration
// order, and the vector lengths come from wp.lwork and ip.liwork.
struct Arrays {
    WorkPositions wp = dwinf(kN, kM, kNp, kNq, kLdwe, kLd2we, true);
    IworkPositions ip = diwinf(kM, kNp, kNq);
    std::vector<double> work = std::vector<double>(wp.lwork);
    std::vector<int> iwork = std::vector<int>(ip.liwork);
    // WORK counts up from 1000 and IWORK from 100, well above the numbers the store test writes
    // later, so a written cell is sure to differ from its old content.
    void fill() {  // distinct values everywhere
        for (size_t k = 0; k < work.size(); ++k) work[k] = 1000.0 + static_cast<double>(k);
        for (size_t k = 0; k < iwork.size(); ++k) iwork[k] = 100 + static_cast<int>(k);
    }
    IterState fetch() const { return fetch_iteration_state(wp, ip, work.data(), iwork.data()); }
    void store(const IterState& s) { store_iteration_state(s, wp, ip, work.data(), iwork.data()); }
};

TEST(IterationState, FetchReadsCellsAndDecodesPrintDigits) {
    Arrays a;
    a.fill();
    // The filler value would not test the digits well, so a number with four different digits is
    // planted: 2135 must split into 2, 1, 3 and 5.
    a.iwork[a.ip.iprint - 1] = 2135;
    const IterState s = a.fetch();
    EXPECT_EQ(s.npunfix, a.iwork[a.ip.npunfix - 1]);
    EXPECT_EQ(s.niter, a.iwork[a.ip.niter - 1]);
    EXPECT_EQ(s.tau, a.work[a.wp.tau - 1]);
    // The three sums sit at separately looked-up positions, not in one indexed block, so each
    // element needs its own check.
    EXPECT_EQ(s.wsumsq[0], a.work[a.wp.wsumsq - 1]);
    EXPECT_EQ(s.wsumsq[1], a.work[a.wp.wsumsqdel - 1]);
    EXPECT_EQ(s.wsumsq[2], a.work[a.wp.wsumsqeps - 1]);
    EXPECT_EQ(s.print.initial, 2);
    EXPECT_EQ(s.print.iteration, 1);
    EXPECT_EQ(s.print.frequency, 3);
    EXPECT_EQ(s.print.final, 5);
}

TEST(IterationState, StoreWritesExactlyTheStoredCells) {
    Arrays a;
    a.fill();
    IterState s = a.fetch();
    // Snapshots taken before the store; the scan below compares each cell with them.
    const std::vector<double> work0 = a.work;
    const std::vector<int> iwork0 = a.iwork;

    // Change every value, fetch-only ones included; a store must write only its cells.
    s.nnonzw = -1;
    // Negative numbers mark the fields that are only fetched and must not reach the arrays; the
    // positive ones, from partol on, must be written.
    s.npunfix = -2;
    s.job = -3;
    s.maxit = -4;
    s.taufac = -5;
    s.eta = -6;
    s.neta = -7;
    s.lunrpt = -8;
    s.partol = 1.5;
    s.sstol = 2.5;
    s.wsumsq[0] = 3.5;
    s.wsumsq[1] = 4.5;
    s.wsumsq[2] = 5.5;
    s.resvar = 6.5;
    s.ndf = 7;
    s.tau = 8.5;
    s.lmpar = 9.5;
    s.niter = 10;
    s.nfev = 11;
    s.njev = 12;
    s.ndouble = 13;
    s.lmavg = 14.5;
    s.rcond = 15.5;
    s.irank = 16;
    s.actrel = 17.5;
    s.pnorm = 18.5;
    s.prerel = 19.5;
    s.rnormref = 20.5;
    s.istop = 21;
    a.store(s);

    // The expected write set, as positions counted from 1. A field added to the store must be
    // listed here too, or the scan reports its cell as an unwanted change.
    const int storedW[] = {a.wp.partol, a.wp.sstol, a.wp.wsumsq, a.wp.wsumsqdel, a.wp.wsumsqeps,
                           a.wp.resvar, a.wp.tau,   a.wp.lmpar,  a.wp.lmavg,     a.wp.rcond,
                           a.wp.actrel, a.wp.pnorm, a.wp.prerel, a.wp.rnormref};
    const int storedI[] = {a.ip.ndf,     a.ip.niter, a.ip.nfev, a.ip.njev,
                           a.ip.ndouble, a.ip.irank, a.ip.istop};
    // Every stored cell has changed, every other cell is as it was.
    const auto expect_only_stored = [](const auto& now, const auto& before, const auto& stored,
                                       const char* what) {
        // Walks the whole area, so a write outside the list fails just as a missing write does.
        for (int pos = 1; pos <= static_cast<int>(now.size()); ++pos) {
            const bool isStored =
                std::find(std::begin(stored), std::end(stored), pos) != std::end(stored);
            if (!isStored)
                EXPECT_EQ(now[pos - 1], before[pos - 1]) << what << ' ' << pos;
            else
                EXPECT_NE(now[pos - 1], before[pos - 1]) << what << ' ' << pos;
        }
    };
    expect_only_stored(a.work, work0, storedW, "WORK");
    expect_only_stored(a.iwork, iwork0, storedI, "IWORK");

    // A fetch gives the stored values back.
    const IterState t = a.fetch();
    EXPECT_EQ(t.partol, 1.5);
    EXPECT_EQ(t.wsumsq[2], 5.5);
    EXPECT_EQ(t.ndf, 7);
    EXPECT_EQ(t.niter, 10);
    EXPECT_EQ(t.rnormref, 20.5);
    // npunfix was set to -2 in the state but is not stored, so the fetch returns the old cell
    // value.
    EXPECT_EQ(t.npunfix, iwork0[a.ip.npunfix - 1]);
    EXPECT_EQ(a.iwork[a.ip.istop - 1], 21);
}

}  // namespace
}  // namespace kalvent
