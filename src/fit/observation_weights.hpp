// The weights of one observation in the engine's arrays: scaled by a factor per observation
// (the reweighted fits of a robust loss) and applied to the observation's own errors (its
// weighted squared distance).
#pragma once

#include <span>

#include "fit/engine_arguments.hpp"

namespace kalvent::fit_internal {

// Multiplies every weight of observation i by factors[i] (N positive factors) in the engine
// arrays of `args`: WE (the y weights) of an explicit fit and WD (the x weights) of an
// orthogonal one. Each array becomes its per-observation form (N rows): diagonal weights
// stay diagonal, a full block becomes one block per observation, a scalar weight a diagonal.
// The weights the kind of fit does not use (an implicit fit's WE, which is the penalty of
// its continuation; a least-squares fit's WD) and the arrays of a refused problem are left
// as they are. Allocates a copy of each array scaled.
void scale_observation_weights(const ModelForm& form, Method method,
                               std::span<const double> factors, EngineArguments& args);

// The weighted squared distance of every observation i from the fitted curve, with the
// weights of `args`: epsilon_i^T W_i epsilon_i (explicit fits) plus delta_i^T V_i delta_i
// (orthogonal fits; an implicit fit has the second alone) into out (N values), W and V the
// observation's blocks of WE and WD. epsilon (N by NQ) and delta (N by M) have leading
// dimension N.
void observation_squares(const ModelForm& form, Method method, const EngineArguments& args,
                         const double* epsilon, const double* delta, std::span<double> out);

}  // namespace kalvent::fit_internal
