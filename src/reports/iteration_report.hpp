// The iteration report: one line per reported iteration.
#pragma once

namespace kalvent {

// iteration_report (classic name: dodpc2): writes the line of one iteration to repunit, preceded by
// the column headings when firstiter is set and by the penalty parameter line when printpen is set.
//   repform     1 short form; any other value the long form, which adds the current BETA
//               (three values per line, under the headings "INDEX" and "VALUE")
//   repunit     unit to write to
//   firstiter   write the four heading lines first (the explicit headings end with an empty
//               line; the implicit ones do not, the penalty line brings its own)
//   implicitfit the fit is implicit: the third column is the penalty function value
//   printpen    write the empty line and the penalty parameter line first
//   pnlty       the penalty parameter |WE(1,1,1)|
//   niter, nfev iteration number and cumulative number of function evaluations
//   wsumsq      weighted sum of squares at the current point (penalty function value)
//   actrel, prerel  actual and predicted relative reductions of the current trial
//   lmpar       Levenberg-Marquardt parameter of the step: 0 marks a Gauss-Newton step
//   tau, pnorm  trust-region radius and scaled norm of BETA and DELTA; the line shows
//               tau/pnorm, or 0 when pnorm = 0
//   np, beta    (NP) the current parameters, for the long form
// A value that does not fit its field is written as asterisks; the line keeps its width.
void iteration_report(int repform, int repunit, bool firstiter, bool implicitfit, bool printpen,
                      double pnlty, int niter, int nfev, double wsumsq, double actrel,
                      double prerel, double lmpar, double tau, double pnorm, int np,
                      const double* beta);

}  // namespace kalvent
