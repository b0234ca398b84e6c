// The bounded fit: engine fits that hold the parameters of an active set on their bounds,
// steps cut back to the box, and the held parameters released one at a time from each
// converged point to test the sign of their gradient.
#include "fit/bounded_fit.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include "engine/info_codes.hpp"
#include "fit/observation_weights.hpp"
#include "stats/fit_statistics.hpp"

namespace kalvent::fit_internal {
namespace {

// The box of a bounded fit: each parameter's bounds, -inf and +inf where a side is open
// and for the parameters the options fix (their bounds are ignored).
struct Box {
    Eigen::VectorXd lower, upper;

    double bound(int k, BoundSide side) const {
        return side == BoundSide::lower ? lower[k] : upper[k];
    }
};

Box box_of(const Options& o, int np) {
    Box box{Eigen::VectorXd::Constant(np, -INFINITY), Eigen::VectorXd::Constant(np, INFINITY)};
    for (int k = 0; k < np; ++k) {
        if (!o.fixed_beta.empty() && o.fixed_beta[static_cast<std::size_t>(k)]) continue;
        if (o.lower_bounds.size() != 0) box.lower[k] = o.lower_bounds[k];
        if (o.upper_bounds.size() != 0) box.upper[k] = o.upper_bounds[k];
    }
    return box;
}

// A point a fit starts from: the parameters and, in an orthogonal fit, delta (empty: the
// options' start).
struct Point {
    Eigen::VectorXd beta;
    Eigen::MatrixXd delta;
};

// What the fits of one bounded fit have cost.
struct Counts {
    int fits = 0, iterations = 0, model_evaluations = 0;

    void add(const Result& r) {
        ++fits;
        iterations += r.iterations;
        model_evaluations += r.model_evaluations;
    }
};

// The session's guard set to `guard` for the lifetime of the scope.
class GuardScope {
  public:
    GuardScope(Fitter::Impl& session, TrialGuard& guard) : session_(session) {
        session_.trial_guard = &guard;
    }
    ~GuardScope() { session_.trial_guard = nullptr; }
    GuardScope(const GuardScope&) = delete;
    GuardScope& operator=(const GuardScope&) = delete;

  private:
    Fitter::Impl& session_;
};

bool held(BoundSide side) {
    return side != BoundSide::none;
}

// The accepted point and the trial point of a fit the guard stopped, from the session's
// arrays: the engine's BETA holds the trial, WORK the accepted parameters (packed, free
// ones only) and both deltas.
void stopped_points(const Fitter::Impl& s, bool orthogonal, Point& accepted, Point& trial) {
    const int np = s.form.np, n = s.n, m = s.form.m;
    trial.beta = Eigen::Map<const Eigen::VectorXd>(s.beta.data(), np);
    accepted.beta = trial.beta;
    const double* work = s.work.data();
    const double* packed = work + (s.positions.betacur - 1);
    const bool all_free = s.args.ifixb.empty() || s.args.ifixb[0] < 0;
    for (int k = 0, p = 0; k < np; ++k)
        if (all_free || s.args.ifixb[static_cast<std::size_t>(k)] != 0)
            accepted.beta[k] = packed[p++];
    if (orthogonal) {
        accepted.delta = Eigen::Map<const Eigen::MatrixXd>(work + (s.positions.delta - 1), n, m);
        trial.delta = Eigen::Map<const Eigen::MatrixXd>(work + (s.positions.deltanew - 1), n, m);
    }
}

// Cuts the step from `accepted` to `trial` back to the box: the largest fraction of it that
// stays inside, applied to the parameters and delta alike. The parameters whose bound
// limits the fraction are set on that bound and held there (sides); the others are kept in
// the box against rounding.
Point cut_back(const Box& box, const Point& accepted, const Point& trial, HeldSides& sides) {
    const int np = static_cast<int>(accepted.beta.size());
    const Eigen::VectorXd step = trial.beta - accepted.beta;
    double fraction = 1.0;
    Eigen::VectorXd reach = Eigen::VectorXd::Constant(np, INFINITY);  // fraction at its bound
    std::vector<BoundSide> crossed(static_cast<std::size_t>(np), BoundSide::none);
    for (int k = 0; k < np; ++k) {
        BoundSide side = BoundSide::none;
        if (trial.beta[k] < box.lower[k])
            side = BoundSide::lower;
        else if (trial.beta[k] > box.upper[k])
            side = BoundSide::upper;
        if (side == BoundSide::none) continue;
        crossed[static_cast<std::size_t>(k)] = side;
        reach[k] = std::max(0.0, (box.bound(k, side) - accepted.beta[k]) / step[k]);
        fraction = std::min(fraction, reach[k]);
    }
    Point cut{accepted.beta + fraction * step, Eigen::MatrixXd()};
    for (int k = 0; k < np; ++k) {
        const BoundSide side = crossed[static_cast<std::size_t>(k)];
        if (held(side) && reach[k] <= fraction) {
            cut.beta[k] = box.bound(k, side);
            sides[static_cast<std::size_t>(k)] = side;
        } else {
            cut.beta[k] = std::clamp(cut.beta[k], box.lower[k], box.upper[k]);
        }
    }
    if (accepted.delta.size() != 0)
        cut.delta = accepted.delta + fraction * (trial.delta - accepted.delta);
    return cut;
}

// A parameter not held (sides) is exactly on a bound of the box.
bool free_parameter_on_bound(const Box& box, const Eigen::VectorXd& beta, const HeldSides& sides) {
    for (int k = 0; k < beta.size(); ++k)
        if (!held(sides[static_cast<std::size_t>(k)]) &&
            (beta[k] <= box.lower[k] || beta[k] >= box.upper[k]))
            return true;
    return false;
}

// Holds the free parameters that ended exactly on a bound (sides), and says whether there
// were any.
bool hold_parameters_on_bounds(const Box& box, const Eigen::VectorXd& beta, HeldSides& sides) {
    bool any = false;
    for (int k = 0; k < beta.size(); ++k) {
        auto& side = sides[static_cast<std::size_t>(k)];
        if (held(side)) continue;
        if (beta[k] <= box.lower[k])
            side = BoundSide::lower;
        else if (beta[k] >= box.upper[k])
            side = BoundSide::upper;
        else
            continue;
        any = true;
    }
    return any;
}

// The session's model and form replaced for the scope's lifetime.
class ModelScope {
  public:
    explicit ModelScope(Fitter::Impl& session)
        : session_(session), form_(session.form), fcn_(session.fcn), guard_(session.trial_guard) {}
    ~ModelScope() {
        session_.form = form_;
        session_.fcn = std::move(fcn_);
        session_.trial_guard = guard_;
    }
    ModelScope(const ModelScope&) = delete;
    ModelScope& operator=(const ModelScope&) = delete;
    const Fcn& model() const { return fcn_; }

