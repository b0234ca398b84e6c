// An explicit model with automatic derivatives: y = b0·exp(b1·x), errors in x and in y.
//
// The model is written once, templated on its scalar type; kalvent::fit evaluates it with
// doubles for values and with dual numbers for exact derivatives. Every option keeps its
// default: an orthogonal-distance fit with unit weights on both coordinates.
#include <kalvent/fit.hpp>

#include <Eigen/Core>

#include <cmath>
#include <cstdio>
#include <iostream>

struct Growth {
    template <class T>
    T operator()(const T* beta, const T* x) const {
        using std::exp;
        return beta[0] * exp(beta[1] * x[0]);
    }
};

int main() {
    Eigen::VectorXd x(12), y(12);
    x << 0.000, 0.506, 0.995, 1.482, 1.991, 2.480, 3.001, 3.527, 3.990, 4.488, 5.010, 5.507;
    y << 2.005, 2.522, 3.296, 4.269, 5.369, 6.958, 8.868, 11.445, 14.686, 18.964, 24.302, 31.299;

    const kalvent::Result r = kalvent::fit<2, 1>(Growth{}, x, y, Eigen::Vector2d(1.0, 0.1));
    if (!r.ok()) {
        std::cerr << r.message() << "\n";
        return 1;
    }
    std::cout << r.summary();
    std::printf("y = %.4f * exp(%.4f * x)\n", r.beta[0], r.beta[1]);
    return 0;
}
