// Error reports: the banner, the argument, dimension, value and weight texts in their order,
// the refusals of the model routine, the derivative checking report, the two forms of the
// call, and where the texts go. Expected texts are rendered by hand from the format texts.
#include "reports/write_error_report.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "engine/reported_fit.hpp"
#include "kalvent/work_layout.hpp"

namespace kalvent {
namespace {

using testing::banner;
using testing::records;
using testing::ReportedFit;
using testing::UnitCapture;

// Compares the whole text of the error reports, character for character, with strings put together
// from the message constants below. Most tests change a few fields of a ReportedFit, run it
// through run_and_capture with the model line or a refusing one, and check both INFO and the
// captured text. The expected text is the banner, then the messages in report order, then the form
// of the call that was used. The last two tests skip the fit and hand write_error_report small
// arrays, so that the derivative table can be checked entry by entry.
constexpr int kErrUnit = 42;

// The texts, one output statement each: "/" starts a record, literals are joined.
const std::string kN = records({"", " ERROR :  N IS LESS THAN ONE."});
const std::string kM = records({"", " ERROR :  M IS LESS THAN ONE."});
// One text serves both ways NP can be wrong. The counts case reaches it through the second: NP = 3
// with N = 0.
const std::string kNp =
    records({"", " ERROR :  NP IS LESS THAN ONE", "          OR NP IS GREATER THAN N."});
const std::string kLdx = records({"", " ERROR :  LDX IS LESS THAN N."});
const std::string kLdy = records({"", " ERROR :  LDY IS LESS THAN N."});
// Both leading dimensions of WE share this text, so it does not tell which of them failed. An LDWE
// of 2 with N = 5 is refused because it is neither 1 nor at least N.
const std::string kLdwe =
    records({"", " ERROR :  LDWE IS LESS THAN N", "          AND LDWE IS NOT EQUAL TO ONE OR",
             "          OR", "          LD2WE IS LESS THAN NQ",
             "          AND LD2WE IS NOT EQUAL TO ONE."});
// The wording for an SCLD with a row per observation (LDSCLD at least N). The empty string in the
// middle is a blank record between the error and its explanation.
const std::string kScldPerRow = records({"", " ERROR :  SCLD(I,J) IS LESS THAN OR EQUAL TO ZERO",
                                         "          FOR SOME I = 1, ..., N AND J = 1, ..., M.", "",
                                         "          WHEN SCLD(1,1) IS GREATER THAN ZERO",
                                         "          AND LDSCLD IS GREATER THAN OR EQUAL TO N THEN",
                                         "          EACH OF THE N BY M ELEMENTS OF",
                                         "          SCLD MUST BE GREATER THAN ZERO."});
const std::string kSclb = records({"", " ERROR :  SCLB(K) IS LESS THAN OR EQUAL TO ZERO",
                                   "          FOR SOME K = 1, ..., NP.", "",
                                   "          ALL NP ELEMENTS OF SCLB MUST BE GREATER THAN ZERO."});
// The wording for an STPD of a single row shared by the observations, hence the fixed first index
// in STPD(1,J) and the 1 BY M in the explanation.
const std::string kStpdOneRow = records(
    {"", " ERROR :  STPD(1,J) IS LESS THAN OR EQUAL TO ZERO", "          FOR SOME J = 1, ..., M.",
     "", "          WHEN STPD(1,1) IS GREATER THAN ZERO",
     "          AND LDSTPD IS EQUAL TO ONE THEN", "          EACH OF THE 1 BY M ELEMENTS OF",
     "          STPD MUST BE GREATER THAN ZERO."});
const std::string kStpb = records({"", " ERROR :  STPB(K) IS LESS THAN OR EQUAL TO ZERO",
                                   "          FOR SOME K = 1, ..., NP.", "",
                                   "          ALL NP ELEMENTS OF STPB MUST BE GREATER THAN ZERO."});
// WE has four texts, chosen by two questions: is there a block per observation (LDWE at least N)
// or one for all (LDWE = 1), and is a block a full NQ by NQ matrix or just a diagonal (LD2WE = 1)?
// WD has four more on the same plan.
const std::string kWePerRowMatrix =
    records({"", " ERROR :  AT LEAST ONE OF THE (NQ BY NQ) ARRAYS STARTING",
             "          IN WE(I,1,1), I = 1, ..., N, IS NOT POSITIVE",
             "          SEMIDEFINITE.  WHEN WE(1,1,1) IS GREATER THAN",
             "          OR EQUAL TO ZERO, AND LDWE IS GREATER THAN OR",
             "          EQUAL TO N, AND LD2WE IS GREATER THAN OR EQUAL",
             "          TO NQ, THEN EACH OF THE (NQ BY NQ) ARRAYS IN WE",
             "          MUST BE POSITIVE SEMIDEFINITE."});
// The hyphen that ends NON- belongs to the text, which breaks the word over two records; the
// single diagonal text below has NONNEGATIVE in one piece.
const std::string kWePerRowDiagonal = records(
    {"", " ERROR :  AT LEAST ONE OF THE (1 BY NQ) ARRAYS STARTING",
     "          IN WE(I,1,1), I = 1, ..., N, HAS A NEGATIVE",
     "          ELEMENT.  WHEN WE(1,1,1) IS GREATER THAN OR",
     "          EQUAL TO ZERO, AND LDWE IS GREATER THAN OR EQUAL",
     "          TO N, AND LD2WE IS EQUAL TO 1, THEN EACH OF THE",
     "          (1 BY NQ) ARRAYS IN WE MUST HAVE ONLY NON-", "          NEGATIVE ELEMENTS."});
const std::string kWeSingleMatrix = records(
    {"", " ERROR :  THE (NQ BY NQ) ARRAY STARTING IN WE(1,1,1) IS",
     "          NOT POSITIVE SEMIDEFINITE.  WHEN WE(1,1,1) IS",
     "          GREATER THAN OR EQUAL TO ZERO, AND LDWE IS EQUAL",
     "          TO 1, AND LD2WE IS GREATER THAN OR EQUAL TO NQ,",
     "          THEN THE (NQ BY NQ) ARRAY IN WE MUST BE POSITIVE", "          SEMIDEFINITE."});
const std::string kWeSingleDiagonal =
    records({"", " ERROR :  THE (1 BY NQ) ARRAY STARTING IN WE(1,1,1) HAS",
             "          A NEGATIVE ELEMENT.  WHEN WE(1,1,1) IS GREATER",
             "          THAN OR EQUAL TO ZERO, AND LDWE IS EQUAL TO 1,",
             "          AND LD2WE IS EQUAL TO 1, THEN THE (1 BY NQ)",
             "          ARRAY IN WE MUST HAVE ONLY NONNEGATIVE ELEMENTS."});
// This text does not depend on the shape of WE: it is about how many observations carry a nonzero
// weight, compared with NP.
const std::string kTooFewWeights = records(
    {"", " ERROR :  THE NUMBER OF NONZERO ARRAYS IN ARRAY WE IS", "          LESS THAN NP."});
const std::string kWdPerRowMatrix =
    records({"", " ERROR :  AT LEAST ONE OF THE (M BY M) ARRAYS STARTING",
             "          IN WD(I,1,1), I = 1, ..., N, IS NOT POSITIVE",
             "          DEFINITE.  WHEN WD(1,1,1) IS GREATER THAN ZERO,",
             "          AND LDWD IS GREATER THAN OR EQUAL TO N, AND",
             "          LD2WD IS GREATER THAN OR EQUAL TO M, THEN EACH",
             "          OF THE (M BY M) ARRAYS IN WD MUST BE POSITIVE", "          DEFINITE."});
// WD must be strictly positive where WE may hold zeros, so the diagonal texts say NONPOSITIVE here
// and NEGATIVE for WE.
const std::string kWdPerRowDiagonal =
    records({"", " ERROR :  AT LEAST ONE OF THE (1 BY M) ARRAYS STARTING",
             "          IN WD(I,1,1), I = 1, ..., N, HAS A NONPOSITIVE",
             "          ELEMENT.  WHEN WD(1,1,1) IS GREATER THAN ZERO,",
             "          AND LDWD IS GREATER THAN OR EQUAL TO N, AND",
             "          LD2WD IS EQUAL TO 1, THEN EACH OF THE (1 BY M)",
             "          ARRAYS IN WD MUST HAVE ONLY POSITIVE ELEMENTS."});
const std::string kWdSingleMatrix =
    records({"", " ERROR :  THE (M BY M) ARRAY STARTING IN WD(1,1,1) IS",
             "          NOT POSITIVE DEFINITE.  WHEN WD(1,1,1) IS",
             "          GREATER THAN ZERO, AND LDWD IS EQUAL TO 1, AND",
             "          LD2WD IS GREATER THAN OR EQUAL TO M, THEN THE",
             "          (M BY M) ARRAY IN WD MUST BE POSITIVE DEFINITE."});
const std::string kWdSingleDiagonal =
    records({"", " ERROR :  THE (1 BY M) ARRAY STARTING IN WD(1,1,1) HAS A",
             "          NONPOSITIVE ELEMENT.  WHEN WD(1,1,1) IS GREATER",
             "          THAN ZERO, AND LDWD IS EQUAL TO 1, AND LD2WD IS",
             "          EQUAL TO 1, THEN THE (1 BY M) ARRAY IN WD MUST",
             "          HAVE ONLY POSITIVE ELEMENTS."});
// The refusal texts open with two blank records, unlike the one of the ERROR texts. The blanks at
// the ends of their lines are part of the expected output; trimming them would make the comparison
// fail.
const std::string kStartRefused =
    records({"", "", " VARIABLE ISTOP HAS BEEN RETURNED WITH A NONZERO VALUE  ",
             " FROM USER SUPPLIED SUBROUTINE FCN WHEN INVOKED USING THE",
             " INITIAL ESTIMATES OF BETA AND DELTA SUPPLIED BY THE     ",
             " USER.  THE INITIAL ESTIMATES MUST BE ADJUSTED TO ALLOW  ",
             " PROPER EVALUATION OF SUBROUTINE FCN BEFORE THE          ",
             " REGRESSION PROCEDURE CAN CONTINUE."});
// Expected when the model refuses a call made while the reliable digits are being estimated, which
// is after the call at the starting values has succeeded.
const std::string kDigitsRefused =
    records({"", "", " VARIABLE ISTOP HAS BEEN RETURNED WITH A NONZERO VALUE  ",
             " FROM USER SUPPLIED SUBROUTINE FCN.  THIS OCCURRED DURING",
             " THE COMPUTATION OF THE NUMBER OF RELIABLE DIGITS IN THE ",
             " PREDICTED VALUES (F) RETURNED FROM SUBROUTINE FCN, INDI-",
             " CATING THAT CHANGES IN THE INITIAL ESTIMATES OF BETA(K),",
             " K=1,NP, AS SMALL AS 2*BETA(K)*SQRT(MACHINE PRECISION),  ",
             " WHERE MACHINE PRECISION IS DEFINED AS THE SMALLEST VALUE",
             " E SUCH THAT 1+E>1 ON THE COMPUTER BEING USED, PREVENT   ",
             " SUBROUTINE FCN FROM BEING PROPERLY EVALUATED.  THE      ",
             " INITIAL ESTIMATES MUST BE ADJUSTED TO ALLOW PROPER      ",
             " EVALUATION OF SUBROUTINE FCN DURING THESE COMPUTATIONS  ",
             " BEFORE THE REGRESSION PROCEDURE CAN CONTINUE."});
// Expected when the model refuses a probe of the derivative check. It follows the same pattern as
// the two texts above, but names the step sizes of that stage.
const std::string kCheckRefused =
    records({"", "", " VARIABLE ISTOP HAS BEEN RETURNED WITH A NONZERO VALUE  ",
             " FROM USER SUPPLIED SUBROUTINE FCN.  THIS OCCURRED DURING",
             " THE DERIVATIVE CHECKING PROCEDURE, INDICATING THAT      ",
             " CHANGES IN THE INITIAL ESTIMATES OF BETA(K), K=1,NP, AS ",
             " SMALL AS MAX[BETA(K),1/SCLB(K)]*10**(-NETA/2), AND/OR   ",
             " OF DELTA(I,J), I=1,N AND J=1,M, AS SMALL AS             ",
             " MAX[DELTA(I,J),1/SCLD(I,J)]*10**(-NETA/2), WHERE NETA   ",
             " IS DEFINED TO BE THE NUMBER OF RELIABLE DIGITS IN       ",
             " PREDICTED VALUES (F) RETURNED FROM SUBROUTINE FCN,      ",
             " PREVENT SUBROUTINE FCN FROM BEING PROPERLY EVALUATED.   ",
             " THE INITIAL ESTIMATES MUST BE ADJUSTED TO ALLOW PROPER  ",
             " EVALUATION OF SUBROUTINE FCN DURING THESE COMPUTATIONS  ",
             " BEFORE THE REGRESSION PROCEDURE CAN CONTINUE."});
// The form for the short call. It lacks the IFIXB, NDIGIT, SSTOL, STPB and SCLB lines that the
// long form has, so the two constants cannot stand in for each other.
const std::string kDodrForm =
    records({"", "", " THE CORRECT FORM OF THE CALL STATEMENT IS ", "", "       CALL DODR",
             "      +     (FCN,", "      +     N,M,NP,NQ,", "      +     BETA,",
             "      +     Y,LDY,X,LDX,", "      +     WE,LDWE,LD2WE,WD,LDWD,LD2WD,",
             "      +     JOB,", "      +     IPRINT,LUNERR,LUNRPT,",
             "      +     WORK,LWORK,IWORK,LIWORK,", "      +     INFO)"});
const std::string kDodrcForm = records(
    {"", "", " THE CORRECT FORM OF THE CALL STATEMENT IS ", "", "       CALL DODRC",
     "      +     (FCN,", "      +     N,M,NP,NQ,", "      +     BETA,", "      +     Y,LDY,X,LDX,",
     "      +     WE,LDWE,LD2WE,WD,LDWD,LD2WD,", "      +     IFIXB,IFIXX,LDIFX,",
     "      +     JOB,NDIGIT,TAUFAC,", "      +     SSTOL,PARTOL,MAXIT,",
     "      +     IPRINT,LUNERR,LUNRPT,", "      +     STPB,STPD,LDSTPD,",
     "      +     SCLB,SCLD,LDSCLD,", "      +     WORK,LWORK,IWORK,LIWORK,", "      +     INFO)"});

// The comparison is with the magnitude of the step, so this error can come together with the sign
// errors of STPB and STPD, as the case of values in their order shows.
const std::string kStepTooSmall =
    records({"", " ERROR :  STPB(K) OR STPD(I,J) IS SMALLER IN MAGNITUDE",
             "          THAN THE MACHINE PRECISION FOR SOME K = 1, ..., NP,",
             "          OR FOR SOME I = 1, ..., N AND J = 1, ..., M.", "",
             "          WHEN STPB(1) OR STPD(1,1) IS GREATER THAN ZERO",
             "          AND FINITE DIFFERENCES OR DERIVATIVE CHECKING USE",
             "          THE STEP SIZES, EACH OF THEM MUST BE AT LEAST THE",
             "          MACHINE PRECISION IN MAGNITUDE."});

// An integer right-justified in seven columns (I7).
std::string i7(int v) {
    // Seven is a minimum width for snprintf: 123 becomes four blanks and 123, while an eight-digit
    // number would widen the text. The longest 32-bit int takes 11 characters, so 16 leave room
    // for the terminator.
    char buf[16];
    std::snprintf(buf, sizeof buf, "%7d", v);
    return buf;
}

// f = b1·x + b2 for every x column's first entry, with exact derivatives.
void line(int n, int, int, int nq, int ldrow, int ldcolm, int ldcolnp, const double* b,
          const double* x, const int*, const int*, int, int ieval, double* f, double* fb,
          double* fd, int&) {
    // Arrays are stored by columns: F is LDROW by NQ, and FB has an extra dimension of LDCOLNP
    // between them, so the entry for row i, parameter k and response l lies at i + k·ldrow +
    // l·ldrow·ldcolnp, counting from zero. The NQ responses are identical.
    for (int l = 0; l < nq; ++l) {
        for (int i = 0; i < n; ++i) {
            // The decimal digits of IEVAL select what is computed: units for F, tens for FB,
            // hundreds for FD. With IEVAL = 110, F is left untouched and both derivative arrays
            // are filled.
            if (ieval % 10 != 0) f[i + l * ldrow] = b[0] * x[i] + b[1];
            if (ieval / 10 % 10 != 0) {
                fb[i + l * ldrow * ldcolnp] = x[i];
                fb[i + ldrow + l * ldrow * ldcolnp] = 1.0;
            }
            if (ieval / 100 % 10 != 0) fd[i + l * ldrow * ldcolm] = b[0];
        }
    }
}

// A model routine that refuses its call number `at` (1-based) with ISTOP = 1.
Fcn refusing(int at) {
    // The count lives inside the closure, which therefore has to be mutable, and a new call of
    // refusing starts again from zero. The tests pass a fresh one to each fit because the call
    // number is what picks the stage that gets refused.
    return [at, calls = 0](int n, int m, int np, int nq, int ldrow, int ldcolm, int ldcolnp,
                           const double* b, const double* x, const int* ifb, const int* ifx,
                           int ldifx, int ieval, double* f, double* fb, double* fd,
                           int& istop) mutable {
        // The refused call returns before line runs, so it leaves the output arrays as they were.
        // Later calls go through to the model again, since the test is for equality.
        if (++calls == at) {
            istop = 1;
            return;
        }
        line(n, m, np, nq, ldrow, ldcolm, ldcolnp, b, x, ifb, ifx, ldifx, ieval, f, fb, fd, istop);
    };
}

// Runs the fit with the error unit and standard output both captured, and returns what reached the
// error unit. The capture has to exist before the run, or the text would escape it.
std::string run_and_capture(ReportedFit& f, const Fcn& fcn, int unit = kErrUnit) {
    UnitCapture cap({unit, 6});
    f.run(fcn);
    // When the error unit is standard output itself, the report is expected there and the check
    // for stray text does not apply.
    if (unit != 6) {
        EXPECT_EQ(cap.text(6), "");  // nothing strays onto standard output
    }
    return cap.text(unit);
}

TEST(Dodper, ArgumentErrorsInOrderWithTheFormOfTheCall) {
    // The expected text is a function of the fit because the LWORK and LIWORK messages print
    // limits that depend on how the case has set the fit up.
    struct Case {
        const char* what;
        void (*set)(ReportedFit&);
        int info;
        std::string (*text)(const ReportedFit&);
    };
    // The leading digit of INFO gives the group: 1 for the counts, 2 for dimensions, 3 for values.
    // The digits after it add up within their place: LDY alone gives 21000, LDX alone 22000, and
    // both together 23000.
    const Case cases[] = {
        {"counts, dodr",
         [](ReportedFit& f) {
             // N, M and NP are wrong and NQ is right, hence 11110. BETA gets a third element to
             // match NP = 3.
             f.n = 0, f.m = 0, f.np = 3, f.nq = 1;
             f.beta = {1.0, 1.0, 1.0};
             f.shortCall = true;
         },
         11110, [](const ReportedFit&) { return kN + kM + kNp + kDodrForm; }},
        {"LDY below N", [](ReportedFit& f) { f.ldy = 2; }, 21000,
         [](const ReportedFit&) { return kLdy + kDodrcForm; }},
        {"LDWE 2 with N 5",
         [](ReportedFit& f) {
             f.n = 5;
             f.x = {1, 2, 3, 4, 5};
             f.y = {3, 5, 7, 9, 11};
             f.ldwe = 2;
             f.we = {1.0, 1.0};
         },
         20100, [](const ReportedFit&) { return kLdwe + kDodrcForm; }},
        {"LWORK one short, dodr",
         [](ReportedFit& f) {
             // One below the minimum is the largest length that must still be refused, and the
             // message must quote the minimum, not the length supplied.
             f.lwork = f.wpos().lwork - 1;
             f.shortCall = true;
         },
         20001,
         [](const ReportedFit& f) {
             return records({"", " ERROR :  LWORK IS LESS THAN " + i7(f.wpos().lwork) + ",",
                             "          THE SMALLEST ACCEPTABLE DIMENSION OF ARRAY WORK."}) +
                    kDodrForm;
         }},
        {"dimensions in their order",
         [](ReportedFit& f) {
             // Four dimension errors at once: 2 and 1 for LDX and LDY give the 3 in the thousands,
             // 1 and 2 for LWORK and LIWORK the 3 in the units, together 23003. The texts still
             // come one after another, LDX first.
             f.ldx = f.ldy = 2;
             f.lwork = f.wpos().lwork - 1;
             f.liwork = f.ipos().liwork - 1;
         },
         23003,
         [](const ReportedFit& f) {
             return kLdx + kLdy +
                    records({"", " ERROR :  LWORK IS LESS THAN " + i7(f.wpos().lwork) + ",",
                             "          THE SMALLEST ACCEPTABLE DIMENSION OF ARRAY WORK."}) +
                    records({"", " ERROR :  LIWORK IS LESS THAN " + i7(f.ipos().liwork) + ",",
                             "          THE SMALLEST ACCEPTABLE DIMENSION OF ARRAY IWORK."}) +
                    kDodrcForm;
         }},
        {"step below the machine precision",
         [](ReportedFit& f) {
             // The first element is positive, which puts the supplied steps in use. The second is
             // positive too, but far below the double precision epsilon of about 2.2E-16, so just
             // the size check fails.
             f.stpb = {1e-3, 1e-20};
         },
         30040, [](const ReportedFit&) { return kStepTooSmall + kDodrcForm; }},
        {"values in their order",
         [](ReportedFit& f) {
             f.m = 2;
             f.x = {1, 2, 3, 0.5, 0.7, 0.9};
             f.job = 20;  // supplied derivatives, checked: every step and scale is read
             // Stored by columns with three rows, so the zero is SCLD(2,1). The first element has
             // to be positive for the array to be checked, and the same holds for SCLB, STPD and
             // STPB below.
             f.scld = {1, 0, 1, 1, 1, 1};
             f.ldscld = 3;
             f.sclb = {1, -1};
             f.stpd = {1e-3, -1};
             // STPB fails twice: 1E-20 is positive but too small, and -1 has the wrong sign. INFO
             // 33340 is thus made up of 3000 for the two scale arrays, 300 for the signs of the
             // two step arrays and 40 for the tiny step.
             f.stpb = {1e-20, -1};
         },
         33340,
         [](const ReportedFit&) {
             return kScldPerRow + kSclb + kStpdOneRow + kStpb + kStepTooSmall + kDodrcForm;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ReportedFit f;
        c.set(f);
        // Copied before the run, because a fit refused for its arguments must leave the caller's
        // starting estimates as they were.
        const std::vector<double> beta0 = f.beta;
        const std::string text = run_and_capture(f, line);
        EXPECT_EQ(f.info, c.info);
        EXPECT_EQ(text, banner() + c.text(f));
        EXPECT_EQ(f.beta, beta0);
    }
}

TEST(Dodper, WeightTextFollowsTheShapeOfTheWeights) {
    // Holds both weight arrays with their leading dimensions. A case spoils one of them and gives
    // the other as the single value -1, whose negative first element keeps it out of the checks
    // described in the texts.
    struct Case {
        const char* what;
        std::vector<double> we;
        int ldwe, ld2we;
        std::vector<double> wd;
        int ldwd, ld2wd;
        int info;
        const std::string* text;
    };
    // N = 3, M = 2, NQ = 2. WE blocks (i, ·, ·) and WD blocks: identity, one bad.
    const std::vector<double> weOk{-1.0}, wdOk{-1.0};
    // The full blocks are stored with the observation index running fastest. In the first case,
    // observation 2 picks elements 2, 5, 8 and 11, that is 1, 2, 2, 1; its determinant is 1 - 4 =
    // -3, so the block is indefinite although its diagonal is positive. In the case of too few
    // weights, one observation is nonzero against two parameters.
    const Case cases[] = {
        {"WE per observation, NQ by NQ",
         {1, 1, 1, 0, 2, 0, 0, 2, 0, 1, 1, 1},
         3,
         2,
         wdOk,
         1,
         1,
         30010,
         &kWePerRowMatrix},
        {"WE per observation, 1 by NQ",
         {1, 1, 1, 1, -1, 1},
         3,
         1,
         wdOk,
         1,
         1,
         30010,
         &kWePerRowDiagonal},
        {"WE single, NQ by NQ", {1, 2, 2, 1}, 1, 2, wdOk, 1, 1, 30010, &kWeSingleMatrix},
        {"WE single, 1 by NQ", {1, -1}, 1, 1, wdOk, 1, 1, 30010, &kWeSingleDiagonal},
        {"too few nonzero WE", {1, 0, 0, 1, 0, 0}, 3, 1, wdOk, 1, 1, 30020, &kTooFewWeights},
        {"WD per observation, M by M",
         weOk,
         1,
         1,
         {1, 1, 1, 0, 0, 2, 0, 0, 2, 1, 1, 1},
         3,
         2,
         30001,
         &kWdPerRowMatrix},
        {"WD per observation, 1 by M",
         weOk,
         1,
         1,
         {1, 1, 1, 1, 1, 0},
         3,
         1,
         30001,
         &kWdPerRowDiagonal},
        {"WD single, M by M", weOk, 1, 1, {1, 2, 2, 1}, 1, 2, 30001, &kWdSingleMatrix},
        {"WD single, 1 by M", weOk, 1, 1, {1, 0}, 1, 1, 30001, &kWdSingleDiagonal},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ReportedFit f;
        // Two columns of X and two responses make a full block differ from a diagonal one; with M
        // = NQ = 1 both would be a single number.
        f.m = 2, f.nq = 2;
        f.x = {1, 2, 3, 0.5, 0.7, 0.9};
        f.y = {3, 5, 7, 3, 5, 7};
        f.we = c.we, f.ldwe = c.ldwe, f.ld2we = c.ld2we;
        f.wd = c.wd, f.ldwd = c.ldwd, f.ld2wd = c.ld2wd;
        const std::string text = run_and_capture(f, line);
        EXPECT_EQ(f.info, c.info);
        EXPECT_EQ(text, banner() + *c.text + kDodrcForm);
    }
}

// The number passed to refusing decides which stage meets the refusal, so the three parts depend
// on the exact order of model calls. An additional call at the start of a fit would shift them
// all.
TEST(Dodper, RefusalsOfTheModelBeforeTheIteration) {
    ReportedFit start;
    EXPECT_EQ(run_and_capture(start, refusing(1)), banner() + kStartRefused + kDodrcForm);
    EXPECT_EQ(start.info, 52000);

    // A refusal during the derivative check: call 1 is at the starting values (NDIGIT given,
    // so no estimate of the digits), call 2 supplies the derivatives, call 3 is the first
    // probe. Both summaries say the check did not complete.
    ReportedFit check;
    check.job = 20;
    // Supplying NDIGIT removes the digit-estimating calls that would otherwise come between the
    // first call and the check.
    check.ndigit = 12;
    EXPECT_EQ(run_and_capture(check, refusing(3)), banner() + kCheckRefused + kDodrcForm);
    EXPECT_EQ(check.info, 54000);
    EXPECT_EQ(check.icell(check.ipos().chkmsgbeta), -1);
    EXPECT_EQ(check.icell(check.ipos().chkmsgdelta), -1);

    ReportedFit digits;  // the first probe of the reliable-digit estimate is refused
    // The short call has no NDIGIT argument, so the digits must be estimated and the second model
    // call belongs to that estimate.
    digits.shortCall = true;
    EXPECT_EQ(run_and_capture(digits, refusing(2)), banner() + kDigitsRefused + kDodrForm);
    EXPECT_EQ(digits.info, 53000);
}

TEST(Dodper, TextsGoToTheErrorUnitOnlyWhenAskedFor) {
    const std::string wanted = banner() + kLdy + kDodrcForm;
    // The field unit names where the text must appear and is looked at just for the rows marked as
    // written; the others leave it 0.
    struct Case {
        int lunerr, iprint;
        bool written;
        int unit;
    };
    // LUNERR = 0 or IPRINT = 0: no text anywhere; LUNERR = -1: standard output.
    const Case cases[] = {
        {0, 1, false, 0}, {42, 0, false, 0}, {-1, 1, true, 6}, {42, -1, true, 42}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.lunerr << ' ' << c.iprint);
        ReportedFit f;
        f.ldy = 2;
        f.lunerr = c.lunerr;
        f.iprint = c.iprint;
        // Both units are captured in every case, so a text sent to the wrong one is caught as well
        // as a missing one.
        UnitCapture cap({6, 42});
        f.run(line);
        // INFO must report the error even when no text is printed. The row with IPRINT = -1 shows
        // that a negative value counts as asking for reports.
        EXPECT_EQ(f.info, 21000);
        EXPECT_EQ(cap.text(6), c.written && c.unit == 6 ? wanted : "");
        EXPECT_EQ(cap.text(42), c.written && c.unit == 42 ? wanted : "");
    }
}

TEST(Dodper, AnImplicitFitReportsErrorsWhenTheCallerAsksForTheFinalReportOnly) {
    // The continuation holds the final-report digit back from its first fit (IPRINT 0001
    // reaches the fit driver as 0000); the error texts follow the caller's IPRINT.
    for (int iprint : {1, 0}) {
        SCOPED_TRACE(iprint);
        ReportedFit f;
        f.job = 1;  // implicit
        // LDX = 2 is below the three observations, an error found before any iteration, which
        // gives the 22000 expected for both values of IPRINT.
        f.ldx = 2;
        f.iprint = iprint;
        const std::string text = run_and_capture(f, line);
        EXPECT_EQ(f.info, 22000);
        EXPECT_EQ(text, iprint != 0 ? banner() + kLdx + kDodrcForm : "");
    }
}

TEST(Dodper, CheckReportOfAMixedCase) {
    // Parameter 1 wrong (code 7), parameter 2 zero where the model is flat (code 1),
    // parameter 3 fixed, DELTA(1,1) verified; NETA estimated as 15. No form of the call.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Two rows by three parameters, stored by columns. The report is for row 1, so it must show 3
    // and 0; the NaN entries of row 2 would show up in the text if the wrong row were read. The 7
    // belongs to the fixed parameter and must not be printed.
    const std::vector<double> jacbeta{3.0, nan, 0.0, nan, 7.0, nan};
    const std::vector<double> jacdelta{-1.25, nan};
    // Three differences for the parameters, then one for DELTA. The third is NaN because a fixed
    // parameter shows dashes in its place.
    const std::vector<double> chkdiff{0.5, 0.0, nan, 9.934e-08};
    // The first element of each array is a summary for the whole array and the codes of the single
    // derivatives follow. For BETA these are 7, 1 and -1, the last one meaning unchecked.
    const std::vector<int> chkmsgbeta{2, 7, 1, -1}, chkmsgdelta{0, 0};
    const std::vector<double> xplusdelta{1.5, 2.5};
    // Both call forms must give the same text, since this report ends without a form of the call.
    for (bool shortcall : {true, false}) {
        UnitCapture cap({kErrUnit});
        // The last three arguments are the row checked (1), NETA and the number printed after it
        // (4). NETA is passed as -15: the minus sign marks it as estimated, and the report prints
        // 15.
        write_error_report(41000, kErrUnit, shortcall, 2, 1, 3, 1, 1, 1, 1, 1, 1, 1, 100, 30,
                           jacbeta.data(), jacdelta.data(), chkdiff.data(), chkmsgbeta.data(), true,
                           chkmsgdelta.data(), xplusdelta.data(), 1, -15, 4);
        // Notes are printed just for the codes that occur, here 1 and 7. The difference 9.934E-08
        // is rounded to 9.93E-08 by the two decimals of its column.
        EXPECT_EQ(cap.text(kErrUnit),
                  banner() + testing::check_heading("ODR") +
                      testing::check_response(" 1", "    1") + testing::check_columns() +
                      records({"             BETA(  1)     3.00E+00     5.00E-01   *QUESTIONABLE "
                               "(SEE NOTE 7)",
                               "             BETA(  2)     0.00E+00     0.00E+00    QUESTIONABLE "
                               "(SEE NOTE 1)",
                               "             BETA(  3)       ---          ---       UNCHECKED",
                               "          DELTA( 1, 1)    -1.25E+00     9.93E-08    VERIFIED"}) +
                      testing::check_notes() + testing::check_note1() + testing::check_note7() +
                      testing::check_precision("   15", true, "    4", "    1") +
                      records({"          X( 1, 1)   1.50000000E+00"}));
    }
}

TEST(Dodper, CheckReportOfALeastSquaresFitWithTwoResponses) {
    // Everything verified (INFO 0): no notes and no form of the call; NETA supplied (8);
    // the heading comes once per response, the X lines once for every column.
    const std::vector<double> jacbeta{9.0, 0.25, 9.0, -4.0};
    // The response index runs fastest here, unlike in the Jacobian: the first two elements are the
    // differences of BETA(1) for responses 1 and 2.
    const std::vector<double> chkdiff{1e-9, 2.5e-10, 0.0, 0.0, 0.0, 0.0};
    // The 99s stand where DELTA codes would be. A least squares report has no DELTA lines, so they
    // must have no effect.
    const std::vector<int> chkmsgbeta{0, 0, 0}, chkmsgdelta{0, 99, 99, 99, 99};
    const std::vector<double> xplusdelta{1.0, 2.0, 3.0, 4.0};
    UnitCapture cap({kErrUnit});
    // The Jacobian for DELTA is not reported in this fit, so xplusdelta merely fills its argument.
    // NETA is positive 8, which marks it as supplied by the user.
    write_error_report(0, kErrUnit, false, 2, 2, 1, 2, 1, 1, 1, 1, 1, 1, 100, 30, jacbeta.data(),
                       xplusdelta.data(), chkdiff.data(), chkmsgbeta.data(), false,
                       chkmsgdelta.data(), xplusdelta.data(), 2, 8, 2);
    // Row 2 of X, stored by columns as 1, 2, 3, 4, gives the values 2 and 4.
    EXPECT_EQ(cap.text(kErrUnit),
              banner() + testing::check_heading("OLS") + testing::check_response(" 1", "    2") +
                  testing::check_columns() +
                  records({"             BETA(  1)     2.50E-01     1.00E-09    VERIFIED"}) +
                  testing::check_response(" 2", "    2") + testing::check_columns() +
                  records({"             BETA(  1)    -4.00E+00     2.50E-10    VERIFIED"}) +
                  testing::check_precision("    8", false, "    2", "    2") +
                  records({"          X( 2, 1)   2.00000000E+00",
                           "          X( 2, 2)   4.00000000E+00"}));
}

}  // namespace
}  // namespace kalvent
