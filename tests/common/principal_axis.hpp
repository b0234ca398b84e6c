// The closed form the straight-line tests compare with: the line that minimises the sum of
// squared orthogonal distances of unit-weight points.
#pragma once

#include <cassert>
#include <cmath>
#include <cstddef>
#include <span>

namespace kalvent::testkit {

struct PrincipalAxis {
    long double slope;
    long double intercept;
};

// The orthogonal-distance line of the points (x[i], y[i]) with unit weights in x and y: it
// passes through the centroid along the principal axis of the scatter, the eigenvector of
// the larger eigenvalue of the centred scatter matrix [sxx sxy; sxy syy]. Its slope is
// (d + r)/(2 sxy) = 2 sxy/(r - d) with d = syy - sxx and r = hypot(d, 2 sxy); the form
// without cancellation is taken for the sign of d. Sums in long double. Needs sxy != 0 (a
// scatter with sxy = 0 has no single such line, or a vertical one).
inline PrincipalAxis principal_axis(std::span<const double> x, std::span<const double> y) {
    assert(x.size() == y.size() && !x.empty());
    const auto n = static_cast<long double>(x.size());
    long double mx = 0, my = 0;
    for (std::size_t i = 0; i < x.size(); ++i) {
        mx += x[i];
        my += y[i];
    }
    mx /= n;
    my /= n;
    long double sxx = 0, syy = 0, sxy = 0;
    for (std::size_t i = 0; i < x.size(); ++i) {
        const long double dx = x[i] - mx, dy = y[i] - my;
        sxx += dx * dx;
        syy += dy * dy;
        sxy += dx * dy;
    }
    const long double d = syy - sxx;
    const long double r = std::hypot(d, 2 * sxy);
    const long double slope = d >= 0 ? (d + r) / (2 * sxy) : 2 * sxy / (r - d);
    return {slope, my - slope * mx};
}

// The same for two columns of any contiguous container of doubles (std::vector,
// Eigen::VectorXd, an N by 1 Eigen::MatrixXd, ...).
template <class Column>
PrincipalAxis principal_axis(const Column& x, const Column& y) {
    return principal_axis(std::span<const double>(x.data(), static_cast<std::size_t>(x.size())),
                          std::span<const double>(y.data(), static_cast<std::size_t>(y.size())));
}

}  // namespace kalvent::testkit
