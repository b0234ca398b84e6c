// Helpers of the report tests: capture what a report writes on a unit, split it into lines,
// run tests in a scratch working directory, and a small synthetic fit state to hand to the
// report writers.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "common/scratch_dir.hpp"
#include "reports/units.hpp"
#include "reports/write.hpp"
#include "reports/write_computation_report.hpp"

namespace kalvent::reporttesting {

inline constexpr int kReportUnit = 17;

// Everything that body(kReportUnit) writes on kReportUnit, attached to a scratch file.
inline std::string captured(const std::function<void(int)>& body) {
    std::FILE* f = std::tmpfile();
    EXPECT_NE(f, nullptr);
    if (f == nullptr) return {};
    attach_unit(kReportUnit, f, "report", true);
    body(kReportUnit);
    const std::string text = testkit::slurp(f);
    reset_units();
    return text;
}

// A fixture whose tests run in a new scratch directory (named from the prefix), the working
// directory while they run: units connected on first use write their lunit.N files there.
// Afterwards the unit table is reset, which closes those files, and the directory removed.
class InScratchDirectory : public testing::Test {
  protected:
    explicit InScratchDirectory(std::string prefix) : prefix_(std::move(prefix)) {}
    void SetUp() override {
        dir_ = testkit::make_scratch_dir(prefix_);
        ASSERT_FALSE(dir_.empty());
        home_ = std::filesystem::current_path();
        std::filesystem::current_path(dir_);
    }
    void TearDown() override {
        reset_units();
        std::filesystem::current_path(home_);
        std::filesystem::remove_all(dir_);
    }
    static std::string slurp(const std::filesystem::path& path) { return testkit::slurp(path); }

  private:
    std::string prefix_;
    std::filesystem::path dir_, home_;
};

// The records of a text; every record ends with a line feed.
inline std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// Joins records into a text, each with its line feed.
inline std::string text(const std::vector<std::string>& records) {
    std::string out;
    for (const auto& r : records) out += r + "\n";
    return out;
}

// A fit state of N observations, M explanatory variables, NP parameters and NQ responses
// with simple, exactly printable values; tests change what they look at. data() points into
// the vectors, so the object must outlive the ReportData. ifixb starts as IFIXB with nothing
// fixed (one element); a final summary needs BETASTATUS there, one element per parameter.
struct SyntheticFit {
    int n, m, np, nq;
    std::vector<int> chkmsgbeta, chkmsgdelta, ifixb, ifixx;
    std::vector<double> beta, y, x, delta, we, wd, scalebeta, scaledelta, stpb, stpd, wsumsq,
        sdbeta, epsilon;
    int ldwe = 1, ld2we = 1, ldwd = 1, ld2wd = 1, ldifx = 1, ldscaledelta = 1, ldstpd = 1;
    int npunfix, nnonzw;
    int job = 1010, neta = -14, maxit = 50;
    double taufac = 1.0, sstol = 1.4901161193847656e-08, partol = 3.666852862501036e-11;
    double resvar = 4.0;
    int ndf = 8;
    int niter = 5, nfev = 27, njev = 0;
    double actrel = 0.25, prerel = 0.3, tau = 2.0, pnorm = 1.0, lmpar = 0.0;
    double rcond = 0.125;
    int irank = 0, info = 1, istop = 0;

    SyntheticFit(int n_, int m_, int np_, int nq_)
        : n(n_),
          m(m_),
          np(np_),
          nq(nq_),
          chkmsgbeta(nq_ * np_ + 1, -1),
          chkmsgdelta(nq_ * m_ + 1, -1),
          ifixb{-1},
          ifixx{-1},
          beta(np_),
          y(n_ * nq_),
          x(n_ * m_),
          delta(n_ * m_, 0.0),
          we{-1.0},
          wd{-1.0},
          scalebeta(np_),
          scaledelta(m_),
          stpb{-1.0},
          stpd{-1.0},
          wsumsq{3.0, 1.0, 2.0},
          sdbeta(np_),
          epsilon(n_ * nq_),
          npunfix(np_),
          nnonzw(n_) {
        for (int k = 1; k <= np; ++k) {
            beta[k - 1] = 0.5 * k;  // 0.5, 1, 1.5, ...
            scalebeta[k - 1] = 1.0 / k;
            sdbeta[k - 1] = 0.125 * k;
        }
        for (int j = 1; j <= m; ++j) {
            scaledelta[j - 1] = 0.25 * j;
            for (int i = 1; i <= n; ++i) {
                x[(i - 1) + (j - 1) * n] = i + 0.5 * j;
                delta[(i - 1) + (j - 1) * n] = -0.0625 * i * j;
            }
        }
        for (int l = 1; l <= nq; ++l)
            for (int i = 1; i <= n; ++i) {
                y[(i - 1) + (l - 1) * n] = 2.0 * i + l;
                epsilon[(i - 1) + (l - 1) * n] = 0.03125 * i * (l % 2 == 0 ? -1 : 1);
            }
    }

    ReportData data() const {
        return ReportData{n,
                          m,
                          np,
                          nq,
                          npunfix,
                          nnonzw,
                          chkmsgbeta.data(),
                          chkmsgdelta.data(),
                          beta.data(),
                          y.data(),
                          n,
                          x.data(),
                          n,
                          delta.data(),
                          we.data(),
                          ldwe,
                          ld2we,
                          wd.data(),
                          ldwd,
                          ld2wd,
                          ifixb.data(),
                          ifixx.data(),
                          ldifx,
                          scalebeta.data(),
                          scaledelta.data(),
                          ldscaledelta,
                          stpb.data(),
                          stpd.data(),
                          ldstpd,
                          job,
                          neta,
                          taufac,
                          sstol,
                          partol,
                          maxit,
                          wsumsq.data(),
                          resvar,
                          ndf,
                          sdbeta.data(),
                          niter,
                          nfev,
                          njev,
                          actrel,
                          prerel,
                          tau,
                          pnorm,
                          lmpar,
                          epsilon.data(),
                          rcond,
                          irank,
                          info,
                          istop};
    }
};

}  // namespace kalvent::reporttesting
