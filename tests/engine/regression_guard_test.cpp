// Regression guard of the engine's observable behaviour.
//
// A broad corpus of fits runs through dodrc (and dodr) with their reports and error texts
// routed to strings: every kind of fit (explicit, implicit, ordinary least squares), every
// kind of derivative (forward, central, supplied and checked, supplied unchecked), weight,
// scale and step shapes, fixed parameters and fixed DELTA, a starting DELTA, restarts (A = 1
// and A >= 10), MAXIT = 0, refusals and stops by the model, rank deficiency, numerical
// instability, argument errors, and the window program's fits of examples/input. For each
// fit the test records INFO, BETA, WORK and IWORK (reals as the hexadecimal bit patterns of
// the doubles) and every line of every report, and compares the record line by line with
// tests/engine/guard/reference.txt.
//
// This is a guard, not an oracle: the reference is what the engine did when it was written,
// and it protects restructurings that must change no number, text or INFO. A deliberate
// change of the engine's behaviour (a fix) regenerates the reference in the same commit:
//   KALVENT_GUARD_WRITE=tests/engine/guard/reference.txt
//       build/bin/engine_tests --gtest_filter='RegressionGuard.*'
// and the commit message says why the reference changed.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "common/fit_call.hpp"
#include "kalvent/odr.hpp"
#include "reports/destination.hpp"

namespace kalvent {
namespace {

using testkit::FitCall;

// Turns a long series of fits into one text and compares that text with a stored one. The case
// functions build a FitCall from one of the problem functions, change some of its fields and hand
// it with a model to record(), which runs it and appends its results. window_cases() calls dodrc
// itself instead and writes hashes of WORK and IWORK. corpus() joins the parts, and the test at
// the end either writes the text out or checks it. Some cases reuse the FitCall of the fit before
// them, so their order matters.
constexpr int kReportUnit = 91;
// The problem functions put these two units in LUNERR and LUNRPT, and record() opens its string
// destinations on the same numbers. A case with another unit would lose its text from the record.
constexpr int kErrorUnit = 92;
constexpr int kCopyUnit = 6;  // the short and long copies of the reports
// WORK is recorded as the 64-bit FNV-1a hash of the bits of each block of this many
// elements (bit for bit as well, and the reference file stays small); BETA element by
// element.
constexpr std::size_t kWorkBlock = 32;

// The bits of a real as the guard records them: every NaN as the one quiet NaN
// 0x7ff8000000000000. The sign and payload of a NaN are not results: they depend on which
// instruction produced it, and builds with other instrumentation (ThreadSanitizer) pick
// other instructions for the same arithmetic.
std::uint64_t recorded_bits(double v) {
    constexpr std::uint64_t kCanonicalNaN = 0x7ff8000000000000ULL;
    return std::isnan(v) ? kCanonicalNaN : std::bit_cast<std::uint64_t>(v);
}

// Sixteen hexadecimal digits with leading zeros, so 1.0 is written as 3ff0000000000000 and 0.0 and
// -0.0 stay distinct. The buffer holds the digits and the terminating null.
std::string hex(double v) {
    char buf[20];
    std::snprintf(buf, sizeof buf, "%016llx",
                  static_cast<unsigned long long>(recorded_bits(v)));
    return buf;
}

constexpr std::uint64_t kFnvOffset = 1469598103934665603ULL;
constexpr std::uint64_t kFnvPrime = 1099511628211ULL;

// h is read and written, so successive calls continue one hash, which the overload for doubles
// relies on. Bytes are taken in memory order, and the product wraps modulo 2^64.
void fnv1a_bytes(std::uint64_t& h, const unsigned char* p, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        h ^= p[i];
        h *= kFnvPrime;
    }
}

// Integers have no NaN to unify, so the array is hashed directly as raw bytes.
std::uint64_t fnv1a(const int* a, std::size_t count) {
    std::uint64_t h = kFnvOffset;
    fnv1a_bytes(h, reinterpret_cast<const unsigned char*>(a), count * sizeof(int));
    return h;
}

std::uint64_t fnv1a(const double* a, std::size_t count) {
    std::uint64_t h = kFnvOffset;
    for (std::size_t i = 0; i < count; ++i) {
        // Hashes a converted copy instead of the array's own bytes, so two NaNs with different
        // payloads give the same hash.
        const std::uint64_t bits = recorded_bits(a[i]);
        fnv1a_bytes(h, reinterpret_cast<const unsigned char*>(&bits), sizeof bits);
    }
    return h;
}

template <class T>
std::uint64_t fnv1a(const std::vector<T>& a) {
    return fnv1a(a.data(), a.size());
}

// Writes one line for each 256 elements, with up to eight hashes after the 1-based index of the
// line's first element. This locates a difference: the third hash on the line "work 257" covers
// elements 321 to 352.
void put_work(std::ostream& out, const std::vector<double>& a) {
    for (std::size_t i = 0; i < a.size(); i += 8 * kWorkBlock) {
        out << "work " << i + 1;
        // The last block may be short, and std::min keeps the hash inside the array. With 300
        // elements the second line has two hashes, of 32 and 12 elements.
        for (std::size_t j = i; j < a.size() && j < i + 8 * kWorkBlock; j += kWorkBlock) {
            char buf[20];
            std::snprintf(buf, sizeof buf, " %016llx",
                          static_cast<unsigned long long>(
                              fnv1a(a.data() + j, std::min(kWorkBlock, a.size() - j))));
            out << buf;
        }
        out << "\n";
    }
}

// Eight values to a line, with the tag repeated on each line. An empty vector writes nothing, not
// even the tag.
void put_reals(std::ostream& out, const char* tag, const std::vector<double>& a) {
    for (std::size_t i = 0; i < a.size(); i += 8) {
        out << tag;
        for (std::size_t j = i; j < a.size() && j < i + 8; ++j) out << ' ' << hex(a[j]);
        out << "\n";
    }
}

void put_ints(std::ostream& out, const char* tag, const std::vector<int>& a) {
    for (std::size_t i = 0; i < a.size(); i += 16) {
        out << tag;
        for (std::size_t j = i; j < a.size() && j < i + 16; ++j) out << ' ' << a[j];
        out << "\n";
    }
}

// Tags each line of the text, blank lines included. An empty text adds no line, and a missing
// newline at the very end makes no difference to the record.
void put_text(std::ostream& out, const char* tag, const std::string& text) {
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) out << tag << line << "\n";
}

