// Default scale values of DELTA.
#include "engine/default_delta_scales.hpp"

#include "engine/default_parameter_scales.hpp"
#include "linalg/view.hpp"

namespace kalvent {

void default_delta_scales(int n, int m, const double* x, int ldx, double* scale, int ldscale) {
    const Mat<const double> X(x, ldx);
    const Mat<double> S(scale, ldscale);
    // A column of X is a contiguous vector, and its scales follow the rule of the
    // parameters' scales exactly.
    for (int j = 1; j <= m; ++j) default_parameter_scales(n, X.col(j), S.col(j));
}

}  // namespace kalvent
