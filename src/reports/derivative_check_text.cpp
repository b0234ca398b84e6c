// The derivative checking report.
#include "reports/derivative_check_text.hpp"

#include "linalg/view.hpp"
#include "reports/write.hpp"

namespace kalvent {

namespace {

// A3 fits the three-letter method name exactly. The slash at the end leaves a blank line after the
// heading.
constexpr const char* kHeadingText =
    "(/,/,' *** DERIVATIVE CHECKING REPORT FOR FIT BY METHOD OF ',A3,' ***',"
    "/)";
constexpr const char* kResponseText = "(/,'     FOR RESPONSE ',I2,' OF OBSERVATION ',I5,/)";
// The column widths here and in the line formats below must agree: 22 columns for the name, then
// 13 each for the value and the difference. BETA( with I3 and DELTA( with two I2 fields are padded
// to the same 22.
constexpr const char* kColumnsText =
    "('                      ','         USER','               ','                ',"
    "/,'                      ','     SUPPLIED','     RELATIVE','    DERIVATIVE ',"
    "/,'        DERIVATIVE WRT','        VALUE','   DIFFERENCE','    ASSESSMENT ',"
    "/)";
// One line per derivative: unchecked, verified, or questionable with the code's note.
constexpr const char* kBetaUncheckedText =
    "('             BETA(',I3,')','       ---   ','       ---   ','    UNCHECKED')";
// 1P puts one digit before the decimal point, so 0.0125 appears as 1.25D-02. A1 holds the flag,
// which is a blank for a verified derivative and keeps the assessments aligned.
constexpr const char* kBetaVerifiedText =
    "('             BETA(',I3,')',1P,2D13.2,3X,A1,'VERIFIED')";
constexpr const char* kBetaQuestionableText =
    "('             BETA(',I3,')',1P,2D13.2,3X,A1,'QUESTIONABLE (SEE NOTE ',I1,')')";
constexpr const char* kDeltaUncheckedText =
    "('          DELTA(',I2,',',I2,')','       ---   ','       ---   ','    UNCHECKED')";
constexpr const char* kDeltaVerifiedText =
    "('          DELTA(',I2,',',I2,')',1P,2D13.2,3X,A1,'VERIFIED')";
constexpr const char* kDeltaQuestionableText =
    "('          DELTA(',I2,',',I2,')',1P,2D13.2,3X,A1,'QUESTIONABLE (SEE NOTE ',I1,')')";
constexpr const char* kNotesText = "(/,'     NOTES:')";
// The notes, by assessment code.
constexpr const char* kNote1 =
    "(/,'      (1) USER SUPPLIED AND FINITE DIFFERENCE DERIVATIVES',' AGREE, BUT',"
    "/,'          RESULTS ARE QUESTIONABLE BECAUSE BOTH ARE ZERO.')";
constexpr const char* kNote2 =
    "(/,'      (2) USER SUPPLIED AND FINITE DIFFERENCE DERIVATIVES',' AGREE, BUT',"
    "/,'          RESULTS ARE QUESTIONABLE BECAUSE ONE IS',' IDENTICALLY ZERO',"
    "/,'          AND THE OTHER IS ONLY APPROXIMATELY ZERO.')";
constexpr const char* kNote3 =
    "(/,'      (3) USER SUPPLIED AND FINITE DIFFERENCE DERIVATIVES',' DISAGREE, BUT',"
    "/,'          RESULTS ARE QUESTIONABLE BECAUSE ONE IS',' IDENTICALLY ZERO',"
    "/,'          AND THE OTHER IS NOT.')";
constexpr const char* kNote4 =
    "(/,'      (4) USER SUPPLIED AND FINITE DIFFERENCE DERIVATIVES',' DISAGREE, BUT',"
    "/,'          FINITE DIFFERENCE DERIVATIVE IS QUESTIONABLE',' BECAUSE EITHER',"
    "/,'          THE RATIO OF RELATIVE CURVATURE TO RELATIVE',' SLOPE IS TOO HIGH',"
    "/,'          OR THE SCALE IS WRONG.')";
constexpr const char* kNote5 =
    "(/,'      (5) USER SUPPLIED AND FINITE DIFFERENCE DERIVATIVES',' DISAGREE, BUT',"
    "/,'          FINITE DIFFERENCE DERIVATIVE IS QUESTIONABLE',' BECAUSE THE',"
    "/,'          RATIO OF RELATIVE CURVATURE TO RELATIVE SLOPE IS',' TOO HIGH.')";
constexpr const char* kNote6 =
    "(/,'      (6) USER SUPPLIED AND FINITE DIFFERENCE DERIVATIVES',' DISAGREE, BUT',"
    "/,'          HAVE AT LEAST 2 DIGITS IN COMMON.')";
constexpr const char* kNote7 =
    "(/,'      (7) USER SUPPLIED AND FINITE DIFFERENCE DERIVATIVES',' DISAGREE, AND',"
    "/,'          HAVE FEWER THAN 2 DIGITS IN COMMON.  DERIVATIVE',' CHECKING MUST',"
    "/,'          BE TURNED OFF IN ORDER TO PROCEED.')";
// The precision figures and the point of the check.
constexpr const char* kEstimatedDigitsText =
    "(/,'     NUMBER OF RELIABLE DIGITS IN FUNCTION RESULTS       ',I5,"
    "/,'        (ESTIMATED BY KALVENT)')";
constexpr const char* kSuppliedDigitsText =
    "(/,'     NUMBER OF RELIABLE DIGITS IN FUNCTION RESULTS       ',I5,"
    "/,'        (SUPPLIED BY USER)')";
constexpr const char* kAgreementText =
    "(/,'     NUMBER OF DIGITS OF AGREEMENT REQUIRED BETWEEN      ',"
    "/,'     USER SUPPLIED AND FINITE DIFFERENCE DERIVATIVE FOR  ',"
    "/,'     USER SUPPLIED DERIVATIVE TO BE CONSIDERED VERIFIED  ',I5)";
constexpr const char* kRowText =
    "(/,'     ROW NUMBER AT WHICH DERIVATIVES WERE CHECKED        ',I5,"
    "/,/,'       -VALUES OF THE EXPLANATORY VARIABLES AT THIS ROW',"
    "/)";
// The descriptor has room for three values, but the caller passes one per statement; output ends
// at the first descriptor that has no value left.
constexpr const char* kXText = "(10X,'X(',I2,',',I2,')',1X,1P,3D16.8)";

// Entry c - 1 belongs to code c, so the order of this table is the meaning of the codes in the
// report.
constexpr const char* const kNotes[] = {kNote1, kNote2, kNote3, kNote4, kNote5, kNote6, kNote7};
// Must equal the number of entries in kNotes: it bounds the loop that reads the table and sizes
// the array of marks.
constexpr int kNoteCount = 7;
constexpr int kFlaggedAbove = 6;  // code 7, wrong derivatives, is marked with "*"

}  // namespace

// Works in two passes over the codes. The first only collects which notes are needed, because they
// are printed once, after the lines of all responses; the second writes those lines.
void derivative_check_text(int errunit, int n, int m, int np, int nq, const double* jacbeta,
                           const double* jacdelta, const double* chkdiff, const int* chkmsgbeta,
                           bool orthofit, const int* chkmsgdelta, const double* xplusdelta,
                           int chkrow, int neta, int chkdigits) {
    // Element 0 is the summary, so the code matrix starts one element later. With NQ = 2, the code
    // of response 1 and parameter 2 is chkmsgbeta[3].
    const Mat<const int> codebeta(chkmsgbeta + 1, nq);
    const Mat<const int> codedelta(chkmsgdelta + 1, nq);
    const Arr3<const double> jb(jacbeta, n, np);
    const Arr3<const double> jd(jacdelta, n, m);
    // One row per response: columns 1 to NP belong to BETA, and those from NP + 1 on to DELTA.
    const Mat<const double> diff(chkdiff, nq);
    const Mat<const double> xpd(xplusdelta, n);

    // The notes to write: those of the codes that occurred in a kind with a positive summary.
    bool anyNote = false;
    bool note[kNoteCount + 1] = {};
    // Verified (0) and unchecked (negative) codes need no note, and the upper bound keeps the
    // index inside the array.
    auto mark = [&](int code) {
        if (code <= 0 || code > kNoteCount) return;
        anyNote = true;
        note[code] = true;
    };
    for (int l = 1; l <= nq; ++l) {
        if (chkmsgbeta[0] > 0)
            for (int k = 1; k <= np; ++k) mark(codebeta(l, k));
        // This summary is read whatever orthofit says, so chkmsgdelta must point to readable
        // storage in an ordinary fit too.
        if (chkmsgdelta[0] > 0)
            for (int j = 1; j <= m; ++j) mark(codedelta(l, j));
    }

    write(errunit, kHeadingText, {orthofit ? "ODR" : "OLS"});
    for (int l = 1; l <= nq; ++l) {
        write(errunit, kResponseText, {l, chkrow});
        write(errunit, kColumnsText);
        for (int k = 1; k <= np; ++k) {
            const int c = codebeta(l, k);
            const char* flag = c > kFlaggedAbove ? "*" : " ";
            // The sign of the code decides the line. A negative code prints dashes, so neither the
            // derivative nor its difference is read for it.
            if (c < 0)
                write(errunit, kBetaUncheckedText, {k});
            else if (c == 0)
                write(errunit, kBetaVerifiedText, {k, jb(chkrow, k, l), diff(l, k), flag});
            else
                write(errunit, kBetaQuestionableText, {k, jb(chkrow, k, l), diff(l, k), flag, c});
        }
        // An ordinary fit has no DELTA lines, and jacdelta is not read in that case.
        if (!orthofit) continue;
        for (int j = 1; j <= m; ++j) {
            const int c = codedelta(l, j);
            const char* flag = c > kFlaggedAbove ? "*" : " ";
            if (c < 0) {
                write(errunit, kDeltaUncheckedText, {chkrow, j});
            } else if (c == 0) {
                // The DELTA differences follow those of BETA: with NP = 3, variable J = 2 is in
                // column 5.
                write(errunit, kDeltaVerifiedText,
                      {chkrow, j, jd(chkrow, j, l), diff(l, np + j), flag});
            } else {
                write(errunit, kDeltaQuestionableText,
                      {chkrow, j, jd(chkrow, j, l), diff(l, np + j), flag, c});
            }
        }
    }

    // Without a marked code even the NOTES heading is left out. Otherwise each note appears once,
    // in ascending order, however many derivatives share its code.
    if (anyNote) {
        write(errunit, kNotesText);
        for (int c = 1; c <= kNoteCount; ++c)
            if (note[c]) write(errunit, kNotes[c - 1]);
    }
    // The sign of neta only records where the figure came from, so it is removed for printing: -12
    // is shown as 12, estimated. Zero takes the supplied wording.
    if (neta < 0)
        write(errunit, kEstimatedDigitsText, {-neta});
    else
        write(errunit, kSuppliedDigitsText, {neta});
    write(errunit, kAgreementText, {chkdigits});
    write(errunit, kRowText, {chkrow});
    // One statement per variable, so each value of the check row gets its own line and label.
    for (int j = 1; j <= m; ++j) write(errunit, kXText, {chkrow, j, xpd(chkrow, j)});
}

}  // namespace kalvent
