// A fit through the public entry points with its reports: every argument in a field, a
// test sets what it needs and calls run(). Models are given per observation.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "common/fit_call.hpp"
#include "kalvent/odr.hpp"

namespace kalvent::reporttesting {

// A model of one observation: f(l) for l = 1..NQ at x(1..M) = row i of X+DELTA, and,
// when derivatives are supplied, df/dbeta(l, k) and df/dx(l, j).
struct RowModel {
    std::function<double(int l, const double* b, const double* x)> value;
    std::function<double(int l, int k, const double* b, const double* x)> dbeta;
    std::function<double(int l, int j, const double* b, const double* x)> dx;
};

// The model routine of a RowModel: honours the IEVAL digits and never refuses a point.
inline Fcn model_routine(RowModel model) {
    return [model](int n, int m, int np, int nq, int ldrow, int ldcolm, int ldcolnp,
                   const double* beta, const double* xplusdelta, const int*, const int*, int,
                   int ieval, double* f, double* dfdbeta, double* dfddelta, int& istop) {
        istop = 0;
        std::vector<double> row(m);
        for (int i = 0; i < n; ++i) {
            for (int j = 0; j < m; ++j) row[j] = xplusdelta[i + j * ldrow];
            for (int l = 1; l <= nq; ++l) {
                if (ieval % 10 >= 1) f[i + (l - 1) * ldrow] = model.value(l, beta, row.data());
                if (ieval / 10 % 10 >= 1)
                    for (int k = 1; k <= np; ++k)
                        dfdbeta[i + (k - 1) * ldrow + (l - 1) * ldrow * ldcolnp] =
                            model.dbeta(l, k, beta, row.data());
                if (ieval / 100 % 10 >= 1)
                    for (int j = 1; j <= m; ++j)
                        dfddelta[i + (j - 1) * ldrow + (l - 1) * ldrow * ldcolm] =
                            model.dx(l, j, beta, row.data());
            }
        }
    };
}

// A fit with every argument in a field (the shared FitCall) that also takes a RowModel.
struct ReportFit : testkit::FitCall {
    using FitCall::run;
    void run(const RowModel& model) { run(model_routine(model)); }
};

// The golden file tests/reports/golden/<name>.txt, found through KALVENT_TEST_DATA (the
// tests/ directory, set by CTest).
inline std::filesystem::path golden_path(const std::string& name) {
    const char* root = std::getenv("KALVENT_TEST_DATA");
    return std::filesystem::path(root != nullptr ? root : "tests") / "reports" / "golden" /
           (name + ".txt");
}

// Compares a report with its golden file, exactly. On a difference the report is written
// to <name>.actual.txt in the working directory for inspection, and the first differing
// line is shown.
inline void expect_golden(const std::string& name, const std::string& report) {
    const auto path = golden_path(name);
    std::ifstream in(path, std::ios::binary);
    std::stringstream golden;
    if (in) golden << in.rdbuf();
    if (in && golden.str() == report) return;
    std::ofstream(name + ".actual.txt", std::ios::binary) << report;
    if (!in) {
        ADD_FAILURE() << "no golden file " << path << "; report written to " << name
                      << ".actual.txt";
        return;
    }
    std::istringstream want(golden.str()), got(report);
    std::string w, g;
    for (int line = 1;; ++line) {
        const bool hw = static_cast<bool>(std::getline(want, w));
        const bool hg = static_cast<bool>(std::getline(got, g));
        if (!hw && !hg) break;
        if (hw != hg || w != g) {
            ADD_FAILURE() << name << ": line " << line << " differs\n  golden: [" << w
                          << "]\n  report: [" << g << "]\n(report written to " << name
                          << ".actual.txt)";
            return;
        }
    }
    ADD_FAILURE() << name << ": line endings differ";
}

}  // namespace kalvent::reporttesting
