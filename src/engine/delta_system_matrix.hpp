// The DELTA matrix of one observation in the trial step.
#pragma once

#include "engine/step_system.hpp"

namespace kalvent {

// delta_system_matrix (classic name: desubi): builds E = W_i + LMPAR·T_i² for observation iobs
// into the M by M array emat (leading dimension M), where W_i is the DELTA weight of the
// observation and T_i the diagonal matrix of its DELTA scales. Of sys it reads the sizes N
// and M, the DELTA weights and the DELTA scales:
//   wd, ldwd, ld2wd  DELTA weights (LDWD by LD2WD by M) in one of the weight shapes:
//            wd(1,1,1) < 0 scalar |wd(1,1,1)|; otherwise one block shared by all
//            observations when ldwd < N, else one per observation; the block is the
//            diagonal wd(·,1,j) when ld2wd = 1, else the full M by M block wd(·,j,k), which
//            is copied whole (the Cholesky factorization that follows reads its upper
//            triangle).
//   scaledelta, ldscaledelta  DELTA scales: scaledelta(1,1) ≤ 0 means |scaledelta(1,1)| for
//            every element; ldscaledelta < N one row shared by all observations; otherwise
//            row iobs.
// lmpar is the Levenberg-Marquardt parameter (≥ 0). Returns at once, writing nothing, when
// N = 0 or M = 0.
void delta_system_matrix(const StepSystem& sys, double lmpar, int iobs, double* emat);

}  // namespace kalvent
