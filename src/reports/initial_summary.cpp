// The initial summary.
#include "reports/initial_summary.hpp"

#include <algorithm>
#include <cmath>

#include "engine/dhstep.hpp"
#include "linalg/view.hpp"
#include "reports/write.hpp"

namespace kalvent {
namespace {

// Compared with <=, so values below 1 also give the short form.
constexpr int kShortForm = 1;
constexpr int kForward = 0;  // difference schemes of dhstep
constexpr int kCentral = 1;
constexpr int kNotChecked = -1;      // summary cell of a check that did not run
constexpr int kOneDigitColumns = 9;  // column numbers up to 9 take a one-digit field

// The assessment column (13 characters) and the FIXED column (5 characters).
constexpr const char* kUnchecked = "    UNCHECKED";
// These texts are padded to the exact width of their fields, A13 and A5; keep the lengths when
// changing the wording, or the columns shift.
constexpr const char* kVerified = "     VERIFIED";
constexpr const char* kQuestionable = " QUESTIONABLE";
constexpr const char* kNoAssessment = "             ";
constexpr const char* kFixedYes = "  YES";
constexpr const char* kFixedNo = "   NO";

// The assessment of the largest of nq check codes codes[0], ..., codes[nq-1].
const char* assessment(const int* codes, int nq) {
    // Needs nq >= 1, since the maximum of an empty range is dereferenced. One checked response
    // outweighs unchecked ones: codes {-1, 0} give VERIFIED, {0, 2} QUESTIONABLE, and UNCHECKED
    // appears only when no code exceeds -1.
    const int worst = *std::max_element(codes, codes + nq);
    if (worst <= -1) return kUnchecked;
    return worst == 0 ? kVerified : kQuestionable;
}

// The diagonal weight of column j of observation i in a weight array of dimensions ld and
// ld2: the scalar of a negative first element, or the diagonal element of the observation's
// row (the shared row when ld = 1) of the diagonal (ld2 = 1) or full shape.
double diagonal_weight(const double* w, int ld, int ld2, int i, int j) {
    const Arr3<const double> a(w, ld, ld2);
    // This test comes first because a negative first element stands for one weight shared by all
    // elements; the other elements are then not read.
    if (a(1, 1, 1) < 0.0) return std::fabs(a(1, 1, 1));
    const int row = ld == 1 ? 1 : i;
    // With ld = 1 and ld2 = 1, column 3 of any observation reads a(1, 1, 3); with the full shape
    // and ld = n, observation 5 reads a(5, 3, 3).
    return ld2 == 1 ? a(row, 1, j) : a(row, j, j);
}

// The row formats of the X and Y tables of ncols columns, ending in a text column (an
// assessment, or blanks) or in a step. Beyond nine columns the column number takes two
// digits and the label starts one column earlier.
const char* text_row_format(int ncols) {
    // Both variants end the column number at position 12 (8 + 2 + 2 and 9 + 2 + 1), so the values
    // behind it line up with the same headings.
    return ncols > kOneDigitColumns ? "(8X,A2,I2,1P,2D12.3,4X,A5,2D10.2,1X,A13)"
                                    : "(9X,A2,I1,1P,2D12.3,4X,A5,2D10.2,1X,A13)";
}
// Differs from the text row only in its last field, D13.5 for A13; the equal width lets the
// headings share one layout.
const char* step_row_format(int ncols) {
    return ncols > kOneDigitColumns ? "(8X,A2,I2,1P,2D12.3,4X,A5,2D10.2,1X,D13.5)"
                                    : "(9X,A2,I1,1P,2D12.3,4X,A5,2D10.2,1X,D13.5)";
}

// Element (i, j) of a per-observation array with leading dimension ld: row i, or the one
// shared row when ld = 1.
template <class T>
T row_element(const T* a, int ld, int i, int j) {
    return Mat<const T>(a, ld)(ld == 1 ? 1 : i, j);
}

}  // namespace

// Writes top to bottom: sizes, the JOB digits A to E with their meaning, tolerances and sums of
// squares, then, in the long form, the parameter, X and Y tables. The digits printed come from
// d.job while the wording follows jf, so the two must describe the same JOB. Nothing in d is
// changed.
void initial_summary(int repform, int repunit, const JobFlags& jf, double pnlty,
                     const ReportData& d) {
    const JobDigits jd = job_digits(d.job);
    const int n = d.n, m = d.m, np = d.np, nq = d.nq;
    const Mat<const double> x(d.x, d.ldx), y(d.y, d.ldy), delta(d.delta, n);
    // Both summary cells are read in every fit, even when no derivative check is asked for, so
    // both arrays need at least one element.
    const int sumBeta = d.chkmsgbeta[0], sumDelta = d.chkmsgdelta[0];

    write(repunit,
          "(/,' --- PROBLEM SIZE:',/,"
          "'            N = ',I5,'          (NUMBER WITH NONZERO WEIGHT = ',I5,')',/,"
          "'           NQ = ',I5,/,'            M = ',I5,/,"
          "'           NP = ',I5,'          (NUMBER UNFIXED = ',I5,')')",
          {n, d.nnonzw, nq, m, np, d.npunfix});

    // I5.5 pads with zeros, so JOB = 20 prints as 00020 and its five digits line up with the
    // letters ABCDE.
    write(repunit,
          "(/,' --- CONTROL VALUES:',/,'          JOB = ',I5.5,/,"
          "'              = ABCDE, WHERE')",
          {d.job});

    if (jf.restart)
        write(repunit, "('                       A=',I1,' ==> FIT IS A RESTART.')", {jd.a});
    else
        write(repunit, "('                       A=',I1,' ==> FIT IS NOT A RESTART.')", {jd.a});

    // initDeltaZero matters only for an orthogonal fit; otherwise the deltas are reported as zero
    // whatever digit B says, and digit E is printed as the reason.
    if (jf.orthoFit) {
        if (jf.initDeltaZero)
            write(repunit,
                  "('                       B=',I1,' ==> DELTAS ARE INITIALIZED',' TO ZERO.')",
                  {jd.b});
        else
            write(repunit,
                  "('                       B=',I1,' ==> DELTAS ARE INITIALIZED',' BY USER.')",
                  {jd.b});
    } else {
        write(repunit,
              "('                       B=',I1,' ==> DELTAS ARE FIXED AT',' ZERO SINCE E=',I1,"
              "'.')",
              {jd.b, jd.e});
    }

    if (jf.wantCov) {
        write(repunit,
              "('                       C=',I1,' ==> COVARIANCE MATRIX WILL',' BE COMPUTED "
              "USING')",
              {jd.c});
        // Consulted only when a covariance is wanted, since it tells which derivatives that
        // covariance uses.
        if (jf.reevalJac)
            write(repunit,
                  "('                               DERIVATIVES RE-','EVALUATED AT THE "
                  "SOLUTION.')");
        else
            write(repunit,
                  "('                               DERIVATIVES FROM THE',' LAST "
                  "ITERATION.')");
    } else {
        write(repunit,
              "('                       C=',I1,' ==> COVARIANCE MATRIX WILL',' NOT BE "
              "COMPUTED.')",
              {jd.c});
    }

    // The checks count as questionable when a summary cell is positive; with both cells -1
    // no check ran in this call and none is reported.
    const bool questionable = jf.checkDeriv && (sumBeta > 0 || sumDelta > 0);
    // One cell different from -1 is enough: with sumBeta = 0 and sumDelta = -1 the check counts as
    // run and, not being questionable, is reported as correct.
    const bool checkRan = jf.checkDeriv && !(sumBeta == kNotChecked && sumDelta == kNotChecked);
    if (jf.userDeriv) {
        write(repunit,
              "('                       D=',I1,' ==> DERIVATIVES ARE',' SUPPLIED BY "
              "USER.')",
              {jd.d});
        // The questionable case has to be tested first, because a positive cell also makes
        // checkRan true.
        if (questionable)
            write(repunit,
                  "('                               DERIVATIVES WERE CHECKED.',/,"
                  "'                               RESULTS APPEAR QUESTIONABLE.')");
        else if (checkRan)
            write(repunit,
                  "('                               DERIVATIVES WERE CHECKED.',/,"
                  "'                               RESULTS APPEAR CORRECT.')");
        else
            write(repunit,
                  "('                               DERIVATIVES WERE NOT',' "
                  "CHECKED.')");
    } else if (jf.centralDiff) {
        write(repunit,
              "('                       D=',I1,' ==> DERIVATIVES ARE',' ESTIMATED BY "
              "CENTRAL',' DIFFERENCES.')",
              {jd.d});
    } else {
        write(repunit,
              "('                       D=',I1,' ==> DERIVATIVES ARE',' ESTIMATED BY "
              "FORWARD',' DIFFERENCES.')",
              {jd.d});
    }

    if (jf.orthoFit && jf.implicitFit)
        write(repunit, "('                       E=',I1,' ==> METHOD IS IMPLICIT ODR.')", {jd.e});
    else if (jf.orthoFit)
        write(repunit, "('                       E=',I1,' ==> METHOD IS EXPLICIT ODR.')", {jd.e});
    else
        write(repunit, "('                       E=',I1,' ==> METHOD IS EXPLICIT OLS.')", {jd.e});

    // The sign of neta carries its origin: -12 prints as 12, estimated, and 12 as 12, supplied.
    if (d.neta < 0)
        write(repunit, "('       NDIGIT = ',I5,'          (ESTIMATED BY KALVENT)')", {-d.neta});
    else
        write(repunit, "('       NDIGIT = ',I5,'          (SUPPLIED BY USER)')", {d.neta});

    write(repunit, "('       TAUFAC = ',1P,D12.2)", {d.taufac});

    // The scale factor 1P holds for the rest of the statement; it affects the D fields and leaves
    // the integer MAXIT alone.
    write(repunit,
          "(/,' --- STOPPING CRITERIA:',/,"
          "'        SSTOL = ',1P,D12.2,'   (SUM OF SQUARES STOPPING TOLERANCE)',/,"
          "'       PARTOL = ',1P,D12.2,'   (PARAMETER STOPPING TOLERANCE)',/,"
          "'        MAXIT = ',I5,'          (MAXIMUM NUMBER OF ITERATIONS)')",
          {d.sstol, d.partol, d.maxit});

    // The cells are total, delta part and epsilon part. In an implicit fit the first is printed as
    // the penalty function value and the third as its penalty term.
    const double wsumsq = d.wsumsq[0], wsumsqdel = d.wsumsq[1], wsumsqeps = d.wsumsq[2];
    if (jf.implicitFit) {
        write(repunit, "(/,' --- INITIAL SUM OF SQUARED WEIGHTED DELTAS =',17X,1P,D17.8)",
              {wsumsqdel});
        if (jf.orthoFit)
            write(repunit,
                  "('         INITIAL PENALTY FUNCTION VALUE     =',1P,D17.8,/,"
                  "'                 PENALTY TERM               =',1P,D17.8,/,"
                  "'                 PENALTY PARAMETER          =',1P,D10.1)",
                  {wsumsq, wsumsqeps, pnlty});
    } else {
        write(repunit, "(/,' --- INITIAL WEIGHTED SUM OF SQUARES        =',17X,1P,D17.8)",
              {wsumsq});
        if (jf.orthoFit)
            write(repunit,
                  "('         SUM OF SQUARED WEIGHTED DELTAS     =',1P,D17.8,/,"
                  "'         SUM OF SQUARED WEIGHTED EPSILONS   =',1P,D17.8)",
                  {wsumsqdel, wsumsqeps});
    }

    // The steps, scales, weights and per-parameter check codes are read only beyond this point.
    if (repform <= kShortForm) return;

    // Long form: the tables.
    const int scheme = jf.centralDiff ? kCentral : kForward;

    // Parameters.
    write(repunit, "(/,' --- FUNCTION PARAMETER SUMMARY:')");
    // The three headings have the same layout and differ in the last column: assessment, blank or
    // step size. The choice must match what the rows below put there.
    if (questionable)
        write(repunit,
              "(/,'       INDEX         BETA(K)    FIXED           SCALE','    DERIVATIVE',/,"
              "'                                                     ','    ASSESSMENT',/,"
              "'         (K)                  (IFIXB)          (SCLB)','              ',/)");
    else if (jf.userDeriv)
        write(repunit,
              "(/,'       INDEX         BETA(K)    FIXED           SCALE','              ',/,"
              "'                                                     ','              ',/,"
              "'         (K)                  (IFIXB)          (SCLB)','              ',/)");
    else
        write(repunit,
              "(/,'       INDEX         BETA(K)    FIXED           SCALE','    DERIVATIVE',/,"
              "'                                                     ','     STEP SIZE',/,"
              "'         (K)                  (IFIXB)          (SCLB)','        (STPB)',/)");
    // k counts from 1, as printed and as passed to dhstep; the plain arrays are indexed with k -
    // 1.
    for (int k = 1; k <= np; ++k) {
        // A negative first element means that no parameter is fixed, and the rest of ifixb is then
        // not read. Otherwise 0 marks a fixed one: {1, 0, 1} gives NO, YES, NO.
        const char* const fixed = (d.ifixb[0] < 0 || d.ifixb[k - 1] != 0) ? kFixedNo : kFixedYes;
        // A negative first element is a common scale for all parameters: -2.0 lists 2.0 in each
        // row.
        const double scale = d.scalebeta[0] < 0.0 ? std::fabs(d.scalebeta[0]) : d.scalebeta[k - 1];
        // The codes lie parameter by parameter, nq at a time, behind the summary cell. With nq =
        // 2, parameter 3 starts at offset 1 + 2 · 2 = 5 and uses elements 5 and 6.
        if (jf.userDeriv) {
            // The codes of parameter k for the responses 1..NQ follow the summary cell.
            const char* const assess =
                questionable ? assessment(d.chkmsgbeta + 1 + (k - 1) * nq, nq) : kNoAssessment;
            write(repunit, "(7X,I5,1P,D16.8,4X,A5,D16.8,1X,A13)",
                  {k, d.beta[k - 1], fixed, scale, assess});
        } else {
            // stpb is handed over as an array with a single row, hence row 1 and leading dimension
            // 1, with the parameter as the column. neta keeps its sign here, unlike in the printed
            // line.
            const double step = dhstep(scheme, d.neta, 1, k, d.stpb, 1);
            write(repunit, "(7X,I5,1P,D16.8,4X,A5,D16.8,1X,D13.5)",
                  {k, d.beta[k - 1], fixed, scale, step});
        }
    }

    // The observations listed for every column: the first and the last (labelled "N,"), or
    // the single one when N = 1.
    const int nlisted = n == 1 ? 1 : 2;
    // For N = 1 both entries are 1; nlisted then stops the loops after the first, so the row is
    // not repeated.
    const int listed[2] = {1, n};
    const char* const labels[2] = {"1,", "N,"};

    // Explanatory variables.
    const char* const textFormat = text_row_format(m);
    // The format depends on the number of columns in the table, not on j, so with m = 12 column 1
    // also gets the two-digit field and the rows stay aligned.
    const char* const stepFormat = step_row_format(m);
    // Without orthogonal fitting the table shrinks to X alone, and the rows below take the
    // matching short path.
    if (jf.orthoFit) {
        write(repunit, "(/,' --- EXPLANATORY VARIABLE AND DELTA WEIGHT SUMMARY:')");
        if (questionable)
            write(repunit,
                  "(/,'       INDEX      X(I,J)  DELTA(I,J)    FIXED','     SCALE    WEIGHT    "
                  "DERIVATIVE',/,'                                             ','             "
                  "           ASSESSMENT',/,'       (I,J)                          (IFIXX)','   "
                  " (SCLD)      (WD)              ',/)");
        else if (jf.userDeriv)
            write(repunit,
                  "(/,'       INDEX      X(I,J)  DELTA(I,J)    FIXED','     SCALE    WEIGHT    "
                  "          ',/,'                                             ','             "
                  "                     ',/,'       (I,J)                          (IFIXX)','   "
                  " (SCLD)      (WD)              ',/)");
        else
            write(repunit,
                  "(/,'       INDEX      X(I,J)  DELTA(I,J)    FIXED','     SCALE    WEIGHT    "
                  "DERIVATIVE',/,'                                             ','             "
                  "            STEP SIZE',/,'       (I,J)                          (IFIXX)','   "
                  " (SCLD)      (WD)        (STPD)',/)");
    } else {
        write(repunit, "(/,' --- EXPLANATORY VARIABLE SUMMARY:')");
        write(repunit, "(/,'       INDEX      X(I,J)',/,'       (I,J)            ',/)");
    }
    for (int j = 1; j <= m; ++j) {
        for (int t = 0; t < nlisted; ++t) {
            const int i = listed[t];
            if (!jf.orthoFit) {
                // Three values go to a format with eight data fields, so the row ends after X; the
                // delta, scale and weight arrays are not touched.
                write(repunit, textFormat, {labels[t], j, x(i, j)});
                continue;
            }
            // The sign test must stay on the left of &&: a negative ifixx[0] means nothing is
            // fixed, and the element is then not looked up.
            const char* const fixed =
                d.ifixx[0] >= 0 && row_element(d.ifixx, d.ldifx, i, j) == 0 ? kFixedYes : kFixedNo;
            const double scale = d.scaledelta[0] < 0.0
                                     ? std::fabs(d.scaledelta[0])
                                     : row_element(d.scaledelta, d.ldscaledelta, i, j);
            // The same lookup serves wd here and we in the response table, so both accept the
            // scalar, diagonal and full shapes.
            const double weight = diagonal_weight(d.wd, d.ldwd, d.ld2wd, i, j);
            // The codes for column j start behind the summary cell at 1 + (j - 1) · nq: with nq =
            // 2, column 2 uses elements 3 and 4.
            if (jf.userDeriv) {
                // The check looks at one observation: its assessment stands on the first line.
                const char* const assess = questionable && i == 1
                                               ? assessment(d.chkmsgdelta + 1 + (j - 1) * nq, nq)
                                               : kNoAssessment;
                write(repunit, textFormat,
                      {labels[t], j, x(i, j), delta(i, j), fixed, scale, weight, assess});
            } else {
                // Unlike the parameter steps, these may depend on the observation, so i and the
                // leading dimension of stpd are passed on.
                const double step = dhstep(scheme, d.neta, i, j, d.stpd, d.ldstpd);
                write(repunit, stepFormat,
                      {labels[t], j, x(i, j), delta(i, j), fixed, scale, weight, step});
            }
        }
        // Separates the columns by a blank line, with none after the last.
        if (j < m) write(repunit, "(' ')");
    }

    // An implicit fit gets no response table, so y and we are not read for one.
    if (jf.implicitFit) return;

    // Responses and their weights.
    write(repunit, "(/,' --- RESPONSE VARIABLE AND EPSILON ERROR WEIGHT',' SUMMARY:')");
    write(repunit,
          "(/,'       INDEX      Y(I,L)      WEIGHT',/,'       (I,L)                    "
          "(WE)',/)");
    // Chosen by nq, not m, because the column number here counts responses. Only the first four of
    // the eight fields are filled: label, number, Y and weight.
    const char* const responseFormat = text_row_format(nq);
    for (int l = 1; l <= nq; ++l) {
        for (int t = 0; t < nlisted; ++t) {
            const int i = listed[t];
            const double weight = diagonal_weight(d.we, d.ldwe, d.ld2we, i, l);
            write(repunit, responseFormat, {labels[t], l, y(i, l), weight});
        }
        if (l < nq) write(repunit, "(' ')");
    }
}

}  // namespace kalvent
