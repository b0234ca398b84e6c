// Work-area layout: starting positions of the WORK and IWORK areas.
#pragma once

#include "kalvent/work_layout.hpp"

namespace kalvent {

// dwinf: 1-based starting position in WORK of each area, in storage order, and the minimum
// LWORK (one more than the last position used). Each area starts right after the previous
// one. When orthofit is false the DELTA work areas (DELTASAVE to SCRATCH1) take no space and
// all stand at position 1. If N, M, NP, NQ, LDWE or LD2WE is not positive, every position
// and the minimum are 1.
WorkPositions dwinf(int n, int m, int np, int nq, int ldwe, int ld2we, bool orthofit);

// diwinf: 1-based position in IWORK of each area and cell, and the minimum LIWORK (the
// position of the last cell). If M or NP is not positive, every position and the minimum
// are 1.
IworkPositions diwinf(int m, int np, int nq);

}  // namespace kalvent
