// Decoding of the decimal control codes JOB and IPRINT into named flags and digits.
//
// Every routine that needs a JOB flag or a print digit takes it from here; no other code
// splits these codes with % and /.
#pragma once

namespace kalvent {

// The nine flags of JOB = ABCDE. A negative JOB reads as JOB = 0.
struct JobFlags {
    bool restart;        // A >= 1 (JOB > 9999): continue the fit kept in WORK and IWORK
    bool initDeltaZero;  // B = 0: DELTA starts at zero
    bool wantCov;        // C <= 1: covariance matrix and standard errors wanted
    bool reevalJac;      // C = 0: with derivatives re-evaluated at the solution
    bool userDeriv;      // D >= 2: the model routine supplies derivatives
    bool centralDiff;    // D = 1: central differences
    bool checkDeriv;     // D = 2: supplied derivatives are checked first
    bool orthoFit;       // E <= 1: orthogonal distance regression (DELTA estimated)
    bool implicitFit;    // E = 1: implicit model
};

// The five digits of JOB as single digits, for the reports' one-digit fields and the
// continuation's choices: A = (JOB mod 100000) / 10000, while JobFlags::restart tests
// JOB > 9999. A JOB rebuilt from these digits loses an A above 9, so no caller passes such a
// rebuilt JOB to the engine. Negative JOB: all 0.
struct JobDigits {
    int a, b, c, d, e;
};

// The four digits of IPRINT = abcd; a negative IPRINT reads as 2001.
struct PrintDigits {
    int initial;    // a = (IPRINT mod 10000) / 1000: initial summary
    int iteration;  // b = (IPRINT mod 1000) / 100: iteration reports
    int frequency;  // c = (IPRINT mod 100) / 10: every c-th iteration reported
    int final;      // d = IPRINT mod 10: final summary
};

// The values of JOB digit C: the covariance matrix computed with the derivatives
// re-evaluated at the solution, with those of the last iteration, or not at all.
inline constexpr int kCovarianceAtSolution = 0, kCovarianceLastIteration = 1, kCovarianceNone = 2;

constexpr JobFlags decode_job(int job) {
    if (job < 0) job = 0;
    const int b = (job % 10000) / 1000;
    const int c = (job % 1000) / 100;
    const int d = (job % 100) / 10;
    const int e = job % 10;
    JobFlags f{};
    f.restart = job > 9999;
    f.initDeltaZero = (b == 0);
    f.wantCov = (c <= 1);
    f.reevalJac = (c == 0);
    f.userDeriv = (d >= 2);
    f.centralDiff = (d == 1);
    f.checkDeriv = (d == 2);
    f.orthoFit = (e <= 1);
    f.implicitFit = (e == 1);
    return f;
}

constexpr JobDigits job_digits(int job) {
    if (job < 0) return JobDigits{0, 0, 0, 0, 0};
    return JobDigits{(job % 100000) / 10000, (job % 10000) / 1000, (job % 1000) / 100,
                     (job % 100) / 10, job % 10};
}

// The JOB of the given digits, the inverse of job_digits for digits 0 to 9. The engine keeps
// the JOB in effect in IWORK (the reports and later restarts read it), so a call that the
// engine makes for itself (the penalty continuation's restarts) is described by named
// digits and encoded here, in one place.
constexpr int encode_job(const JobDigits& d) {
    return 10000 * d.a + 1000 * d.b + 100 * d.c + 10 * d.d + d.e;
}

// The IPRINT of the given digits, the inverse of print_digits for digits 0 to 9.
constexpr int encode_print(const PrintDigits& p) {
    return 1000 * p.initial + 100 * p.iteration + 10 * p.frequency + p.final;
}

constexpr PrintDigits print_digits(int iprint) {
    if (iprint < 0) return PrintDigits{2, 0, 0, 1};
    return PrintDigits{(iprint % 10000) / 1000, (iprint % 1000) / 100, (iprint % 100) / 10,
                       iprint % 10};
}

}  // namespace kalvent
