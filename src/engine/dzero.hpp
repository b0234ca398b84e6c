// Zeroing of an N by M array.
#pragma once

namespace kalvent {

// dzero: A = 0 over N by M elements with leading dimension LDA.
void dzero(int n, int m, double* a, int lda);

}  // namespace kalvent
