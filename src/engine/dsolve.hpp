// Triangular solves that tolerate zero diagonal elements.
#pragma once

namespace kalvent {

// dsolve: solves, in place, a system with the K by K triangular matrix tri (leading
// dimension ldtri; only the named triangle is read, its columns contiguous).
//   solvevec (K, elements incsolve apart) in: b; out: x.
//   tricase  1: lower, T·x = b;  2: upper, T·x = b;  3: lower, Tᵀ·x = b;  4: upper, Tᵀ·x = b.
// The step computation uses 4 followed by 2 to apply (RᵀR)⁻¹ and 4 alone to apply R⁻ᵀ.
// Zero diagonal elements do not stop the solve: every element of x whose diagonal element
// is exactly zero is zero on return, and only the block between the first and the last
// nonzero diagonal element is solved (all of x is zero when the diagonal is). Never fails.
void dsolve(int k, const double* tri, int ldtri, double* solvevec, int incsolve, int tricase);

// dsolve_order1: dsolve for K = 1, where the four cases coincide, inline for the loops over
// observations: returns x = b/t, or 0 when t is exactly zero, as dsolve forms it.
inline double dsolve_order1(double t, double b) {
    return t != 0.0 ? b / t : 0.0;
}

}  // namespace kalvent
