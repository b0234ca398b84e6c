// Error texts of the argument checks and of the weight factorization.
#pragma once

namespace kalvent {

// argument_error_text (classic name: dodpe1): writes to errunit one text for every condition that
// the digits A B C D E of INFO report, in this order:
//   A = 1  N < 1 (B), M < 1 (C), unfixed parameters below 1 or above N (D), NQ < 1 (E);
//   A = 2  LDX (B = 2), LDY (B = 1), LDIFX (D = 1), LDSCLD (D = 4), LDSTPD (D = 2), LDWE or
//          LD2WE (C = 1), LDWD or LD2WD (C = 2), LWORK (E = 1, with its minimum in seven
//          columns), LIWORK (E = 2, with its minimum), sums of these for several;
//   A = 3  SCLD (C = 2; one text for a shared row, LDSCLD < N, another for one row per
//          observation), SCLB (C = 1), STPD (B = 2, likewise by LDSTPD), STPB (B = 1), a
//          supplied step below the machine precision (D = 4), an EPSILON weight block
//          (D = 1; the text by the shape of WE: LDWE >= N or not, LD2WE >= NQ or not), too
//          few observations with nonzero weight (D = 2), a DELTA weight block (E != 0; the
//          text by the shape of WD, LDWD >= N, LD2WD >= M).
// Any other A writes nothing.
//   errunit             the unit of the error texts
//   a, b, c, d, e       the five digits of INFO
//   n, m, nq            observations, explanatory variables, responses
//   ldscld, ldstpd, ldwe, ld2we, ldwd, ld2wd   the leading dimensions of the call
//   lworkmin, liworkmin the smallest acceptable LWORK and LIWORK
void argument_error_text(int errunit, int a, int b, int c, int d, int e, int n, int m, int nq,
                         int ldscld, int ldstpd, int ldwe, int ld2we, int ldwd, int ld2wd,
                         int lworkmin, int liworkmin);

}  // namespace kalvent