// Runs the call with its texts routed, and records everything it produced.
void record(std::ostream& out, const std::string& name, FitCall& call, const Fcn& fcn) {
    std::ostringstream reports, errors, copies;
    {
        // The destinations live only in this block, around the run, and are gone before the
        // strings are read below.
        ReportDestination toReports(kReportUnit, reports);
        ReportDestination toErrors(kErrorUnit, errors);
        ReportDestination toCopies(kCopyUnit, copies);
        // The run changes call in place. Callers that record the same FitCall again rely on
        // finding the BETA, WORK and IWORK of this fit in it.
        call.run(fcn);
    }
    // The test recognises a new fit by the prefix "case " and names it in its failure messages, so
    // the prefix must stay at the start of the line.
    out << "case " << name << "\n";
    out << "info " << call.info << "\n";
    put_reals(out, "beta", call.beta);
    put_work(out, call.work);
    put_ints(out, "iwork", call.iwork);
    // The prefix also keeps a report line that happens to begin with "case " from being taken for
    // the start of a fit.
    put_text(out, "rpt|", reports.str());
    put_text(out, "err|", errors.str());
    put_text(out, "cpy|", copies.str());
}

// ---------------------------------------------------------------------------------------
// Models

// Writes DFDBETA(i, k, l) / DFDDELTA(i, j, l) through 1-based indices.
struct Out3 {
    double* p;
    int ld, ld2;
    double& operator()(int i, int j, int l) const {
        // Column-major order, first index fastest. With ld = 7 and ld2 = 3, element (1, 1, 2) is
        // at offset 21 and element (2, 3, 1) at 1 + 14 = 15.
        return p[(i - 1) + (j - 1) * ld + (l - 1) * ld * ld2];
    }
};

// y = b1·exp(b2·x), with analytic derivatives (optionally wrong in one place).
struct Exponential {
    double wrongBeta = 0.0;   // added to d f / d b2
    double wrongDelta = 0.0;  // added to d f / d x
    double refuseLimit = 1e300;  // ISTOP = 1 at a trial point with b2 above it
    int stopAtCall = 0;  // the call that sets ISTOP = stopValue
    int stopValue = -1;
    // Mutable because fcn() is const and its closure counts through a const this. The count is not
    // reset between fits, so it runs on when one model serves several.
    mutable int calls = 0;

    // The closure holds this, not a copy, so the object must outlive the fit. The temporary in
    // Exponential{}.fcn() does, since it lives until the end of the full record() statement.
    Fcn fcn() const {
        return [this](int n, int, int, int, int ldrow, int ldcolm, int ldcolnp, const double* b,
                      const double* x, const int*, const int*, int, int ieval, double* f,
                      double* fb, double* fd, int& istop) {
            // Counted before any return, so call numbers start at 1 and include the calls that are
            // refused.
            ++calls;
            if (stopAtCall != 0 && calls == stopAtCall) {
                istop = stopValue;
                return;
            }
            // Tests for exactly 2, so evaluations with another IEVAL, derivatives among them, are
            // answered even when b2 is above the limit.
            if (ieval == 2 && b[1] > refuseLimit) {
                istop = 1;
                return;
            }
            // The decimal digits of IEVAL are separate requests: ones for F, tens for FB, hundreds
            // for FD. An IEVAL of 110 fills both derivative arrays and leaves F alone.
            if (ieval % 10 >= 1)
                for (int i = 0; i < n; ++i) f[i] = b[0] * std::exp(b[1] * x[i]);
            if ((ieval / 10) % 10 >= 1) {
                // FB has ldcolnp as its second dimension, while FD below has ldcolm. Swapping them
                // would misplace the elements of every response after the first.
                const Out3 d{fb, ldrow, ldcolnp};
                for (int i = 1; i <= n; ++i) {
                    const double e = std::exp(b[1] * x[i - 1]);
                    d(i, 1, 1) = e;
                    d(i, 2, 1) = b[0] * x[i - 1] * e + wrongBeta;
                }
            }
            if ((ieval / 100) % 10 >= 1) {
                const Out3 d{fd, ldrow, ldcolm};
                for (int i = 1; i <= n; ++i)
                    d(i, 1, 1) = b[0] * b[1] * std::exp(b[1] * x[i - 1]) + wrongDelta;
            }
        };
    }
};

