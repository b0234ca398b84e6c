// A program outside the project that finds the installed package, links against it (and,
// through it, the BLAS) and fits a straight line.
#include <cmath>
#include <cstdio>
#include <kalvent/odr.hpp>
#include <vector>

namespace {

void line(int n, int, int, int, int, int, int, const double* b, const double* xd, const int*,
          const int*, int, int ieval, double* f, double*, double*, int&) {
    if (ieval % 10 >= 1)
        for (int i = 0; i < n; ++i) f[i] = b[0] * xd[i] + b[1];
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
    std::printf("INFO %d, beta %.6f %.6f\n", info, beta[0], beta[1]);
    return info < 10 && std::fabs(beta[0] - 2) < 1e-6 && std::fabs(beta[1] - 1) < 1e-6 ? 0 : 1;
}
