// The response coupling V·E⁻¹·Vᵀ of one observation in the trial step.
#pragma once

#include "engine/step_system.hpp"

namespace kalvent {

// response_coupling (classic name: dvevtr): for observation iobs, with V the NQ by M matrix
// jacdelta(iobs, j, l) of sys (N by M by NQ) and E = R_Eᵀ·R_E given by its upper triangular
// factor R_E in work's scratch4 (M by M):
//   work.scratch1  (N by NQ by M) out: scratch1(iobs, l, ·) = row l of V·R_E⁻¹, for
//                  l = 1..NQ; other observations' elements are left alone.
//   work.nqnqwork  (NQ by NQ) out: the symmetric V·E⁻¹·Vᵀ, both triangles.
//   work.scratch5  (M) scratch.
// Returns at once, writing nothing, when NQ = 0 or M = 0.
void response_coupling(const StepSystem& sys, const StepWork& work, int iobs);

}  // namespace kalvent
