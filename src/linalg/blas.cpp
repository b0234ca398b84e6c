// Adapters from the project's calling convention to the system BLAS (cblas.h).
#include "linalg/blas.hpp"

extern "C" {
#include <cblas.h>
}

namespace kalvent::blas {

double dot(int n, const double* x, int incx, const double* y, int incy) {
    return cblas_ddot(n, x, incx, y, incy);
}

double nrm2(int n, const double* x, int incx) {
    return cblas_dnrm2(n, x, incx);
}

double asum(int n, const double* x, int incx) {
    return cblas_dasum(n, x, incx);
}

void axpy(int n, double a, const double* x, int incx, double* y, int incy) {
    cblas_daxpy(n, a, x, incx, y, incy);
}

// With n = 0 nothing is touched; dpodi relies on this at its first column, where it scales k - 1 =
// 0 elements.
void scal(int n, double a, double* x, int incx) {
    cblas_dscal(n, a, x, incx);
}

void swap(int n, double* x, int incx, double* y, int incy) {
    cblas_dswap(n, x, incx, y, incy);
}

void copy(int n, const double* x, int incx, double* y, int incy) {
    cblas_dcopy(n, x, incx, y, incy);
}

// All four arguments are overwritten, which is why dchex passes a local copy as b.
void rotg(double& a, double& b, double& c, double& s) {
    cblas_drotg(&a, &b, &c, &s);
}

void rot(int n, double* x, int incx, double* y, int incy, double c, double s) {
    cblas_drot(n, x, incx, y, incy, c, s);
}

int iamax(int n, const double* x, int incx) {
    // Without this exit the + 1 below would turn the 0 that CBLAS gives for an empty vector into
    // 1, a valid index.
    if (n < 1 || incx < 1) return 0;
    // CBLAS counts elements from 0: for {1, -5, 3} it gives 1, returned as 2.
    return static_cast<int>(cblas_idamax(n, x, incx)) + 1;
}

}  // namespace kalvent::blas
