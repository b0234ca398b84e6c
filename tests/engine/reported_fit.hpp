// Fits through the public entry points with their texts enabled, and the capture of the
// text a unit receives.
#pragma once

#include <cstdio>
#include <initializer_list>
#include <string>
#include <vector>

#include "common/fit_call.hpp"
#include "common/scratch_dir.hpp"
#include "reports/units.hpp"

namespace kalvent::testing {

// A fit with its error texts enabled (IPRINT 1, LUNERR 42) on a small straight-line problem
// by default: N = 3, M = 1, NP = 2, NQ = 1.
struct ReportedFit : testkit::FitCall {
    ReportedFit() {
        n = 3;
        np = 2;
        x = {1.0, 2.0, 3.0};
        y = {2.9, 5.1, 7.0};
        beta = {2.0, 1.0};
        iprint = 1;
        lunerr = 42;
    }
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
        for (const auto& uf : files_)
            if (uf.unit == unit) return testkit::slurp(uf.file);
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
