// A fit with bounds on the parameters: an active-set iteration over the engine's fits of a
// fit session (include/kalvent/fit.hpp, "Bounds", describes the method and its stopping
// test).
#pragma once

#include <span>
#include <vector>

#include "fit/fit_session.hpp"

namespace kalvent::fit_internal {

// What one series of fits (the fits of a bounded fit, or every fit of a robust one) may
// spend: at most kMaxSeriesFits engine fits and kSeriesIterationFactor times one fit's
// iteration limit in all (Options::max_iterations, or the engine's 50, 100 for an implicit
// model). A guard against a series that does not settle (a cycle of the held parameters,
// weights that go on changing on a degenerate problem), far beyond what a series that
// settles takes; beyond it the series ends with Status::iteration_limit.
inline constexpr int kMaxSeriesFits = 200;
inline constexpr int kSeriesIterationFactor = 10;

struct SeriesBudget {
    int fits = kMaxSeriesFits;
    int iterations = 0;  // left; negative once spent

    // The budget of a series with these options, for an implicit model or not.
    static SeriesBudget of(const Options& options, bool implicit);
    void spend(const Result& r) {
        --fits;
        iterations -= r.iterations;
    }
    bool spent() const { return fits <= 0 || iterations < 0; }
};

// The side each parameter is held on (BoundSide::none: free), NP entries.
using HeldSides = std::vector<BoundSide>;

// The parameters a fit holds fixed: those the options fix and those held on a bound (sides,
// NP entries). Empty when none is, as the options leave it.
std::vector<bool> fixed_parameters(const Options& options, const HeldSides& sides);

// beta (NP values) with every parameter the options do not fix moved into its bounds.
void clamp_to_bounds(const Options& options, Eigen::VectorXd& beta);

// Marks a Result whose series of fits reached its limit: Status::iteration_limit, and the
// INFO of an iteration limit in place of the last fit's status digit (its doubt digits
// kept), so that status and INFO agree.
void mark_iteration_limit(Result& r);

// One engine fit on the session: prepare, run, read.
Result engine_fit(Fitter::Impl& session, const FitData& data, const Options& options);

// The weighted squared distance of every observation at the estimates the engine left in
// the session's work arrays (observation_squares with the weights of its arguments) into
// out (N values).
void session_observation_squares(const Fitter::Impl& session, Method method, std::span<double> out);

// The reliable digits of the model values for the fits after the session's last one: the
// options' when they give them, else what the last fit estimated (IWORK holds them negative
// when estimated), so that later fits leave out the model evaluations of the estimate.
int reliable_digits(const Fitter::Impl& session, const Options& options);

// The bounded fit of `data` (data.beta0 the start) with `options` on `session`, whose model
// is set and whose other settings (weight factors) apply to every fit. The options and the
// start are checked by the caller (Options::validate, Options::check_start). `held`
// (empty, or NP sides) gives the parameters to hold from the start, for instance those a
// previous fit held, and receives those held at the end. `squares`, when not empty,
// receives every observation's weighted squared distance at the returned estimates.
// Returns the Result of the last fit with Result::at_bound set and the iterations and model
// evaluations of every fit; after a fit that ended other than by convergence, that fit's
// Result.
// Every fit spends `budget`, shared with the caller's series.
Result bounded_fit(Fitter::Impl& session, const FitData& data, const Options& options,
                   HeldSides& held, std::span<double> squares, SeriesBudget& budget);

}  // namespace kalvent::fit_internal
