// Default scale values of the parameters.
#include "engine/default_parameter_scales.hpp"

#include <cfloat>
#include <cmath>

#include "linalg/view.hpp"

namespace kalvent {

namespace {
constexpr double kZeroScaleFactor = 10.0;  // a zero value is scaled as a tenth of SMALLEST
constexpr double kWideSpan = 1.0;          // decades the magnitudes must span to count as wide

// numerator / magnitude, held at the largest finite double where the quotient overflows.
double bounded_reciprocal(double numerator, double magnitude) {
    const double q = numerator / magnitude;
    return q > DBL_MAX ? DBL_MAX : q;
}
}  // namespace

void default_parameter_scales(int np, const double* beta, double* scale) {
    const Vec<const double> b(beta);
    const Vec<double> s(scale);
    double biggest = 0.0;
    for (int k = 1; k <= np; ++k) {
        if (std::abs(b(k)) > biggest) biggest = std::abs(b(k));
    }
    if (biggest == 0.0) {
        for (int k = 1; k <= np; ++k) s(k) = 1.0;
        return;
    }
    double smallest = biggest;
    for (int k = 1; k <= np; ++k) {
        if (b(k) != 0.0 && std::abs(b(k)) < smallest) smallest = std::abs(b(k));
    }
    const bool wide = std::log10(biggest) - std::log10(smallest) >= kWideSpan;
    for (int k = 1; k <= np; ++k) {
        if (b(k) == 0.0) {
            s(k) = bounded_reciprocal(kZeroScaleFactor, smallest);
        } else if (wide) {
            s(k) = bounded_reciprocal(1.0, std::abs(b(k)));
        } else {
            s(k) = bounded_reciprocal(1.0, biggest);
        }
    }
}

}  // namespace kalvent
