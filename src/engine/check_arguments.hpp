// Check of the problem sizes, leading dimensions, work-array lengths, scales and steps.
#pragma once

#include "engine/fit_arguments.hpp"
#include "engine/job.hpp"

namespace kalvent {

// The lengths WORK and IWORK need for a call (the layout's LWORK and LIWORK).
struct WorkLengths {
    int lwork;
    int liwork;
};

// check_arguments (classic name: dodchk): checks the arguments of a fresh fit and classifies every
// violation in INFO, one group at a time: a count error stops the checking before the dimensions
// are looked at, a dimension error before the values are looked at. The weights are checked later,
// by factor_weights.
//   a                   the call's arguments; read are the sizes N, M, NP, NQ, IFIXB (read
//                       only when NP >= 1), the leading dimensions LDX, LDIFX, LDSCLD,
//                       LDSTPD, LDWE, LD2WE, LDWD, LD2WD, LDY, the lengths LWORK and LIWORK,
//                       and the scales and steps SCLB, SCLD, STPB, STPD
//   jf                  the JOB flags (orthoFit, userDeriv, checkDeriv, implicitFit)
//   need                the lengths WORK and IWORK need (dwinf, diwinf)
//   info                in: 0; out: 0 or
//     1BCDE  count error: 10000 + 1000 N < 1, + 100 M < 1, + 10 the number of unfixed
//            parameters is below 1 or above N, + 1 NQ < 1
//     2BCDE  dimension error: 20000 + 1000 LDY < N (explicit models), + 2000 LDX < N, + 100
//            LDWE or LD2WE not 1 and below N or NQ, + 200 the same for LDWD or LD2WD (with
//            M), + 10 / 20 / 40 LDIFX / LDSTPD / LDSCLD not 1 and below N (the last five
//            for orthogonal fits only), + 1 LWORK too small, + 2 LIWORK too small
//     3BCDE  value error: 30000 + 200 some SCLD(i,j) <= 0 while SCLD(1,1) > 0 (orthogonal
//            fits), + 100 some SCLB(k) <= 0 while SCLB(1) > 0, + 2000 some STPD(i,j) <= 0
//            while STPD(1,1) > 0 (user derivatives, orthogonal fits), + 1000 some STPB(k)
//            <= 0 while STPB(1) > 0 (user derivatives), + 40 a supplied step too small to
//            use (supplied_step_too_small below)
//     Each value test stops at the first offending element of its array; a per-observation
//     array with a leading dimension below N is scanned in its first row only. A
//     not-a-number element passes every value test.
void check_arguments(const FitArguments& a, const JobFlags& jf, const WorkLengths& need, int& info);

// check_argument_sizes: the count and dimension groups of check_arguments alone, with the same
// arguments and codes (INFO in: 0; out: 0, 1BCDE or 2BCDE). A restart, which must not re-check the
// values of a fit already running, uses it to refuse arrays too small for the call before
// anything is written.
void check_argument_sizes(const FitArguments& a, const JobFlags& jf, const WorkLengths& need,
                          int& info);

// supplied_step_too_small: true when relative difference steps supplied by the caller will
// be used (JOB digit D <= 2: finite differences, or the derivative check; that is userderiv
// false or checkderiv true) and one of them has a magnitude below the machine precision
// 2^-52, zero included. Such a step can make v + s round to v and the difference quotient
// divide by zero. STPB(1..NP) is scanned when STPB(1) > 0; in orthogonal fits STPD is
// scanned when STPD(1,1) > 0, column by column, in its first row only when LDSTPD < N.
// check_arguments adds it as the value error 30040 (+ 40 to another value error); a restart, which
// skips check_arguments but reads STPB and STPD again, refuses the call with INFO = 30040 when it
// is true. The sizes must have passed check_argument_sizes.
bool supplied_step_too_small(const FitArguments& a, const JobFlags& jf);

}  // namespace kalvent
