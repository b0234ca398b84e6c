// Controls, defaults and scales of a fresh fit, stored in WORK and IWORK.
#pragma once

#include "engine/fit_arguments.hpp"
#include "kalvent/work_layout.hpp"

namespace kalvent {

// initialize_work (classic name: diniwk): turns the caller's control arguments into the cells and
// areas the rest of the engine reads, for a fresh fit. The caller has cleared WORK behind DELTA and
// EPSILON and all of IWORK, and has checked the arguments (check_arguments).
//   a                 the call's arguments; read are the sizes N, M, NP, WORK and IWORK
//                     (in/out: written are the WORK cells EPSMACH, PARTOL, SSTOL, TAUFAC and
//                     the areas SCALEBETA, SCALEDELTA (orthogonal fits) and DELTA; the IWORK
//                     cells MAXIT, JOB, IPRINT, LUNERR, LUNRPT and LDSCALEDELTA (orthogonal
//                     fits)), X and LDX (default DELTA scales), IFIXX and LDIFX (fixed DELTA
//                     entries, IFIXX(1,1) < 0: none), SCLD and LDSCLD (DELTA scales, SCLD(1,1)
//                     <= 0: the default of default_delta_scales), BETA (default BETA scales), SCLB
//                     (BETA scales, SCLB(1) <= 0: the default of default_parameter_scales) and the
//                     controls SSTOL, PARTOL, MAXIT, TAUFAC, JOB, IPRINT, LUNERR, LUNRPT
//   wpos, ipos        the positions of the areas (dwinf, diwinf) for this fit
// Values stored:
//   EPSMACH  dmprec() = 2^-52
//   PARTOL   PARTOL < 0: EPSMACH^(2/3); otherwise min(PARTOL, 1)
//   SSTOL    SSTOL < 0: sqrt(EPSMACH); otherwise min(SSTOL, 1)
//   TAUFAC   0 < TAUFAC <= 1: TAUFAC; otherwise 1
//            (a not-a-number PARTOL, SSTOL or TAUFAC is stored as 1)
//   MAXIT    MAXIT < 0: 50, else MAXIT;  JOB  max(JOB, 0);  IPRINT  IPRINT < 0: 2001
//   LUNERR, LUNRPT   negative: 6 (standard output)
//   SCALEBETA  SCLB(1..NP) when SCLB(1) > 0, else default_parameter_scales of BETA
//   SCALEDELTA (orthogonal fits) default_delta_scales of X with LDSCALEDELTA = N when SCLD(1,1) <=
//   0; a
//            copy of the row SCLD(1,·) with LDSCALEDELTA = 1 when LDSCLD = 1; else a copy
//            of SCLD with LDSCALEDELTA = N
//   DELTA    0 for least-squares fits or when JOB digit B = 0; otherwise the caller's
//            values with the entries fixed by IFIXX set to 0
void initialize_work(const FitArguments& a, const WorkPositions& wpos, const IworkPositions& ipos);

// ndigit_precision: the reliable digits and the relative noise of the model values when the
// caller states them (NDIGIT >= 2; below 2 they are estimated by estimate_model_noise instead).
//   ndigit   in: the caller's NDIGIT, at least 2
//   epsmach  in: the machine precision (the EPSMACH cell)
//   neta     out: min(NDIGIT, trunc(0.5 - log10(EPSMACH))), 16 with EPSMACH = 2^-52
//   eta      out: max(EPSMACH, 10^-NDIGIT), the power formed by multiplying 1 by 0.1 NDIGIT
//            times (the multiplications stop once the product is below EPSMACH, which
//            cannot change the result)
void ndigit_precision(int ndigit, double epsmach, int& neta, double& eta);

}  // namespace kalvent
