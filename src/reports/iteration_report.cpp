// The iteration report.
#include "reports/iteration_report.hpp"

#include <algorithm>

#include "reports/write.hpp"

namespace kalvent {
namespace {
// Writes the line of one iteration through write(), picking headings and formats by form and kind
// of fit. Control runs straight down: headings, penalty line, then the step mark and the ratio
// that both forms share. The short form ends with a single statement, while the long form gathers
// its values in a ReportValues list and goes on with further lines until np parameters are out.
// Nothing is kept between calls, so the flags alone decide when headings appear.
constexpr int kShortForm = 1;
// Must agree with the 3D16.8 that ends the long-form formats: a fourth value would find no field
// left on its line and send the statement back to the start of its format.
constexpr int kBetaPerLine = 3;
}  // namespace

void iteration_report(int repform, int repunit, bool firstiter, bool implicitfit, bool printpen,
                      double pnlty, int niter, int nfev, double wsumsq, double actrel,
                      double prerel, double lmpar, double tau, double pnorm, int np,
                      const double* beta) {
    const bool shortForm = repform == kShortForm;

    if (firstiter) {
        if (shortForm) {
            if (implicitfit)
                write(repunit,
                      "(/,/,'         CUM.      PENALTY    ACT. REL.   PRED. REL.',/,"
                      "'  IT.  NO. FN     FUNCTION   SUM-OF-SQS   SUM-OF-SQS',"
                      "'              G-N',/,"
                      "' NUM.   EVALS        VALUE    REDUCTION    REDUCTION',"
                      "'  TAU/PNORM  STEP',/,"
                      "' ----  ------  -----------  -----------  -----------',"
                      "'  ---------  ----')");
            else
                write(repunit,
                      "(/,/,'         CUM.                 ACT. REL.   PRED. REL.',/,"
                      "'  IT.  NO. FN     WEIGHTED   SUM-OF-SQS   SUM-OF-SQS',"
                      "'              G-N',/,"
                      "' NUM.   EVALS   SUM-OF-SQS    REDUCTION    REDUCTION',"
                      "'  TAU/PNORM  STEP',/,"
                      "' ----  ------  -----------  -----------  -----------',"
                      "'  ---------  ----',/)");
        } else {
            if (implicitfit)
                write(repunit,
                      "(/,/,'         CUM.      PENALTY    ACT. REL.   PRED. REL.',/,"
                      "'  IT.  NO. FN     FUNCTION   SUM-OF-SQS   SUM-OF-SQS',"
                      "'              G-N      BETA -------------->',/,"
                      "' NUM.   EVALS        VALUE    REDUCTION    REDUCTION',"
                      "'  TAU/PNORM  STEP     INDEX           VALUE',/,"
                      "' ----  ------  -----------  -----------  -----------',"
                      "'  ---------  ----     -----           -----')");
            else
                write(repunit,
                      "(/,/,'         CUM.                 ACT. REL.   PRED. REL.',/,"
                      "'  IT.  NO. FN     WEIGHTED   SUM-OF-SQS   SUM-OF-SQS',"
                      "'              G-N      BETA -------------->',/,"
                      "' NUM.   EVALS   SUM-OF-SQS    REDUCTION    REDUCTION',"
                      "'  TAU/PNORM  STEP     INDEX           VALUE',/,"
                      "' ----  ------  -----------  -----------  -----------',"
                      "'  ---------  ----     -----           -----',/)");
        }
    }

    if (printpen) write(repunit, "(/,' PENALTY PARAMETER VALUE = ',1P,E10.1)", {pnlty});

    // Both texts have three characters, the width of A3. As string literals they outlive the
    // statement, which ReportValue needs because it keeps only a reference to the characters.
    const char* const gnstep = lmpar == 0.0 ? "YES" : " NO";
    // Without the test a zero pnorm would put an infinity or a NaN in the column.
    const double ratio = pnorm != 0.0 ? tau / pnorm : 0.0;

    if (shortForm) {
        // The seven values are used up at A3, so the statement stops at the I3 that follows; the
        // pending 7X writes no blanks and the BETA fields stay out.
        write(repunit, "(1X,I4,I8,1X,1P,D12.5,2D13.4,D11.3,3X,A3,7X,I3,3D16.8)",
              {niter, nfev, wsumsq, actrel, prerel, ratio, gnstep});
        return;
    }

    // Long form: BETA(1..3) on the line of the iteration, then three per line, every index
    // field ending in column 79.
    ReportValues v;
    v.add(niter).add(nfev).add(wsumsq).add(actrel).add(prerel).add(ratio).add(gnstep);
    const int k = std::min(np, kBetaPerLine);
    // A lone parameter gets one index instead of a range. 7X,I3 and 1X,I3,' TO',I3 both take ten
    // columns, so the values start at the same place in either case.
    if (k == 1) {
        v.add(1).add(beta, 1);
        write(repunit, "(1X,I4,I8,1X,1P,D12.5,2D13.4,D11.3,3X,A3,7X,I3,3D16.8)", v);
    } else {
        v.add(1).add(k).add(beta, k);
        write(repunit, "(1X,I4,I8,1X,1P,D12.5,2D13.4,D11.3,3X,A3,1X,I3,' TO',I3,3D16.8)", v);
    }
    // j and last count from 1. With np = 7 the first line shows 1 TO 3, j = 4 gives 4 TO 6, and j
    // = 7 gives last = 7, written as a single index.
    for (int j = kBetaPerLine + 1; j <= np; j += kBetaPerLine) {
        const int last = std::min(j + kBetaPerLine - 1, np);
        if (j == last) {
            write(repunit, "(76X,I3,1P,D16.8)", {j, beta[j - 1]});
        } else {
            // The list still holds the values of the line before.
            v.clear();
            // For j = 4 and np = 5 the list is 4, 5, beta[3], beta[4]; the third D16.8 then finds
            // no value and ends the statement.
            v.add(j).add(last).add(beta + (j - 1), last - j + 1);
            write(repunit, "(70X,I3,' TO',I3,1P,3D16.8)", v);
        }
    }
}

}  // namespace kalvent