// Two responses of two explanatory variables, three parameters:
//   f1 = b1·x1 + b2·x2²,  f2 = b3·x2·exp(b1·x1).
Fcn two_responses() {
    return [](int n, int, int, int, int ldrow, int ldcolm, int ldcolnp, const double* b,
              const double* x, const int*, const int*, int, int ieval, double* f, double* fb,
              double* fd, int&) {
        const double* x1 = x;
        // Columns lie ldrow apart, which need not equal n. The second response in f is placed by
        // the same rule.
        const double* x2 = x + ldrow;
        if (ieval % 10 >= 1)
            for (int i = 0; i < n; ++i) {
                f[i] = b[0] * x1[i] + b[1] * x2[i] * x2[i];
                f[i + ldrow] = b[2] * x2[i] * std::exp(b[0] * x1[i]);
            }
        if ((ieval / 10) % 10 >= 1) {
            const Out3 d{fb, ldrow, ldcolnp};
            for (int i = 1; i <= n; ++i) {
                const double a = x1[i - 1], c = x2[i - 1], e = std::exp(b[0] * a);
                d(i, 1, 1) = a;
                d(i, 2, 1) = c * c;
                // Zero derivatives are stored explicitly, so the result does not depend on what
                // the array held before the call.
                d(i, 3, 1) = 0.0;
                d(i, 1, 2) = b[2] * c * a * e;
                d(i, 2, 2) = 0.0;
                d(i, 3, 2) = c * e;
            }
        }
        if ((ieval / 100) % 10 >= 1) {
            const Out3 d{fd, ldrow, ldcolm};
            for (int i = 1; i <= n; ++i) {
                const double a = x1[i - 1], c = x2[i - 1], e = std::exp(b[0] * a);
                d(i, 1, 1) = b[0];
                d(i, 2, 1) = 2.0 * b[1] * c;
                d(i, 1, 2) = b[2] * c * b[0] * e;
                d(i, 2, 2) = b[2] * e;
            }
        }
    };
}

// Implicit circle (x1 - b1)² + (x2 - b2)² - b3² = 0.
Fcn circle() {
    // F is the left side of the equation itself, zero for a point on the circle, and no response
    // enters it. b3 appears only squared, so b3 and -b3 give the same F, and a start at b3 = 0
    // would make the third derivative column zero.
    return [](int n, int, int, int, int ldrow, int ldcolm, int ldcolnp, const double* b,
              const double* x, const int*, const int*, int, int ieval, double* f, double* fb,
              double* fd, int&) {
        const double* x1 = x;
        const double* x2 = x + ldrow;
        if (ieval % 10 >= 1)
            for (int i = 0; i < n; ++i)
                f[i] = (x1[i] - b[0]) * (x1[i] - b[0]) + (x2[i] - b[1]) * (x2[i] - b[1]) -
                       b[2] * b[2];
        if ((ieval / 10) % 10 >= 1) {
            const Out3 d{fb, ldrow, ldcolnp};
            for (int i = 1; i <= n; ++i) {
                d(i, 1, 1) = -2.0 * (x1[i - 1] - b[0]);
                d(i, 2, 1) = -2.0 * (x2[i - 1] - b[1]);
                d(i, 3, 1) = -2.0 * b[2];
            }
        }
        if ((ieval / 100) % 10 >= 1) {
            const Out3 d{fd, ldrow, ldcolm};
            for (int i = 1; i <= n; ++i) {
                d(i, 1, 1) = 2.0 * (x1[i - 1] - b[0]);
                d(i, 2, 1) = 2.0 * (x2[i - 1] - b[1]);
            }
        }
    };
}

// y = b1·x + b2·(2x) + b3: two parameters with proportional columns (rank deficient),
// with exact derivatives.
Fcn collinear() {
    // Only b1 + 2·b2 and b3 can be determined: (3, 0) and (1, 1) for (b1, b2) give the same curve.
    // The second derivative column is exactly twice the first.
    return [](int n, int, int, int, int ldrow, int ldcolm, int ldcolnp, const double* b,
              const double* x, const int*, const int*, int, int ieval, double* f, double* fb,
              double* fd, int&) {
        if (ieval % 10 >= 1)
            for (int i = 0; i < n; ++i) f[i] = b[0] * x[i] + b[1] * (2.0 * x[i]) + b[2];
        if ((ieval / 10) % 10 >= 1) {
            const Out3 d{fb, ldrow, ldcolnp};
            for (int i = 1; i <= n; ++i) {
                d(i, 1, 1) = x[i - 1];
                d(i, 2, 1) = 2.0 * x[i - 1];
                d(i, 3, 1) = 1.0;
            }
        }
        if ((ieval / 100) % 10 >= 1) {
            const Out3 d{fd, ldrow, ldcolm};
            for (int i = 1; i <= n; ++i) d(i, 1, 1) = b[0] + 2.0 * b[1];
        }
    };
}

// y = b1·x + b2 (the window program's model).
Fcn line() {
    // Writes neither FB nor FD, so it may be used only with a JOB whose tens digit asks for
    // difference derivatives.
    return [](int n, int, int, int, int, int, int, const double* b, const double* x, const int*,
              const int*, int, int ieval, double* f, double*, double*, int&) {
        if (ieval % 10 >= 1)
            for (int i = 0; i < n; ++i) f[i] = b[0] * x[i] + b[1];
    };
}

