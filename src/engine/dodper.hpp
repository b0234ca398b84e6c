// Error reports of the fit driver.
#pragma once

namespace kalvent {

// dodper: writes, to the error unit (LUNERR; unit 6 when LUNERR < 0; nothing when it is 0),
// the banner and the texts that explain INFO: the argument, dimension, value and weight
// errors with the correct form of the call (shortcall: dodr, else dodrc), the derivative
// checking report when a check was made, or the refusal of the model routine.
//   info        the result code of the fit driver
//   n, m, np, nq, ldscld, ldstpd, ldwe, ld2we, ldwd, ld2wd   sizes and leading dimensions
//   lworkmin, liworkmin   the minimum lengths of WORK and IWORK
//   jacbeta, jacdelta, chkdiff, chkmsgbeta, orthofit, chkmsgdelta, xplusdelta, chkrow, neta,
//   chkdigits   the results of the derivative check and the point where it was made
//
// Not written yet: this writes no text. The error texts come with the derivative checking
// and error reports.
void dodper(int info, int lunerr, bool shortcall, int n, int m, int np, int nq, int ldscld,
            int ldstpd, int ldwe, int ld2we, int ldwd, int ld2wd, int lworkmin, int liworkmin,
            const double* jacbeta, const double* jacdelta, const double* chkdiff,
            const int* chkmsgbeta, bool orthofit, const int* chkmsgdelta,
            const double* xplusdelta, int chkrow, int neta, int chkdigits);

}  // namespace kalvent
