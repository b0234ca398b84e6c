// What is computed from a finished fit: the statistics that derive from its estimates and
// sums, the intervals of its parameters, and whether its estimates are to be doubted.
#pragma once

#include <string>
#include <vector>

#include "kalvent/fit.hpp"

namespace kalvent::stats {

// Fills in the fields of a Result that derive from the others: the residual standard
// deviation, the reduced chi-square, the chi-square with its p-value, the information
// criteria, the correlation matrix of the parameters and the doubt. Called once on every
// Result the interface returns.
void complete_statistics(Result& result);

// A confidence interval.
struct Interval {
    double lower, upper;
};

// The two-sided confidence interval of parameter k at probability `level`:
// beta(k) ± t·sd_beta(k) with t the quantile of Student's t with the fit's degrees of
// freedom (the standard deviations estimated from the fit). NaN bounds where the standard
// deviation or the degrees of freedom are missing.
Interval parameter_interval(const Result& result, int k, double level);

// The correlations of the parameters a summary shows: those above this in magnitude.
inline constexpr double kNotableCorrelation = 0.1;

// One correlation of two parameters (j < k).
struct ParameterCorrelation {
    int j, k;
    double value;
};

// The correlations of the parameters above kNotableCorrelation in magnitude, pair by pair
// in the order (0, 1), (0, 2), ..., (1, 2), ...; none of fixed or dropped parameters (NaN).
std::vector<ParameterCorrelation> notable_correlations(const Result& result);

// An inverse condition number below this leaves some direction of the parameters fixed
// only by rounding: derivatives by central differences carry about 10 digits.
inline constexpr double kIllConditioned = 1e-10;

// Why the estimates of a fit that converged are doubtful, or "": a rank-deficient Jacobian
// (the data do not determine every parameter), an inverse condition number below
// kIllConditioned, questionable derivatives.
std::string doubt_of(const Result& result);

}  // namespace kalvent::stats
