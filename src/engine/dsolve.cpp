// Triangular solves that tolerate zero diagonal elements.
#include "engine/dsolve.hpp"

#include "linalg/blas.hpp"
#include "linalg/view.hpp"

namespace kalvent {

namespace {

// The four systems dsolve knows.
constexpr int kLower = 1;
constexpr int kUpper = 2;
constexpr int kLowerTransposed = 3;
constexpr int kUpperTransposed = 4;

}  // namespace

void dsolve(int k, const double* tri, int ldtri, double* solvevec, int incsolve, int tricase) {
    const Mat<const double> t(tri, ldtri);
    const Vec<double> b(solvevec, incsolve);

    // An unknown whose diagonal element is exactly zero is undetermined; it is set to zero
    // and drops out of the other equations. j1..jn is the block that is left to solve.
    int j1 = 0;
    int jn = 0;
    for (int j = 1; j <= k; ++j) {
        if (t(j, j) == 0.0) {
            b(j) = 0.0;
        } else {
            if (j1 == 0) j1 = j;
            jn = j;
        }
    }
    if (j1 == 0) return;

    auto divide = [&](int j) { b(j) = (t(j, j) != 0.0) ? b(j) / t(j, j) : 0.0; };

    switch (tricase) {
        case kLower:
            divide(j1);
            for (int j = j1 + 1; j <= jn; ++j) {
                blas::axpy(jn - j + 1, -b(j - 1), t.ptr(j, j - 1), 1, b.ptr(j), incsolve);
                divide(j);
            }
            break;
        case kUpper:
            // The updates stop at row j1: the unknowns above the block have zero diagonal
            // elements and must stay zero.
            divide(jn);
            for (int j = jn - 1; j >= j1; --j) {
                blas::axpy(j - j1 + 1, -b(j + 1), t.ptr(j1, j + 1), 1, b.ptr(j1), incsolve);
                divide(j);
            }
            break;
        case kLowerTransposed:
            divide(jn);
            for (int j = jn - 1; j >= j1; --j) {
                b(j) -= blas::dot(jn - j, t.ptr(j + 1, j), 1, b.ptr(j + 1), incsolve);
                divide(j);
            }
            break;
        case kUpperTransposed:
            divide(j1);
            for (int j = j1 + 1; j <= jn; ++j) {
                b(j) -= blas::dot(j - j1, t.ptr(j1, j), 1, b.ptr(j1), incsolve);
                divide(j);
            }
            break;
        default:
            break;
    }
}

}  // namespace kalvent
