// Fits on several threads at once: every result and every text equals that of the same fit
// run alone. Reports off, reports routed to a stream of the thread's own (one unit number on
// every thread), and reports on a unit of the table that only one thread uses.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/fit_call.hpp"
#include "common/scratch_dir.hpp"
#include "reports/destination.hpp"
#include "reports/units.hpp"
#include "test_models.hpp"

namespace kalvent {
namespace {

using testmodels::SmoothModel;

constexpr int kThreads = 4;
constexpr int kRounds = 25;
constexpr int kRoutedUnit = 40;     // routed on every thread at once
constexpr int kFirstTableUnit = 50;  // thread t writes on unit 50 + t

// The model routine of a SmoothModel, keeping no state of its own.
Fcn routine(const SmoothModel& model) {
    return [&model](int n, int m, int np, int nq, int ldrow, int ldcolm, int ldcolnp,
                    const double* beta, const double* xpd, const int*, const int*, int, int ieval,
                    double* f, double* dfdbeta, double* dfddelta, int& istop) {
        istop = 0;
        for (int i = 0; i < n; ++i) {
            double row[8];
            for (int j = 0; j < m; ++j) row[j] = xpd[i + j * ldrow];
            for (int l = 1; l <= nq; ++l) {
                const int lo = (l - 1) * ldrow;
                if (ieval % 10 >= 1) f[i + lo] = model.value(l, beta, row);
                if (ieval / 10 % 10 >= 1)
                    for (int k = 1; k <= np; ++k)
                        dfdbeta[i + (k - 1) * ldrow + lo * ldcolnp] = model.dbeta(l, k, beta, row);
                if (ieval / 100 % 10 >= 1)
                    for (int j = 1; j <= m; ++j)
                        dfddelta[i + (j - 1) * ldrow + lo * ldcolm] = model.dx(l, j, beta, row);
            }
        }
    };
}

struct Problem {
    const char* name;
    SmoothModel model;
    int n;
    std::vector<double> x, y, beta;
    int job;
    int lwork = -1;  // 10: refused, an error text
};

std::vector<Problem> problems() {
    const std::vector<double> x8 = {0, 1, 2, 3, 4, 5, 6, 7};
    return {
        {"exponential, forward differences", testmodels::exponential(), 8, x8,
         {2.05, 2.74, 3.60, 4.98, 6.59, 9.02, 12.05, 16.38}, {10.0, 0.01}, 0},
        {"line by least squares, central differences", testmodels::straight_line(), 8, x8,
         {1.1, 2.9, 5.2, 6.8, 9.1, 11.0, 12.8, 15.2}, {1.0, 0.0}, 12},
        {"two responses, checked derivatives", testmodels::two_responses(), 6,
         {0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 1.0, 1.2, 0.8, 1.5, 1.1, 0.9},
         {0.62, 0.95, 0.81, 1.55, 1.51, 1.41, 1.10, 1.52, 0.86, 2.08, 1.70, 1.31}, {1.0, 0.5, 0.8},
         20},
        {"WORK too short", testmodels::exponential(), 8, x8,
         {2.05, 2.74, 3.60, 4.98, 6.59, 9.02, 12.05, 16.38}, {10.0, 0.01}, 0, 10},
    };
}

enum class Texts { off, routed, table };
constexpr Texts kTexts[] = {Texts::off, Texts::routed, Texts::table};

struct Outcome {
    std::vector<double> beta, work;
    std::vector<int> iwork;
    int info = 0;
    std::string text;
};

// One fit of `p`; with texts on, the long reports and the error texts go to one unit.
Outcome run(const Problem& p, Texts texts, int tableUnit) {
    testkit::FitCall fit;
    fit.n = p.n;
    fit.m = p.model.m;
    fit.np = p.model.np;
    fit.nq = p.model.nq;
    fit.x = p.x;
    fit.y = p.y;
    fit.beta = p.beta;
    fit.job = p.job;
    fit.lwork = p.lwork;
    const Fcn fcn = routine(p.model);
    Outcome out;
    if (texts == Texts::off) {
        fit.run(fcn);
    } else {
        fit.iprint = 2222;
        if (texts == Texts::routed) {
            std::ostringstream stream;
            ReportDestination route(kRoutedUnit, stream);
            fit.lunerr = fit.lunrpt = kRoutedUnit;
            fit.run(fcn);
            EXPECT_FALSE(route.failed());
            out.text = stream.str();
        } else {
            std::FILE* file = std::tmpfile();
            attach_unit(tableUnit, file, "thread file", true);
            fit.lunerr = fit.lunrpt = tableUnit;
            fit.run(fcn);
            out.text = testkit::slurp(file);
            close_unit(tableUnit);
        }
        EXPECT_FALSE(out.text.empty());
    }
    out.beta = fit.beta;
    out.work = fit.work;
    out.iwork = fit.iwork;
    // The units in effect are recorded; the table units differ from thread to thread.
    for (int pos : {fit.ipos().lunerr, fit.ipos().lunrpt}) out.iwork[pos - 1] = 0;
    out.info = fit.info;
    return out;
}

// What differs between two outcomes ("" when nothing does). WORK is compared bit for bit,
// IWORK but for the units in effect.
std::string difference(const Outcome& got, const Outcome& want) {
    if (got.info != want.info) return "INFO";
    if (got.beta != want.beta) return "BETA";
    if (got.work.size() != want.work.size() ||
        std::memcmp(got.work.data(), want.work.data(), got.work.size() * sizeof(double)) != 0)
        return "WORK";
    if (got.iwork != want.iwork) return "IWORK";
    if (got.text != want.text) return "text";
    return "";
}

TEST(ConcurrentFits, ResultsAndTextsEqualThoseOfFitsRunOneAtATime) {
    const std::vector<Problem> ps = problems();
    struct Case {
        const Problem* problem;
        Texts texts;
    };
    std::vector<Case> cases;
    for (const Problem& p : ps)
        for (Texts t : kTexts) cases.push_back({&p, t});

    std::vector<Outcome> alone;
    for (const Case& c : cases) alone.push_back(run(*c.problem, c.texts, kFirstTableUnit));

    std::vector<std::string> faults[kThreads];
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            // Each thread walks the cases from its own starting point, round after round.
            for (int round = 0; round < kRounds; ++round) {
                for (std::size_t k = 0; k < cases.size(); ++k) {
                    const std::size_t i = (k + static_cast<std::size_t>(t + round)) % cases.size();
                    const Outcome got = run(*cases[i].problem, cases[i].texts, kFirstTableUnit + t);
                    if (const std::string d = difference(got, alone[i]); !d.empty())
                        faults[t].push_back(std::string(cases[i].problem->name) + " (texts " +
                                            std::to_string(static_cast<int>(cases[i].texts)) +
                                            "): " + d);
                }
            }
        });
    }
    for (auto& th : threads) th.join();
    reset_units();
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_TRUE(faults[t].empty()) << "thread " << t << ": " << faults[t].size()
                                       << " differences, first: " << faults[t].front();
    }
}

}  // namespace
}  // namespace kalvent
