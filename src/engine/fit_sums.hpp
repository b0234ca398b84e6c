// Residuals, weighted sums and scaled norms that the fit forms from its point arrays.
#pragma once

#include "engine/step_system.hpp"

namespace kalvent {

// model_residuals: RES = F − Y over N by NQ arrays (leading dimension N for F and RES), or
// F itself for an implicit model, which has no responses.
void model_residuals(int n, int nq, bool implicitfit, const double* f, const double* y, int ldy,
                     double* res);

// weighted_delta_sumsq: Σᵢ dᵢᵀ·W_i·dᵢ for an N by M array d (leading dimension N) and the
// DELTA weights WD in their weight shape, as the dot product of d with W·d, which is formed
// in wd_d (N by M).
double weighted_delta_sumsq(int n, int m, const double* wd, int ldwd, int ld2wd, const double* d,
                            double* wd_d);

// scaled_norm: ‖(D·b, T·d)‖ for packed parameter values b (NPUNFIX) and, in an orthogonal
// fit, an N by M array d of DELTA values; D and T are the scales of sc in their shapes. The
// scaled vector is gathered in out: NPUNFIX values, then N·M for an orthogonal fit (d and the
// DELTA scales are not referenced otherwise).
double scaled_norm(const StepScales& sc, const double* b, const double* d, double* out);

}  // namespace kalvent
