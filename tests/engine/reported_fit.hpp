// Fits through the public entry points with their texts enabled, and the capture of the
// text a unit receives.
#pragma once

#include <cstdio>
#include <initializer_list>
#include <string>
#include <vector>

#include "kalvent/odr.hpp"
#include "kalvent/work_layout.hpp"
#include "reports/units.hpp"

namespace kalvent::testing {

// Every argument of dodrc in a field; a leading dimension or a length of −1 stands for the
// natural value (N, or the minimum length). The error texts go to unit 42 by default.
struct ReportedFit {
    int n = 3, m = 1, np = 2, nq = 1;
    std::vector<double> x{1.0, 2.0, 3.0}, y{2.9, 5.1, 7.0}, beta{2.0, 1.0};
    int ldx = -1, ldy = -1;
    std::vector<double> we{-1.0};
    int ldwe = 1, ld2we = 1;
    std::vector<double> wd{-1.0};
    int ldwd = 1, ld2wd = 1;
    std::vector<int> ifixb{-1}, ifixx{-1};
    int ldifx = 1;
    int job = 0, ndigit = -1;
    double taufac = -1.0, sstol = -1.0, partol = -1.0;
    int maxit = -1;
    int iprint = 1, lunerr = 42, lunrpt = 0;
    std::vector<double> stpb{-1.0}, stpd{-1.0}, sclb{-1.0}, scld{-1.0};
    int ldstpd = 1, ldscld = 1;
    int lwork = -1, liwork = -1;
    std::vector<double> work;
    std::vector<int> iwork;
    int info = 0;
    bool shortCall = false;  // dodr instead of dodrc

    WorkPositions wpos() const { return work_positions(n, m, np, nq, ldwe, ld2we, job); }
    IworkPositions ipos() const { return iwork_positions(m, np, nq); }

    void run(const Fcn& fcn) {
        const int lw = lwork >= 0 ? lwork : wpos().lwork;
        const int liw = liwork >= 0 ? liwork : ipos().liwork;
        if (work.empty()) work.assign(lw > 0 ? lw : 1, 0.0);
        if (iwork.empty()) iwork.assign(liw > 0 ? liw : 1, 0);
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

    int icell(int pos) const { return iwork[pos - 1]; }
    const double* area(int pos) const { return &work[pos - 1]; }
};

// Attaches a temporary file to each of the given units for the life of the object; the unit
// table is reset on entry and on exit.
class UnitCapture {
  public:
    explicit UnitCapture(std::initializer_list<int> units) {
        reset_units();
        for (int u : units) {
            std::FILE* f = std::tmpfile();
            files_.push_back({u, f});
            attach_unit(u, f, "capture");
        }
    }
    ~UnitCapture() {
        reset_units();
        for (const auto& uf : files_) std::fclose(uf.file);
    }
    UnitCapture(const UnitCapture&) = delete;
    UnitCapture& operator=(const UnitCapture&) = delete;

    // Everything written to `unit` so far.
    std::string text(int unit) const {
        for (const auto& uf : files_) {
            if (uf.unit != unit) continue;
            std::fflush(uf.file);
            std::rewind(uf.file);
            std::string s;
            for (int c; (c = std::fgetc(uf.file)) != EOF;) s += static_cast<char>(c);
            return s;
        }
        return "(not captured)";
    }

  private:
    struct UnitFile {
        int unit;
        std::FILE* file;
    };
    std::vector<UnitFile> files_;
};

// Records joined by line feeds, each record ended by one.
inline std::string records(std::initializer_list<std::string> lines) {
    std::string s;
    for (const std::string& l : lines) s += l + "\n";
    return s;
}

// The banner every error report opens with.
inline std::string banner() {
    const std::string stars = " " + std::string(55, '*') + " ";
    return records({stars, " * KALVENT VERSION 2.01 OF 06-19-92 (DOUBLE PRECISION) * ", stars, ""});
}

// Pieces of the derivative checking report.
inline std::string check_heading(const std::string& method) {
    return records(
        {"", "", " *** DERIVATIVE CHECKING REPORT FOR FIT BY METHOD OF " + method + " ***", ""});
}
inline std::string check_response(const std::string& l, const std::string& row) {
    return records({"", "     FOR RESPONSE " + l + " OF OBSERVATION " + row, ""});
}
inline std::string check_columns() {
    return records({"                               USER                               ",
                    "                           SUPPLIED     RELATIVE    DERIVATIVE ",
                    "        DERIVATIVE WRT        VALUE   DIFFERENCE    ASSESSMENT ", ""});
}
inline std::string check_notes() {
    return records({"", "     NOTES:"});
}
inline std::string check_note1() {
    return records({"", "      (1) USER SUPPLIED AND FINITE DIFFERENCE DERIVATIVES AGREE, BUT",
                    "          RESULTS ARE QUESTIONABLE BECAUSE BOTH ARE ZERO."});
}
inline std::string check_note7() {
    return records({"", "      (7) USER SUPPLIED AND FINITE DIFFERENCE DERIVATIVES DISAGREE, AND",
                    "          HAVE FEWER THAN 2 DIGITS IN COMMON.  DERIVATIVE CHECKING MUST",
                    "          BE TURNED OFF IN ORDER TO PROCEED."});
}
// The precision lines: reliable digits (estimated or supplied), digits of agreement, the
// check row and its heading of X values; numbers already rendered in five columns.
inline std::string check_precision(const std::string& digits, bool estimated,
                                   const std::string& agreement, const std::string& row) {
    return records({"", "     NUMBER OF RELIABLE DIGITS IN FUNCTION RESULTS       " + digits,
                    estimated ? "        (ESTIMATED BY KALVENT)" : "        (SUPPLIED BY USER)", "",
                    "     NUMBER OF DIGITS OF AGREEMENT REQUIRED BETWEEN      ",
                    "     USER SUPPLIED AND FINITE DIFFERENCE DERIVATIVE FOR  ",
                    "     USER SUPPLIED DERIVATIVE TO BE CONSIDERED VERIFIED  " + agreement, "",
                    "     ROW NUMBER AT WHICH DERIVATIVES WERE CHECKED        " + row, "",
                    "       -VALUES OF THE EXPLANATORY VARIABLES AT THIS ROW", ""});
}

}  // namespace kalvent::testing
