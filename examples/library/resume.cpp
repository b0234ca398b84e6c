// A fit continued: kalvent::Fitter keeps the state of its last fit, so a fit stopped at its
// iteration limit goes on with resume() from where it stopped, as one longer fit would.
// Here a saturation curve v = vmax·s / (k + s), started far away and held to 3 iterations
// at first.
#include <kalvent/fit.hpp>

#include <Eigen/Core>

#include <cstdio>
#include <iostream>

struct Saturation {
    template <class T>
    T operator()(const T* beta, const T* s) const {
        return beta[0] * s[0] / (beta[1] + s[0]);
    }
};

int main() {
    Eigen::VectorXd s(9), v(9);
    s << 0.05, 0.10, 0.20, 0.40, 0.80, 1.60, 3.20, 6.40, 12.80;
    v << 0.2696, 0.4980, 0.8726, 1.3639, 1.7973, 2.2494, 2.6282, 2.6717, 2.8605;

    kalvent::Options options;
    options.max_iterations = 3;
    kalvent::Fitter fitter;
    const kalvent::Result first =
        fitter.fit<2, 1>(Saturation{}, s, v, Eigen::Vector2d(1.0, 5.0), options);
    std::printf("first: %s after %d iterations, vmax %.4f, k %.4f\n",
                std::string(kalvent::to_string(first.status)).c_str(), first.iterations,
                first.beta[0], first.beta[1]);
    if (first.status != kalvent::Status::iteration_limit) return 1;

    const kalvent::Result rest = fitter.resume(50);
    if (!rest.ok()) {
        std::cerr << rest.message() << "\n";
        return 1;
    }
    std::cout << rest.summary();
    std::printf("resumed: %s after %d iterations in all, vmax %.4f, k %.4f\n",
                std::string(kalvent::to_string(rest.status)).c_str(), rest.iterations,
                rest.beta[0], rest.beta[1]);
    return 0;
}
