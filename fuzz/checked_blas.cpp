// The BLAS adapters of the fuzz build: each call first reads every element the routine
// will touch, in code compiled with AddressSanitizer, so that an argument range that
// reaches outside its array is reported here (the system BLAS itself is not instrumented);
// then it calls the system BLAS like src/linalg/blas.cpp. Lengths and increments are
// checked too: a negative length, or a zero increment with more than one element, traps.
#include <cstddef>

#include "linalg/blas.hpp"

extern "C" {
#include <cblas.h>
}

namespace kalvent::blas {
namespace {

void check(bool condition) {
    if (!condition) __builtin_trap();
}

// Reads the n elements x(1), x(1+|inc|), ... that a BLAS routine visits (from the other
// end for a negative increment: the same cells).
void touch(int n, const double* x, int inc) {
    check(n >= 0);
    if (n == 0) return;
    check(inc != 0 || n == 1);
    const std::ptrdiff_t step = inc < 0 ? -static_cast<std::ptrdiff_t>(inc) : inc;
    volatile double sink = 0.0;
    for (int i = 0; i < n; ++i) sink = sink + x[i * step];
    (void)sink;
}

}  // namespace

double dot(int n, const double* x, int incx, const double* y, int incy) {
    touch(n, x, incx);
    touch(n, y, incy);
    return cblas_ddot(n, x, incx, y, incy);
}

double nrm2(int n, const double* x, int incx) {
    touch(n, x, incx);
    return cblas_dnrm2(n, x, incx);
}

double asum(int n, const double* x, int incx) {
    touch(n, x, incx);
    return cblas_dasum(n, x, incx);
}

void axpy(int n, double a, const double* x, int incx, double* y, int incy) {
    touch(n, x, incx);
    touch(n, y, incy);
    cblas_daxpy(n, a, x, incx, y, incy);
}

void scal(int n, double a, double* x, int incx) {
    touch(n, x, incx);
    cblas_dscal(n, a, x, incx);
}

void swap(int n, double* x, int incx, double* y, int incy) {
    touch(n, x, incx);
    touch(n, y, incy);
    cblas_dswap(n, x, incx, y, incy);
}

void copy(int n, const double* x, int incx, double* y, int incy) {
    touch(n, x, incx);
    touch(n, y, incy);
    cblas_dcopy(n, x, incx, y, incy);
}

void rotg(double& a, double& b, double& c, double& s) {
    cblas_drotg(&a, &b, &c, &s);
}

void rot(int n, double* x, int incx, double* y, int incy, double c, double s) {
    touch(n, x, incx);
    touch(n, y, incy);
    cblas_drot(n, x, incx, y, incy, c, s);
}

int iamax(int n, const double* x, int incx) {
    if (n < 1 || incx < 1) return 0;
    touch(n, x, incx);
    return static_cast<int>(cblas_idamax(n, x, incx)) + 1;
}

}  // namespace kalvent::blas
