// Fits on several threads at once, with and without reports, give exactly the results and
// the report texts of the same fits run one at a time.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fit/fit_models.hpp"
#include "kalvent/fit.hpp"

namespace kalvent {
namespace {

constexpr int kThreads = 4;
constexpr int kJobs = 24;  // fits per thread

// What a fit leaves that must not depend on other threads.
struct Outcome {
    Result result;
    std::string report;
};

// Job j: a noisy exponential of its own, compile-time or runtime model, reports on every
// other job, and two jobs in six a problem the engine refuses (its error text reported on
// one of them).
Outcome run_job(int j) {
    const int n = 15 + j;
    fittest::LineData d = fittest::exponential_data(n);
    for (int i = 0; i < n; ++i) d.y[i] += 0.02 * std::sin(1.3 * i + j);
    Options options;
    std::ostringstream out;
    if (j % 2 == 0) {
        options.report = j % 4 == 0 ? Report::long_form : Report::short_form;
        options.report_stream = &out;
    }
    if (j % 6 >= 4) {  // a DELTA weight of zero in observation 3: the engine refuses
        Eigen::MatrixXd w = Eigen::MatrixXd::Ones(n, 1);
        w(2, 0) = 0.0;
        options.weight_x = Weights::diagonal(w);
    }
    const Eigen::Vector2d start(1.0 + 0.1 * j, 0.3);
    Outcome o;
    o.result = j % 3 == 0 ? fit(fittest::dynamic_exponential(j % 2 == 1), d.x, d.y, start, options)
                          : fit<2, 1>(fittest::Exponential{}, d.x, d.y, start, options);
    o.report = out.str();
    return o;
}

// "" when `a` and `b` agree bit for bit, else what differs.
std::string difference(const Outcome& a, const Outcome& b) {
    if (a.result.info != b.result.info) return "info";
    if (a.result.beta != b.result.beta) return "beta";
    if (a.result.delta != b.result.delta) return "delta";
    if (!(a.result.sd_beta.array() == b.result.sd_beta.array() ||
          (a.result.sd_beta.array().isNaN() && b.result.sd_beta.array().isNaN())).all())
        return "sd_beta";
    if (a.result.iterations != b.result.iterations) return "iterations";
    if (a.result.message() != b.result.message()) return "message";
    if (a.report != b.report) return "report";
    return "";
}

TEST(FitThreads, ConcurrentFitsEqualSerialOnes) {
    std::vector<Outcome> serial;
    for (int j = 0; j < kJobs; ++j) serial.push_back(run_job(j));
    ASSERT_NE(serial[0].report, "");
    ASSERT_TRUE(serial[0].result.ok());
    ASSERT_EQ(serial[4].result.status, Status::invalid_input);
    ASSERT_NE(serial[4].report.find("WD"), std::string::npos);

    std::vector<std::vector<std::string>> differences(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t, &serial, &differences] {
            // Each thread starts at another job, so that different fits overlap.
            for (int k = 0; k < kJobs; ++k) {
                const int j = (k + t * kJobs / kThreads) % kJobs;
                const std::string d = difference(run_job(j), serial[j]);
                if (!d.empty()) differences[t].push_back("job " + std::to_string(j) + ": " + d);
            }
        });
    for (std::thread& th : threads) th.join();
    for (int t = 0; t < kThreads; ++t)
        for (const std::string& d : differences[t]) ADD_FAILURE() << "thread " << t << ", " << d;
}

}  // namespace
}  // namespace kalvent
