// A fit through the C++ interface allocates a fixed number of heap blocks (work arrays and
// results): the same count whatever the number of observations and of iterations, so none
// per iteration or per observation, for the compile-time and the runtime model forms.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "common/allocation_counter.hpp"
#include "fit/fit_models.hpp"
#include "fit/nist_problems.hpp"
#include "kalvent/fit.hpp"

namespace kalvent {
namespace {

// The allocations made by `run`, and the result it returned.
long allocations_of(const std::function<Result()>& run, Result& result) {
    return testkit::allocations_during([&] { result = run(); });
}

struct Size {
    int n;
    int max_iterations;  // 1, or the default (-1: the fit goes on until it converges)
};
// 40000 observations put the work array on the huge-page path (an aligned allocation).
constexpr Size kSizes[] = {{20, 1}, {20, -1}, {400, 1}, {400, -1}, {40000, -1}};

// Runs `fit_one` at every size and checks that the counts agree and that the sizes really
// differ in observations and iterations.
void expect_fixed_count(const std::function<Result(const fittest::LineData&, const Options&)>& fit_one) {
    long first = -1;
    int fewest_iterations = 1000, most_iterations = 0;
    for (const Size& s : kSizes) {
        SCOPED_TRACE("n = " + std::to_string(s.n) + ", max_iterations = " + std::to_string(s.max_iterations));
        fittest::LineData d = fittest::exponential_data(s.n);
        for (int i = 0; i < s.n; ++i) d.y[i] += 0.01 * ((i % 7) - 3);
        Options options;
        options.max_iterations = s.max_iterations;
        Result r;
        const long count = allocations_of([&] { return fit_one(d, options); }, r);
        EXPECT_GT(r.iterations, 0) << r.message();
        fewest_iterations = std::min(fewest_iterations, r.iterations);
        most_iterations = std::max(most_iterations, r.iterations);
        if (first < 0) first = count;
        EXPECT_EQ(count, first);
    }
    EXPECT_GT(most_iterations, fewest_iterations + 2);
}

TEST(FitAllocations, CounterSeesAnAllocation) {
    Result r;
    EXPECT_EQ(allocations_of([] {
                  Result inner;
                  inner.explanation.assign(100, 'x');  // operator new
                  return inner;
              }, r),
              1);
#if KALVENT_COUNT_MALLOC
    EXPECT_EQ(allocations_of([] {
                  Result inner;
                  inner.beta.resize(3);  // Eigen: malloc
                  return inner;
              }, r),
              1);
#endif
}

TEST(FitAllocations, CompiledModelFixedCountPerFit) {
    expect_fixed_count([](const fittest::LineData& d, const Options& o) {
        return fit<2, 1>(fittest::Exponential{}, d.x, d.y, Eigen::Vector2d(1.0, 0.3), o);
    });
}

TEST(FitAllocations, RuntimeModelFixedCountPerFit) {
    const DynamicModel supplied = fittest::dynamic_exponential(true);
    const DynamicModel differences = fittest::dynamic_exponential(false);
    for (const DynamicModel* model : {&supplied, &differences}) {
        SCOPED_TRACE(model->supplies_derivatives ? "supplied" : "central differences");
        expect_fixed_count([model](const fittest::LineData& d, const Options& o) {
            return fit(*model, d.x, d.y, Eigen::Vector2d(1.0, 0.3), o);
        });
    }
}

// Correlated errors of x and y (one block for every observation): the transformed problem
// is set up once per fit; the model's adjustment allocates nothing.
TEST(FitAllocations, CorrelatedErrorsFixedCountPerFit) {
    const Eigen::Matrix2d block{{1e-4, 6e-5}, {6e-5, 1e-4}};
    expect_fixed_count([&block](const fittest::LineData& d, const Options& o) {
        Options correlated = o;
        correlated.error_covariance = ErrorCovariance::shared(block);
        return fit<2, 1>(fittest::Exponential{}, d.x, d.y, Eigen::Vector2d(1.0, 0.3), correlated);
    });
}

// Bounds that the path never meets: the bounded fit is one engine fit, and its guard of the
// trial points allocates nothing per iteration or observation.
TEST(FitAllocations, BoundedFitFixedCountPerFit) {
    expect_fixed_count([](const fittest::LineData& d, const Options& o) {
        Options bounded = o;
        bounded.lower_bounds = Eigen::Vector2d(-100.0, -100.0);
        bounded.upper_bounds = Eigen::Vector2d(100.0, 100.0);
        return fit<2, 1>(fittest::Exponential{}, d.x, d.y, Eigen::Vector2d(1.0, 0.3), bounded);
    });
}

TEST(FitAllocations, FitterReusesItsStorageForTheSameSizes) {
    fittest::LineData d = fittest::exponential_data(100);
    const DynamicModel model = fittest::dynamic_exponential(true);
    Fitter fitter;
    Result r;
    const long first = allocations_of([&] { return fitter.fit(model, d.x, d.y, Eigen::Vector2d(1, 0.3)); }, r);
    const long second = allocations_of([&] { return fitter.fit(model, d.x, d.y, Eigen::Vector2d(1, 0.3)); }, r);
    const long resumed = allocations_of([&] { return fitter.resume(5); }, r);
    const long free = allocations_of([&] { return fit(model, d.x, d.y, Eigen::Vector2d(1, 0.3)); }, r);
    // The second fit allocates its results only: at most what a one-off fit allocates,
    // which has no storage to keep.
    EXPECT_LT(second, first);
    EXPECT_LE(second, free);
    EXPECT_LE(resumed, second);
}

// The continuation that settles a fit's parameters (restarts of one iteration, then one for
// the covariance) takes no block of its own: a fit it continues for many iterations
// allocates what the same fit stopped by the engine does.
TEST(FitAllocations, SettlingTheParametersAllocatesNothing) {
    const nist::Problem p = nist::read_problem("ENSO");
    Options on, off;
    on.method = off.method = Method::least_squares;
    off.settle_parameters = false;
    Result settled, stopped;
    const long with = allocations_of([&] { return fit<9, 1>(nist::ENSO{}, p.x, p.y, p.start1, on); }, settled);
    const long without = allocations_of([&] { return fit<9, 1>(nist::ENSO{}, p.x, p.y, p.start1, off); }, stopped);
    EXPECT_GT(settled.iterations, stopped.iterations + 5);
    EXPECT_EQ(with, without);
}

}  // namespace
}  // namespace kalvent
