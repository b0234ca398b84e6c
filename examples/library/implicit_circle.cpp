// An implicit model: a circle (x0 - a)² + (x1 - b)² - r² = 0 through measured points, both
// coordinates with errors. kalvent::fit_implicit finds the centre and the radius that
// minimise the sum of squared distances from the points to the curve; there is no y.
#include <kalvent/fit.hpp>

#include <Eigen/Core>

#include <cmath>
#include <cstdio>
#include <iostream>

struct Circle {
    template <class T>
    T operator()(const T* beta, const T* x) const {
        const T u = x[0] - beta[0], v = x[1] - beta[1];
        return u * u + v * v - beta[2] * beta[2];
    }
};

int main() {
    Eigen::MatrixXd points(10, 2);
    points.col(0) << 3.481, 2.086, 0.253, -1.218, -1.969, -1.698, -0.543, 1.213, 2.843, 3.843;
    points.col(1) << -0.274, 0.770, 0.923, 0.064, -1.574, -3.308, -4.596, -4.989, -4.380,
        -2.879;

    // A start from the points themselves: their mean and mean distance from it.
    const Eigen::RowVector2d centre = points.colwise().mean();
    const double radius = (points.rowwise() - centre).rowwise().norm().mean();
    const Eigen::Vector3d start(centre[0], centre[1], radius);

    const kalvent::Result r = kalvent::fit_implicit<3, 2>(Circle{}, points, start);
    if (!r.ok()) {
        std::cerr << r.message() << "\n";
        return 1;
    }
    std::cout << r.summary();
    std::printf("centre (%.3f, %.3f), radius %.3f +- %.3f\n", r.beta[0], r.beta[1],
                std::fabs(r.beta[2]), r.sd_beta[2]);
    return 0;
}
