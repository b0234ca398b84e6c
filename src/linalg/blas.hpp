// Level-1 BLAS, called in the system library through its C interface.
//
// The thin adapters below are the only place in the project that sees cblas.h. They take
// the vectors as pointers to their first element with an explicit stride, like the
// Fortran routines, and return indices 1-based. No kernel is reimplemented here.
#pragma once

namespace kalvent::blas {

// x . y over n elements.
double dot(int n, const double* x, int incx, const double* y, int incy);
// Euclidean norm of x, computed without destructive underflow or overflow.
double nrm2(int n, const double* x, int incx);
// Sum of |x(i)|.
double asum(int n, const double* x, int incx);
// y = a*x + y.
void axpy(int n, double a, const double* x, int incx, double* y, int incy);
// x = a*x.
void scal(int n, double a, double* x, int incx);
// Exchange x and y.
void swap(int n, double* x, int incx, double* y, int incy);
// y = x.
void copy(int n, const double* x, int incx, double* y, int incy);
// Construct the Givens rotation (c, s) with [c s; -s c]·[a; b] = [r; 0]; on return a holds
// r and b the reconstruction value z.
void rotg(double& a, double& b, double& c, double& s);
// Apply the rotation (c, s) to the pairs (x(i), y(i)): x = c*x + s*y, y = c*y - s*x.
void rot(int n, double* x, int incx, double* y, int incy, double c, double s);
// 1-based index of the first element of largest magnitude; 0 when n < 1.
int iamax(int n, const double* x, int incx);

}  // namespace kalvent::blas
