// Percentage points of Student's t and of the standard normal distribution.
#include "reports/dppt.hpp"

#include <cmath>

namespace kalvent {
namespace {

// Odeh and Evans's rational approximation of the normal quantile in y = sqrt(-2 ln r).
constexpr double p0 = -0.322232431088;
constexpr double p1 = -1.0;
constexpr double p2 = -0.342242088547;
constexpr double p3 = -0.0204231210245;
constexpr double p4 = -0.0000453642210148;
constexpr double q0 = 0.099348462606;
constexpr double q1 = 0.588581570495;
constexpr double q2 = 0.531103462366;
constexpr double q3 = 0.10353775285;
constexpr double q4 = 0.0038560700634;

// Coefficients of the expansion of the t quantile in powers of 1/dof: the term of 1/dof^k
// is a polynomial in z (coefficients bk2, bk3, ...) divided by bk1.
constexpr double b21 = 4.0;
constexpr double b31 = 96.0;
constexpr double b32 = 5.0;
constexpr double b33 = 16.0;
constexpr double b34 = 3.0;
constexpr double b41 = 384.0;
constexpr double b42 = 3.0;
constexpr double b43 = 19.0;
constexpr double b44 = 17.0;
constexpr double b45 = -15.0;
constexpr double b51 = 9216.0;
constexpr double b52 = 79.0;
constexpr double b53 = 776.0;
constexpr double b54 = 1482.0;
constexpr double b55 = -1920.0;
constexpr double b56 = -945.0;

constexpr double half = 0.5;
constexpr double one = 1.0;
constexpr double two = 2.0;
constexpr double three = 3.0;
constexpr double eight = 8.0;
constexpr double fiftn = 15.0;
constexpr double pi = 3.141592653589793;

constexpr int kNewtonSteps = 5;  // refinements for 3 to 6 degrees of freedom
constexpr int kLastRefinedDof = 6;

}  // namespace

double dppnml(double p) {
    if (p == half) return 0.0;
    const double r = p > half ? one - p : p;
    const double y = std::sqrt(-two * std::log(r));
    const double z = y + ((((p4 * y + p3) * y + p2) * y + p1) * y + p0) /
                             ((((q4 * y + q3) * y + q2) * y + q1) * y + q0);
    return p < half ? -z : z;
}

double dppt(double p, int dof) {
    if (dof < 1) return 0.0;
    if (dof == 1) return -std::cos(pi * p) / std::sin(pi * p);
    if (dof == 2) return (std::sqrt(two) / two) * (two * p - one) / std::sqrt(p * (one - p));

    const double z = dppnml(p);
    const double nu = dof;
    const double z2 = z * z;
    const double z3 = z2 * z;
    const double z5 = z3 * z2;
    const double z7 = z5 * z2;
    const double z9 = z7 * z2;
    double t = z + (z3 + z) / (b21 * nu) + (b32 * z5 + b33 * z3 + b34 * z) / (b31 * nu * nu) +
               (b42 * z7 + b43 * z5 + b44 * z3 + b45 * z) / (b41 * nu * nu * nu) +
               (b52 * z9 + b53 * z7 + b54 * z5 + b55 * z3 + b56 * z) / (b51 * nu * nu * nu * nu);
    if (dof > kLastRefinedDof) return t;

    // Newton's method on the angle theta, with t = sqrt(dof)·tan(theta): for small dof the
    // distribution function of t is a short trigonometric sum in theta, f(theta) = 0 below,
    // and g is its derivative.
    double theta = std::atan(t / std::sqrt(nu));
    double s = 0.0, c = 0.0;
    for (int k = 1; k <= kNewtonSteps; ++k) {
        s = std::sin(theta);
        c = std::cos(theta);
        double f = 0.0, g = 0.0;
        switch (dof) {
            case 3:
                f = theta + s * c - pi * (p - half);
                g = two * c * c;
                break;
            case 4:
                f = (one + half * c * c) * s - two * (p - half);
                g = three * half * c * c * c;
                break;
            case 5:
                f = theta + (c + (two / three) * c * c * c) * s - pi * (p - half);
                g = (eight / three) * c * c * c * c;
                break;
            default:  // 6
                f = (one + half * c * c + (three / eight) * c * c * c * c) * s - two * (p - half);
                g = (fiftn / eight) * c * c * c * c * c;
                break;
        }
        theta -= f / g;
    }
    return std::sqrt(nu) * s / c;
}

}  // namespace kalvent
