// The response coupling of one observation against a dense inverse.
#include "engine/response_coupling.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "linalg/view.hpp"

namespace kalvent {
namespace {

TEST(ResponseCoupling, CouplingEqualsVTimesEInverseTimesVTransposed) {
    constexpr int n = 3, m = 2, nq = 3, iobs = 2;
    // R_E = [2 1; 0 4], so E = RᵀR = [4 2; 2 17] and E⁻¹ = [17 -2; -2 4] / 64.
    const double re[m * m] = {2.0, 0.0, 1.0, 4.0};
    const double einv[2][2] = {{17.0 / 64, -2.0 / 64}, {-2.0 / 64, 4.0 / 64}};
    std::vector<double> jd(n * m * nq, 0.0);
    const Arr3<double> V(jd.data(), n, m);
    const double v[nq][m] = {{1.0, 2.0}, {-3.0, 0.5}, {0.0, 1.0}};  // V of observation 2
    for (int l = 1; l <= nq; ++l)
        for (int j = 1; j <= m; ++j) V(iobs, j, l) = v[l - 1][j - 1];

    std::vector<double> s1(n * nq * m, -9.0);
    double omega[nq * nq] = {};
    double s5[m] = {};
    StepSystem sys{};
    sys.n = n;
    sys.m = m;
    sys.nq = nq;
    sys.jacdelta = jd.data();
    double e[m * m] = {re[0], re[1], re[2], re[3]};
    StepWork work{};
    work.scratch4 = e;
    work.scratch1 = s1.data();
    work.nqnqwork = omega;
    work.scratch5 = s5;
    response_coupling(sys, work, iobs);

    const Arr3<double> S1(s1.data(), n, nq);
    for (int l = 1; l <= nq; ++l) {
        // Row l of V·R_E⁻¹ times R_E gives back row l of V.
        for (int j = 1; j <= m; ++j) {
            double back = 0;
            for (int k = 1; k <= j; ++k) back += S1(iobs, l, k) * re[(k - 1) + (j - 1) * m];
            EXPECT_NEAR(back, v[l - 1][j - 1], 1e-15);
        }
        for (int lp = 1; lp <= nq; ++lp) {
            double want = 0;
            for (int j = 0; j < m; ++j)
                for (int k = 0; k < m; ++k) want += v[l - 1][j] * einv[j][k] * v[lp - 1][k];
            EXPECT_NEAR(omega[(l - 1) + (lp - 1) * nq], want, 1e-15);
        }
        EXPECT_EQ(S1(1, l, 1), -9.0);  // other observations are left alone
        EXPECT_EQ(S1(3, l, 2), -9.0);
    }
}

}  // namespace
}  // namespace kalvent
