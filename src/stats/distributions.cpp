// Boost.Math's distributions with a policy that returns NaN instead of throwing: the
// statistics of a fit without degrees of freedom are "not available", not an error. They
// compute in double: Boost's default promotes to long double, which makes a p-value cost
// about 0.55 µs instead of 0.06 µs (a twentieth of a small grouped fit) for digits beyond
// the last few ulps that no statistic of a fit carries.
#include "stats/distributions.hpp"

#include <boost/math/distributions/chi_squared.hpp>
#include <boost/math/distributions/normal.hpp>
#include <boost/math/distributions/students_t.hpp>

#include <cmath>
#include <limits>

namespace kalvent::stats {
namespace {

namespace bm = boost::math;
using Quiet = bm::policies::policy<bm::policies::domain_error<bm::policies::ignore_error>,
                                   bm::policies::overflow_error<bm::policies::ignore_error>,
                                   bm::policies::evaluation_error<bm::policies::ignore_error>,
                                   bm::policies::promote_double<false>>;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

bool is_probability(double p) { return p > 0.0 && p < 1.0; }

}  // namespace

double student_t_quantile(double p, int dof) {
    if (!is_probability(p) || dof < 1) return kNaN;
    return bm::quantile(bm::students_t_distribution<double, Quiet>(dof), p);
}

double normal_quantile(double p) {
    if (!is_probability(p)) return kNaN;
    return bm::quantile(bm::normal_distribution<double, Quiet>(0.0, 1.0), p);
}

double chi_square_upper_tail(double x, int dof) {
    if (!(x >= 0.0) || dof < 1) return kNaN;
    if (std::isinf(x)) return 0.0;
    return bm::cdf(bm::complement(bm::chi_squared_distribution<double, Quiet>(dof), x));
}

double coverage_factor(double level, int dof, bool normal) {
    if (!is_probability(level) || (!normal && dof < 1)) return kNaN;
    // The upper quantile from the complement, which keeps its digits at levels near 1.
    const double tail = (1.0 - level) / 2;
    if (normal) return bm::quantile(bm::complement(bm::normal_distribution<double, Quiet>(), tail));
    return bm::quantile(bm::complement(bm::students_t_distribution<double, Quiet>(dof), tail));
}

}  // namespace kalvent::stats
