// Determinant and inverse of a matrix from its Cholesky factor.
#include "linalg/dpodi.hpp"

#include <cmath>

#include "linalg/blas.hpp"
#include "linalg/view.hpp"

namespace kalvent {
namespace {

// Base of the determinant's exponent.
constexpr double kTen = 10.0;

// Splits r > 0 (finite) into m·10^e with 1 <= m < 10. The power of ten is applied in two
// halves so that neither factor overflows or underflows, even for subnormal r.
void split_decimal(double r, double& m, int& e) {
    e = static_cast<int>(std::floor(std::log10(r)));
    const int half = e / 2;
    m = r * std::pow(kTen, -half) * std::pow(kTen, -(e - half));
    // log10 may be off by one next to a power of ten.
    while (m >= kTen) {
        m /= kTen;
        ++e;
    }
    while (m < 1.0) {
        m *= kTen;
        --e;
    }
}

}  // namespace

void dpodi(double* chol, int ldchol, int nord, double* detpair, int invjob) {
    const Mat<double> r(chol, ldchol);
    const int n = nord;

    if (invjob / 10 != 0) {
        // det(A) = Π R(i,i)². Each R(i,i) is split into m·10^e before it is squared, so that
        // neither the square nor the running product can overflow or underflow: the
        // mantissa stays in [1, 10) and the exponent gathers the powers of ten.
        double mant = 1.0;
        double expo = 0.0;
        for (int i = 1; i <= n; ++i) {
            const double rii = std::abs(r(i, i));
            if (rii == 0.0) {
                mant = 0.0;
                break;
            }
            if (!std::isfinite(rii)) {  // no decimal form: let inf or NaN show
                mant = rii * rii * mant;
                break;
            }
            double m = 0.0;
            int e = 0;
            split_decimal(rii, m, e);
            mant *= m * m;  // in [1, 1000)
            expo += 2.0 * e;
            while (mant >= kTen) {
                mant /= kTen;
                expo += 1.0;
            }
        }
        detpair[0] = mant;
        detpair[1] = expo;
    }
    if (invjob % 10 == 0) return;

    // R⁻¹ in place, column by column.
    for (int k = 1; k <= n; ++k) {
        r(k, k) = 1.0 / r(k, k);
        blas::scal(k - 1, -r(k, k), r.col(k), 1);
        for (int j = k + 1; j <= n; ++j) {
            const double t = r(k, j);
            r(k, j) = 0.0;
            blas::axpy(k, t, r.col(k), 1, r.col(j), 1);
        }
    }
    // A⁻¹ = R⁻¹·R⁻ᵀ, upper triangle.
    for (int j = 1; j <= n; ++j) {
        for (int k = 1; k <= j - 1; ++k) {
            blas::axpy(k, r(k, j), r.col(j), 1, r.col(k), 1);
        }
        blas::scal(j, r(j, j), r.col(j), 1);
    }
}

}  // namespace kalvent
