// The robust fit: weighted fits whose weight factors come from the loss at the previous
// fit's distances, until the factors settle.
#include "fit/robust_fit.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "fit/bounded_fit.hpp"
#include "stats/fit_statistics.hpp"

namespace kalvent::fit_internal {
namespace {

// Observations whose weight factor is below this count as down-weighted.
constexpr double kDownweighted = 0.5;

// The session's weight factors cleared when the scope ends.
class FactorScope {
  public:
    explicit FactorScope(Fitter::Impl& session) : session_(session) {}
    ~FactorScope() { session_.weight_factors = {}; }
    FactorScope(const FactorScope&) = delete;
    FactorScope& operator=(const FactorScope&) = delete;

  private:
    Fitter::Impl& session_;
};

// What the loss makes of the distances of one weighted fit: the robust objective at its
// estimates, the factors of the next fit and how far they are from this fit's.
struct Reweighting {
    double objective = 0.0;
    double change = 0.0;
};

// From the weighted squares c_i d_i^2 of a fit with factors c: the objective
// sum f^2 rho(d_i^2 / f^2) and the next factors rho'(d_i^2 / f^2) (at least
// kSmallestWeightFactor).
Reweighting reweigh(Loss loss, double f_scale, const std::vector<double>& squares,
                    const std::vector<double>& factors, std::vector<double>& next) {
    const double f2 = f_scale * f_scale;
    Reweighting out;
    for (std::size_t i = 0; i < squares.size(); ++i) {
        const LossValue v = loss_at(loss, squares[i] / factors[i] / f2);
        out.objective += f2 * v.rho;
        next[i] = std::max(v.slope, kSmallestWeightFactor);
        out.change = std::max(out.change, std::fabs(next[i] - factors[i]));
    }
    return out;
}

// The robust fields of the Result of the last weighted fit: its factors, the objective and
// the counts of every fit.
void add_robust_fields(Result& r, const std::vector<double>& factors, double objective,
                       int iterations, int evaluations) {
    r.robust_weights = Eigen::Map<const Eigen::MatrixXd>(
        factors.data(), static_cast<Eigen::Index>(factors.size()), 1);
    r.robust_objective = objective;
    r.downweighted = static_cast<int>(
        std::count_if(factors.begin(), factors.end(), [](double c) { return c < kDownweighted; }));
    r.iterations = iterations;
    r.model_evaluations = evaluations;
}

// A point of the reweighting: the parameters and, in an orthogonal fit, delta.
struct FitPoint {
    Eigen::VectorXd beta;
    Eigen::MatrixXd delta;
};

// The squared extrapolation of three successive points p0, p1, p2 of the reweighting (each
// of p1, p2 the weighted fit from the one before, with its weights):
// p0 - 2a·r + a²·v with r = p1 - p0, v = p2 - 2·p1 + p0 and a = -|r|/|v| in the norm of the
// parameters' changes relative to their size, a kept in [-kLongestExtrapolation, -1]. The
// reweighting converges linearly, slowly where the loss is far from its quadratic part
// (cauchy, arctan and large distances); the extrapolation follows its slow direction.
// Returns false when it gives nothing beyond p2 (a = -1 or v = 0).
constexpr double kLongestExtrapolation = 64.0;
bool extrapolated(const FitPoint& p0, const FitPoint& p1, const FitPoint& p2, FitPoint& out) {
    const Eigen::ArrayXd size =
        p0.beta.array().abs().max(p1.beta.array().abs()).max(p2.beta.array().abs());
    const Eigen::ArrayXd scale = (size > 0.0).select(size, 1.0);
    const Eigen::ArrayXd r = (p1.beta - p0.beta).array() / scale;
    const Eigen::ArrayXd v = (p2.beta - 2.0 * p1.beta + p0.beta).array() / scale;
    const double rn = std::sqrt(r.square().sum()), vn = std::sqrt(v.square().sum());
    if (!(vn > 0.0) || !std::isfinite(rn)) return false;
    const double a = std::max(-rn / vn, -kLongestExtrapolation);
    if (!(a < -1.0)) return false;
    const auto mix = [a](const auto& q0, const auto& q1, const auto& q2) {
        return (q0 - 2.0 * a * (q1 - q0) + a * a * (q2 - 2.0 * q1 + q0)).eval();
    };
    out.beta = mix(p0.beta, p1.beta, p2.beta);
    if (p0.delta.size() != 0) out.delta = mix(p0.delta, p1.delta, p2.delta);
    return out.beta.allFinite() && out.delta.allFinite();
}

// The reweighted fits. The covariance at the solution, when asked for, is computed by the
// weighted fit expected to be the last: the one after which the changes of the factors,
// falling as they do from fit to fit, are predicted below the tolerance. A fit that settles
// the factors without it is followed by one more with the settled factors and the
// covariance. After every two fits of an explicit model (whose objective at any point is
// the model's distance there), the three points are extrapolated (extrapolated()); the
// next fit starts from the extrapolated point when the robust objective is lower there,
// found by a fit that makes no iteration, else from the last point.
Result robust_fit(Fitter::Impl& session, const FitData& data, const Options& options) {
    const std::size_t n = static_cast<std::size_t>(data.x.rows());
    const bool bounded = options.bounded();
    const bool orthogonal = fits_x_errors(session.form, options.method);
    const bool extrapolate = !session.form.implicit;
    const bool covariance_last = options.covariance == Covariance::at_solution;
    std::vector<double> factors(n, 1.0), next(n), squares(n), jump_next(n), jump_squares(n);
    const FactorScope scope(session);
    Options fit_options = options;  // each fit's start delta, digits and covariance
    FitPoint start{data.beta0, options.delta0};
    std::vector<FitPoint> chain;  // successive points, each the weighted fit from the last
    HeldSides held;
    int iterations = 0, evaluations = 0;
    SeriesBudget budget = SeriesBudget::of(options, session.form.implicit);
    bool with_covariance = !covariance_last;
    double previous_change = INFINITY;
    for (int fits = 1;; ++fits) {
        fit_options.covariance = with_covariance ? options.covariance : Covariance::none;
        if (orthogonal) fit_options.delta0 = start.delta;
        const HeldSides held_before = held;
        const FitData at{data.x, data.y, start.beta};
        Result r = bounded ? bounded_fit(session, at, fit_options, held, squares, budget)
                           : engine_fit(session, at, fit_options);
        if (!bounded) budget.spend(r);
        iterations += r.iterations;
        evaluations += r.model_evaluations;
        if (!r.ok()) {
            add_robust_fields(r, factors, NAN, iterations, evaluations);
            return r;
        }
        if (!bounded) session_observation_squares(session, options.method, squares);
        const Reweighting w = reweigh(options.loss, options.f_scale, squares, factors, next);
        const bool settled = w.change <= kRobustWeightTolerance;
        if ((settled && with_covariance) || budget.spent()) {
            add_robust_fields(r, factors, w.objective, iterations, evaluations);
            if (!settled) {
                mark_iteration_limit(r);
                r.explanation =
                    "the weights of the robust loss did not settle within the fits "
                    "and iterations a series may take (" +
                    std::to_string(fits) + " weighted fits)";
                stats::complete_statistics(r);
            }
            return r;
        }
        const double predicted = w.change * std::min(1.0, w.change / previous_change);
        with_covariance = !covariance_last || settled || predicted <= kRobustWeightTolerance;
        previous_change = w.change;
        if (fits == 1) fit_options.reliable_digits = reliable_digits(session, options);
        factors.swap(next);
        session.weight_factors = factors;
        start = FitPoint{r.beta, orthogonal ? r.delta : Eigen::MatrixXd()};

        // The first fit had unit weights, and a change of the held parameters starts anew:
        // the chain starts at this fit's point.
        if (fits == 1 || held != held_before) chain.clear();
        chain.push_back(start);
        if (!extrapolate || settled || chain.size() < 3) continue;
        FitPoint jump;
        const std::vector<bool> fixed = fixed_parameters(options, held);
        const bool free = fixed.empty() || std::find(fixed.begin(), fixed.end(), false) != fixed.end();
        if (free && extrapolated(chain[0], chain[1], chain[2], jump)) {
            clamp_to_bounds(options, jump.beta);
            Options probe = fit_options;
            probe.max_iterations = 0;
            probe.covariance = Covariance::none;
            probe.fixed_beta = fixed;
            if (orthogonal) probe.delta0 = jump.delta;
            const Result e = engine_fit(session, FitData{data.x, data.y, jump.beta}, probe);
            budget.spend(e);
            evaluations += e.model_evaluations;
            if (e.status == Status::iteration_limit) {
                session_observation_squares(session, options.method, jump_squares);
                const Reweighting j =
                    reweigh(options.loss, options.f_scale, jump_squares, factors, jump_next);
                if (j.objective < w.objective) {
                    factors.swap(jump_next);
                    session.weight_factors = factors;
                    start = std::move(jump);
                }
            }
        }
        chain.assign(1, start);
    }
}

}  // namespace

LossValue loss_at(Loss loss, double z) {
    switch (loss) {
        case Loss::linear:
            return {z, 1.0};
        case Loss::huber:
            if (z <= 1.0) return {z, 1.0};
            return {2.0 * std::sqrt(z) - 1.0, 1.0 / std::sqrt(z)};
        case Loss::soft_l1: {
            const double root = std::sqrt(1.0 + z);
            return {2.0 * z / (root + 1.0), 1.0 / root};  // 2 (root - 1) without cancellation
        }
        case Loss::cauchy:
            return {std::log1p(z), 1.0 / (1.0 + z)};
        case Loss::arctan:
            return {std::atan(z), 1.0 / (1.0 + z * z)};
    }
    return {z, 1.0};
}

Result fit_with_bounds_or_loss(Fitter::Impl& session, const FitData& data, const Options& options) {
    session.check(data, options);
    options.check_start(data.beta0);
    Result r;
    if (options.loss != Loss::linear) {
        r = robust_fit(session, data, options);
    } else {
        HeldSides held;
        SeriesBudget budget = SeriesBudget::of(options, session.form.implicit);
        r = bounded_fit(session, data, options, held, {}, budget);
    }
    r.loss = options.loss;
    r.f_scale = options.f_scale;
    return r;
}

}  // namespace kalvent::fit_internal
