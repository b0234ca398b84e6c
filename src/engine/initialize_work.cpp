// Controls, defaults and scales of a fresh fit.
#include "engine/initialize_work.hpp"

#include <cmath>

#include "engine/default_delta_scales.hpp"
#include "engine/default_parameter_scales.hpp"
#include "engine/dmprec.hpp"
#include "engine/job.hpp"
#include "engine/zero_array.hpp"
#include "engine/zero_fixed_entries.hpp"
#include "linalg/blas.hpp"
#include "linalg/view.hpp"

namespace kalvent {

namespace {
// Turns the caller's controls, scales and starting deltas into the stored state a fresh fit works
// from. Out-of-range controls are replaced or capped, and scales are copied or derived from BETA
// and X. The JOB flags decide whether delta scales are stored and whether the caller's deltas
// survive. The digit helper works separately, from the machine precision passed to it.
constexpr double kPartolPower = 2.0 / 3.0;  // default PARTOL = EPSMACH^(2/3)
constexpr double kMaxTolerance = 1.0;       // PARTOL, SSTOL and TAUFAC are at most 1
constexpr double kDefaultTaufac = 1.0;
constexpr int kDefaultMaxit = 50;
constexpr int kDefaultIprint = 2001;
constexpr int kDefaultUnit = 6;         // standard output
constexpr double kDigitFactor = 0.1;    // one decimal digit
constexpr double kDigitRounding = 0.5;  // NETA = trunc(0.5 - log10(EPSMACH))

// The caller's tolerance, or the default when it is negative; written so that a
// not-a-number value takes the caller's path and ends up as 1.
double tolerance(double given, double fallback) {
    if (given < 0.0) return fallback;
    return given <= kMaxTolerance ? given : kMaxTolerance;
}
}  // namespace

void initialize_work(const FitArguments& a, const WorkPositions& wpos, const IworkPositions& ipos) {
    const int n = a.n, m = a.m, np = a.np;
    double* const work = a.work;
    int* const iwork = a.iwork;
    const double* const x = a.x;
    const int ldx = a.ldx;
    const int* const ifixx = a.ifixx;
    const int ldifx = a.ldifx;
    const double* const scld = a.scld;
    const int ldscld = a.ldscld;
    const double* const beta = a.beta;
    const double* const sclb = a.sclb;
    const double sstol = a.sstol, partol = a.partol, taufac = a.taufac;
    const int maxit = a.maxit, job = a.job, iprint = a.iprint, lunerr = a.lunerr, lunrpt = a.lunrpt;
    const JobFlags flags = decode_job(job);
    const Vec<double> w(work);
    const Vec<int> iw(iwork);

    const double epsmach = dmprec();
    w(wpos.epsmach) = epsmach;
    w(wpos.partol) = tolerance(partol, std::pow(epsmach, kPartolPower));
    w(wpos.sstol) = tolerance(sstol, std::sqrt(epsmach));
    w(wpos.taufac) = (taufac > 0.0 && taufac <= kMaxTolerance) ? taufac : kDefaultTaufac;
    // Zero is kept as a real limit of no iterations; only a negative value asks for the default.
    // The print control and the units below follow the same rule.
    iw(ipos.maxit) = maxit < 0 ? kDefaultMaxit : maxit;
    iw(ipos.job) = job > 0 ? job : 0;
    iw(ipos.iprint) = iprint < 0 ? kDefaultIprint : iprint;
    iw(ipos.lunerr) = lunerr < 0 ? kDefaultUnit : lunerr;
    iw(ipos.lunrpt) = lunrpt < 0 ? kDefaultUnit : lunrpt;

    // The first entry alone decides for the whole array, so later entries are copied unexamined.
    if (sclb[0] > 0.0) {
        blas::copy(np, sclb, 1, w.ptr(wpos.scalebeta), 1);
    } else {
        default_parameter_scales(np, beta, w.ptr(wpos.scalebeta));
    }

    if (flags.orthoFit) {
        const Mat<const double> SCLD(scld, ldscld);
        if (scld[0] <= 0.0) {
            iw(ipos.ldscaledelta) = n;
            default_delta_scales(n, m, x, ldx, w.ptr(wpos.scaledelta), n);
        } else if (ldscld == 1) {
            // One row serves all observations; the stored leading dimension of 1 tells readers to
            // reuse it.
            iw(ipos.ldscaledelta) = 1;
            blas::copy(m, scld, ldscld, w.ptr(wpos.scaledelta), 1);
        } else {
            iw(ipos.ldscaledelta) = n;
            const Mat<double> scaledelta(w.ptr(wpos.scaledelta), n);
            // Copying by column closes the gap when LDSCLD exceeds N: with N 3 and LDSCLD 5,
            // column 2 moves from offset 5 to offset 3.
            for (int j = 1; j <= m; ++j) blas::copy(n, SCLD.col(j), 1, scaledelta.col(j), 1);
        }
    }

    double* delta = w.ptr(wpos.delta);
    // DELTA is not cleared beforehand, so a fit that ignores the caller's values must overwrite
    // them here.
    if (!flags.orthoFit || flags.initDeltaZero) {
        zero_array(n, m, delta, n);
    } else {
        zero_fixed_entries(n, m, ifixx, ldifx, delta, n, delta, n);
    }
}

void ndigit_precision(int ndigit, double epsmach, int& neta, double& eta) {
    const int digitsOfDouble = static_cast<int>(kDigitRounding - std::log10(epsmach));
    neta = ndigit < digitsOfDouble ? ndigit : digitsOfDouble;
    double power = 1.0;
    // NDIGIT 4 gives eta near 1e-4. NDIGIT 20 stops after 16 factors, near 1e-16, and the floor
    // below then returns 2^-52, with neta held at 16.
    for (int k = 1; k <= ndigit && power >= epsmach; ++k) power *= kDigitFactor;
    eta = power > epsmach ? power : epsmach;
}

}  // namespace kalvent