  private:
    Fitter::Impl& session_;
    const ModelForm form_;
    Fcn fcn_;
    TrialGuard* guard_;
};

// A per-parameter option (beta_scale, beta_step) with one entry more for the stand-in.
Eigen::VectorXd with_one_more(const Eigen::VectorXd& v) {
    if (v.size() == 0) return v;
    Eigen::VectorXd w(v.size() + 1);
    w << v, 1.0;
    return w;
}

// The fit with every parameter held, at `point`: the x errors alone are fitted. The engine
// needs a free parameter, so a parameter that the model does not use (its derivative zero)
// stands in, appended to the model's as the only free one; the engine drops it as the one
// column of a Jacobian of rank zero. The Result is given for the model's own parameters:
// none free, their standard deviations and covariance zero, as many degrees of freedom as
// observations, and no doubt from the stand-in's rank.
Result fit_x_errors_alone(Fitter::Impl& session, const FitData& data, const Options& options,
                          const Point& point) {
    const int np = session.form.np, nq = session.form.nq;
    const std::size_t rows = static_cast<std::size_t>(data.x.rows());
    std::vector<double> jacobian(rows * static_cast<std::size_t>(np) * nq);
    const ModelScope scope(session);
    session.trial_guard = nullptr;  // every parameter stays where it is
    session.form.np = np + 1;
    session.fcn = [&](int n, int m, int, int nq_, int ldn, int ldm, int, const double* beta,
                      const double* xd, const int* ifixb, const int* ifixx, int ldfix, int ieval,
                      double* f, double* fb, double* fd, int& istop) {
        const bool derivatives = ieval / 10 % 10 >= 1;
        scope.model()(n, m, np, nq_, ldn, ldm, np, beta, xd, ifixb, ifixx, ldfix, ieval, f,
                      derivatives ? jacobian.data() : fb, fd, istop);
        if (!derivatives || istop != 0) return;
        // The model's derivatives in the layout of NP + 1 parameters, the stand-in's zero.
        const std::size_t nn = static_cast<std::size_t>(n);
        for (int l = 0; l < nq_; ++l) {
            for (int k = 0; k < np; ++k)
                std::copy_n(jacobian.data() + nn * (k + static_cast<std::size_t>(np) * l), n,
                            fb + nn * (k + static_cast<std::size_t>(np + 1) * l));
            std::fill_n(fb + nn * (np + static_cast<std::size_t>(np + 1) * l), n, 0.0);
        }
    };
    Options o = options;
    o.fixed_beta.assign(static_cast<std::size_t>(np), true);
    o.fixed_beta.push_back(false);
    o.beta_scale = with_one_more(options.beta_scale);
    o.beta_step = with_one_more(options.beta_step);
    o.lower_bounds.resize(0);
    o.upper_bounds.resize(0);
    if (point.delta.size() != 0) o.delta0 = point.delta;
    Eigen::VectorXd beta(np + 1);
    beta << point.beta, 0.0;
    Result r = engine_fit(session, FitData{data.x, data.y, beta}, o);

    r.beta.conservativeResize(np);
    r.sd_beta = Eigen::VectorXd::Zero(np);
    const bool covariance = !r.covariance.hasNaN();
    r.covariance = Eigen::MatrixXd::Constant(np, np, covariance ? 0.0 : NAN);
    r.covariance_unscaled = r.covariance;
    r.free_parameters = 0;
    r.rank = 0;
    r.rank_deficient = false;
    r.inverse_condition = NAN;  // of no free parameter
    // The rank digit of INFO is the stand-in's, not the model's.
    r.info -= r.info / info_code::kRankDeficient % 10 * info_code::kRankDeficient;
    stats::complete_statistics(r);
    return r;
}

// The Result of a bounded fit: `r` with the sides held in its fit and the counts of every
// fit.
Result finished(Result r, const HeldSides& sides, const Counts& counts) {
    r.at_bound = sides;
    r.iterations = counts.iterations;
    r.model_evaluations = counts.model_evaluations;
    return r;
}

}  // namespace

SeriesBudget SeriesBudget::of(const Options& options, bool implicit) {
    constexpr int kEngineIterations = 50, kEngineImplicitIterations = 100;  // the engine's rules
    const int per_fit = options.max_iterations >= 0 ? options.max_iterations
                        : implicit                  ? kEngineImplicitIterations
                                                    : kEngineIterations;
    SeriesBudget b;
    b.iterations = static_cast<int>(std::min<long long>(
        static_cast<long long>(per_fit) * kSeriesIterationFactor, std::numeric_limits<int>::max()));
    return b;
}

std::vector<bool> fixed_parameters(const Options& options, const HeldSides& sides) {
    const std::size_t np = sides.size();
    std::vector<bool> fixed =
        options.fixed_beta.empty() ? std::vector<bool>(np, false) : options.fixed_beta;
    bool any = !options.fixed_beta.empty();
    for (std::size_t k = 0; k < np; ++k)
        if (sides[k] != BoundSide::none) {
            fixed[k] = true;
            any = true;
        }
    if (!any) fixed.clear();
    return fixed;
}

void clamp_to_bounds(const Options& options, Eigen::VectorXd& beta) {
    const Box box = box_of(options, static_cast<int>(beta.size()));
    beta = beta.cwiseMax(box.lower).cwiseMin(box.upper);
}

void mark_iteration_limit(Result& r) {
    r.status = Status::iteration_limit;
    if (r.info < info_code::kFirstRefusal) r.info = r.info / 10 * 10 + info_code::kIterationLimit;
}

Result engine_fit(Fitter::Impl& session, const FitData& data, const Options& options) {
    session.prepare(data, options);
    return session.read(session.run());
}

int reliable_digits(const Fitter::Impl& s, const Options& options) {
    constexpr int kFewestStated = 2;  // fewer digits ask the engine to estimate them
    if (options.reliable_digits >= kFewestStated) return options.reliable_digits;
    const IworkPositions ip = iwork_positions(s.args.m, s.args.np, s.args.nq);
    if (s.iwork.size() < static_cast<std::size_t>(ip.liwork)) return options.reliable_digits;
    const int digits = std::abs(s.iwork[static_cast<std::size_t>(ip.neta - 1)]);
    return digits >= kFewestStated ? digits : options.reliable_digits;
}

void session_observation_squares(const Fitter::Impl& s, Method method, std::span<double> out) {
    const double* work = s.work.data();
    observation_squares(s.form, method, s.args, work + (s.positions.epsilon - 1),
                        work + (s.positions.delta - 1), out);
}

Result bounded_fit(Fitter::Impl& session, const FitData& data, const Options& options,
                   HeldSides& sides, std::span<double> squares, SeriesBudget& budget) {
    const int np = session.form.np;
    const bool orthogonal = fits_x_errors(session.form, options.method);
    const Box box = box_of(options, np);
    TrialGuard guard{box.lower.data(), box.upper.data(), np};
    const GuardScope scope(session, guard);
    if (static_cast<int>(sides.size()) != np)
        sides.assign(static_cast<std::size_t>(np), BoundSide::none);
    const auto side_of = [&sides](int k) -> BoundSide& {
        return sides[static_cast<std::size_t>(k)];
    };

    Options fit_options = options;  // each fit's start delta, fixed parameters, digits
    Point point{data.beta0, options.delta0};
    for (int k = 0; k < np; ++k)
        if (held(side_of(k))) point.beta[k] = box.bound(k, side_of(k));

    Counts counts;
    Result last;                      // the last fit's
    std::optional<Result> converged;  // the last fit that converged, from whose point the
    HeldSides converged_sides;        // parameters it held are released in turn
    Point converged_point;
    std::vector<char> tried(static_cast<std::size_t>(np), 0);  // released there, stepped out
    std::vector<char> tried_next(static_cast<std::size_t>(np), 0);
    int released = -1;  // the parameter this fit released from the converged point, or -1

    for (;;) {
        if (budget.spent()) {
            Result r = converged ? *converged : std::move(last);
            mark_iteration_limit(r);
            r.explanation =
                "the bounded fit did not settle which parameters are held on their "
                "bounds within the fits and iterations a series may take";
            stats::complete_statistics(r);
            return finished(std::move(r), converged ? converged_sides : sides, counts);
        }
        fit_options.fixed_beta = fixed_parameters(options, sides);
        if (orthogonal) fit_options.delta0 = point.delta;
        const bool all_held =
            !fit_options.fixed_beta.empty() &&
            std::none_of(fit_options.fixed_beta.begin(), fit_options.fixed_beta.end(),
                         [](bool f) { return !f; }) &&
            std::any_of(sides.begin(), sides.end(), held);
        guard.left = false;
        Result r = all_held ? fit_x_errors_alone(session, data, fit_options, point)
                            : engine_fit(session, FitData{data.x, data.y, point.beta}, fit_options);
        counts.add(r);
        budget.spend(r);
        // Later fits take the reliable digits the first one estimated (saving the model
        // evaluations of the estimate).
        if (counts.fits == 1 && !all_held)
            fit_options.reliable_digits = reliable_digits(session, options);

        if (guard.left) {
            Point accepted, trial;
            stopped_points(session, orthogonal, accepted, trial);
            HeldSides blocked = sides;
            Point cut = cut_back(box, accepted, trial, blocked);
            if (cut.beta != point.beta) {
                // The fit went some way inside the box: on from where its step meets the
                // bounds, the parameters there still free; the next fit's first step says
                // whether they leave their bounds.
                point = std::move(cut);
                converged.reset();
            } else if (released >= 0 && held(blocked[static_cast<std::size_t>(released)])) {
                // Released from the converged point, the parameter stepped out of the box:
                // the gradient's descent points outward; held again.
                tried[static_cast<std::size_t>(released)] = 1;
                sides = converged_sides;
                point = converged_point;
            } else {
                // The first step from this point leaves the box: the parameters whose bounds
                // it meets are held.
                sides = std::move(blocked);
                converged.reset();
            }
            released = -1;
            last = std::move(r);
        } else if (!r.ok()) {
            return finished(std::move(r), sides, counts);
        } else {
            released = -1;
            if (!free_parameter_on_bound(box, r.beta, sides)) {
                if (!squares.empty()) session_observation_squares(session, options.method, squares);
                // Nothing held: the engine's convergence is the first-order condition.
                if (std::none_of(sides.begin(), sides.end(), held))
                    return finished(std::move(r), sides, counts);
            }
            point = Point{r.beta, orthogonal ? r.delta : Eigen::MatrixXd()};
            HeldSides on_bounds = sides;
            if (hold_parameters_on_bounds(box, r.beta, on_bounds)) {
                // A free parameter converged on a bound (its gradient is zero there): held,
                // and not released again from the next point.
                for (int k = 0; k < np; ++k)
                    if (held(on_bounds[static_cast<std::size_t>(k)]) && !held(side_of(k))) {
                        tried_next[static_cast<std::size_t>(k)] = 1;
                        point.beta[k] = box.bound(k, on_bounds[static_cast<std::size_t>(k)]);
                    }
                sides = std::move(on_bounds);
                converged.reset();
                last = std::move(r);
                continue;
            }
            // The parameters tried from this point: none at a new point; at the point tried
            // last (a released parameter converged on its bound, held again) the ones tried
            // there and since.
            const bool same_point = converged_point.beta.size() == point.beta.size() &&
                                    converged_point.beta == point.beta && converged_sides == sides;
            for (std::size_t k = 0; k < tried.size(); ++k)
                tried[k] = static_cast<char>((same_point && tried[k]) || tried_next[k]);
            std::fill(tried_next.begin(), tried_next.end(), 0);
            converged = std::move(r);
            converged_sides = sides;
            converged_point = point;
        }

        // From the converged point, release the next held parameter not yet tried there.
        if (!converged) continue;
        for (int k = 0; k < np && released < 0; ++k)
            if (held(converged_sides[static_cast<std::size_t>(k)]) &&
                !tried[static_cast<std::size_t>(k)])
                released = k;
        if (released < 0) return finished(std::move(*converged), converged_sides, counts);
        sides = converged_sides;
        side_of(released) = BoundSide::none;
        point = converged_point;
    }
}

}  // namespace kalvent::fit_internal
