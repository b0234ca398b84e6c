// Error reports of the fit driver.
#include "reports/write_error_report.hpp"

#include "reports/argument_error_text.hpp"
#include "reports/derivative_check_text.hpp"
#include "reports/dodphd.hpp"
#include "reports/model_refusal_text.hpp"
#include "reports/write.hpp"

namespace kalvent {

namespace {

// Turns the result code of a fit into text on the error unit. The code is split into its decimal
// digits; the leading one, together with the derivative check's first message flag, picks one of
// three text writers, and the others are handed on to say what went wrong. The form of the call is
// added last, from one of the two format constants.
constexpr int kDefaultUnit = 6;  // a negative LUNERR means standard output

// The correct form of the call, for the two entry points.
constexpr const char* kShortCallText =
    "(/,/,' THE CORRECT FORM OF THE CALL STATEMENT IS ',"
    "/,/,'       CALL DODR',"
    "/,'      +     (FCN,',"
    "/,'      +     N,M,NP,NQ,',"
    "/,'      +     BETA,',"
    "/,'      +     Y,LDY,X,LDX,',"
    "/,'      +     WE,LDWE,LD2WE,WD,LDWD,LD2WD,',"
    "/,'      +     JOB,',"
    "/,'      +     IPRINT,LUNERR,LUNRPT,',"
    "/,'      +     WORK,LWORK,IWORK,LIWORK,',"
    "/,'      +     INFO)')";
// The adjacent literals join into one format text, in which each slash starts a new record.
constexpr const char* kLongCallText =
    "(/,/,' THE CORRECT FORM OF THE CALL STATEMENT IS ',"
    "/,/,'       CALL DODRC',"
    "/,'      +     (FCN,',"
    "/,'      +     N,M,NP,NQ,',"
    "/,'      +     BETA,',"
    "/,'      +     Y,LDY,X,LDX,',"
    "/,'      +     WE,LDWE,LD2WE,WD,LDWD,LD2WD,',"
    "/,'      +     IFIXB,IFIXX,LDIFX,',"
    "/,'      +     JOB,NDIGIT,TAUFAC,',"
    "/,'      +     SSTOL,PARTOL,MAXIT,',"
    "/,'      +     IPRINT,LUNERR,LUNRPT,',"
    "/,'      +     STPB,STPD,LDSTPD,',"
    "/,'      +     SCLB,SCLD,LDSCLD,',"
    "/,'      +     WORK,LWORK,IWORK,LIWORK,',"
    "/,'      +     INFO)')";

}  // namespace

void write_error_report(int info, int lunerr, bool shortcall, int n, int m, int np, int nq,
                        int ldscld, int ldstpd, int ldwe, int ld2we, int ldwd, int ld2wd,
                        int lworkmin, int liworkmin, const double* jacbeta, const double* jacdelta,
                        const double* chkdiff, const int* chkmsgbeta, bool orthofit,
                        const int* chkmsgdelta, const double* xplusdelta, int chkrow, int neta,
                        int chkdigits) {
    // Leaving here keeps even the banner from being written.
    if (lunerr == 0) return;
    const int errunit = lunerr < 0 ? kDefaultUnit : lunerr;
    bool printhead = true;  // every error report has its own banner
    dodphd(printhead, errunit);

    // Each remainder drops the digits above the wanted one and the division drops those below:
    // 52100 gives a = 5, b = 2, c = 1, d = 0 and e = 0.
    const int a = (info % 100000) / 10000;
    const int b = (info % 10000) / 1000;
    const int c = (info % 1000) / 100;
    const int d = (info % 100) / 10;
    const int e = info % 10;
    const bool argumentError = a >= 1 && a <= 3;
    if (argumentError) {
        argument_error_text(errunit, a, b, c, d, e, n, m, nq, ldscld, ldstpd, ldwe, ld2we, ldwd,
                            ld2wd, lworkmin, liworkmin);
    } else if (a == 4 || chkmsgbeta[0] >= 0) {
        // The flag is read only when a is neither 1 to 3 nor 4, so for those codes chkmsgbeta is
        // not dereferenced by the test.
        derivative_check_text(errunit, n, m, np, nq, jacbeta, jacdelta, chkdiff, chkmsgbeta,
                              orthofit, chkmsgdelta, xplusdelta, chkrow, neta, chkdigits);
    } else if (a == 5) {
        // Reached only with a negative first flag, because the branch above is tested first.
        model_refusal_text(errunit, b, c);
    }
    // The call text goes in as the format itself, with no values: it holds only quoted text and
    // slashes.
    if (argumentError || a == 5) write(errunit, shortcall ? kShortCallText : kLongCallText);
}

}  // namespace kalvent
