// The uncertainties a fit states, checked by what they claim: a seeded simulation of a few
// thousand small straight-line fits with correlated errors of known covariance. Under the
// model the p-values spread uniformly, and the 95 % confidence band and the interval of an
// inverse prediction cover the true values in 95 % of the fits, within the binomial
// tolerance.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "kalvent/fit.hpp"
#include "kalvent/prediction.hpp"
#include "fit/fit_models.hpp"

namespace kalvent {
namespace {

constexpr int kFits = 3000;
constexpr int kPoints = 8;
constexpr double kLevel = 0.95;
constexpr double kUx = 0.05, kUy = 0.1, kCorrelation = 0.6;
const Eigen::Vector2d kTrue(2.0, 1.0);  // y = 2 x + 1 (fittest::Line: b0 x + b1)

// Standard normal deviates from a fixed generator (Box-Muller: the same numbers with every
// standard library).
class Normal {
  public:
    explicit Normal(std::uint64_t seed) : bits_(seed) {}
    double operator()() {
        if (has_spare_) {
            has_spare_ = false;
            return spare_;
        }
        constexpr double kScale = 1.0 / 9007199254740992.0;  // 2^-53
        const double u1 = ((bits_() >> 11) + 0.5) * kScale, u2 = ((bits_() >> 11) + 0.5) * kScale;
        const double radius = std::sqrt(-2 * std::log(u1)), angle = 6.283185307179586 * u2;
        spare_ = radius * std::sin(angle);
        has_spare_ = true;
        return radius * std::cos(angle);
    }

  private:
    std::mt19937_64 bits_;
    double spare_ = 0.0;
    bool has_spare_ = false;
};

// The largest distance between the empirical distribution of p and the uniform one.
double kolmogorov_distance(std::vector<double> p) {
    std::sort(p.begin(), p.end());
    const double n = static_cast<double>(p.size());
    double d = 0.0;
    for (std::size_t i = 0; i < p.size(); ++i)
        d = std::max({d, (i + 1) / n - p[i], p[i] - i / n});
    return d;
}

TEST(UncertaintySimulation, PValuesBandsAndInversePredictionsHoldTheirPromise) {
    Normal normal(20240611);
    const Eigen::Matrix2d block{{kUx * kUx, kCorrelation * kUx * kUy},
                                {kCorrelation * kUx * kUy, kUy * kUy}};
    Options options;
    options.error_covariance = ErrorCovariance::shared(block);
    const double x_band = 0.9, x0_true = 2.6, sy0 = 0.1;
    BandOptions absolute, scaled;
    absolute.level = scaled.level = kLevel;
    absolute.absolute = true;

    std::vector<double> p_values;
    int band_absolute = 0, band_scaled = 0, inverse_covered = 0;
    Eigen::VectorXd x_true(kPoints), x(kPoints), y(kPoints);
    for (int i = 0; i < kPoints; ++i) x_true[i] = 0.5 * i;
    for (int f = 0; f < kFits; ++f) {
        for (int i = 0; i < kPoints; ++i) {
            const double z1 = normal(), z2 = normal();
            x[i] = x_true[i] + kUx * z1;
            y[i] = kTrue[0] * x_true[i] + kTrue[1] +
                   kUy * (kCorrelation * z1 + std::sqrt(1 - kCorrelation * kCorrelation) * z2);
        }
        const Result r = fit<2, 1>(fittest::Line{}, x, y, Eigen::Vector2d(1, 0), options);
        ASSERT_TRUE(r.ok()) << r.message();
        p_values.push_back(r.p_value);
        const double curve = kTrue[0] * x_band + kTrue[1];
        const Eigen::VectorXd at = Eigen::VectorXd::Constant(1, x_band);
        const Band a = curve_band<2, 1>(fittest::Line{}, r, at, absolute);
        const Band s = curve_band<2, 1>(fittest::Line{}, r, at, scaled);
        band_absolute += std::fabs(a.value(0, 0) - curve) <= a.half_width(0, 0);
        band_scaled += std::fabs(s.value(0, 0) - curve) <= s.half_width(0, 0);
        const double reading = kTrue[0] * x0_true + kTrue[1] + sy0 * normal();
        const InversePrediction p = inverse_predict<2, 1>(
            fittest::Line{}, r, Eigen::VectorXd::Constant(1, reading), Eigen::VectorXd::Constant(1, sy0), true);
        inverse_covered += std::fabs(p.x0[0] - x0_true) <= a.coverage_factor * p.sd_x0[0];
    }
    // The 99 % bound of the Kolmogorov-Smirnov distance, and 2.576 binomial standard
    // deviations of a 95 % coverage.
    EXPECT_LT(kolmogorov_distance(p_values), 1.628 / std::sqrt(double(kFits)));
    const double tolerance = 2.576 * std::sqrt(kLevel * (1 - kLevel) / kFits);
    EXPECT_NEAR(band_absolute / double(kFits), kLevel, tolerance);
    EXPECT_NEAR(band_scaled / double(kFits), kLevel, tolerance);
    EXPECT_NEAR(inverse_covered / double(kFits), kLevel, tolerance);
}

}  // namespace
}  // namespace kalvent
