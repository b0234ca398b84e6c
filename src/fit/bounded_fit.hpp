// A fit with bounds on the parameters: an active-set iteration over the engine's fits of a
// fit session (include/kalvent/fit.hpp, "Bounds", describes the method and its stopping
// test).
#pragma once

#include <span>
#include <vector>

#include "fit/fit_session.hpp"

namespace kalvent::fit_internal {

// The most engine fits one bounded fit runs: a guard against cycling (each fit either
// holds one more parameter, releases one from a converged point, or converges).
inline constexpr int kMaxBoundedFits = 200;

// The side each parameter is held on (BoundSide::none: free), NP entries.
using HeldSides = std::vector<BoundSide>;

// Marks a Result whose series of fits reached its limit: Status::iteration_limit, and the
// INFO of an iteration limit in place of the last fit's status digit (its doubt digits
// kept), so that status and INFO agree.
void mark_iteration_limit(Result& r);

// One engine fit on the session: prepare, run, read.
Result engine_fit(Fitter::Impl& session, const FitData& data, const Options& options);

// The weighted squared distance of every observation at the estimates the engine left in
// the session's work arrays (observation_squares with the weights of its arguments) into
// out (N values).
void session_observation_squares(const Fitter::Impl& session, Method method,
                                 std::span<double> out);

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
Result bounded_fit(Fitter::Impl& session, const FitData& data, const Options& options,
                   HeldSides& held, std::span<double> squares);

}  // namespace kalvent::fit_internal
