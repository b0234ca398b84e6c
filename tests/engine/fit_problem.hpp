// A fit through the public entry points, with every argument in a field: a test sets what
// it needs and calls run().
#pragma once

#include <vector>

#include "kalvent/odr.hpp"
#include "kalvent/work_layout.hpp"

namespace kalvent::testing {

struct FitProblem {
    int n = 0, m = 1, np = 1, nq = 1;
    std::vector<double> x, y;  // leading dimension n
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
    std::vector<double> stpb{-1.0}, stpd{-1.0}, sclb{-1.0}, scld{-1.0};
    int ldstpd = 1, ldscld = 1;
    std::vector<double> work;
    std::vector<int> iwork;
    int info = 0;
    bool shortCall = false;  // dodr instead of dodrc

    WorkPositions wpos() const { return work_positions(n, m, np, nq, ldwe, ld2we, job); }
    IworkPositions ipos() const { return iwork_positions(m, np, nq); }

    // Sizes the work arrays (zero-filled) when they are empty, then fits.
    void run(const Fcn& fcn) {
        if (work.empty()) work.assign(wpos().lwork, 0.0);
        if (iwork.empty()) iwork.assign(ipos().liwork, 0);
        if (shortCall) {
            dodr(fcn, n, m, np, nq, beta.data(), y.data(), n, x.data(), n, we.data(), ldwe,
                 ld2we, wd.data(), ldwd, ld2wd, job, 0, 0, 0, work.data(),
                 static_cast<int>(work.size()), iwork.data(), static_cast<int>(iwork.size()),
                 info);
        } else {
            dodrc(fcn, n, m, np, nq, beta.data(), y.data(), n, x.data(), n, we.data(), ldwe,
                  ld2we, wd.data(), ldwd, ld2wd, ifixb.data(), ifixx.data(), ldifx, job, ndigit,
                  taufac, sstol, partol, maxit, 0, 0, 0, stpb.data(), stpd.data(), ldstpd,
                  sclb.data(), scld.data(), ldscld, work.data(), static_cast<int>(work.size()),
                  iwork.data(), static_cast<int>(iwork.size()), info);
        }
    }

    // A WORK area (1-based position) and an IWORK cell.
    const double* area(int pos) const { return &work[pos - 1]; }
    double cell(int pos) const { return work[pos - 1]; }
    int icell(int pos) const { return iwork[pos - 1]; }
};

}  // namespace kalvent::testing
