// Relative and absolute steps of finite-difference quotients.
#pragma once

namespace kalvent {

// dhstep: the relative step h of a difference quotient for entry (i, j) of a variable.
//   diffscheme  0 forward differences, 1 central differences
//   neta        reliable digits of the model values (its sign is ignored)
//   i, j        the entry: (1, k) for parameter k, (i, j) for X+DELTA(i, j)
//   stparray, ldstparray   the caller's relative steps: STPB with leading dimension 1 for a
//               parameter, STPD with LDSTPD for an entry of X+DELTA
// Returns, when stparray(1,1) > 0, the caller's step stparray(1, j) when ldstparray = 1 and
// stparray(i, j) otherwise; else the default 10^(-|neta|/2 - 2) for forward and
// 10^(-|neta|/3) for central differences, the exponents formed in real arithmetic (NETA = 16:
// 1e-10 and 4.641588833612782e-06).
double dhstep(int diffscheme, int neta, int i, int j, const double* stparray, int ldstparray);

// typical_size: the magnitude TYPSIZE a relative step refers to for a variable with the
// current value v: |v| when v != 0, else 1/scale with the variable's scale value.
double typical_size(double v, double scale);

// difference_step: the absolute step s of a variable with current value v, for the signed
// increment a = TYPSIZE·h:
//   s = (v + sign(v)·a) - v,  sign(v) = +1 for v >= 0 (-0 included), -1 for v < 0,
// the sum rounded to double before v is subtracted, so that v + s is the value the model
// routine sees. Two guards keep the step usable where that formula fails on extreme values:
//   - a perturbed value that overflows is held at the largest finite double of its sign;
//   - a step that comes out as zero although a is sound (v + a rounds to v, as for a
//     subnormal v such as 1e-320), or that cannot be represented, is replaced by the
//     spacing of doubles at v in the step's direction (the direction of sign(v)·a; sign(v)
//     when a is 0), or in the other direction when v is the largest finite double already.
// For finite v the result is finite and nonzero, and v + s is finite.
double difference_step(double v, double a);

// parameter_step: the absolute step of parameter k with current value v for the difference
// scheme (0 forward, 1 central): difference_step with the relative step of dhstep (STPB, NETA)
// and the typical size of v for the parameter's scale value.
double parameter_step(int diffscheme, int neta, int k, const double* stpb, double v, double scale);

// The relative steps and the scales of the entries of X + DELTA: STPD (LDSTPD by M; STPD(1,1)
// <= 0 asks for the default steps) and SCALEDELTA (LDSCALEDELTA by M, LDSCALEDELTA 1 or N).
struct DeltaStepScales {
    const double* stpd;
    int ldstpd;
    const double* scaledelta;
    int ldscaledelta;
};

// perturb_delta_column: forms the step of every entry of column j of X+DELTA (N by M,
// leading dimension N) for the difference scheme (0 forward, 1 central), with the relative
// steps of dhstep (STPD, LDSTPD, NETA) and the typical sizes of the DELTA scales, stores them
// in steps(1..N) and moves every entry of the column to its perturbed value, the rows of
// fixed entries included. Without the caller's steps (STPD(1,1) <= 0) every entry has the
// same default relative step, formed once.
void perturb_delta_column(int diffscheme, int neta, const DeltaStepScales& c, int n, int j,
                          double* xplusdelta, double* steps);

}  // namespace kalvent
