// Element-wise sum and difference of two N by M arrays.
#pragma once

namespace kalvent {

// add_arrays (classic name: dxpy): C = A + B over N by M arrays with their own leading dimensions
// (X + DELTA).
void add_arrays(int n, int m, const double* a, int lda, const double* b, int ldb, double* c,
                int ldc);

// subtract_arrays (classic name: dxmy): C = A - B (FPRED - Y).
void subtract_arrays(int n, int m, const double* a, int lda, const double* b, int ldb, double* c,
                     int ldc);

}  // namespace kalvent