// Values that are not numbers once b1 leaves its start: the step cannot be computed.
Fcn blowing_up() {
    // The comparison with 1.0 is exact, so a difference step in b1 is already enough to give NaN.
    // A fit must start at b1 = 1.0 to have finite values at all. The NaN also survives the product
    // with x = 0.
    return [](int n, int, int, int, int, int, int, const double* b, const double* x, const int*,
              const int*, int, int ieval, double* f, double*, double*, int&) {
        if (ieval % 10 >= 1)
            for (int i = 0; i < n; ++i)
                f[i] = b[0] == 1.0 ? b[0] * x[i] + b[1] : std::nan("") * x[i];
    };
}

// ---------------------------------------------------------------------------------------
// Data

FitCall exp_problem() {
    FitCall c;
    c.n = 8;
    c.m = 1;
    c.np = 2;
    c.nq = 1;
    // Unevenly spaced points: the remainders run 0, 1, 2, 0 and so on, which gives x = 0, 0.35,
    // 0.7, 0.75 at the start.
    for (int i = 0; i < c.n; ++i) c.x.push_back(0.25 * i + 0.1 * ((i * 7) % 3));
    // The scatter comes from integer remainders instead of a random generator, so the data are the
    // same on each run. It stays within ±0.06: point 1 is moved by -0.06 and point 2 by +0.04.
    for (int i = 0; i < c.n; ++i)
        c.y.push_back(1.5 * std::exp(0.4 * c.x[i]) + 0.02 * (((i * 5) % 7) - 3));
    c.beta = {1.0, 0.3};
    c.iprint = 2222;
    c.lunerr = kErrorUnit;
    c.lunrpt = kReportUnit;
    return c;
}

FitCall two_response_problem() {
    FitCall c;
    c.n = 7;
    c.m = 2;
    c.np = 3;
    c.nq = 2;
    // Column by column: the first seven values are x1, the other seven x2, matching the index i +
    // c.n used below.
    c.x = {0.1, 0.3, 0.45, 0.6, 0.8, 0.95, 1.1, 1.0, 1.2, 0.7, 1.5, 0.9, 1.3, 1.6};
    const double bt[3] = {0.9, 1.4, 0.5};
    c.y.assign(2 * c.n, 0.0);
    for (int i = 0; i < c.n; ++i) {
        const double a = c.x[i], d = c.x[i + c.n];
        // The scatter is -0.01, 0, +0.01 in turn for the first response, and +0.0075, -0.0075 in
        // turn for the second.
        c.y[i] = bt[0] * a + bt[1] * d * d + 0.01 * ((i % 3) - 1);
        c.y[i + c.n] = bt[2] * d * std::exp(bt[0] * a) - 0.015 * ((i % 2) - 0.5);
    }
    c.beta = {1.0, 1.2, 0.6};
    c.iprint = 2222;
    c.lunerr = kErrorUnit;
    c.lunrpt = kReportUnit;
    return c;
}

FitCall circle_problem() {
    FitCall c;
    c.n = 12;
    c.m = 2;
    c.np = 3;
    c.nq = 1;
    // Twelve points on the circle with centre (1, -0.5) and radius 2, at angles from 0.3 to 5.8
    // radians, so nearly the full turn is covered. Only x1 is disturbed, by 0, 0.01 or 0.02.
    for (int i = 0; i < c.n; ++i) c.x.push_back(1.0 + 2.0 * std::cos(0.5 * i + 0.3) + 0.01 * (i % 3));
    for (int i = 0; i < c.n; ++i) c.x.push_back(-0.5 + 2.0 * std::sin(0.5 * i + 0.3));
    c.y = {0.0};
    c.beta = {0.8, -0.3, 1.5};
    // The ones digit 1 selects an implicit fit, which has no observed responses. Cases that set
    // another JOB must keep that digit.
    c.job = 1;
    c.iprint = 2222;
    c.lunerr = kErrorUnit;
    c.lunrpt = kReportUnit;
    return c;
}

FitCall line_problem(int n) {
    FitCall c;
    c.n = n;
    c.m = 1;
    // Three parameters suit collinear(). A case with a two-parameter model must reduce np and
    // replace beta together.
    c.np = 3;
    for (int i = 0; i < n; ++i) c.x.push_back(0.5 * i);
    for (int i = 0; i < n; ++i) c.y.push_back(1.0 + 3.0 * c.x[i] + 0.05 * ((i % 3) - 1));
    c.beta = {1.0, 0.5, 0.5};
    c.iprint = 2222;
    c.lunerr = kErrorUnit;
    c.lunrpt = kReportUnit;
    return c;
}

// ---------------------------------------------------------------------------------------
// The corpus

