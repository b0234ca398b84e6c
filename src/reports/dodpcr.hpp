// Report dispatch: banner, heading and the computation report of one kind.
#pragma once

namespace kalvent {

// The state a computation report reads. Arrays are column-major with the leading
// dimensions given; every pointer refers to the caller's or the engine's storage.
struct ReportData {
    int n, m, np, nq;
    int npunfix;            // unfixed parameters
    int nnonzw;             // observations with nonzero EPSILON weight
    const int* chkmsgbeta;  // derivative-check codes (summary cell first)
    const int* chkmsgdelta;
    const double* beta;  // (NP) current or final values
    const double* y;     // (LDY, NQ)
    int ldy;
    const double* x;  // (LDX, M)
    int ldx;
    const double* delta;  // (N, M)
    const double* we;     // EPSILON weights (the penalty array for implicit fits)
    int ldwe, ld2we;
    const double* wd;  // DELTA weights
    int ldwd, ld2wd;
    const int* ifixb;  // IFIXB for the initial and iteration reports; BETASTATUS
                       // (1 estimated, 0 fixed, < 0 dropped or unknown) for the final
    const int* ifixx;
    int ldifx;
    const double* scalebeta;   // (NP)
    const double* scaledelta;  // (LDSCALEDELTA, M)
    int ldscaledelta;
    const double* stpb;  // (NP)
    const double* stpd;  // (LDSTPD, M)
    int ldstpd;
    int job;   // JOB in effect
    int neta;  // negative when estimated by the engine
    double taufac, sstol, partol;
    int maxit;
    const double* wsumsq;  // (3) WSUMSQ, WSUMSQDEL, WSUMSQEPS
    double resvar;
    int ndf;
    const double* sdbeta;  // (NP)
    int niter, nfev, njev;
    double actrel, prerel;  // actual and predicted relative reductions of the trial
    double tau, pnorm, lmpar;
    const double* epsilon;  // (N, NQ) estimated errors of the responses
    double rcond;
    int irank, info, istop;
};

// Kinds of computation report.
enum ReportKind { kInitialReport = 1, kIterationReport = 2, kFinalReport = 3 };

// dodpcr: writes one copy of a computation report to repunit, in the short (repform 1) or
// long (repform 2) form: the banner when printhead is still set (clearing it), the heading
// of the report kind with the method label ("ODR" for orthogonal fits, "OLS" for least
// squares, from d.job), then the report itself (dodpc1, dodpc2, dodpc3).
//   repform    1 short, 2 long form
//   repunit    unit to write to; the caller has replaced a negative LUNRPT by 6
//   printhead  in/out: the banner is still due in this call of the engine
//   printpen   iteration reports: begin with the penalty parameter line
//   firstiter  iteration reports: begin with the heading line and the column headings
//   covdone    final summary: the covariance was computed
//   repkind    kInitialReport, kIterationReport or kFinalReport; any other value writes
//              the banner, if due, and nothing else
//   d          the state the reports read; d.we(1) is the penalty parameter of an implicit
//              fit (its magnitude is shown)
// Nothing is checked; a unit that cannot be written stops the reports of the fit
// (write.hpp, destination.hpp).
void dodpcr(int repform, int repunit, bool& printhead, bool printpen, bool firstiter, bool covdone,
            int repkind, const ReportData& d);

}  // namespace kalvent
