// The window program's lines against an independent oracle: with unit weights the
// orthogonal-distance line of a window is its principal axis (window_run.hpp). Every line
// of a run is checked against the axis of its own window, so the order and extent of the
// windows are checked too.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "driver/list_write.hpp"
#include "driver/window.hpp"
#include "window_run.hpp"

namespace kalvent {
namespace {

using namespace window_test;

// Magnitude against which a window's intercept is judged: the size of the values the line
// is built from (an intercept far from the data is a difference of large numbers).
double data_scale(const double* x, const double* y, int n, double slope) {
    double scale = 0.0;
    for (int i = 0; i < n; ++i) scale = std::max(scale, std::abs(y[i]) + std::abs(slope * x[i]));
    return scale;
}

// A noisy straight-line series: true abscissae spread over x0 ± spread, noise of relative
// size `noise` in each coordinate (relative to that coordinate's spread).
struct Series {
    double slope, intercept, x0, spread, noise;
    int npts, nhalf;
};

class WindowOracle : public WindowProgram {};

TEST_F(WindowOracle, NoisyWindowsFollowThePrincipalAxis) {
    constexpr double kRelTol = 1e-6;  // at least six significant digits
    const Series kCases[] = {
        {2.5, -0.75, 0.0, 1.0, 1e-3, 60, 10},     // the example's shape
        {-0.4, 1e3, 1e3, 100.0, 1e-4, 40, 3},     // offset abscissae, negative slope
        {1e3, 5.0, 1.0, 1e-2, 1e-3, 30, 1},       // steep
        {-1e3, -2e-3, -0.5, 1e-3, 1e-4, 25, 12},  // steep, negative, tiny values
        {1e-3, 2.0, -5e4, 1e4, 1e-3, 50, 7},      // flat, large offset
        {-2e-3, 1e-6, 3e-6, 1e-6, 1e-3, 45, 5},   // flat, tiny values
        {0.7, 0.3, 0.0, 1e8, 1e-4, 101, 49},      // windows of 99 points
        {-1.0, 0.0, 10.0, 1.0, 1e-3, 5, 3},       // no centred window
    };
    std::mt19937_64 gen(20240611);
    for (const Series& c : kCases) {
        SCOPED_TRACE(testing::Message() << "slope " << c.slope << " x0 " << c.x0 << " spread "
                                        << c.spread << " NPTS " << c.npts << " NHALF " << c.nhalf);
        std::uniform_real_distribution<double> along(-1.0, 1.0);
        std::normal_distribution<double> unit(0.0, 1.0);
        std::vector<double> x(c.npts), y(c.npts);
        for (int i = 0; i < c.npts; ++i) {
            const double t = c.x0 + c.spread * along(gen);
            x[i] = t + c.noise * c.spread * unit(gen);
            y[i] = c.slope * t + c.intercept + c.noise * std::abs(c.slope) * c.spread * unit(gen);
        }
        const RunResult r = run_series(c.npts, c.nhalf, x, y);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out, "");
        const std::vector<Line> got = parse_lines(r.output);
        const std::vector<Window> windows = windows_of(c.npts, c.nhalf);
        ASSERT_EQ(got.size(), windows.size());
        for (std::size_t k = 0; k < windows.size(); ++k) {
            const Window& w = windows[k];
            SCOPED_TRACE(testing::Message() << "points " << w.first << " to " << w.first + w.n - 1);
            const double* wx = &x[w.first - 1];
            const double* wy = &y[w.first - 1];
            const Line want = principal_line(wx, wy, w.n);
            EXPECT_NEAR(got[k].slope, want.slope, kRelTol * std::abs(want.slope));
            EXPECT_NEAR(got[k].intercept, want.intercept,
                        kRelTol * data_scale(wx, wy, w.n, want.slope));
        }
    }
}

// The text of a line as the program writes it.
std::string line_text(double slope, double intercept) {
    char a[kListRealTextSize], b[kListRealTextSize];
    list_real_text(slope, a);
    list_real_text(intercept, b);
    return std::string(a) + "   " + b;
}

TEST_F(WindowOracle, ExactLinesAreWrittenToThePrintedDigits) {
    const struct {
        double slope, intercept, x0, step;
    } kCases[] = {
        {2.5, -0.75, 0.0, 0.5},     {-0.125, 3.0, -2.0, 0.25}, {1000.0, 0.5, 1.0, 1e-3},
        {0.001, -42.0, 100.0, 7.0}, {-3.0, 1e6, 1e3, 2.0},
    };
    constexpr int kNpts = 20, kNhalf = 4;
    for (const auto& c : kCases) {
        SCOPED_TRACE(testing::Message() << "slope " << c.slope << " intercept " << c.intercept);
        std::vector<double> x(kNpts), y(kNpts);
        for (int i = 0; i < kNpts; ++i) {
            x[i] = c.x0 + c.step * i;
            y[i] = c.slope * x[i] + c.intercept;
        }
        const RunResult r = run_series(kNpts, kNhalf, x, y);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        const std::vector<std::string> lines = split_lines(r.output);
        ASSERT_EQ(lines.size(), windows_of(kNpts, kNhalf).size());
        for (const std::string& text : lines) EXPECT_EQ(text, line_text(c.slope, c.intercept));
    }
}

// Two points: the fitted line passes through both, to the accuracy at which the fit stops
// (a relative parameter change of (2^-52)^(2/3) ≈ 3.7e-11), from the carried start of the
// program and from a start far away.
TEST(WindowFit, TwoPointWindowsPassThroughBothPoints) {
    constexpr double kTol = 1e-9;
    std::mt19937_64 gen(7);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    auto fits = std::make_unique<WindowFits>();
    const struct {
        double scale, offset;
    } kCases[] = {{1.0, 0.0}, {1e-3, 5.0}, {1e4, -3e4}, {1e-6, 1e-6}};
    for (const auto& c : kCases) {
        for (int trial = 0; trial < 20; ++trial) {
            for (int i = 0; i < 2; ++i) {
                fits->xseries[i] = c.offset + c.scale * u(gen);
                fits->yseries[i] = c.offset + c.scale * 3.0 * u(gen);
            }
            if (trial % 2 == 0) {  // the program's first fit: BETA (1, 1), DELTA 0
                fits->beta[0] = fits->beta[1] = 1.0;
                std::fill(std::begin(fits->work), std::end(fits->work), 0.0);
            }
            const int info = fit_window(*fits, 1, 2);
            EXPECT_FALSE(fit_in_doubt(info)) << info;
            const double b1 = fits->beta[0], b2 = fits->beta[1];
            for (int i = 0; i < 2; ++i) {
                const double xi = fits->xseries[i], yi = fits->yseries[i];
                // The residual against the size of the terms it is the difference of.
                const double scale = std::abs(yi) + std::abs(b1 * xi) + std::abs(b2);
                EXPECT_LE(std::abs(yi - b1 * xi - b2), kTol * scale)
                    << "point " << xi << " " << yi << " line " << b1 << " " << b2;
            }
        }
    }
}

}  // namespace
}  // namespace kalvent