void exponential_cases(std::ostream& out) {
    // Every derivative kind and covariance choice, explicit and least squares.
    for (int e : {0, 2})
        for (int d : {0, 1, 2, 3})
            for (int cov : {0, 1, 2}) {
                FitCall c = exp_problem();
                // Each choice has its own decimal digit: cov = 2, d = 3 and e = 2 give 232. The 24
                // combinations therefore have distinct case names.
                c.job = 100 * cov + 10 * d + e;
                if (cov != 0) c.iprint = 1111;
                Exponential model;
                record(out, "exp job=" + std::to_string(c.job), c, model.fcn());
            }
    // Report forms: each digit of IPRINT, copies on unit 6, every 2nd iteration.
    for (int iprint : {0, 1111, 2020, 3333, 4444, 5555, 6666, 1021, 9999}) {
        FitCall c = exp_problem();
        c.job = 20;
        c.iprint = iprint;
        Exponential model;
        record(out, "exp iprint=" + std::to_string(iprint), c, model.fcn());
    }
    {  // the short call
        FitCall c = exp_problem();
        c.shortCall = true;
        c.job = 10;
        Exponential model;
        record(out, "exp dodr", c, model.fcn());
    }
    // Scales, steps, controls, given explicitly.
    {
        FitCall c = exp_problem();
        c.job = 0;
        c.sclb = {2.0, 5.0};
        c.scld = {3.0};
        c.stpb = {1e-6, 2e-6};
        c.stpd = {1e-7};
        c.ndigit = 12;
        c.taufac = 0.5;
        c.sstol = 1e-10;
        c.partol = 1e-9;
        record(out, "exp scales steps controls", c, Exponential{}.fcn());
    }
    {
        FitCall c = exp_problem();
        c.job = 10;
        // A leading dimension of n gives each observation its own row. The arrays must then hold n
        // values, and the steps get the same treatment below.
        c.ldscld = c.n;
        c.scld.assign(c.n, 0.0);
        for (int i = 0; i < c.n; ++i) c.scld[i] = 1.0 + 0.1 * i;
        c.ldstpd = c.n;
        c.stpd.assign(c.n, 0.0);
        for (int i = 0; i < c.n; ++i) c.stpd[i] = 1e-5 * (1.0 + i);
        record(out, "exp per-observation scales steps", c, Exponential{}.fcn());
    }
    // Weights: scalar default, per observation, zero weights.
    {
        FitCall c = exp_problem();
        // A negative first element stands for one scalar weight of that size for all observations:
        // here 4 for the epsilons and 0.25 for the deltas.
        c.we = {-4.0};
        c.wd = {-0.25};
        record(out, "exp scalar weights", c, Exponential{}.fcn());
    }
    {
        FitCall c = exp_problem();
        c.ldwe = c.n;
        c.we.assign(c.n, 1.0);
        // A zero epsilon weight is a valid input that removes the third response from the sum of
        // squares. Seven nonzero weights remain for two parameters.
        c.we[2] = 0.0;
        c.we[5] = 3.0;
        c.ldwd = c.n;
        c.wd.assign(c.n, 2.0);
        c.wd[1] = 0.5;
        record(out, "exp per-observation weights", c, Exponential{}.fcn());
    }
    // Fixed parameter, fixed DELTA (one row for all, per observation).
    {
        FitCall c = exp_problem();
        // A 0 fixes the parameter. b1 is held at 1.5, the value the data were generated with, so
        // only b2 is fitted.
        c.ifixb = {0, 1};
        c.beta = {1.5, 0.3};
        record(out, "exp fixed b1", c, Exponential{}.fcn());
    }
    {
        FitCall c = exp_problem();
        c.ifixx = {0};
        record(out, "exp all delta fixed", c, Exponential{}.fcn());
    }
    {
        FitCall c = exp_problem();
        c.ldifx = c.n;
        // The zeros hold DELTA fixed for observations 2 and 5 only.
        c.ifixx = {1, 0, 1, 1, 0, 1, 1, 1};
        c.job = 10;
        record(out, "exp some delta fixed", c, Exponential{}.fcn());
    }
    // Starting DELTA from WORK.
    {
        FitCall c = exp_problem();
        c.job = 1000;
        // The thousands digit of JOB makes the fit start from the DELTA in the first n elements of
        // WORK, so WORK needs its full length before they are filled in.
        c.work.assign(c.wpos().lwork, 0.0);
        for (int i = 0; i < c.n; ++i) c.work[i] = 0.01 * ((i % 3) - 1);
        record(out, "exp starting delta", c, Exponential{}.fcn());
    }
    // MAXIT = 0, and iteration limit then restarts (A = 1 and A >= 10).
    {
        FitCall c = exp_problem();
        c.maxit = 0;
        record(out, "exp maxit=0", c, Exponential{}.fcn());
    }
    for (int restartJob : {10000, 10020, 100000, 110000}) {
        FitCall c = exp_problem();
        c.maxit = 2;
        Exponential model;
        // This fit leaves BETA, WORK and IWORK in c, and the two restarts below continue from
        // them. The three runs must share c and keep this order.
        record(out, "exp limited before " + std::to_string(restartJob), c, model.fcn());
        c.job = restartJob;
        c.maxit = 3;
        record(out, "exp restart job=" + std::to_string(restartJob), c, model.fcn());
        c.maxit = 0;
        c.job = restartJob;
        c.iprint = 2002;
        // Hands each restart JOB the same incoming INFO, whatever the run before it returned.
        c.info = 4;
        record(out, "exp restart maxit=0 job=" + std::to_string(restartJob), c, model.fcn());
    }
    // Derivative check: questionable, wrong beta, wrong delta, both.
    for (auto [wb, wd, tag] : {std::tuple{1e-5, 0.0, "slightly"}, std::tuple{3e-4, 0.0, "a little"},
                               std::tuple{0.0, 3e-4, "a little in delta"}, std::tuple{5.0, 0.0, "beta"},
                               std::tuple{0.0, 5.0, "delta"}, std::tuple{5.0, 5.0, "both"}}) {
        FitCall c = exp_problem();
        // JOB 20 takes the derivatives from the model and checks them, so the errors set below
        // reach the check. They are added at every observation.
        c.job = 20;
        Exponential model;
        model.wrongBeta = wb;
        model.wrongDelta = wd;
        record(out, std::string("exp derivative check wrong ") + tag, c, model.fcn());
    }
    // Refusals and stops by the model.
    for (auto [call, value, tag] : {std::tuple{1, 1, "start refused"}, std::tuple{1, -1, "start stopped"},
                                    std::tuple{3, 1, "ndigit probe refused"},
                                    std::tuple{8, -1, "stop in iteration"},
                                    std::tuple{12, 1, "probe refused"}}) {
        FitCall c = exp_problem();
        Exponential model;
        // The number is tied to the order in which the engine evaluates the model. A change in how
        // many evaluations it makes moves the stop to another phase, and the case name then no
        // longer fits.
        model.stopAtCall = call;
        model.stopValue = value;
        record(out, std::string("exp model ") + tag, c, model.fcn());
    }
    {
        FitCall c = exp_problem();
        c.job = 20;
        Exponential model;
        // With NDIGIT given, the engine needs no model calls to estimate it, so the second call
        // can fall in the derivative check.
        c.ndigit = 14;
        model.stopAtCall = 2;
        record(out, "exp model stop in derivative check", c, model.fcn());
    }
    {
        FitCall c = exp_problem();
        c.job = 10;
        Exponential model;
        // The data were generated with b2 = 0.4 and the fit starts at 0.3, so steps towards the
        // solution run into the limit.
        model.refuseLimit = 0.35;
        record(out, "exp model refuses b2 > 0.35", c, model.fcn());
    }
    {
        FitCall c = exp_problem();
        // record() has no handler, so this case reaches the text only if the exception does not
        // escape from call.run().
        record(out, "exp model throws",
               c, [](int, int, int, int, int, int, int, const double*, const double*, const int*,
                     const int*, int, int, double*, double*, double*, int&) {
                   throw std::runtime_error("model failure");
               });
    }
}

