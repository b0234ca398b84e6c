// The final summary.
#include "reports/final_summary.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <initializer_list>
#include <string_view>

#include "linalg/view.hpp"
#include "reports/dppt.hpp"
#include "reports/write.hpp"

namespace kalvent {
namespace {

// Writes the closing report of a fit as a sequence of write calls, each pairing a Fortran-style
// format with the values for its descriptors. final_summary runs from top to bottom: the stopping
// conditions decoded from info, the counters, the sums of squares, the parameter estimates and, in
// the long form, the errors of the observations. The job flags, covdone and info choose the
// wording and the tables, while the numbers are read from ReportData, which is left unchanged.
// Helpers hold what several branches share: value_table prints parameters as well as single error
// columns, and unestimated_line serves both parameter tables.
constexpr int kShortForm = 1;
// The quantile leaves 2.5% in the upper tail; by symmetry the same t serves the lower bound, so b
// - t * sd to b + t * sd covers 95%.
constexpr double kConfidenceLevel = 0.975;  // two-sided 95% intervals
constexpr int kValuesPerRow = 4;            // value tables: four values per line
constexpr int kTableColumns = 4;            // errors in one table: at most four columns
constexpr int kLargestFinishedCode = 5;     // INFO / 10000 up to 5: the derivatives were missing
constexpr int kBuiltFormatLength = 90;      // variable the column headings' format is built in

// INFO classes of the stopping conditions.
constexpr int kLargestConvergenceCode = 9;
// The size of INFO tells its layout: one digit is a plain stopping code, up to four digits read as
// ABCD, and anything larger reads as ABCDE.
constexpr int kLargestQuestionableCode = 9999;

// A value table of v(1..count): a heading, then rows of four values with their indices.
void value_table(int repunit, int count, const double* v) {
    if (count == 1)
        write(repunit, "(/,'           INDEX           VALUE',/)");
    else
        write(repunit, "(/,'           INDEX           VALUE -------------->',/)");
    ReportValues row;
    for (int j = 1; j <= count; j += kValuesPerRow) {
        const int last = std::min(j + kValuesPerRow - 1, count);
        // A lone last value gets a single index instead of a range: count = 5 gives the row 1 TO 4
        // and then 5 by itself. Both formats spend 16 columns before the first value (11 + 5
        // against 3 + 5 + 3 + 5), so the values stay aligned.
        if (j == last) {
            write(repunit, "(11X,I5,1P,D16.8)", {j, v[j - 1]});
        } else {
            // The same row object serves every line, so the values of the previous one must go
            // first.
            row.clear();
            row.add(j).add(last).add(v + (j - 1), last - j + 1);
            write(repunit, "(3X,I5,' TO',I5,1P,7D16.8)", row);
        }
    }
}

// Tests the ranges of info in ascending order, and each of the first two returns when done, so the
// digit arithmetic of a later range never sees a smaller code.
void stopping_conditions(int repunit, int info) {
    write(repunit, "(/,' --- STOPPING CONDITIONS:')");
    if (info <= kLargestConvergenceCode) {
        switch (info) {
            case 1:
                write(repunit, "('         INFO = ',I5,' ==> SUM OF SQUARES CONVERGENCE.')",
                      {info});
                break;
            case 2:
                write(repunit, "('         INFO = ',I5,' ==> PARAMETER CONVERGENCE.')", {info});
                break;
            case 3:
                write(repunit,
                      "('         INFO = ',I5,' ==> SUM OF SQUARES CONVERGENCE AND',"
                      "' PARAMETER CONVERGENCE.')",
                      {info});
                break;
            case 4:
                write(repunit, "('         INFO = ',I5,' ==> ITERATION LIMIT REACHED.')", {info});
                break;
            // Reached by 5 to 9, and also by zero and negative codes, since the range test above
            // has no lower limit.
            default:
                write(repunit,
                      "('         INFO = ',I5,' ==> UNEXPECTED VALUE,',' PROBABLY INDICATING',/,"
                      "'                           INCORRECTLY SPECIFIED',' USER INPUT.')",
                      {info});
                break;
        }
        return;
    }

    if (info <= kLargestQuestionableCode) {
        // I5.4 keeps the leading zeros, so the printed digits line up with the letters: 23 appears
        // as 0023, with A and B zero, C = 2 and D = 3.
        write(repunit,
              "('         INFO = ',I5.4,/,"
              "'              =  ABCD, WHERE A NONZERO VALUE FOR DIGIT A,',' B, OR C INDICATES "
              "WHY',/,'                       THE RESULTS MIGHT BE QUESTIONABLE,',' AND DIGIT D "
              "INDICATES',/,'                       THE ACTUAL STOPPING CONDITION.')",
              {info});
        // For info = 1023 this gives a = 1, b = 0, c = 2 and dd = 3: questionable derivatives,
        // zero rank at the solution, and both kinds of convergence.
        const int a = (info % 10000) / 1000;
        const int b = (info % 1000) / 100;
        const int c = (info % 100) / 10;
        const int dd = info % 10;
        if (a == 1)
            write(repunit, "('                       A=1 ==> DERIVATIVES ARE',' QUESTIONABLE.')");
        if (b == 1)
            write(repunit,
                  "('                       B=1 ==> USER SET ISTOP TO',' NONZERO VALUE DURING "
                  "LAST',/,'                               CALL TO SUBROUTINE FCN.')");
        if (c == 1)
            write(repunit,
                  "('                       C=1 ==> DERIVATIVES ARE NOT',' FULL RANK AT "
                  "THE SOLUTION.')");
        if (c == 2)
            write(repunit,
                  "('                       C=2 ==> DERIVATIVES ARE ZERO',' RANK AT THE "
                  "SOLUTION.')");
        switch (dd) {
            case 1:
                write(repunit, "('                       D=1 ==> SUM OF SQUARES CONVERGENCE.')");
                break;
            case 2:
                write(repunit, "('                       D=2 ==> PARAMETER CONVERGENCE.')");
                break;
            case 3:
                write(repunit,
                      "('                       D=3 ==> SUM OF SQUARES CONVERGENCE',' "
                      "AND PARAMETER CONVERGENCE.')");
                break;
            case 4:
                write(repunit, "('                       D=4 ==> ITERATION LIMIT REACHED.')");
                break;
            default:
                write(repunit,
                      "('                       D=',I1,' ==> UNEXPECTED VALUE,',' PROBABLY "
                      "INDICATING',/,'                               INCORRECTLY SPECIFIED',' "
                      "USER INPUT.')",
                      {dd});
                break;
        }
        return;
    }

    // Only codes of 10000 and above arrive here, so A is at least 1. I5.5 prints five digits to
    // match ABCDE.
    write(repunit,
          "('         INFO = ',I5.5,/,"
          "'              = ABCDE, WHERE A NONZERO VALUE FOR A GIVEN',' DIGIT INDICATES AN',/,"
          "'                       ABNORMAL STOPPING CONDITION.')",
          {info});
    // For info = 50300 this gives a = 5, b = 0 and c = 3, which selects the user stop and the
    // message about derivatives with respect to DELTA. The last two digits are printed with INFO
    // but not explained.
    const int a = info / 10000;
    const int b = (info % 10000) / 1000;
    const int c = (info % 1000) / 100;
    if (a == 5) {
        write(repunit,
              "('                       A=5 ==> USER STOPPED COMPUTATIONS',' IN "
              "SUBROUTINE FCN.')");
        if (b != 0)
            write(repunit,
                  "('                       B=',I1,' ==> COMPUTATIONS WERE',' STOPPED DURING "
                  "THE',/,'                                    FUNCTION EVALUATION.')",
                  {b});
        // The value 3 has a message of its own and must be tested before the general nonzero case,
        // which would otherwise claim it.
        if (c == 3)
            write(repunit,
                  "('                       C=',I1,' ==> COMPUTATIONS WERE',' STOPPED BECAUSE',/,"
                  "'                                    DERIVATIVES WITH',' RESPECT TO DELTA "
                  "WERE',/,'                                    COMPUTED BY',' SUBROUTINE FCN "
                  "WHEN',/,'                                    FIT IS OLS.')",
                  {c});
        else if (c != 0)
            write(repunit,
                  "('                       C=',I1,' ==> COMPUTATIONS WERE',' STOPPED DURING "
                  "THE',/,'                                    JACOBIAN EVALUATION.')",
                  {c});
    } else if (a == 6) {
        write(repunit,
              "('                       A=6 ==> NUMERICAL INSTABILITIES',' HAVE BEEN DETECTED,',/,"
              "'                               POSSIBLY INDICATING',' A DISCONTINUITY IN THE',/,"
              "'                               DERIVATIVES OR A POOR',' POOR CHOICE OF "
              "PROBLEM',/,'                               SCALE OR WEIGHTS.')");
    } else {
        write(repunit,
              "('                       A=',I1,' ==> UNEXPECTED VALUE,',' PROBABLY INDICATING',/,"
              "'                               INCORRECTLY SPECIFIED',' USER INPUT.')",
              {a});
    }
}

// The line of parameter j that was not estimated: fixed (status 0) or dropped (status < 0).
void unestimated_line(int repunit, int j, double b, int status) {
    // Callers come here only with a status of zero or less, so whatever is not 0 is negative. Both
    // words are padded to the nine characters of ESTIMATED to keep the status column
    // right-aligned.
    if (status == 0)
        write(repunit, "(3X,I5,1X,1P,D16.8,6X,'    FIXED')", {j, b});
    else
        write(repunit, "(3X,I5,1X,1P,D16.8,6X,'  DROPPED')", {j, b});
}

// The heading of a table of several error columns: built into a variable of 90 characters
// by an internal write, then written with the column numbers 1, ..., count of each group.
void error_table_heading(int repunit, std::string_view builder, std::initializer_list<int> counts) {
    // The builder is a format whose output is another format; its doubled quotes turn into single
    // ones. With a count of 3, the DELTA builder yields a group repeated 3 times, each holding an
    // I1 that the second write fills with a column number.
    std::array<char, kBuiltFormatLength> built{};
    ReportValues sizes;
    for (int c : counts) sizes.add(c);
    write_internal(built, builder, sizes);
    ReportValues columns;
    for (int c : counts)
        for (int j = 1; j <= c; ++j) columns.add(j);
    write(repunit, std::string_view(built.data(), built.size()), columns);
}

}  // namespace

void final_summary(int repform, int repunit, const JobFlags& jf, bool covdone, double pnlty,
                   const ReportData& d) {
    const int n = d.n, m = d.m, np = d.np, nq = d.nq;
    // In this report the field carries statuses, hence the local name: the tests below take a
    // value above 0 as estimated and pass the rest to unestimated_line.
    const int* const betastatus = d.ifixb;

    stopping_conditions(repunit, d.info);

    write(repunit, "('        NITER = ',I5,'          (NUMBER OF ITERATIONS)')", {d.niter});
    write(repunit, "('         NFEV = ',I5,'          (NUMBER OF FUNCTION EVALUATIONS)')",
          {d.nfev});
    if (jf.userDeriv)
        write(repunit, "('         NJEV = ',I5,'          (NUMBER OF JACOBIAN EVALUATIONS)')",
              {d.njev});
    write(repunit, "('        IRANK = ',I5,'          (RANK DEFICIENCY)')", {d.irank});
    write(repunit, "('        RCOND = ',1P,D12.2,'   (INVERSE CONDITION NUMBER)')", {d.rcond});
    write(repunit, "('        ISTOP = ',I5,'          (RETURNED BY USER FROM',' SUBROUTINE FCN)')",
          {d.istop});

    const double wsumsq = d.wsumsq[0], wsumsqdel = d.wsumsq[1], wsumsqeps = d.wsumsq[2];
    // The same three sums take different labels here: for an implicit fit the DELTA sum is the
    // headline, the total is the penalty function value and the EPSILON sum is the penalty term.
    if (jf.implicitFit) {
        write(repunit, "(/,' --- FINAL SUM OF SQUARED WEIGHTED DELTAS = ',17X,1P,D17.8)",
              {wsumsqdel});
        if (jf.orthoFit)
            write(repunit,
                  "('         FINAL PENALTY FUNCTION VALUE     = ',1P,D17.8,/,"
                  "'               PENALTY TERM               = ',1P,D17.8,/,"
                  "'               PENALTY PARAMETER          = ',1P,D10.1)",
                  {wsumsq, wsumsqeps, pnlty});
    } else {
        write(repunit, "(/,' --- FINAL WEIGHTED SUMS OF SQUARES       = ',17X,1P,D17.8)", {wsumsq});
        if (jf.orthoFit)
            write(repunit,
                  "('         SUM OF SQUARED WEIGHTED DELTAS   = ',1P,D17.8,/,"
                  "'         SUM OF SQUARED WEIGHTED EPSILONS = ',1P,D17.8)",
                  {wsumsqdel, wsumsqeps});
    }
    if (covdone)
        write(repunit,
              "(/,' --- RESIDUAL STANDARD DEVIATION          = ',17X,1P,D17.8,/,"
              "'         DEGREES OF FREEDOM               =',I5)",
              {std::sqrt(d.resvar), d.ndf});

    // The estimates.
    write(repunit, "(/,' --- ESTIMATED BETA(J), J = 1, ..., NP:')");
    if (covdone) {
        write(repunit,
              "(/,'                     BETA      S.D. BETA','    ---- 95%  CONFIDENCE "
              "INTERVAL ----',/)");
        // One t serves all parameters, as it depends only on the degrees of freedom. With ndf =
        // 10, t is 2.2295615, so b = 1 and sd = 0.1 give 0.77704385 TO 1.22295615. With ndf below
        // 1, t is 0 and both bounds equal b.
        const double t = dppt(kConfidenceLevel, d.ndf);
        for (int j = 1; j <= np; ++j) {
            const double b = d.beta[j - 1], sd = d.sdbeta[j - 1];
            if (betastatus[j - 1] > 0)
                write(repunit, "(3X,I5,1X,1P,D16.8,3X,D12.4,3X,D16.8,1X,'TO',D16.8)",
                      {j, b, sd, b - t * sd, b + t * sd});
            else
                unestimated_line(repunit, j, b, betastatus[j - 1]);
        }
        if (!jf.reevalJac)
            write(repunit,
                  "(/,'     N.B. STANDARD ERRORS AND CONFIDENCE INTERVALS ARE',' COMPUTED "
                  "USING',/,'          DERIVATIVES CALCULATED AT THE BEGINNING',' OF THE LAST "
                  "ITERATION,',/,'          AND NOT USING DERIVATIVES RE-EVALUATED AT THE',' "
                  "FINAL SOLUTION.')");
    } else {
        if (jf.wantCov) {
            // Integer division isolates digit A: info = 4 gives 0 and 51000 gives 5, both
            // explained by missing derivatives, while 60000 gives 6 and refers the reader back to
            // the INFO lines.
            if (d.info / 10000 <= kLargestFinishedCode)
                write(repunit,
                      "(/,'     N.B. THE STANDARD ERRORS OF THE ESTIMATED BETAS WERE',' NOT "
                      "COMPUTED BECAUSE',/,'          THE DERIVATIVES WERE NOT AVAILABLE.  "
                      "EITHER MAXIT',' IS 0 AND THE THIRD',/,'          DIGIT OF JOB IS GREATER "
                      "THAN 1, OR THE MOST',' RECENTLY TRIED VALUES OF',/,'          BETA AND/OR "
                      "X+DELTA WERE IDENTIFIED AS',' UNACCEPTABLE BY USER SUPPLIED',/,'          "
                      "SUBROUTINE FCN.')");
            else
                write(repunit,
                      "(/,'     N.B. THE STANDARD ERRORS OF THE ESTIMATED BETAS WERE',' NOT "
                      "COMPUTED.',/,'          (SEE INFO ABOVE.)')");
        }
        // A status column is needed only if some parameter may have been fixed or dropped. With
        // full rank and np unfixed parameters, or with no iteration made, the compact table is
        // enough.
        if ((d.irank == 0 && d.npunfix == np) || d.niter == 0) {
            value_table(repunit, np, d.beta);
            // Tested again because either half of the condition above may have held; when niter is
            // 0 the second note is written even if no parameter was fixed.
            if (d.niter > 0)
                write(repunit,
                      "(/,'     N.B. NO PARAMETERS WERE FIXED BY THE USER OR',' DROPPED AT THE "
                      "LAST',/,'          ITERATION BECAUSE THEY CAUSED THE MODEL TO BE',' RANK "
                      "DEFICIENT.')");
            else
                write(repunit,
                      "(/,'     N.B. NO CHANGE WAS MADE TO THE USER SUPPLIED PARAMETER',' VALUES "
                      "BECAUSE',/,'          MAXIT=0.')");
        } else {
            write(repunit, "(/,'                     BETA         STATUS')");
            for (int j = 1; j <= np; ++j) {
                const double b = d.beta[j - 1];
                if (betastatus[j - 1] > 0)
                    write(repunit, "(3X,I5,1X,1P,D16.8,6X,'ESTIMATED')", {j, b});
                else
                    unestimated_line(repunit, j, b, betastatus[j - 1]);
            }
        }
    }

    if (repform <= kShortForm) return;

    // Long form: the estimated errors of every observation.
    const Mat<const double> eps(d.epsilon, n), del(d.delta, n);
    // Each row is the index followed by the EPSILON values, then the DELTA values, in the order of
    // the headings. The format has room for five values; the branches below call this with at most
    // four columns.
    auto error_rows = [&](bool withEpsilon, bool withDelta) {
        ReportValues row;
        for (int i = 1; i <= n; ++i) {
            row.clear();
            row.add(i);
            if (withEpsilon)
                for (int l = 1; l <= nq; ++l) row.add(eps(i, l));
            if (withDelta)
                for (int j = 1; j <= m; ++j) row.add(del(i, j));
            write(repunit, "(5X,I5,1P,5D16.8)", row);
        }
    };
    // The order of the tests matters: an implicit fit is taken first so that its table shows DELTA
    // alone. An implicit fit with m = 5 also fails the next test, because nq + m then exceeds
    // four.
    if (jf.implicitFit && m <= kTableColumns) {
        write(repunit, "(/,' --- ESTIMATED DELTA(I,*), I = 1, ..., N:')");
        error_table_heading(repunit, "('(/''         I'',',I2,'(''      DELTA(I,'',I1,'')'')/)')",
                            {m});
        error_rows(false, true);
    } else if (jf.orthoFit && nq + m <= kTableColumns) {
        write(repunit, "(/,' --- ESTIMATED EPSILON(I) AND DELTA(I,*), I = 1, ..., N:')");
        // For nq = 1 and m = 2 the heading reads I, EPSILON(I,1), DELTA(I,1), DELTA(I,2), and each
        // row carries three values.
        error_table_heading(repunit,
                            "('(/''         I'',',I2,'(''    EPSILON(I,'',I1,'')''),',I2,"
                            "'(''      DELTA(I,'',I1,'')'')/)')",
                            {nq, m});
        error_rows(true, true);
    } else if (!jf.orthoFit && nq >= 2 && nq <= kTableColumns) {
        // A single response, nq = 1, is left to the last branch, where value_table packs four
        // observations into a line instead of one.
        write(repunit, "(/,' --- ESTIMATED EPSILON(I), I = 1, ..., N:')");
        error_table_heading(repunit, "('(/''         I'',',I2,'(''    EPSILON(I,'',I1,'')'')/)')",
                            {nq});
        error_rows(true, false);
    } else {
        // Fits too wide for one table print each column as a table of its own. An implicit fit
        // skips EPSILON here, and DELTA appears only for orthogonal fits.
        if (!jf.implicitFit)
            for (int l = 1; l <= nq; ++l) {
                write(repunit, "(/,' --- ESTIMATED EPSILON(I,',I3,'), I = 1, ..., N:')", {l});
                // Storage is column-major with leading dimension n, so the address of the first
                // element of a column starts n consecutive values, as value_table expects.
                value_table(repunit, n, &eps(1, l));
            }
        if (jf.orthoFit)
            for (int j = 1; j <= m; ++j) {
                write(repunit, "(/,' --- ESTIMATED DELTA(I,',I3,'), I = 1, ..., N:')", {j});
                value_table(repunit, n, &del(1, j));
            }
    }
}

}  // namespace kalvent
