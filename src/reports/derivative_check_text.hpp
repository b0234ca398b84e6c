// The derivative checking report.
#pragma once

namespace kalvent {

// derivative_check_text (classic name: dodpe2): writes to errunit the results of a derivative check
// (check_derivatives): the heading with the method ("ODR" or "OLS"); for every response L the
// column heading and one line per parameter and, in orthogonal fits, one per entry (CHKROW, J) of X
// + DELTA, each with the supplied derivative, the relative difference and the assessment
// ("UNCHECKED", "VERIFIED", or "QUESTIONABLE (SEE NOTE c)" with a "*" before it for code 7); then
// the notes of the codes that occurred, in the order 1 to 7, the reliable digits of the model
// values (estimated when neta < 0, supplied otherwise), the digits of agreement required,
// the check row and the values of X + DELTA there.
//   errunit             the unit of the error texts
//   n, m, np, nq        observations, explanatory variables, parameters, responses
//   jacbeta             (N, NP, NQ) the supplied derivatives with respect to BETA
//   jacdelta            (N, M, NQ) those with respect to DELTA (read in orthogonal fits)
//   chkdiff             (NQ, NP + M) the relative differences
//   chkmsgbeta          (NQ·NP + 1) summary and codes of the parameters
//   orthofit            true for an orthogonal distance fit
//   chkmsgdelta         (NQ·M + 1) summary and codes of DELTA
//   xplusdelta          (N, M) X + DELTA at the starting point
//   chkrow              the check row
//   neta                the NETA cell: negative when estimated
//   chkdigits           the digits of agreement required
// The notes are looked up only for a kind whose summary is positive.
void derivative_check_text(int errunit, int n, int m, int np, int nq, const double* jacbeta,
                           const double* jacdelta, const double* chkdiff, const int* chkmsgbeta,
                           bool orthofit, const int* chkmsgdelta, const double* xplusdelta,
                           int chkrow, int neta, int chkdigits);

}  // namespace kalvent
