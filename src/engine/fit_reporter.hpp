// What the engine hands out for its texts: the state snapshot a report reads and the
// interface through which the engine asks for its reports and error texts.
//
// The engine writes no text itself. It fills a ReportData (or an ErrorReportData) with
// views of its state and calls a FitReporter; src/reports implements the interface with
// the fixed-column report writers (ReportWriter, reports/report_writer.hpp), and the entry
// points (src/api) pass one to every fit. The engine includes nothing from src/reports.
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

// The report flags of one call of the engine, carried across the calls of a penalty
// continuation: which parts of the texts are still due.
struct ReportFlags {
    bool printhead = true;  // the banner still opens the next report
    bool firstiter = true;  // the next iteration report begins with its headings
    bool printpen = false;  // the next iteration report begins with the penalty parameter
};

// The state the error texts read: why the fit could not start (or the derivative check
// that was made), the sizes and dimensions of the call and the derivative check's results.
// Arrays are the engine's; a check summary of -1 (one cell) means no check was made.
struct ErrorReportData {
    int info;        // the fit's INFO (0 when only the derivative check is reported)
    int lunerr;      // unit of the texts
    bool shortcall;  // the fit was called through dodr (the short form of the call)
    int n, m, np, nq;
    int ldscld, ldstpd, ldwe, ld2we, ldwd, ld2wd;
    int lworkmin, liworkmin;   // the lengths WORK and IWORK need
    const double* jacbeta;     // (N, NP, NQ) the supplied derivatives that were checked
    const double* jacdelta;    // (N, M, NQ)
    const double* chkdiff;     // (NQ, NP + M) relative differences of the check
    const int* chkmsgbeta;     // check codes with respect to BETA, summary cell first
    bool orthofit;             // DELTA estimated (derivatives with respect to DELTA checked)
    const int* chkmsgdelta;    // check codes with respect to DELTA, summary cell first
    const double* xplusdelta;  // (N, M) the point of the check
    int chkrow;                // its row
    int neta;                  // reliable digits of the model values
    int chkdigits;             // digits the check's agreement was judged by
};

// The engine's outlet for texts. Implementations must not throw; a text that cannot be
// written is their own affair (the fit goes on).
class FitReporter {
  public:
    virtual ~FitReporter() = default;

    // One copy of a computation report of kind repkind (kInitialReport, kIterationReport,
    // kFinalReport) in the short (repform 1) or long (repform 2) form to unit repunit; the
    // banner first while printhead is set (and clears it). printpen, firstiter and covdone
    // as for the report writer (reports/write_computation_report.hpp, classic name: dodpcr).
    virtual void computation_report(int repform, int repunit, bool& printhead, bool printpen,
                                    bool firstiter, bool covdone, int repkind,
                                    const ReportData& d) const = 0;

    // The error texts of a fit that cannot start, or the derivative checking report
    // (write_error_report, classic name: dodper).
    virtual void error_report(const ErrorReportData& e) const = 0;
};

}  // namespace kalvent