// Each case applies its change to a fresh exp_problem(), with n = 8, m = 1, np = 2 and nq = 1, so
// that nothing carries over from one case to the next.
void argument_error_cases(std::ostream& out) {
    struct Case {
        const char* name;
        std::function<void(FitCall&)> change;
    };
    const Case cases[] = {
        {"n=0", [](FitCall& c) { c.n = 0; }},
        {"m=0 nq=0 np=0", [](FitCall& c) { c.m = 0; c.nq = 0; c.np = 0; }},
        {"np>n", [](FitCall& c) { c.np = 9; c.beta.resize(9, 1.0); }},
        {"ldx ldy small", [](FitCall& c) { c.ldx = 3; c.ldy = 3; }},
        {"ldwe ld2we bad", [](FitCall& c) { c.ldwe = 3; c.ld2we = 1; c.we = {1, 1, 1}; }},
        {"ldwd bad", [](FitCall& c) { c.ldwd = 2; c.wd = {1, 1}; }},
        {"ldifx ldstpd ldscld bad",
         [](FitCall& c) {
             // A leading dimension must be 1 or at least n = 8, which 2 and 3 are not. The arrays
             // still get as many elements as the dimensions claim.
             c.ldifx = 2;
             c.ifixx = {1, 1};
             c.ldstpd = 2;
             c.stpd = {1e-5, 1e-5};
             c.ldscld = 3;
             c.scld = {1, 1, 1};
         }},
        {"lwork liwork small", [](FitCall& c) { c.lwork = 10; c.liwork = 5; }},
        {"beta scale nonpositive", [](FitCall& c) { c.sclb = {1.0, 0.0}; }},
        {"delta scales nonpositive", [](FitCall& c) { c.ldscld = c.n; c.scld.assign(c.n, 1.0); c.scld[3] = -2.0; }},
        {"steps nonpositive user derivatives",
         [](FitCall& c) {
             c.job = 30;
             // The first step is positive, so the array counts as given; a nonpositive first
             // element would ask for default steps. STPD follows the same pattern, with its zero
             // in fifth place.
             c.stpb = {1e-5, -1.0};
             c.ldstpd = c.n;
             c.stpd.assign(c.n, 1e-6);
             c.stpd[4] = 0.0;
         }},
        {"step below precision", [](FitCall& c) { c.stpb = {1e-20, 1e-5}; }},
        {"epsilon weight indefinite",
         [](FitCall& c) {
             c.ldwe = c.n;
             c.we.assign(c.n, 1.0);
             // Placed third because a negative first element would be read as a scalar weight for
             // all observations.
             c.we[2] = -1.0;
         }},
        {"too few nonzero epsilon weights",
         [](FitCall& c) {
             c.ldwe = c.n;
             c.we.assign(c.n, 0.0);
             // One nonzero weight is left for two parameters.
             c.we[0] = 1.0;
         }},
        {"delta weight not positive",
         [](FitCall& c) {
             c.ldwd = c.n;
             c.wd.assign(c.n, 1.0);
             // Zero is accepted as an epsilon weight, as in the per-observation weights case, but
             // a DELTA weight has to be positive.
             c.wd[6] = 0.0;
         }},
        {"weight nan", [](FitCall& c) { c.ldwe = c.n; c.we.assign(c.n, 1.0); c.we[1] = std::nan(""); }},
        {"restart without a fit", [](FitCall& c) { c.job = 10000; }},
    };
    for (const Case& k : cases) {
        FitCall c = exp_problem();
        k.change(c);
        record(out, std::string("argument ") + k.name, c, Exponential{}.fcn());
    }
}

