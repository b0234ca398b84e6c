// Percentage points of Student's t and of the standard normal distribution, for the
// confidence intervals of the final summary.
#pragma once

namespace kalvent {

// dppnml: the p-quantile of the standard normal distribution, 0 < p < 1, by the rational
// approximation of Odeh and Evans (Applied Statistics algorithm AS 70), accurate to about
// 1.5e-8 (0.975 gives 1.9599640). p = 0.5 gives 0 exactly; the result is odd about 0.5.
double dppnml(double p);

// dppt: the p-quantile of Student's t distribution with dof degrees of freedom, 0 < p < 1.
//   dof < 1     0 (no interval can be formed; the interval bounds collapse onto BETA)
//   dof = 1, 2  the closed forms -cot(pi p) and (2p - 1) / sqrt(2 p (1 - p))
//   dof >= 3    the normal quantile z corrected by an expansion in powers of 1/dof (the
//               Cornish-Fisher series, except that its 1/dof^4 term is divided by 9216
//               rather than 92160); for dof = 3 to 6 refined by five Newton steps on the
//               angle theta = atan(t / sqrt(dof)) of the distribution function's closed form.
// For dof > 6 the expansion is returned as it is: 0.975 and 7 give 2.3705337, not the exact
// 2.3646, and 10 give 2.2295615. The printed confidence intervals are defined by these values.
double dppt(double p, int dof);

}  // namespace kalvent
