// A decay a·exp(-k·t) + b whose background b cannot be negative, fitted to readings three of
// which a detector fault dropped (the data of examples/decay.csv): the bound keeps b at zero
// or above, and the Huber loss weighs the readings that lie far from the curve the less the
// farther they lie.
#include <Eigen/Core>
#include <cstdio>
#include <iostream>
#include <kalvent/fit.hpp>
#include <limits>

struct Decay {
    template <class T>
    T operator()(const T* beta, const T* t) const {
        using std::exp;
        return beta[0] * exp(-beta[1] * t[0]) + beta[2];
    }
};

int main() {
    constexpr double kInf = std::numeric_limits<double>::infinity();
    Eigen::VectorXd t(31), n(31);
    for (int i = 0; i < 31; ++i) t[i] = 0.4 * i;
    n << 77.35, 67.85, 53.14, 49.35, 37.47, 35.08, 6.33, 20.15, 19.31, 16.21, 13.95, 12.11, 8.97,
        7.33, 5.95, -5.12, 7.51, 2.67, 6.50, -0.73, 3.24, 1.86, -0.49, 1.02, -10.96, 1.35, 0.51,
        5.04, 3.31, -2.40, 1.92;

    kalvent::Options options;
    options.sx = Eigen::MatrixXd::Constant(1, 1, 0.03);  // the same for every reading
    options.sy = Eigen::MatrixXd::Constant(1, 1, 1.5);
    options.lower_bounds = Eigen::Vector3d(-kInf, -kInf, 0.0);  // b >= 0
    options.upper_bounds = Eigen::Vector3d(kInf, kInf, kInf);
    options.loss = kalvent::Loss::huber;
    options.f_scale = 2.0;  // in units of the standardised distance from the curve
    const kalvent::Result r =
        kalvent::fit<3, 1>(Decay{}, t, n, Eigen::Vector3d(50.0, 0.3, 1.0), options);
    if (!r.ok()) {
        std::cerr << r.message() << "\n";
        return 1;
    }
    std::cout << r.summary();
    std::printf("a %.2f +- %.2f, k %.4f +- %.4f, b %s, %d readings down-weighted\n", r.beta[0],
                r.sd_beta[0], r.beta[1], r.sd_beta[1],
                r.at_bound[2] == kalvent::BoundSide::lower ? "on its lower bound 0" : "free",
                r.downweighted);
    for (Eigen::Index i = 0; i < t.size(); ++i)
        if (r.robust_weights(i, 0) < 0.5)
            std::printf("  t = %.1f: weight %.3f\n", t[i], r.robust_weights(i, 0));
    return 0;
}
