// Default scale values of the errors DELTA.
#pragma once

namespace kalvent {

// default_delta_scales (classic name: dscld): default scale values of DELTA from the explanatory
// variables, column by column, by the rule of default_parameter_scales applied to each column of X
// separately (a column of zeros gets 1, a zero in a nonzero column 10 over the column's least
// nonzero magnitude, otherwise the reciprocal of each magnitude when the column spans a decade and
// of the largest when it does not; never more than the largest finite double).
//   n, m           rows and columns
//   x, ldx         (LDX, M) in: explanatory variables
//   scale, ldscale (LDSCALE, M) out: scale(i, j) for i = 1..N, j = 1..M
void default_delta_scales(int n, int m, const double* x, int ldx, double* scale, int ldscale);

}  // namespace kalvent