void multi_response_cases(std::ostream& out) {
    for (int job : {0, 10, 20, 30, 2, 1002}) {
        FitCall c = two_response_problem();
        c.job = job;
        record(out, "two responses job=" + std::to_string(job), c, two_responses());
    }
    {  // full weight blocks per observation, DELTA weight blocks per observation
        FitCall c = two_response_problem();
        c.ldwe = c.n;
        c.ld2we = 2;
        c.we.assign(c.n * 2 * 2, 0.0);
        for (int i = 0; i < c.n; ++i) {
            // Element (l1, l2) of the block of observation i, both 0-based, in an array of n by 2
            // by 2. With n = 7, observation 0 has its off-diagonal elements at 7 and 14.
            auto we = [&](int l1, int l2) -> double& { return c.we[i + c.n * (l1 + 2 * l2)]; };
            we(0, 0) = 2.0 + 0.1 * i;
            we(1, 1) = 1.0;
            // Both halves are set to keep the block symmetric. Its determinant is at least 2·1 -
            // 0.3² = 1.91, so it is positive definite.
            we(0, 1) = we(1, 0) = 0.3;
        }
        c.ldwd = c.n;
        c.ld2wd = 2;
        c.wd.assign(c.n * 2 * 2, 0.0);
        for (int i = 0; i < c.n; ++i) {
            auto wd = [&](int j1, int j2) -> double& { return c.wd[i + c.n * (j1 + 2 * j2)]; };
            wd(0, 0) = 4.0;
            wd(1, 1) = 3.0 + 0.5 * i;
            wd(0, 1) = wd(1, 0) = -0.5;
        }
        c.job = 10;
        record(out, "two responses full weight blocks", c, two_responses());
    }
    {  // one full block for every observation, diagonal DELTA weights
        FitCall c = two_response_problem();
        c.ldwe = 1;
        c.ld2we = 2;
        c.we = {1.0, 0.2, 0.2, 0.5};
        c.ldwd = 1;
        c.ld2wd = 1;
        // With LD2WD = 1 these are diagonal weights, 2.0 for x1 and 0.5 for x2, shared by all
        // observations.
        c.wd = {2.0, 0.5};
        c.ifixb = {1, 0, 1};
        c.iprint = 6666;
        record(out, "two responses one block fixed b2", c, two_responses());
    }
    {  // singular semidefinite epsilon block
        FitCall c = two_response_problem();
        c.ldwe = 1;
        c.ld2we = 2;
        // A block of rank one: it weights (e1 + e2)², so residuals of 1 and -1 together cost
        // nothing.
        c.we = {1.0, 1.0, 1.0, 1.0};
        c.job = 30;
        record(out, "two responses singular epsilon block", c, two_responses());
    }
}

void implicit_cases(std::ostream& out) {
    for (int job : {1, 11, 21, 31, 101, 201}) {
        FitCall c = circle_problem();
        c.job = job;
        record(out, "circle job=" + std::to_string(job), c, circle());
    }
    {
        FitCall c = circle_problem();
        c.we = {10.0};  // starting penalty
        c.maxit = 3;
        record(out, "circle penalty 10 maxit 3", c, circle());
        // Restarts from what the limited fit left in c. The ones digit stays 1 because the problem
        // is still implicit.
        c.job = 10001;
        // A negative MAXIT asks for the default limit, in place of the 3 set above.
        c.maxit = -1;
        record(out, "circle restart", c, circle());
    }
    {
        FitCall c = circle_problem();
        c.ldifx = c.n;
        c.m = 2;
        c.ifixx.assign(2 * c.n, 1);
        // Column-major, n by 2: this fixes x1 of observation 4, and the next line x2 of
        // observation 6.
        c.ifixx[3] = 0;
        c.ifixx[c.n + 5] = 0;
        c.job = 31;
        record(out, "circle some delta fixed", c, circle());
    }
}

void degenerate_cases(std::ostream& out) {
    for (int job : {0, 2, 10, 30, 32}) {
        FitCall c = line_problem(9);
        c.job = job;
        record(out, "collinear job=" + std::to_string(job), c, collinear());
    }
    {
        FitCall c = line_problem(9);
        // Holding b2 at zero removes the proportional column, so the remaining b1 and b3 can both
        // be determined.
        c.ifixb = {1, 0, 1};
        c.beta = {1.0, 0.0, 0.5};
        c.job = 30;
        record(out, "collinear one fixed", c, collinear());
    }
    for (int job : {0, 2}) {
        FitCall c = line_problem(6);
        c.np = 2;
        c.beta = {1.0, 0.5};
        c.job = job;
        record(out, "blowing up job=" + std::to_string(job), c, blowing_up());
    }
    {  // exact data: convergence in the first steps
        FitCall c = line_problem(5);
        c.np = 2;
        c.beta = {3.0, 1.0};
        // Replaces the scattered responses by the line that BETA already describes. These values
        // are exact in binary, so the residuals are zero at the start.
        for (int i = 0; i < c.n; ++i) c.y[i] = 3.0 * c.x[i] + 1.0;
        record(out, "line exact data", c, line());
    }
}

