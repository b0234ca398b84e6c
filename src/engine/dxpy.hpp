// Element-wise sum and difference of two N by M arrays.
#pragma once

namespace kalvent {

// dxpy: C = A + B over N by M arrays with their own leading dimensions (X + DELTA).
void dxpy(int n, int m, const double* a, int lda, const double* b, int ldb, double* c, int ldc);

// dxmy: C = A - B (FPRED - Y).
void dxmy(int n, int m, const double* a, int lda, const double* b, int ldb, double* c, int ldc);

}  // namespace kalvent
