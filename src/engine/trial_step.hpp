// One trial step of the trust-region iteration, with DELTA eliminated per observation.
#pragma once

#include "engine/info_codes.hpp"
#include "engine/step_system.hpp"

namespace kalvent {

// trial_step (classic name: dodstp): for the Levenberg-Marquardt parameter α = lmpar ≥ 0 computes
// the step s of the unfixed parameters and, for an orthogonal distance fit, the step t of DELTA
// that minimise
//
//   Σᵢ ‖r_i + J_i·s + V_i·t_i‖² + Σᵢ (d_i + t_i)ᵀ·W_i·(d_i + t_i) + α·(‖D·s‖² + Σᵢ ‖T_i·t_i‖²),
//
// with, for observation i: r_i = epsilon(i, ·), J_i = jacbeta(i, k, ·) for k = 1..NPUNFIX,
// V_i = jacdelta(i, ·, ·), W_i its DELTA weight, d_i = delta(i, ·), D = diag(scalebetapk) and
// T_i = diag of its DELTA scales. For least squares (orthofit false) t, W, T and V are
// absent. DELTA is eliminated observation by observation: with E_i = W_i + α·T_i² and
// Ω_i = I + V_i·E_i⁻¹·V_iᵀ only M by M and NQ by NQ matrices are factored per observation,
// and one (N·NQ) by NKEEP least-squares problem is solved for s. The full Jacobian is
// never formed; the cost is O(N·(NQ·NPUNFIX² + M³ + NQ³)) and nothing is allocated.
//
// With α = 0 the columns are pivoted and the numerical rank is decided: columns are dropped,
// last pivot first, while the condition estimate of the kept triangle is not above
// ranktol; a dropped parameter gets a zero step. A call with α > 0 must follow an α = 0
// call on the same Jacobians: it keeps the NPUNFIX − IRANK columns chosen then.
//
// Arguments: the problem sys and the areas work (step_system.hpp), and
//   lmpar     α.
//   ranktol   rank tolerance; a column set is kept only while RCOND > ranktol.
//   factonly  stop after the factorization and the rank decision; stepbeta and stepnorm
//             are then untouched and, for an orthogonal fit, stepdelta holds W·DELTA.
//   result    the length and rank decision (step_system.hpp).
void trial_step(const StepSystem& sys, const StepWork& work, double lmpar, double ranktol,
                bool factonly, StepResult& result);

// The stop code of a step that cannot be computed: the fit's numerical-instability code.
using info_code::kInstability;

}  // namespace kalvent