// The window program's fits of examples/input, as the program makes them (explicit, central
// differences, default controls, no texts, BETA and WORK carried from window to window).
void window_cases(std::ostream& out) {
    const char* dataDir = std::getenv("KALVENT_TEST_DATA");
    // A failed ASSERT leaves only this function, which has to return void for that; corpus() still
    // returns the text written up to then.
    ASSERT_NE(dataDir, nullptr);
    std::ifstream in(std::string(dataDir) + "/../examples/input");
    ASSERT_TRUE(in.good());
    int npts = 0, nhalf = 0;
    in >> npts >> nhalf;
    std::vector<double> xs(npts), ys(npts);
    for (int i = 0; i < npts; ++i) in >> xs[i] >> ys[i];
    ASSERT_TRUE(in.good() || in.eof());

    // The arrays have a fixed capacity and kCap is passed as leading dimension whatever the window
    // size, so a window may hold at most 100 points.
    constexpr int kCap = 100, kLwork = 4072, kLiwork = 30;
    std::vector<double> x(kCap), y(kCap), work(kLwork, 0.0), we(kCap * 2, 0.0), wd(kCap, 0.0);
    std::vector<int> iwork(kLiwork, 0), ifixx(kCap, 0);
    // The negative first elements select unit weights and, for IFIXX, no fixed DELTA, so the
    // remaining zeros do not count as weights or flags.
    we[0] = -1.0;
    wd[0] = -1.0;
    ifixx[0] = -1;
    // Declared outside the lambda, as is WORK, so each window starts from the result of the one
    // before. Reordering the windows would change the numbers.
    std::vector<double> beta{1.0, 1.0};
    const double stpb[2] = {-1.0, 0.0}, stpd[1] = {-1.0}, sclb[2] = {-1.0, 0.0}, scld[1] = {-1.0};
    const int ifixb[2] = {-1, 0};
    const Fcn model = line();
    auto fit = [&](int first, int n) {
        for (int i = 0; i < n; ++i) {
            x[i] = xs[first - 1 + i];
            y[i] = ys[first - 1 + i];
        }
        int info = 0;
        // JOB 1010 asks for central differences and for a starting DELTA from WORK. The first
        // window finds the zeros WORK was created with, later ones what the previous fit left.
        dodrc(model, n, 1, 2, 1, beta.data(), y.data(), kCap, x.data(), kCap, we.data(), kCap, 2,
              wd.data(), kCap, 1, ifixb, ifixx.data(), kCap, 1010, -1, -1.0, -1.0, -1.0, -1, 0, 0,
              0, stpb, stpd, 1, sclb, scld, 1, work.data(), kLwork, iwork.data(), kLiwork, info);
        out << "window " << first << " " << n << " info " << info;
        out << " beta " << hex(beta[0]) << " " << hex(beta[1]);
        // The text takes 45 characters, 6 + 16 + 7 + 16, and the terminating null.
        char buf[48];
        std::snprintf(buf, sizeof buf, " work %016llx iwork %016llx",
                      static_cast<unsigned long long>(fnv1a(work)),
                      static_cast<unsigned long long>(fnv1a(iwork)));
        out << buf << "\n";
    };
    out << "case window program\n";
    // Growing windows at the start, full windows sliding by one point, then shrinking windows at
    // the end. With npts = 10 and nhalf = 3 they are points 1-2 and 1-3, then 1-7, 2-8, 3-9 and
    // 4-10, then 8-10 and 9-10.
    for (int k = 2; k <= nhalf; ++k) fit(1, k);
    const int centred = 2 * nhalf + 1;
    for (int start = 0; start <= npts - centred; ++start) fit(start + 1, centred);
    for (int k = nhalf; k >= 2; --k) fit(npts - k + 1, k);
}

// The test compares by line position, so a case inserted in the middle shifts all lines after it
// and makes them differ.
std::string corpus() {
    std::ostringstream out;
    exponential_cases(out);
    argument_error_cases(out);
    multi_response_cases(out);
    implicit_cases(out);
    degenerate_cases(out);
    window_cases(out);
    return out.str();
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

TEST(RegressionGuard, EveryFitOfTheCorpusAsRecorded) {
    const std::string now = corpus();
    if (const char* target = std::getenv("KALVENT_GUARD_WRITE")) {
        // The temporary stream closes at the end of this statement, so the file is complete before
        // the test leaves. Nothing is compared in this mode, and the test shows as skipped.
        std::ofstream(target, std::ios::binary) << now;
        GTEST_SKIP() << "reference written to " << target;
    }
    const char* dataDir = std::getenv("KALVENT_TEST_DATA");
    ASSERT_NE(dataDir, nullptr);
    std::ifstream in(std::string(dataDir) + "/engine/guard/reference.txt", std::ios::binary);
    ASSERT_TRUE(in.good()) << "missing tests/engine/guard/reference.txt";
    std::ostringstream ref;
    ref << in.rdbuf();

    const std::vector<std::string> want = lines_of(ref.str()), got = lines_of(now);
    std::string currentCase;
    int reported = 0;
    // Runs to the end of the longer text, with "(end)" standing in for lines the shorter one
    // lacks, and gives up after 20 differences.
    for (std::size_t i = 0; i < std::max(want.size(), got.size()) && reported < 20; ++i) {
        const std::string w = i < want.size() ? want[i] : "(end)";
        const std::string g = i < got.size() ? got[i] : "(end)";
        // The name comes from the reference, so after a shift it tells where the reference stands,
        // not the current text.
        if (w.rfind("case ", 0) == 0) currentCase = w;
        if (w != g) {
            ADD_FAILURE() << currentCase << ", line " << i + 1 << "\n  reference: " << w
                          << "\n  now:       " << g;
            ++reported;
        }
    }
    // Still shows a difference in length when the loop stopped at its limit before reaching the
    // end.
    EXPECT_EQ(want.size(), got.size());
}

}  // namespace
}  // namespace kalvent
