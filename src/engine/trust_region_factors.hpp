// The factors of the trust-region iteration, with their meaning, in one place.
//
// ρ = ACT / PRED is the ratio of the actual to the predicted relative reduction of the sum
// of squares at a trial point, ℓ the scaled length of the trial step, τ the trust radius,
// α the Levenberg-Marquardt parameter, r the norm of the weighted residuals at the
// current point and r⁺ at the trial point. Each factor is used exactly as written here: a
// division stays a division, so that every result keeps its last bit.
#pragma once

namespace kalvent::trust_region {

// Acceptance and radius control.
inline constexpr double kAcceptRatio = 1e-4;   // a trial is accepted when ρ reaches this
inline constexpr double kShrinkRatio = 0.25;   // below it the radius shrinks
inline constexpr double kDoubleRatio = 0.75;   // from it a step may be doubled
inline constexpr double kShrinkFactor = 0.5;   // usual shrink factor
inline constexpr double kMinShrinkFactor = 0.1;  // smallest shrink factor
inline constexpr double kGrowthDivisor = 0.5;  // τ = ℓ / 0.5 on a good step
// r⁺ = r / 0.075 for a point the model refused: the trial fails as a huge increase.
inline constexpr double kRefusedRatio = 0.1 * 0.75;

// Predicted reduction PRED = t1² + t2² / 0.5 with t2 = √α·ℓ / r: the Levenberg-Marquardt
// term counts twice.
inline constexpr double kLmTermDivisor = 0.5;
// A trial with 0.1·r⁺ >= r (the residuals grew tenfold) has ACT = -1 and takes the
// smallest shrink factor.
inline constexpr double kHugeGrowthFactor = 0.1;
// Shrink factor f = ½·DIR / (DIR + ½·ACT) from the quadratic through the predicted
// decrease DIR = -(t1² + t2²) and the actual change.
inline constexpr double kInterpolationHalf = 0.5;
// A shrunk radius starts from min(τ, ℓ / 0.1).
inline constexpr double kShrinkStepDivisor = 0.1;
// A doubling halves α (τ = ℓ / 0.5 doubles the radius); a doubled step that did worse
// returns to the saved point with τ halved and α doubled (α / 0.5), and counts as ρ = 0.5.
inline constexpr double kDoublingFactor = 0.5;
inline constexpr double kRetreatRho = 0.5;
// Sum-of-squares convergence also needs 0.5·ρ <= 1 (ρ at most 2: the linear model is
// trusted).
inline constexpr double kConvergedRhoFactor = 0.5;

// Trials: more than this many in one iteration is a numerical instability.
inline constexpr int kMaxTrials = 100;
// NLMSTEP above this: the search for α missed its band, and the step is not doubled.
inline constexpr int kLmSearchMet = 11;

}  // namespace kalvent::trust_region
