// A fit allocates nothing on the heap when it writes no text (IPRINT = 0, LUNERR = 0).
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "common/allocation_counter.hpp"
#include "kalvent/odr.hpp"

namespace kalvent {
namespace {

// Fits an exponential curve to 40 generated points and requires that the dodrc call makes no heap
// allocation. The data, WORK, IWORK and the Fcn object are built before counting starts, so the
// count covers the fit alone. The model writes only F, so the fit must take its derivatives from
// differences.
void exponential(int n, int, int, int, int, int, int, const double* b, const double* xd, const int*,
                 const int*, int, int ieval, double* f, double*, double*, int&) {
    if (ieval % 10 >= 1)
        for (int i = 0; i < n; ++i) f[i] = b[0] * std::exp(b[1] * xd[i]);
}

TEST(NoAllocation, ExplicitFitWithDifferencesAndCovariance) {
    constexpr int kN = 40, kM = 1, kNp = 2, kNq = 1;
    std::vector<double> x(kN), y(kN);
    for (int i = 0; i < kN; ++i) {
        x[i] = 0.1 * i;
        y[i] = 2.0 * std::exp(0.5 * x[i]) + 0.01 * std::sin(7.0 * i);
    }
    double beta[kNp] = {1.0, 0.3};
    const double we[1] = {-1.0}, wd[1] = {-1.0};
    const int ifixb[1] = {-1}, ifixx[1] = {-1};
    const double stpb[1] = {-1.0}, stpd[1] = {-1.0}, sclb[1] = {-1.0}, scld[1] = {-1.0};
    const WorkPositions wp = work_positions(kN, kM, kNp, kNq, 1, 1, 10);
    std::vector<double> work(wp.lwork, 0.0);
    std::vector<int> iwork(iwork_positions(kM, kNp, kNq).liwork, 0);
    // Converted before the count: a conversion in the dodrc argument list would run inside the
    // counted lambda.
    const Fcn fcn = exponential;
    int info = 0;

    // The counter sees an allocation made while it counts.
    ASSERT_EQ(testkit::allocations_during([] { std::vector<int> probe(3); }), 1);

    const long allocations = testkit::allocations_during([&] {
        dodrc(fcn, kN, kM, kNp, kNq, beta, y.data(), kN, x.data(), kN, we, 1, 1, wd, 1, 1, ifixb,
              ifixx, 1, 10, -1, -1.0, -1.0, -1.0, -1, 0, 0, 0, stpb, stpd, 1, sclb, scld, 1,
              work.data(), wp.lwork, iwork.data(), static_cast<int>(iwork.size()), info);
    });

    // A call that returned early could also count zero, so the result is checked as well: BETA
    // starts at 1.0 and must reach 2.0 within 0.05.
    EXPECT_LT(info, 10);
    EXPECT_NEAR(beta[0], 2.0, 0.05);
    EXPECT_EQ(allocations, 0);
}

}  // namespace
}  // namespace kalvent
