// Relative and absolute steps of finite-difference quotients.
#include "engine/dhstep.hpp"

#include <cfloat>
#include <cmath>

#include "linalg/view.hpp"

namespace kalvent {

namespace {
constexpr int kForward = 0;
// Default relative steps from NETA reliable digits: a forward quotient (error of order h
// plus noise over h) uses half of them and two digits more, 10^(-NETA/2 - 2); a central
// quotient (error of order h^2 plus noise over h) uses a third, 10^(-NETA/3).
constexpr double kForwardDigitShare = 2.0;
constexpr double kForwardDigitOffset = 2.0;
constexpr double kCentralDigitShare = 3.0;
}  // namespace

double dhstep(int diffscheme, int neta, int i, int j, const double* stparray, int ldstparray) {
    const Mat<const double> stp(stparray, ldstparray);
    if (stp(1, 1) > 0.0) return ldstparray == 1 ? stp(1, j) : stp(i, j);
    const double digits = std::abs(static_cast<double>(neta));
    if (diffscheme == kForward) {
        return std::pow(10.0, -digits / kForwardDigitShare - kForwardDigitOffset);
    }
    return std::pow(10.0, -digits / kCentralDigitShare);
}

double typical_size(double v, double scale) {
    return v != 0.0 ? std::abs(v) : 1.0 / scale;
}

double difference_step(double v, double a) {
    const double sign = v >= 0.0 ? 1.0 : -1.0;
    double perturbed = v + sign * a;
    if (std::isinf(perturbed) && std::isfinite(v)) perturbed = std::copysign(DBL_MAX, perturbed);
    const double s = perturbed - v;
    if (s != 0.0 && std::isfinite(s)) return s;
    if (!std::isfinite(v)) return s;  // nothing sound to fall back on

    const double intended = sign * a;
    const double direction = intended > 0.0 ? 1.0 : intended < 0.0 ? -1.0 : sign;
    double next = std::nextafter(v, direction * INFINITY);
    if (std::isinf(next)) next = std::nextafter(v, -direction * INFINITY);
    return next - v;
}

double parameter_step(int diffscheme, int neta, int k, const double* stpb, double v, double scale) {
    const double h = dhstep(diffscheme, neta, 1, k, stpb, 1);
    return difference_step(v, typical_size(v, scale) * h);
}

void perturb_delta_column(int diffscheme, int neta, const DeltaStepScales& c, int n, int j,
                          double* xplusdelta, double* steps) {
    const double* const stpd = c.stpd;
    const int ldstpd = c.ldstpd, ldscaledelta = c.ldscaledelta;
    const Mat<double> xpd(xplusdelta, n);
    const Mat<const double> sd(c.scaledelta, ldscaledelta);
    const bool callerSteps = stpd[0] > 0.0;
    const double hDefault = callerSteps ? 0.0 : dhstep(diffscheme, neta, 1, j, stpd, ldstpd);
    for (int i = 1; i <= n; ++i) {
        const double v = xpd(i, j);
        const double scale = ldscaledelta == 1 ? sd(1, j) : sd(i, j);
        const double h = callerSteps ? dhstep(diffscheme, neta, i, j, stpd, ldstpd) : hDefault;
        steps[i - 1] = difference_step(v, typical_size(v, scale) * h);
        xpd(i, j) = v + steps[i - 1];
    }
}

}  // namespace kalvent
