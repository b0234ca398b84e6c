// The result codes INFO of a fit and their digits, in one place.
//
// INFO < 10000 tells how a fit that ran ended (units digit) and what casts doubt on it
// (the digits above); INFO >= 10000 tells why it did not run or was stopped. Every routine
// of the engine that sets or reads INFO takes its codes from here; kalvent/odr.hpp
// documents them for callers.
#pragma once

namespace kalvent::info_code {

// --- A fit that ran: the units digit ------------------------------------------------------
inline constexpr int kSumOfSquaresConverged = 1;  // relative reduction of the sum of squares
inline constexpr int kParametersConverged = 2;    // relative change of the parameters
inline constexpr int kIterationLimit = 4;         // MAXIT iterations done

// The units digit of the INFO of a fit that ran: how it ended (the codes above, 3 for both
// convergence tests).
constexpr int convergence_digit(int info) { return info % 10; }

// --- Doubt digits added to the code of a fit that ran (or to kInstability) ----------------
inline constexpr int kRankDeficient = 10;             // the Jacobian is rank deficient
inline constexpr int kRankZero = 20;                  // the Jacobian has rank zero
inline constexpr int kModelStoppedLastCall = 100;     // nonzero ISTOP in the last model call
inline constexpr int kQuestionableDerivatives = 1000;  // the check found questionable ones

// --- Refusals: the fit did not run --------------------------------------------------------
inline constexpr int kFirstRefusal = 10000;  // every code from here on

// Count errors: 10000 plus the digits of the counts found wrong.
inline constexpr int kCountError = 10000;
inline constexpr int kCountN = 1000, kCountM = 100, kCountNpunfix = 10, kCountNq = 1;

// Dimension errors: 20000 plus the digits of the dimensions found wrong.
inline constexpr int kDimensionError = 20000;
inline constexpr int kDimLdy = 1000, kDimLdx = 2000, kDimWe = 100, kDimWd = 200;
inline constexpr int kDimLdifx = 10, kDimLdstpd = 20, kDimLdscld = 40;
inline constexpr int kDimLwork = 1, kDimLiwork = 2;

// Value errors: 30000 plus the digits of the arrays found wrong.
inline constexpr int kValueError = 30000;
inline constexpr int kValueSclb = 100, kValueScld = 200, kValueStpb = 1000, kValueStpd = 2000;
inline constexpr int kValueSmallStep = 40;                     // a relative step below 2^-52
inline constexpr int kStepTooSmall = kValueError + kValueSmallStep;  // 30040

// Weight errors: 30000 plus the digits of the weights found wrong.
inline constexpr int kWeightError = 30000;
inline constexpr int kEpsilonNotSemidef = 30010;  // an EPSILON weight block or element invalid
inline constexpr int kTooFewWeighted = 30020;     // fewer nonzero EPSILON weights than NPUNFIX
inline constexpr int kDeltaWeightDigit = 1;       // a DELTA weight block or element invalid

// Failed derivative check: 40000 plus the digits of the derivatives found wrong.
inline constexpr int kCheckFailed = 40000;  // internal: the check found something
inline constexpr int kCheckWrongBeta = 1000, kCheckWrongDelta = 100;

// The model routine: every code from kModelCodes up to kInstability.
inline constexpr int kModelCodes = 50000;
inline constexpr int kDeltaDerivativesInOls = 50300;  // DFDDELTA written in a least-squares fit
inline constexpr int kModelStopped = 51000;        // stopped the fit, or threw
inline constexpr int kModelRefusedStart = 52000;   // refused the starting values
inline constexpr int kModelRefusedNoise = 53000;   // refused a point of the reliable digits
inline constexpr int kModelRefusedCheck = 54000;   // refused a point of the derivative check

// Numerical instability: a step or the covariance could not be computed (a factorization
// failed), or an iteration took more trials than allowed. Doubt digits may be added.
inline constexpr int kInstability = 60000;

}  // namespace kalvent::info_code
