// A straight line through points whose x and y carry their own uncertainties sx_i, sy_i:
// weights 1/sx_i² on the errors of x and 1/sy_i² on those of y, one row per point. The
// standard deviations of the estimates then come from the stated uncertainties scaled by
// the residual variance.
#include <kalvent/fit.hpp>

#include <Eigen/Core>

#include <cstdio>
#include <iostream>

struct Line {
    template <class T>
    T operator()(const T* beta, const T* x) const {
        return beta[0] * x[0] + beta[1];
    }
};

int main() {
    Eigen::VectorXd x(10), y(10), sx(10), sy(10);
    x << 0.568, 1.123, 2.086, 2.912, 3.636, 4.800, 5.452, 5.860, 7.022, 7.973;
    y << -0.069, 1.137, 2.193, 3.750, 5.038, 5.732, 7.231, 8.257, 9.738, 10.306;
    sx << 0.05, 0.05, 0.1, 0.1, 0.1, 0.2, 0.2, 0.2, 0.3, 0.3;
    sy << 0.1, 0.2, 0.1, 0.3, 0.2, 0.1, 0.4, 0.2, 0.3, 0.5;

    kalvent::Options options;
    options.weight_x = kalvent::Weights::diagonal(sx.array().square().inverse().matrix());
    options.weight_y = kalvent::Weights::diagonal(sy.array().square().inverse().matrix());
    const kalvent::Result r = kalvent::fit<2, 1>(Line{}, x, y, Eigen::Vector2d(1.0, 0.0), options);
    if (!r.ok()) {
        std::cerr << r.message() << "\n";
        return 1;
    }
    std::cout << r.summary();
    std::printf("slope %.4f +- %.4f, intercept %.4f +- %.4f\n", r.beta[0], r.sd_beta[0],
                r.beta[1], r.sd_beta[1]);
    return 0;
}
