// One fit of the exp problem of bench_fit at N = 10^4 through dodr (analytic derivatives, no
// covariance: JOB = 230, the benchmark's data, weights and start), printing INFO and BETA with
// 17 digits. It has no benchmark loop: it is the program whose instructions callgrind counts
// when the engine's inside is restructured (bench/README.md), so that the count changes only
// with the engine's own work.
#include <cstdio>
#include <vector>

#include "fit_problems.hpp"
#include "kalvent/odr.hpp"
#include "kalvent/work_layout.hpp"

int main() {
    constexpr int kN = 10000;
    constexpr int kJob = 230;  // no covariance, derivatives from the model routine
    const bench::Problem p = bench::make_problem(bench::Model::exp, kN);
    const kalvent::WorkPositions wp = kalvent::work_positions(kN, 1, 2, 1, 1, 1, kJob);
    const kalvent::IworkPositions ip = kalvent::iwork_positions(1, 2, 1);
    std::vector<double> work(static_cast<std::size_t>(wp.lwork), 0.0);
    std::vector<int> iwork(static_cast<std::size_t>(ip.liwork), 0);
    const kalvent::Fcn fcn = [](int n, int, int, int, int ldrow, int, int, const double* beta,
                                const double* xd, const int*, const int*, int, int ieval, double* f,
                                double* dfdbeta, double* dfddelta, int&) {
        bench::analytic_values<bench::Model::exp>(n, ldrow, beta, xd, ieval, f, dfdbeta, dfddelta);
    };
    const double we[1] = {-1.0}, wd[1] = {-1.0};
    double beta[2] = {p.start[0], p.start[1]};
    int info = 0;
    kalvent::dodr(fcn, kN, 1, 2, 1, beta, p.y.data(), kN, p.x.data(), kN, we, 1, 1, wd, 1, 1, kJob,
                  0, 0, 0, work.data(), wp.lwork, iwork.data(), ip.liwork, info);
    std::printf("INFO = %d\nBETA = %.17g %.17g\n", info, beta[0], beta[1]);
    return 0;
}
