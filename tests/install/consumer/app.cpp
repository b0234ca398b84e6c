// A program outside the project that finds the installed package, links against it (and,
// through it, the BLAS and Eigen) and fits the straight line y = 2x + 1 through exact data
// twice: with the classic entry point dodr and with kalvent::fit and automatic derivatives.
#include <kalvent/fit.hpp>
#include <kalvent/odr.hpp>

#include <cmath>
#include <cstdio>
#include <vector>

namespace {

void line(int n, int, int, int, int, int, int, const double* b, const double* xd, const int*,
          const int*, int, int ieval, double* f, double*, double*, int&) {
    if (ieval % 10 >= 1)
        for (int i = 0; i < n; ++i) f[i] = b[0] * xd[i] + b[1];
}

struct Line {
    template <class T>
    T operator()(const T* b, const T* x) const {
        return b[0] * x[0] + b[1];
    }
};

bool is_line(double slope, double intercept) {
    return std::fabs(slope - 2) < 1e-6 && std::fabs(intercept - 1) < 1e-6;
}

}  // namespace

int main() {
    const int n = 5;
    const double x[] = {0, 1, 2, 3, 4}, y[] = {1, 3, 5, 7, 9};  // y = 2x + 1 exactly
    double beta[2] = {1.5, 0.5};
    const double we[] = {-1.0}, wd[] = {-1.0};
    std::vector<double> work(kalvent::work_positions(n, 1, 2, 1, 1, 1, 0).lwork, 0.0);
    std::vector<int> iwork(kalvent::iwork_positions(1, 2, 1).liwork, 0);
    int info = 0;
    kalvent::dodr(line, n, 1, 2, 1, beta, y, n, x, n, we, 1, 1, wd, 1, 1, 0, 0, 0, 0, work.data(),
                  static_cast<int>(work.size()), iwork.data(), static_cast<int>(iwork.size()),
                  info);
    std::printf("dodr: INFO %d, beta %.6f %.6f\n", info, beta[0], beta[1]);

    const kalvent::Result r = kalvent::fit<2, 1>(Line{}, Eigen::Map<const Eigen::VectorXd>(x, n),
                                                 Eigen::Map<const Eigen::VectorXd>(y, n),
                                                 Eigen::Vector2d(1.5, 0.5));
    std::printf("fit: %s, beta %.6f %.6f\n", r.message().c_str(), r.beta(0), r.beta(1));
    return info < 10 && is_line(beta[0], beta[1]) && r.ok() && is_line(r.beta(0), r.beta(1)) ? 0
                                                                                            : 1;
}
