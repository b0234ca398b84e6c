// A fit through the public entry points with every argument in a field: a test sets what
// it needs and calls run(). Shared by the engine and report tests.
#pragma once

#include <algorithm>
#include <vector>

#include "kalvent/odr.hpp"
#include "kalvent/work_layout.hpp"

namespace kalvent::testkit {

struct FitCall {
    int n = 0, m = 1, np = 1, nq = 1;
    std::vector<double> x, y;  // leading dimension n unless ldx, ldy say otherwise
    int ldx = -1, ldy = -1;    // -1: N
    std::vector<double> beta;
    std::vector<double> we{-1.0};
    int ldwe = 1, ld2we = 1;
    std::vector<double> wd{-1.0};
    int ldwd = 1, ld2wd = 1;
    std::vector<int> ifixb{-1}, ifixx{-1};
    int ldifx = 1;
    int job = 0, ndigit = -1;
    double taufac = -1.0, sstol = -1.0, partol = -1.0;
    int maxit = -1;
    int iprint = 0, lunerr = 0, lunrpt = 0;
    std::vector<double> stpb{-1.0}, stpd{-1.0}, sclb{-1.0}, scld{-1.0};
    int ldstpd = 1, ldscld = 1;
    // LWORK and LIWORK passed: -1 for the length of the arrays, or of the minimum when the
    // arrays are still empty (run() then sizes them).
    int lwork = -1, liwork = -1;
    std::vector<double> work;
    std::vector<int> iwork;
    int info = 0;
    bool shortCall = false;  // dodr instead of dodrc

    WorkPositions wpos() const { return work_positions(n, m, np, nq, ldwe, ld2we, job); }
    IworkPositions ipos() const { return iwork_positions(m, np, nq); }

    void run(const Fcn& fcn) {
        if (work.empty()) work.assign(std::max(lwork >= 0 ? lwork : wpos().lwork, 1), 0.0);
        if (iwork.empty()) iwork.assign(std::max(liwork >= 0 ? liwork : ipos().liwork, 1), 0);
        const int lw = lwork >= 0 ? lwork : static_cast<int>(work.size());
        const int liw = liwork >= 0 ? liwork : static_cast<int>(iwork.size());
        const int lx = ldx >= 0 ? ldx : n, ly = ldy >= 0 ? ldy : n;
        if (shortCall) {
            dodr(fcn, n, m, np, nq, beta.data(), y.data(), ly, x.data(), lx, we.data(), ldwe, ld2we,
                 wd.data(), ldwd, ld2wd, job, iprint, lunerr, lunrpt, work.data(), lw, iwork.data(),
                 liw, info);
        } else {
            dodrc(fcn, n, m, np, nq, beta.data(), y.data(), ly, x.data(), lx, we.data(), ldwe,
                  ld2we, wd.data(), ldwd, ld2wd, ifixb.data(), ifixx.data(), ldifx, job, ndigit,
                  taufac, sstol, partol, maxit, iprint, lunerr, lunrpt, stpb.data(), stpd.data(),
                  ldstpd, sclb.data(), scld.data(), ldscld, work.data(), lw, iwork.data(), liw,
                  info);
        }
    }

    // A WORK area or cell and an IWORK cell (1-based positions).
    const double* area(int pos) const { return &work[pos - 1]; }
    double cell(int pos) const { return work[pos - 1]; }
    int icell(int pos) const { return iwork[pos - 1]; }
};

}  // namespace kalvent::testkit
