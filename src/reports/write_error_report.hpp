// Error reports of the fit driver.
#pragma once

namespace kalvent {

// write_error_report (classic name: dodper): writes, to the error unit (LUNERR; unit 6 when LUNERR
// < 0; nothing when it is 0), the banner and the texts that explain INFO, chosen by its first digit
// A:
//   A = 1, 2, 3   the count, dimension, value and weight errors (argument_error_text);
//   A = 4, or a derivative check was made (CHKMSGBETA(1) >= 0)   the derivative checking
//                 report (derivative_check_text), also when the check found nothing wrong (INFO 0);
//   A = 5         the refusal of the model routine before the iteration (model_refusal_text).
// Argument errors and refusals end with the correct form of the call: that of dodr when
// shortcall is true, that of dodrc otherwise. The fit driver calls it only when the IPRINT
// and the LUNERR the caller passed are both nonzero.
//   info        the result code of the fit driver
//   lunerr      the error unit
//   shortcall   the fit was started through dodr
//   n, m, np, nq, ldscld, ldstpd, ldwe, ld2we, ldwd, ld2wd   sizes and leading dimensions
//   lworkmin, liworkmin   the minimum lengths of WORK and IWORK
//   jacbeta, jacdelta, chkdiff, chkmsgbeta, orthofit, chkmsgdelta, xplusdelta, chkrow, neta,
//   chkdigits   the results of the derivative check and the point where it was made
//               (derivative_check_text); read only for its report
void write_error_report(int info, int lunerr, bool shortcall, int n, int m, int np, int nq,
                        int ldscld, int ldstpd, int ldwe, int ld2we, int ldwd, int ld2wd,
                        int lworkmin, int liworkmin, const double* jacbeta, const double* jacdelta,
                        const double* chkdiff, const int* chkmsgbeta, bool orthofit,
                        const int* chkmsgdelta, const double* xplusdelta, int chkrow, int neta,
                        int chkdigits);

}  // namespace kalvent
