// The settling of a converged fit's parameters (src/fit/stopping_rule.hpp): the rule on
// its own, and the continuation through the C++ interface on a fit the engine stops early
// (NIST's ENSO, whose iterations converge at a rate near 0.64).
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <string>
#include <span>
#include <sstream>
#include <vector>

#include "fit/nist_problems.hpp"
#include "fit/stopping_rule.hpp"
#include "kalvent/fit.hpp"

namespace kalvent {
namespace {

using fit_internal::kSettledFraction;
using fit_internal::LastStep;
using fit_internal::parameters_settled;

struct RuleCase {
    const char* name;
    std::vector<double> beta, step;
    std::vector<int> ifixb;
    bool settled;
};

TEST(ParametersSettled, EveryFreeParameterWithinItsFractionOfItself) {
    const double f = kSettledFraction;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const RuleCase cases[] = {
        {"all within", {2.0, -4.0}, {1.9 * f, -3.9 * f}, {-1}, true},
        {"at the bound", {2.0, -4.0}, {2.0 * f, 4.0 * f}, {-1}, true},
        {"one beyond", {2.0, -4.0}, {1.0 * f, -4.1 * f}, {-1}, false},
        {"a zero parameter, moved", {0.0, 1.0}, {1e-300, 0.0}, {-1}, false},
        {"a zero parameter, still", {0.0, 1.0}, {0.0, 0.0}, {-1}, true},
        {"a NaN step", {1.0}, {nan}, {-1}, false},
        // Fixed parameters take no step: the packed steps belong to the free ones in order.
        {"fixed skipped, free within", {5.0, 1e-9, 3.0}, {4.0 * f, 2.0 * f}, {1, 0, 1}, true},
        {"fixed skipped, free beyond", {5.0, 1e3, 3.0}, {4.0 * f, 4.0 * f}, {1, 0, 1}, false},
        {"steps missing", {1.0, 1.0}, {0.0}, {-1}, false},
    };
    for (const RuleCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parameters_settled(LastStep{c.beta, c.step, c.ifixb}), c.settled);
    }
}

// ENSO from its first start: the engine's sum-of-squares test stops it 4.2 digits from the
// certified minimum; the continuation takes it past 6.
class SettlingEnso : public ::testing::Test {
  protected:
    SettlingEnso() : p_(nist::read_problem("ENSO")) {}
    Result run(Options o, const Eigen::VectorXd& start) const {
        o.method = Method::least_squares;
        return fit<9, 1>(nist::ENSO{}, p_.x, p_.y, start, o);
    }
    Result run(const Options& o) const { return run(o, p_.start1); }
    static Options off() {
        Options o;
        o.settle_parameters = false;
        return o;
    }
    nist::Problem p_;
};

TEST_F(SettlingEnso, ContinuesAnEarlyStopToTheDigitsAndKeepsItsStatus) {
    const Result early = run(off()), settled = run(Options{});
    ASSERT_EQ(early.status, Status::converged_sum_of_squares);
    EXPECT_LT(nist::fewest_digits(early.beta, p_.beta), 5);
    EXPECT_EQ(settled.status, Status::converged_sum_of_squares);
    EXPECT_GT(settled.iterations, early.iterations);
    EXPECT_GT(settled.model_evaluations, early.model_evaluations);
    EXPECT_LT(settled.sum_of_squares, early.sum_of_squares);
    EXPECT_GE(nist::fewest_digits(settled.beta, p_.beta), 6);
}

// The covariance of a continued fit is that of its final point: a fit of no iterations from
// the settled parameters (the covariance at its start) gives the same, and the same sums.
TEST_F(SettlingEnso, CovarianceIsThatOfTheFinalPoint) {
    const Result settled = run(Options{});
    Options at_start = off();
    at_start.max_iterations = 0;
    const Result there = run(at_start, settled.beta);
    EXPECT_EQ(there.beta, settled.beta);
    for (Eigen::Index k = 0; k < settled.sd_beta.size(); ++k)
        EXPECT_NEAR(settled.sd_beta[k], there.sd_beta[k], 1e-12 * there.sd_beta[k]) << k;
    EXPECT_NEAR(settled.sum_of_squares, there.sum_of_squares, 1e-13 * there.sum_of_squares);
    EXPECT_EQ(settled.degrees_of_freedom, there.degrees_of_freedom);
}

// The rule reads parameters and steps only: the estimates do not depend on the covariance
// asked for, nor on reports; a fit with reports writes the continued fit's final report.
// Without reports the restarts compute the covariance, with reports a last restart does:
// the same matrix and INFO, bit for bit.
TEST_F(SettlingEnso, EstimatesIndependentOfCovarianceAndReports) {
    const Result plain = run(Options{});
    for (Covariance c : {Covariance::last_iteration, Covariance::none}) {
        Options o;
        o.covariance = c;
        const Result r = run(o);
        EXPECT_EQ(r.beta, plain.beta);
        EXPECT_EQ(r.iterations, plain.iterations);
        EXPECT_EQ(std::isnan(r.sd_beta[0]), c == Covariance::none);
    }
    std::ostringstream report;
    Options reported;
    reported.report = Report::short_form;
    reported.report_stream = &report;
    const Result r = run(reported);
    EXPECT_EQ(r.beta, plain.beta);
    EXPECT_EQ(r.sd_beta, plain.sd_beta);
    EXPECT_EQ(r.covariance, plain.covariance);
    EXPECT_EQ(r.info, plain.info);
    EXPECT_EQ(r.iterations, plain.iterations);
    EXPECT_FALSE(r.reports_failed);
    // The first run's final report, then the continued fit's (a restart's report).
    const std::string text = report.str();
    std::size_t finals = 0;
    for (std::size_t at = text.find("FINAL WEIGHTED"); at != std::string::npos; at = text.find("FINAL WEIGHTED", at + 1))
        ++finals;
    EXPECT_GE(finals, 2u) << text;
}

// The restarts without reports write nothing anywhere: before they said IPRINT 0, each one
// wrote its reports on the interface's report unit, outside its routing, into a file
// "lunit.98" of the working directory. A fit with reports and one without, run in an
// empty working directory, leave it empty.
TEST_F(SettlingEnso, RestartsWriteNoFileInTheWorkingDirectory) {
    namespace fs = std::filesystem;
    const fs::path before = fs::current_path();
    const fs::path here = fs::temp_directory_path() / ("kalvent-settling-" + std::to_string(::getpid()));
    fs::create_directories(here);
    fs::current_path(here);
    std::ostringstream report;
    Options reported;
    reported.report = Report::long_form;
    reported.report_stream = &report;
    const Result r = run(reported);
    const Result plain = run(Options{});
    fs::current_path(before);
    const bool empty = fs::is_empty(here);
    std::string found;
    for (const fs::directory_entry& e : fs::directory_iterator(here)) found += e.path().filename().string() + " ";
    fs::remove_all(here);
    EXPECT_TRUE(empty) << found;
    EXPECT_EQ(r.iterations, plain.iterations);
    EXPECT_EQ(r.beta, plain.beta);
    EXPECT_NE(report.str().find("FINAL WEIGHTED"), std::string::npos);
}

// The continuation stays within the fit's iteration limit; a limit the first stop already
// reached leaves the fit as the engine ended it.
TEST_F(SettlingEnso, StaysWithinTheIterationLimit) {
    const Result early = run(off());
    Options tight;
    tight.max_iterations = early.iterations + 2;
    const Result r = run(tight);
    EXPECT_EQ(r.iterations, early.iterations + 2);
    EXPECT_EQ(r.status, Status::converged_sum_of_squares);
    tight.max_iterations = early.iterations;
    const Result none = run(tight);
    EXPECT_EQ(none.beta, early.beta);
    EXPECT_EQ(none.sd_beta, early.sd_beta);
    EXPECT_EQ(none.iterations, early.iterations);
}

// A Fitter continues a settled fit with the fit's own options (covariance included).
TEST_F(SettlingEnso, FitterResumesASettledFit) {
    Fitter fitter;
    Options o;
    o.method = Method::least_squares;
    const Result settled = fitter.fit<9, 1>(nist::ENSO{}, p_.x, p_.y, p_.start1, o);
    ASSERT_TRUE(settled.ok());
    const Result more = fitter.resume(1);
    EXPECT_EQ(more.iterations, settled.iterations + 1);
    EXPECT_FALSE(std::isnan(more.sd_beta[0]));
}

}  // namespace
}  // namespace kalvent
