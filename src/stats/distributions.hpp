// The probability distributions the statistics of a fit need, from Boost.Math: quantiles
// for confidence intervals and bands, and the upper tail of the chi-square distribution for
// the p-value. Accurate to a few units in the last place (the classic reports keep their
// own approximate percentage points, so that their texts stay the same).
#pragma once

namespace kalvent::stats {

// The p-quantile of Student's t distribution with `dof` degrees of freedom; NaN unless p is
// in (0, 1) and dof >= 1.
double student_t_quantile(double p, int dof);

// The p-quantile of the standard normal distribution; NaN unless p is in (0, 1).
double normal_quantile(double p);

// The probability that a chi-square variable with `dof` degrees of freedom is at least x;
// NaN unless x >= 0 and dof >= 1.
double chi_square_upper_tail(double x, int dof);

// The coverage factor k of a two-sided interval value ± k·sd of probability `level`: the
// (1 + level)/2 quantile of Student's t with `dof` degrees of freedom, or of the normal
// distribution when `normal` (the uncertainties are stated, not estimated from the fit).
// NaN unless level is in (0, 1) and, for Student's t, dof >= 1.
double coverage_factor(double level, int dof, bool normal);

}  // namespace kalvent::stats
