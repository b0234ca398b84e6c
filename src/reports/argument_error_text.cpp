// Texts of the argument, dimension, value and weight errors.
#include "reports/argument_error_text.hpp"

#include "reports/write.hpp"

namespace kalvent {

namespace {

// Counts (1BCDE).
constexpr const char* kNText = "(/,' ERROR :  N IS LESS THAN ONE.')";
// The leading slash ends an empty record first, so a blank line separates this text from whatever
// was written to the unit before it. The other error texts open the same way.
constexpr const char* kMText = "(/,' ERROR :  M IS LESS THAN ONE.')";
// One digit covers both bounds, so the text names both, and the user has to compare NP with 1 and
// with N to see which one failed.
constexpr const char* kNpText =
    "(/,' ERROR :  NP IS LESS THAN ONE',"
    "/,'          OR NP IS GREATER THAN N.')";
constexpr const char* kNqText = "(/,' ERROR :  NQ IS LESS THAN ONE.')";

// Dimensions (2BCDE).
constexpr const char* kLdxText = "(/,' ERROR :  LDX IS LESS THAN N.')";
constexpr const char* kLdyText = "(/,' ERROR :  LDY IS LESS THAN N.')";
// Unlike LDX and LDY, this dimension may also be exactly 1. By the wording only other values below
// N are refused, for example 5 when N = 20.
constexpr const char* kLdifxText =
    "(/,' ERROR :  LDIFX IS LESS THAN N',"
    "/,'          AND LDIFX IS NOT EQUAL TO ONE.')";
constexpr const char* kLdscldText =
    "(/,' ERROR :  LDSCLD IS LESS THAN N',"
    "/,'          AND LDSCLD IS NOT EQUAL TO ONE.')";
constexpr const char* kLdstpdText =
    "(/,' ERROR :  LDSTPD IS LESS THAN N',"
    "/,'          AND LDSTPD IS NOT EQUAL TO ONE.')";
// LDWE and LD2WE share one bit of C, so the text states both conditions and does not tell which of
// the two dimensions is wrong.
constexpr const char* kLdweText =
    "(/,' ERROR :  LDWE IS LESS THAN N',"
    "/,'          AND LDWE IS NOT EQUAL TO ONE OR',"
    "/,'          OR',"
    "/,'          LD2WE IS LESS THAN NQ',"
    "/,'          AND LD2WE IS NOT EQUAL TO ONE.')";
constexpr const char* kLdwdText =
    "(/,' ERROR :  LDWD IS LESS THAN N',"
    "/,'          AND LDWD IS NOT EQUAL TO ONE.')";
// I7 takes the one value passed along with the text, right-justified in seven columns: a minimum
// of 850 is preceded by four blanks. The edit descriptor and the argument list of the call must
// change together.
constexpr const char* kLworkText =
    "(/,' ERROR :  LWORK IS LESS THAN ',I7,',',"
    "/,'          THE SMALLEST ACCEPTABLE DIMENSION OF ARRAY WORK.')";
// Two literals separated by a comma alone stay on the same output line, so the last line runs on
// from ARRAY to IWORK; only a slash starts a new line.
constexpr const char* kLiworkText =
    "(/,' ERROR :  LIWORK IS LESS THAN ',I7,',',"
    "/,'          THE SMALLEST ACCEPTABLE DIMENSION OF ARRAY',' IWORK.')";

// Values (3BCDE).
constexpr const char* kScldPerRowText =
    "(/,' ERROR :  SCLD(I,J) IS LESS THAN OR EQUAL TO ZERO',"
    "/,'          FOR SOME I = 1, ..., N AND J = 1, ..., M.',"
    "/,/,'          WHEN SCLD(1,1) IS GREATER THAN ZERO',"
    "/,'          AND LDSCLD IS GREATER THAN OR EQUAL TO N THEN',"
    "/,'          EACH OF THE N BY M ELEMENTS OF',"
    "/,'          SCLD MUST BE GREATER THAN ZERO.')";
// Only J varies here, since a single row of M scales serves all observations; the per-row wording
// would send the user looking for rows the array does not have.
constexpr const char* kScldOneRowText =
    "(/,' ERROR :  SCLD(1,J) IS LESS THAN OR EQUAL TO ZERO',"
    "/,'          FOR SOME J = 1, ..., M.',"
    "/,/,'          WHEN SCLD(1,1) IS GREATER THAN ZERO',"
    "/,'          AND LDSCLD IS EQUAL TO ONE THEN',"
    "/,'          EACH OF THE 1 BY M ELEMENTS OF',"
    "/,'          SCLD MUST BE GREATER THAN ZERO.')";
// SCLB has one element per parameter and no leading dimension, so a single wording is enough where
// SCLD needs two.
constexpr const char* kSclbText =
    "(/,' ERROR :  SCLB(K) IS LESS THAN OR EQUAL TO ZERO',"
    "/,'          FOR SOME K = 1, ..., NP.',"
    "/,/,'          ALL NP ELEMENTS OF',' SCLB MUST BE GREATER THAN ZERO.')";
constexpr const char* kStpdPerRowText =
    "(/,' ERROR :  STPD(I,J) IS LESS THAN OR EQUAL TO ZERO',"
    "/,'          FOR SOME I = 1, ..., N AND J = 1, ..., M.',"
    "/,/,'          WHEN STPD(1,1) IS GREATER THAN ZERO',"
    "/,'          AND LDSTPD IS GREATER THAN OR EQUAL TO N THEN',"
    "/,'          EACH OF THE N BY M ELEMENTS OF',"
    "/,'          STPD MUST BE GREATER THAN ZERO.')";
constexpr const char* kStpdOneRowText =
    "(/,' ERROR :  STPD(1,J) IS LESS THAN OR EQUAL TO ZERO',"
    "/,'          FOR SOME J = 1, ..., M.',"
    "/,/,'          WHEN STPD(1,1) IS GREATER THAN ZERO',"
    "/,'          AND LDSTPD IS EQUAL TO ONE THEN',"
    "/,'          EACH OF THE 1 BY M ELEMENTS OF',"
    "/,'          STPD MUST BE GREATER THAN ZERO.')";
constexpr const char* kStpbText =
    "(/,' ERROR :  STPB(K) IS LESS THAN OR EQUAL TO ZERO',"
    "/,'          FOR SOME K = 1, ..., NP.',"
    "/,/,'          ALL NP ELEMENTS OF',' STPB MUST BE GREATER THAN ZERO.')";
// A supplied relative step too small to use (D = 4): the value error that refuses steps
// that could vanish against the variable they move.
constexpr const char* kStepTooSmallText =
    "(/,' ERROR :  STPB(K) OR STPD(I,J) IS SMALLER IN MAGNITUDE',"
    "/,'          THAN THE MACHINE PRECISION FOR SOME K = 1, ..., NP,',"
    "/,'          OR FOR SOME I = 1, ..., N AND J = 1, ..., M.',"
    "/,/,'          WHEN STPB(1) OR STPD(1,1) IS GREATER THAN ZERO',"
    "/,'          AND FINITE DIFFERENCES OR DERIVATIVE CHECKING USE',"
    "/,'          THE STEP SIZES, EACH OF THEM MUST BE AT LEAST THE',"
    "/,'          MACHINE PRECISION IN MAGNITUDE.')";

// Weights (300DE), by the shape of the weight array.
constexpr const char* kWePerRowMatrixText =
    "(/,' ERROR :  AT LEAST ONE OF THE (NQ BY NQ) ARRAYS STARTING',"
    "/,'          IN WE(I,1,1), I = 1, ..., N, IS NOT POSITIVE',"
    "/,'          SEMIDEFINITE.  WHEN WE(1,1,1) IS GREATER THAN',"
    "/,'          OR EQUAL TO ZERO, AND LDWE IS GREATER THAN OR',"
    "/,'          EQUAL TO N, AND LD2WE IS GREATER THAN OR EQUAL',"
    "/,'          TO NQ, THEN EACH OF THE (NQ BY NQ) ARRAYS IN WE',"
    "/,'          MUST BE POSITIVE SEMIDEFINITE.')";
// With LD2WE = 1 just NQ numbers are stored per array, taken as a diagonal. A diagonal matrix is
// positive semidefinite exactly when it has no negative element, so the condition can be stated
// for single elements.
constexpr const char* kWePerRowDiagonalText =
    "(/,' ERROR :  AT LEAST ONE OF THE (1 BY NQ) ARRAYS STARTING',"
    "/,'          IN WE(I,1,1), I = 1, ..., N, HAS A NEGATIVE',"
    "/,'          ELEMENT.  WHEN WE(1,1,1) IS GREATER THAN OR',"
    "/,'          EQUAL TO ZERO, AND LDWE IS GREATER THAN OR EQUAL',"
    "/,'          TO N, AND LD2WE IS EQUAL TO 1, THEN EACH OF THE',"
    "/,'          (1 BY NQ) ARRAYS IN WE MUST HAVE ONLY NON-',"
    "/,'          NEGATIVE ELEMENTS.')";
constexpr const char* kWeSingleMatrixText =
    "(/,' ERROR :  THE (NQ BY NQ) ARRAY STARTING IN WE(1,1,1) IS',"
    "/,'          NOT POSITIVE SEMIDEFINITE.  WHEN WE(1,1,1) IS',"
    "/,'          GREATER THAN OR EQUAL TO ZERO, AND LDWE IS EQUAL',"
    "/,'          TO 1, AND LD2WE IS GREATER THAN OR EQUAL TO NQ,',"
    "/,'          THEN THE (NQ BY NQ) ARRAY IN WE MUST BE POSITIVE',"
    "/,'          SEMIDEFINITE.')";
constexpr const char* kWeSingleDiagonalText =
    "(/,' ERROR :  THE (1 BY NQ) ARRAY STARTING IN WE(1,1,1) HAS',"
    "/,'          A NEGATIVE ELEMENT.  WHEN WE(1,1,1) IS GREATER',"
    "/,'          THAN OR EQUAL TO ZERO, AND LDWE IS EQUAL TO 1,',"
    "/,'          AND LD2WE IS EQUAL TO 1, THEN THE (1 BY NQ)',"
    "/,'          ARRAY IN WE MUST HAVE ONLY NONNEGATIVE ELEMENTS.')";
// Semidefinite weights may be zero, so arrays that are each acceptable can still leave fewer
// weighted observations than parameters. That is why this is a separate condition with its own
// bit.
constexpr const char* kTooFewWeightsText =
    "(/,' ERROR :  THE NUMBER OF NONZERO ARRAYS IN ARRAY WE IS',"
    "/,'          LESS THAN NP.')";
// WD must be positive definite where WE may be semidefinite: a zero weight is acceptable in WE but
// an error in WD. Keep the two groups of wording apart.
constexpr const char* kWdPerRowMatrixText =
    "(/,' ERROR :  AT LEAST ONE OF THE (M BY M) ARRAYS STARTING',"
    "/,'          IN WD(I,1,1), I = 1, ..., N, IS NOT POSITIVE',"
    "/,'          DEFINITE.  WHEN WD(1,1,1) IS GREATER THAN ZERO,',"
    "/,'          AND LDWD IS GREATER THAN OR EQUAL TO N, AND',"
    "/,'          LD2WD IS GREATER THAN OR EQUAL TO M, THEN EACH',"
    "/,'          OF THE (M BY M) ARRAYS IN WD MUST BE POSITIVE',"
    "/,'          DEFINITE.')";
// The same demand for diagonal storage: positive definite then means that each stored element is
// above zero, so a zero is reported too.
constexpr const char* kWdPerRowDiagonalText =
    "(/,' ERROR :  AT LEAST ONE OF THE (1 BY M) ARRAYS STARTING',"
    "/,'          IN WD(I,1,1), I = 1, ..., N, HAS A NONPOSITIVE',"
    "/,'          ELEMENT.  WHEN WD(1,1,1) IS GREATER THAN ZERO,',"
    "/,'          AND LDWD IS GREATER THAN OR EQUAL TO N, AND',"
    "/,'          LD2WD IS EQUAL TO 1, THEN EACH OF THE (1 BY M)',"
    "/,'          ARRAYS IN WD MUST HAVE ONLY POSITIVE ELEMENTS.')";
constexpr const char* kWdSingleMatrixText =
    "(/,' ERROR :  THE (M BY M) ARRAY STARTING IN WD(1,1,1) IS',"
    "/,'          NOT POSITIVE DEFINITE.  WHEN WD(1,1,1) IS',"
    "/,'          GREATER THAN ZERO, AND LDWD IS EQUAL TO 1, AND',"
    "/,'          LD2WD IS GREATER THAN OR EQUAL TO M, THEN THE',"
    "/,'          (M BY M) ARRAY IN WD MUST BE POSITIVE DEFINITE.')";
constexpr const char* kWdSingleDiagonalText =
    "(/,' ERROR :  THE (1 BY M) ARRAY STARTING IN WD(1,1,1) HAS A',"
    "/,'          NONPOSITIVE ELEMENT.  WHEN WD(1,1,1) IS GREATER',"
    "/,'          THAN ZERO, AND LDWD IS EQUAL TO 1, AND LD2WD IS',"
    "/,'          EQUAL TO 1, THEN THE (1 BY M) ARRAY IN WD MUST',"
    "/,'          HAVE ONLY POSITIVE ELEMENTS.')";

}  // namespace

// A selects one group of texts, so a call never mixes groups, but inside a group the tests are
// independent and each reported condition gets its own text. With A = 2, B = 0, C = 1, D = 5, E =
// 0 the output is LDIFX, LDSCLD, then LDWE. Nothing is checked again here: the dimensions only
// choose between wordings, and the two minimums are printed as given.
void argument_error_text(int errunit, int a, int b, int c, int d, int e, int n, int m, int nq,
                         int ldscld, int ldstpd, int ldwe, int ld2we, int ldwd, int ld2wd,
                         int lworkmin, int liworkmin) {
    if (a == 1) {
        // In this group a digit is a plain flag compared with zero, not a sum of bits as in the
        // next one.
        if (b != 0) write(errunit, kNText);
        if (c != 0) write(errunit, kMText);
        if (d != 0) write(errunit, kNpText);
        if (e != 0) write(errunit, kNqText);
    } else if (a == 2) {
        // B: 1 LDY, 2 LDX; C: 1 LDWE/LD2WE, 2 LDWD/LD2WD; D: 1 LDIFX, 2 LDSTPD, 4 LDSCLD;
        // E: 1 LWORK, 2 LIWORK (sums when several are wrong).
        if (b & 2) write(errunit, kLdxText);
        if (b & 1) write(errunit, kLdyText);
        if (d & 1) write(errunit, kLdifxText);
        // Bit 4 is tested before bit 2, so the output does not follow the numerical order of the
        // bits: D = 6 gives LDSCLD first and LDSTPD second.
        if (d & 4) write(errunit, kLdscldText);
        if (d & 2) write(errunit, kLdstpdText);
        if (c & 1) write(errunit, kLdweText);
        if (c & 2) write(errunit, kLdwdText);
        if (e & 1) write(errunit, kLworkText, {lworkmin});
        if (e & 2) write(errunit, kLiworkText, {liworkmin});
    } else if (a == 3) {
        // B: 1 STPB, 2 STPD; C: 1 SCLB, 2 SCLD; D: 1 WE, 2 too few nonzero weights, 4 a step
        // too small; E: WD.
        if (c & 2) write(errunit, ldscld >= n ? kScldPerRowText : kScldOneRowText);
        if (c & 1) write(errunit, kSclbText);
        // The dimension picks the wording, not the error: LDSTPD = 1 with N = 20 gives the one-row
        // text. With N = 1 and LDSTPD = 1 the comparison holds, and the per-row text is written.
        if (b & 2) write(errunit, ldstpd >= n ? kStpdPerRowText : kStpdOneRowText);
        if (b & 1) write(errunit, kStpbText);
        // Tested ahead of the lower bits of D so that all texts about steps stand together; D = 5
        // gives this text and then one about WE.
        if (d & 4) write(errunit, kStepTooSmallText);
        if (d & 1) {
            // Two comparisons pick one of four texts: N = 20, NQ = 2, LDWE = 1, LD2WE = 2 gives
            // the single matrix. With NQ = 1 and LD2WE = 1 the matrix wording is used, because the
            // comparison includes equality.
            if (ldwe >= n)
                write(errunit, ld2we >= nq ? kWePerRowMatrixText : kWePerRowDiagonalText);
            else
                write(errunit, ld2we >= nq ? kWeSingleMatrixText : kWeSingleDiagonalText);
        }
        if (d & 2) write(errunit, kTooFewWeightsText);
        // E is a flag here, so its size does not matter. The block order compared with LD2WD is M,
        // not NQ, as these weights belong to the explanatory variables.
        if (e != 0) {
            if (ldwd >= n)
                write(errunit, ld2wd >= m ? kWdPerRowMatrixText : kWdPerRowDiagonalText);
            else
                write(errunit, ld2wd >= m ? kWdSingleMatrixText : kWdSingleDiagonalText);
        }
    }
}

}  // namespace kalvent
