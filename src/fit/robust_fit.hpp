// A fit with a robust loss: iteratively reweighted fits of a fit session, each a bounded fit
// when the options give bounds (include/kalvent/fit.hpp, "Robust losses", describes the
// method and its stopping test).
#pragma once

#include "fit/fit_session.hpp"

namespace kalvent::fit_internal {

// The stopping test of the reweighting: no weight factor changes by more than this from one
// weighted fit to the next.
inline constexpr double kRobustWeightTolerance = 1e-8;
// The smallest weight factor: an observation keeps a positive weight, which the engine
// requires of the weights of x.
inline constexpr double kSmallestWeightFactor = 1e-30;

// The loss at z = d^2 / f_scale^2: rho(z) and its derivative rho'(z), the weight factor.
struct LossValue {
    double rho, slope;
};
LossValue loss_at(Loss loss, double z);

// The fit of `data` with `options` on `session` (whose model is set) when the options give
// bounds or a loss other than Loss::linear: the reweighted fits of a robust loss, each
// bounded when bounds are given, or a single bounded fit. Checks the options and the start
// first (OptionError, std::invalid_argument) and fits nothing when they are refused.
Result fit_with_bounds_or_loss(Fitter::Impl& session, const FitData& data, const Options& options);

}  // namespace kalvent::fit_internal
