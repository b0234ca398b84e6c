// Estimate of the relative noise and of the reliable digits of the model values.
#pragma once

#include "engine/call_fcn.hpp"
#include "engine/fit_problem.hpp"
#include "engine/work_areas.hpp"

namespace kalvent {

// Where the noise of the model values is estimated: the row whose values are examined, and
// the machine precision.
struct NoiseProbe {
    int chkrow;
    double epsmach;
};

// The relative noise ETA of the model values and their reliable decimal digits NETA.
struct ModelNoise {
    double eta;
    int neta;
};

// estimate_model_noise (classic name: detaf): estimates the relative noise ETA of the model
// values at row chkrow and the number NETA of reliable decimal digits, from the values at
// BETA and at four parameter vectors that move every free parameter by j·100·EPSMACH
// relatively, j = -2, -1, 1, 2 (four model calls with IEVAL = 3, in that order): the largest
// deviation of the five values from their least-squares straight line, relative to the value
// at BETA when that is nonzero and its neighbours' sum exceeds 100·EPSMACH (absolute
// otherwise), over all responses.
//   p                   the model routine (called through call_fcn), the sizes and the fixed
//                       parameters (they do not move)
//   beta                (NP) the parameters (not changed)
//   wa                  the areas: xplusdelta (N, M), X + DELTA at which the model is probed
//                       (not changed); fpred (N, NQ), the model values at beta (row chkrow is
//                       read); betanew (NP) scratch, the perturbed parameters; scratch1 and
//                       scratch6 handed to the model as DFDDELTA and DFDBETA; scratch2 (N, NQ)
//                       receives the model values; scratch7 (5, NQ) out: the scaled deviations
//                       of the five values
//   at                  the row examined and the machine precision
//   nfev                in/out: + 1 per successful model call
//   istop               out: 0, or the nonzero ISTOP that ended the estimate
//   noise               out: eta = max(EPSMACH, largest scaled deviation) and neta =
//                       trunc(max(2, 0.5 - log10(eta))), between 2 and 16
// Failure: a nonzero ISTOP ends the estimate at once with eta = epsmach, neta as it was on
// entry and nfev counting only the calls before.
void estimate_model_noise(const FitProblem& p, const double* beta, const WorkAreas& wa,
                          const NoiseProbe& at, int& nfev, int& istop, ModelNoise& noise);

}  // namespace kalvent
