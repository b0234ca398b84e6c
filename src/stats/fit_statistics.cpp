// The statistics of a finished fit.
#include "stats/fit_statistics.hpp"

#include <cmath>
#include <cstdio>
#include <limits>

#include "stats/distributions.hpp"

namespace kalvent::stats {
namespace {

// Derives the secondary statistics of a fit from its sums, covariance and standard deviations, and
// judges the estimates. complete_statistics stores its results in the Result, and
// notable_correlations reads the matrix stored there, so it has to run afterwards. NaN stands for
// a statistic that cannot be given, and the comparisons here are written so that NaN fails them.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The correlation matrix of a covariance matrix with standard deviations sd: NaN where a
// standard deviation is zero (a fixed or dropped parameter) or missing.
Eigen::MatrixXd correlation_of(const Eigen::MatrixXd& covariance, const Eigen::VectorXd& sd) {
    const Eigen::Index np = sd.size();
    Eigen::MatrixXd c(np, np);
    for (Eigen::Index k = 0; k < np; ++k)
        for (Eigen::Index j = 0; j < np; ++j) {
            // With standard deviations 2 and 4, a covariance of 2 gives 2 / 8 = 0.25.
            const double scale = sd[j] * sd[k];
            c(j, k) = scale > 0.0 ? covariance(j, k) / scale : kNaN;
        }
    // The diagonal is set outright because dividing a variance by the squared deviation can round
    // to a value slightly off 1.
    c.diagonal() = (sd.array() > 0.0).select(Eigen::VectorXd::Ones(np), kNaN);
    return c;
}

std::string two_digits(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2g", v);
    return text;
}

}  // namespace

void complete_statistics(Result& r) {
    r.residual_sd = std::sqrt(r.residual_variance);
    // The test avoids a division by zero; chi_square_upper_tail likewise returns NaN below one
    // degree of freedom.
    r.reduced_chi_square = r.degrees_of_freedom > 0 ? r.sum_of_squares / r.degrees_of_freedom : kNaN;
    r.chi_square = r.sum_of_squares;
    r.p_value = chi_square_upper_tail(r.chi_square, r.degrees_of_freedom);
    const double k = r.free_parameters;
    // Both criteria add a charge per free parameter: a chi-square of 12 with 3 parameters gives an
    // aic of 18, and with 100 observations a bic of about 25.8.
    r.aic = r.chi_square + 2 * k;
    r.bic = r.observations > 0 ? r.chi_square + k * std::log(static_cast<double>(r.observations))
                               : kNaN;
    r.correlation = correlation_of(r.covariance, r.sd_beta);
    // A fit that failed gets an empty doubt.
    r.doubt = r.ok() ? doubt_of(r) : std::string();
}

// The index k is not checked. An estimate of 2 with deviation 0.5 and factor 2 gives the bounds 1
// and 3.
Interval parameter_interval(const Result& r, int k, double level) {
    const double t = coverage_factor(level, r.degrees_of_freedom, false);
    const double sd = r.sd_beta[k];
    return Interval{r.beta[k] - t * sd, r.beta[k] + t * sd};
}

std::vector<ParameterCorrelation> notable_correlations(const Result& r) {
    std::vector<ParameterCorrelation> shown;
    const Eigen::Index np = r.correlation.rows();
    // Starting k at j + 1 skips the diagonal and the mirrored half, so a pair appears once.
    for (Eigen::Index j = 0; j < np; ++j)
        for (Eigen::Index k = j + 1; k < np; ++k) {
            const double c = r.correlation(j, k);
            if (std::fabs(c) > kNotableCorrelation)  // false for NaN
                shown.push_back({static_cast<int>(j), static_cast<int>(k), c});
        }
    return shown;
}

std::string doubt_of(const Result& r) {
    // The first reason that applies is the only one returned, so the order ranks them.
    if (r.rank_deficient)
        return "the Jacobian is rank deficient at the solution: the data do not determine "
               "every parameter (their standard deviations are not reliable)";
    // A fit with no free parameters has nothing to determine, so its condition number is
    // disregarded.
    if (r.inverse_condition < kIllConditioned && r.free_parameters > 0)
        return "the data hardly determine the parameters (inverse condition number " +
               two_digits(r.inverse_condition) + "): some of them, or combinations, are free";
    if (r.questionable_derivatives)
        return "the derivatives of the model are questionable at the solution";
    return {};
}

}  // namespace kalvent::stats
