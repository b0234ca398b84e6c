// Zeroing of an N by M array.
#pragma once

namespace kalvent {

// zero_array (classic name: dzero): A = 0 over N by M elements with leading dimension LDA.
void zero_array(int n, int m, double* a, int lda);

}  // namespace kalvent
