// Texts of a refusal of the model routine before the iteration.
#include "reports/model_refusal_text.hpp"

#include "reports/write.hpp"

namespace kalvent {

namespace {

// Holds three explanations as complete format texts and writes the one that a digit selects. The
// texts contain only literals and slashes, so they go to write() without values, and their line
// breaks are part of the format itself. model_refusal_text does no more than map the digit to a
// text; the unit is left to write().
constexpr const char* kStartRefusedText =
    "(/,/,' VARIABLE ISTOP HAS BEEN RETURNED WITH A NONZERO VALUE  ',"
    "/,' FROM USER SUPPLIED SUBROUTINE FCN WHEN INVOKED USING THE',"
    "/,' INITIAL ESTIMATES OF BETA AND DELTA SUPPLIED BY THE     ',"
    "/,' USER.  THE INITIAL ESTIMATES MUST BE ADJUSTED TO ALLOW  ',"
    "/,' PROPER EVALUATION OF SUBROUTINE FCN BEFORE THE          ',"
    "/,' REGRESSION PROCEDURE CAN CONTINUE.')";
// The adjacent pieces join into one format, in which the comma closing a piece separates its
// literal from the slash that opens the next. The word INDICATING is split by a hyphen over two
// records, so those two lines have to be edited together.
constexpr const char* kDigitsRefusedText =
    "(/,/,' VARIABLE ISTOP HAS BEEN RETURNED WITH A NONZERO VALUE  ',"
    "/,' FROM USER SUPPLIED SUBROUTINE FCN.  THIS OCCURRED DURING',"
    "/,' THE COMPUTATION OF THE NUMBER OF RELIABLE DIGITS IN THE ',"
    "/,' PREDICTED VALUES (F) RETURNED FROM SUBROUTINE FCN, INDI-',"
    "/,' CATING THAT CHANGES IN THE INITIAL ESTIMATES OF BETA(K),',"
    "/,' K=1,NP, AS SMALL AS 2*BETA(K)*SQRT(MACHINE PRECISION),  ',"
    "/,' WHERE MACHINE PRECISION IS DEFINED AS THE SMALLEST VALUE',"
    "/,' E SUCH THAT 1+E>1 ON THE COMPUTER BEING USED, PREVENT   ',"
    "/,' SUBROUTINE FCN FROM BEING PROPERLY EVALUATED.  THE      ',"
    "/,' INITIAL ESTIMATES MUST BE ADJUSTED TO ALLOW PROPER      ',"
    "/,' EVALUATION OF SUBROUTINE FCN DURING THESE COMPUTATIONS  ',"
    "/,' BEFORE THE REGRESSION PROCEDURE CAN CONTINUE.')";
// The changes named here depend on NETA: with NETA = 12 the factor 10**(-NETA/2) is 10**(-6), so
// BETA(K) = 100 and SCLB(K) = 1 give 0.0001.
constexpr const char* kCheckRefusedText =
    "(/,/,' VARIABLE ISTOP HAS BEEN RETURNED WITH A NONZERO VALUE  ',"
    "/,' FROM USER SUPPLIED SUBROUTINE FCN.  THIS OCCURRED DURING',"
    "/,' THE DERIVATIVE CHECKING PROCEDURE, INDICATING THAT      ',"
    "/,' CHANGES IN THE INITIAL ESTIMATES OF BETA(K), K=1,NP, AS ',"
    "/,' SMALL AS MAX[BETA(K),1/SCLB(K)]*10**(-NETA/2), AND/OR   ',"
    "/,' OF DELTA(I,J), I=1,N AND J=1,M, AS SMALL AS             ',"
    "/,' MAX[DELTA(I,J),1/SCLD(I,J)]*10**(-NETA/2), WHERE NETA   ',"
    "/,' IS DEFINED TO BE THE NUMBER OF RELIABLE DIGITS IN       ',"
    "/,' PREDICTED VALUES (F) RETURNED FROM SUBROUTINE FCN,      ',"
    "/,' PREVENT SUBROUTINE FCN FROM BEING PROPERLY EVALUATED.   ',"
    "/,' THE INITIAL ESTIMATES MUST BE ADJUSTED TO ALLOW PROPER  ',"
    "/,' EVALUATION OF SUBROUTINE FCN DURING THESE COMPUTATIONS  ',"
    "/,' BEFORE THE REGRESSION PROCEDURE CAN CONTINUE.')";

}  // namespace

// A call makes at most one write, and nothing is returned to tell the caller whether a text was
// chosen.
void model_refusal_text(int errunit, int b, int /*c*/) {
    if (b == 2)
        write(errunit, kStartRefusedText);
    else if (b == 3)
        write(errunit, kDigitsRefusedText);
    else if (b == 4)
        write(errunit, kCheckRefusedText);
}

}  // namespace kalvent
