// Controls, defaults and scales stored for a fresh fit.
#include "engine/initialize_work.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "engine/dmprec.hpp"
#include "engine/dwinf.hpp"

namespace kalvent {
namespace {

// Builds a small fit of three observations, two columns, two parameters and one response, runs
// initialize_work on it and reads back what was stored in WORK and IWORK. A test edits a Controls
// value, passes it to run, which sizes the areas with dwinf and diwinf, and looks up cells in the
// returned Stored through its position tables. Negative controls select defaults, so an untouched
// Controls exercises them. The last test calls ndigit_precision directly.
constexpr int kN = 3, kM = 2, kNp = 2, kNq = 1;

// The caller's controls, all defaulted unless a test changes them.
struct Controls {
    int job = 0;
    double sstol = -1, partol = -1, taufac = -1;
    int maxit = -1, iprint = -1, lunerr = -1, lunrpt = -1;
    // Column-major, kN rows: column 1 is 1, 2, 3 and column 2 is 10, 20, 30. The default DELTA
    // scales depend on these values.
    std::vector<double> x = {1, 2, 3, 10, 20, 30};
    std::vector<double> beta = {2, 4};
    // The negative first entry asks for default scales, so the 7 after it must have no effect.
    std::vector<double> sclb = {-1, 7};
    std::vector<double> scld = {-1};
    int ldscld = 1;
    std::vector<int> ifixx = {-1};
    int ldifx = 1;
    std::vector<double> delta = {0.1, 0.2, 0.3, 0.4, 0.5, 0.6};  // the caller's DELTA
};

// Owns the arrays after a run. The positions in wp and ip count from 1, as in Fortran, so the
// accessors subtract 1 before indexing.
struct Stored {
    WorkPositions wp;
    IworkPositions ip;
    std::vector<double> work;
    std::vector<int> iwork;
    double w(int pos) const { return work[pos - 1]; }
    int iw(int pos) const { return iwork[pos - 1]; }
    std::vector<double> area(int pos, int len) const {
        return {work.begin() + (pos - 1), work.begin() + (pos - 1 + len)};
    }
};

Stored run(const Controls& c) {
    Stored s;
    // Last digit 0 or 1 means an orthogonal distance fit. A negative job such as -1 gives a
    // remainder of -1 and also passes, matching its treatment as 0.
    const bool ortho = c.job % 10 <= 1;
    s.wp = dwinf(kN, kM, kNp, kNq, 1, 1, ortho);
    s.ip = diwinf(kM, kNp, kNq);
    s.work.assign(s.wp.lwork, 0.0);
    s.iwork.assign(s.ip.liwork, 0);
    // DELTA is an input inside WORK, so it has to be in place before initialize_work runs; filling
    // the area afterwards would wipe out the result under test.
    std::copy(c.delta.begin(), c.delta.end(), s.work.begin() + (s.wp.delta - 1));
    FitArguments a{};  // only what initialize_work reads
    a.n = kN;
    a.m = kM;
    a.np = kNp;
    a.nq = kNq;
    a.work = s.work.data();
    a.lwork = s.wp.lwork;
    a.iwork = s.iwork.data();
    a.liwork = s.ip.liwork;
    a.x = c.x.data();
    a.ldx = kN;
    a.ifixx = c.ifixx.data();
    a.ldifx = c.ldifx;
    a.scld = c.scld.data();
    a.ldscld = c.ldscld;
    // FitArguments gets a local, writable copy because c is const. It has to live until
    // initialize_work returns.
    std::vector<double> beta = c.beta;
    a.beta = beta.data();
    a.sclb = c.sclb.data();
    a.sstol = c.sstol;
    a.partol = c.partol;
    a.maxit = c.maxit;
    a.taufac = c.taufac;
    a.job = c.job;
    a.iprint = c.iprint;
    a.lunerr = c.lunerr;
    a.lunrpt = c.lunrpt;
    initialize_work(a, s.wp, s.ip);
    return s;
}

TEST(InitializeWork, ToleranceDefaultsAndBounds) {
    // One given value and what should be stored for it as PARTOL, SSTOL and TAUFAC.
    struct Case {
        double given, partol, sstol, taufac;
    };
    const double eps = dmprec();
    // Negative values give the defaults whatever their size, values above 1 are cut to 1, and NaN
    // also ends as 1. Zero is where the controls differ: it is a valid tolerance and is kept, but
    // TAUFAC turns it into 1.
    const Case cases[] = {
        {-1, std::pow(eps, 2.0 / 3.0), std::sqrt(eps), 1},
        {-3, std::pow(eps, 2.0 / 3.0), std::sqrt(eps), 1},
        {0, 0, 0, 1},
        {0.25, 0.25, 0.25, 0.25},
        {1, 1, 1, 1},
        {5, 1, 1, 1},
        {NAN, 1, 1, 1},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.given);
        Controls c;
        c.partol = c.sstol = c.taufac = k.given;
        const Stored s = run(c);
        EXPECT_EQ(s.w(s.wp.epsmach), eps);
        EXPECT_EQ(s.w(s.wp.partol), k.partol);
        EXPECT_EQ(s.w(s.wp.sstol), k.sstol);
        EXPECT_EQ(s.w(s.wp.taufac), k.taufac);
    }
    EXPECT_NEAR(std::pow(eps, 2.0 / 3.0), 3.6669e-11, 1e-15);
    // Exact equality holds because EPSMACH is 2^-52, whose square root is the power of two 2^-26.
    EXPECT_EQ(std::sqrt(eps), std::ldexp(1.0, -26));
}

TEST(InitializeWork, IntegerControls) {
    Controls c;
    c.job = -1;
    Stored s = run(c);
    EXPECT_EQ(s.iw(s.ip.job), 0);
    EXPECT_EQ(s.iw(s.ip.maxit), 50);
    EXPECT_EQ(s.iw(s.ip.iprint), 2001);
    EXPECT_EQ(s.iw(s.ip.lunerr), 6);
    EXPECT_EQ(s.iw(s.ip.lunrpt), 6);

    // Zero is a real setting for these controls, not a request for the default: MAXIT, IPRINT and
    // LUNERR must stay 0 instead of becoming 50, 2001 and 6.
    c.job = 1010;
    c.maxit = 0;
    c.iprint = 0;
    c.lunerr = 0;
    c.lunrpt = 11;
    s = run(c);
    EXPECT_EQ(s.iw(s.ip.job), 1010);
    EXPECT_EQ(s.iw(s.ip.maxit), 0);
    EXPECT_EQ(s.iw(s.ip.iprint), 0);
    EXPECT_EQ(s.iw(s.ip.lunerr), 0);
    EXPECT_EQ(s.iw(s.ip.lunrpt), 11);
}

TEST(InitializeWork, ParameterScales) {
    Controls c;
    Stored s = run(c);  // SCLB(1) = -1 selects the default for every parameter
    // BETA is 2 and 4; both scales come out as 1/4, the reciprocal of the larger value.
    EXPECT_EQ(s.area(s.wp.scalebeta, kNp), (std::vector<double>{0.25, 0.25}));
    c.sclb = {3, -1};  // copied as given (the argument check refuses it)
    s = run(c);
    EXPECT_EQ(s.area(s.wp.scalebeta, kNp), (std::vector<double>{3, -1}));
}

TEST(InitializeWork, DeltaScalesAndTheirLeadingDimension) {
    Controls c;
    Stored s = run(c);
    EXPECT_EQ(s.iw(s.ip.ldscaledelta), kN);
    // Each column gets the reciprocal of its largest X: 1/3 for column 1 and 1/30 for column 2.
    EXPECT_EQ(s.area(s.wp.scaledelta, kN * kM),
              (std::vector<double>{1.0 / 3, 1.0 / 3, 1.0 / 3, 1.0 / 30, 1.0 / 30, 1.0 / 30}));

    c.scld = {4, 5};  // one shared row
    c.ldscld = 1;
    s = run(c);
    // With a shared row the stored leading dimension is 1, so just kM values are meaningful in the
    // scale area.
    EXPECT_EQ(s.iw(s.ip.ldscaledelta), 1);
    EXPECT_EQ(s.area(s.wp.scaledelta, kM), (std::vector<double>{4, 5}));

    c.scld = {1, 2, 3, 4, 5, 6};  // one row per observation
    c.ldscld = kN;
    s = run(c);
    EXPECT_EQ(s.iw(s.ip.ldscaledelta), kN);
    EXPECT_EQ(s.area(s.wp.scaledelta, kN * kM), c.scld);

    c.job = 2;  // least squares: no DELTA scales at all
    s = run(c);
    EXPECT_EQ(s.iw(s.ip.ldscaledelta), 0);
}

TEST(InitializeWork, StartingDelta) {
    Controls c;
    const std::vector<double> zero(kN * kM, 0.0);
    Stored s = run(c);  // JOB digit B = 0
    EXPECT_EQ(s.area(s.wp.delta, kN * kM), zero);

    c.job = 1000;  // the caller's DELTA, nothing fixed: kept exactly
    s = run(c);
    EXPECT_EQ(s.area(s.wp.delta, kN * kM), c.delta);

    c.job = 1002;  // least squares: zero whatever digit B says
    s = run(c);
    EXPECT_EQ(s.area(s.wp.delta, kN * kM), zero);

    // Digit B is 1 again, so the caller's DELTA is kept, apart from elements flagged 0 in IFIXX,
    // which start at zero.
    c.job = 1000;
    c.ifixx = {1, 0};  // shared row: column 2 fixed
    s = run(c);
    EXPECT_EQ(s.area(s.wp.delta, kN * kM), (std::vector<double>{0.1, 0.2, 0.3, 0, 0, 0}));

    // Column-major flags: the zeros fix row 2 of column 1 and row 1 of column 2, which clears 0.2
    // and 0.4.
    c.ifixx = {1, 0, 1, 0, 1, 1};  // per element
    c.ldifx = kN;
    s = run(c);
    EXPECT_EQ(s.area(s.wp.delta, kN * kM), (std::vector<double>{0.1, 0, 0.3, 0, 0.5, 0.6}));
}

TEST(NdigitPrecision, DigitsAndNoiseFromTheCallersNdigit) {
    const double eps = dmprec();
    int neta = 0;
    double eta = 0;
    // Twenty digits are more than a double carries: 1e-20 lies below EPSMACH, so the count is cut
    // to 16 and the noise level is EPSMACH itself.
    ndigit_precision(20, eps, neta, eta);
    EXPECT_EQ(neta, 16);
    EXPECT_EQ(eta, eps);
    ndigit_precision(8, eps, neta, eta);
    EXPECT_EQ(neta, 8);
    // Repeated multiplication rounds at each step, so std::pow could differ in the last bits and
    // break the exact comparison.
    double power = 1.0;  // 0.1 multiplied in eight times, as decided
    for (int k = 0; k < 8; ++k) power *= 0.1;
    EXPECT_EQ(eta, power);
    EXPECT_NEAR(eta, 1e-8, 1e-22);
    ndigit_precision(2, eps, neta, eta);
    EXPECT_EQ(neta, 2);
    EXPECT_NEAR(eta, 0.01, 1e-17);
    ndigit_precision(2147483647, eps, neta, eta);  // stops multiplying once below EPSMACH
    EXPECT_EQ(neta, 16);
    EXPECT_EQ(eta, eps);
}

}  // namespace
}  // namespace kalvent
