// The engine's entry points on inputs at their edges: an error report with IWORK shorter
// than its layout, a restart whose JOB digit A exceeds 9, a restart that allows no
// iteration, and EPSILON weight blocks that are not semidefinite or not numbers.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <cstddef>
#include <limits>
#include <new>
#include <string>
#include <vector>

#include "common/fit_call.hpp"
#include "kalvent/odr.hpp"

namespace kalvent {
namespace {

using FitProblem = testkit::FitCall;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// An int array of the given length that ends exactly where an inaccessible page begins:
// any read or write past its end stops the process.
class GuardedInts {
  public:
    explicit GuardedInts(int length) {
        page_ = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
        base_ =
            mmap(nullptr, 2 * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (base_ == MAP_FAILED) throw std::bad_alloc();
        char* const guard = static_cast<char*>(base_) + page_;
        mprotect(guard, page_, PROT_NONE);
        data_ = reinterpret_cast<int*>(guard) - length;
    }
    GuardedInts(const GuardedInts&) = delete;
    GuardedInts& operator=(const GuardedInts&) = delete;
    ~GuardedInts() { munmap(base_, 2 * page_); }
    int* data() const { return data_; }

  private:
    std::size_t page_ = 0;
    void* base_ = nullptr;
    int* data_ = nullptr;
};

void never_called(int, int, int, int, int, int, int, const double*, const double*, const int*,
                  const int*, int, int, double*, double*, double*, int& istop) {
    istop = -1;
}

// A count error with LIWORK = 0, in a fresh fit and a restart, with the error report on:
// the report reads no IWORK cell (a read would hit the guard page), and INFO is the count
// error.
TEST(EntryFaults, CountErrorReportReadsNoIworkCell) {
    struct Case {
        int m, np, job, info;
    };
    const Case cases[] = {
        {0, 2, 0, 10100}, {1, 0, 0, 10010}, {0, 2, 10000, 10100}, {1, 0, 10000, 10010}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "M " << c.m << " NP " << c.np << " JOB " << c.job);
        const int n = 5, nq = 1;
        std::vector<double> beta(2, 1.0), x(5, 1.0), y(5, 1.0), work(4000, 0.0);
        const double we = -1.0, wd = -1.0, stp = -1.0, scl = -1.0;
        const int ifixb = -1, ifixx = -1;
        GuardedInts iwork(0);
        int info = 0;
        testing::internal::CaptureStdout();
        dodrc(never_called, n, c.m, c.np, nq, beta.data(), y.data(), n, x.data(), n, &we, 1, 1, &wd,
              1, 1, &ifixb, &ifixx, 1, c.job, -1, -1.0, -1.0, -1.0, -1, 1001, 6, 0, &stp, &stp, 1,
              &scl, &scl, 1, work.data(), static_cast<int>(work.size()), iwork.data(), 0, info);
        const std::string report = testing::internal::GetCapturedStdout();
        EXPECT_EQ(info, c.info);
        EXPECT_NE(report.find("CORRECT FORM"), std::string::npos);
    }
}

// Implicit circle: f(i) = (x1 − b1)² + (x2 − b2)² − b3², recording the IEVAL of its first
// call.
struct RecordingCircle {
    int* firstIeval;
    void operator()(int n, int, int, int, int, int, int, const double* b, const double* xd,
                    const int*, const int*, int, int ieval, double* f, double*, double*,
                    int&) const {
        if (*firstIeval == 0) *firstIeval = ieval;
        if (ieval % 10 >= 1)
            for (int i = 0; i < n; ++i) {
                const double u = xd[i] - b[0], v = xd[i + n] - b[1];
                f[i] = u * u + v * v - b[2] * b[2];
            }
    }
};

FitProblem circle_fit() {
    FitProblem p;
    p.n = 12;
    p.m = 2;
    p.np = 3;
    for (int i = 0; i < p.n; ++i)
        p.x.push_back(1.0 + 2.0 * std::cos(0.5 * i + 0.3) + 0.01 * (i % 3));
    for (int i = 0; i < p.n; ++i) p.x.push_back(-0.5 + 2.0 * std::sin(0.5 * i + 0.3));
    p.y = {0.0};
    p.beta = {0.8, -0.3, 1.5};
    p.job = 1;
    p.maxit = 4;
    return p;
}

// An implicit fit continued with JOB digit A = 1, 10 or 11: each continues the stored fit
// (the first model call probes a difference, no start at IEVAL 2) for MAXIT more
// iterations, and all three give the same result.
TEST(EntryFaults, ImplicitRestartWithAAboveNineContinues) {
    FitProblem first = circle_fit();
    int ignored = 0;
    first.run(RecordingCircle{&ignored});
    ASSERT_LT(first.info, 10000);
    const int niter = first.icell(first.ipos().niter);
    ASSERT_GT(niter, 0);

    std::vector<double> beta10001;
    for (const int job : {10001, 100001, 110001}) {
        SCOPED_TRACE(job);
        FitProblem p = first;
        p.job = job;
        p.maxit = 2;
        int firstIeval = 0;
        p.run(RecordingCircle{&firstIeval});
        EXPECT_EQ(firstIeval, 1);
        EXPECT_EQ(p.icell(p.ipos().niter), niter + 2);
        if (beta10001.empty())
            beta10001 = p.beta;
        else
            EXPECT_EQ(p.beta, beta10001);
    }
}

// f = β·x whose derivative with respect to β is not a number: the step cannot be computed.
void nan_derivative(int n, int, int, int, int, int, int, const double* b, const double* xd,
                    const int*, const int*, int, int ieval, double* f, double* fb, double* fd,
                    int&) {
    for (int i = 0; i < n; ++i) {
        if (ieval % 10 >= 1) f[i] = b[0] * xd[i];
        if (ieval / 10 % 10 >= 1) fb[i] = kNaN;
        if (ieval / 100 % 10 >= 1) fd[i] = b[0];
    }
}

// f = β1·x + β2.
void line(int n, int, int, int, int, int, int, const double* b, const double* xd, const int*,
          const int*, int, int ieval, double* f, double*, double*, int&) {
    if (ieval % 10 >= 1)
        for (int i = 0; i < n; ++i) f[i] = b[0] * xd[i] + b[1];
}

// A restart that allows no iteration returns INFO as it was passed, however often it is
// repeated: the numerical failure with its doubt digit, and a converged fit.
TEST(EntryFaults, RestartWithoutIterationKeepsInfo) {
    FitProblem failed;
    failed.n = 1;
    failed.x = {1.0};
    failed.y = {2.0};
    failed.beta = {1.0};
    failed.job = 90;
    failed.run(nan_derivative);
    ASSERT_EQ(failed.info, 60020);

    FitProblem converged;
    converged.n = 6;
    converged.np = 2;
    converged.x = {0, 1, 2, 3, 4, 5};
    converged.y = {1.1, 2.9, 5.2, 7.0, 8.8, 11.1};
    converged.beta = {1.0, 0.0};
    converged.run(line);
    ASSERT_LT(converged.info, 10);

    for (FitProblem* p : {&failed, &converged}) {
        const int passed = p->info;
        SCOPED_TRACE(passed);
        const Fcn fcn = p == &failed ? Fcn(nan_derivative) : Fcn(line);
        p->job += 10000;
        p->maxit = 0;
        for (int repeat = 0; repeat < 2; ++repeat) {
            p->run(fcn);
            EXPECT_EQ(p->info, passed);
        }
    }
}

// Two responses of one variable, f1 = β·x, f2 = β·x², with one shared full EPSILON weight
// block: blocks that are not semidefinite or hold a not-a-number are refused with 30010,
// semidefinite ones (singular included) are fitted.
void two_responses(int n, int, int, int, int, int, int, const double* b, const double* xd,
                   const int*, const int*, int, int ieval, double* f, double*, double*, int&) {
    if (ieval % 10 >= 1)
        for (int i = 0; i < n; ++i) {
            f[i] = b[0] * xd[i];
            f[i + n] = b[0] * xd[i] * xd[i];
        }
}

TEST(EntryFaults, EpsilonWeightBlocksMustBeSemidefiniteNumbers) {
    struct Case {
        double w11, w21, w12, w22;  // the block, column by column
        bool refused;
    };
    const Case cases[] = {
        {0, kNaN, kNaN, 2, true},  // zero pivot, row not a number
        {0, 5, 5, 2, true},        // zero pivot, row nonzero: indefinite
        {1, kNaN, kNaN, 2, true}, {1, 5, 5, 2, true},
        {1, kNaN, 0, 2, true},  // a not-a-number the factorization does not read
        {1, 1, 1, 1, false},    // singular semidefinite
        {0, 0, 0, 2, false},    // zero row and column
        {2, 0.5, 0.5, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w11 << " " << c.w12 << " " << c.w21 << " " << c.w22);
        FitProblem p;
        p.n = 2;
        p.nq = 2;
        p.x = {1.0, 2.0};
        p.y = {1.1, 1.9, 1.2, 4.1};
        p.beta = {0.5};
        p.we = {c.w11, c.w21, c.w12, c.w22};
        p.ldwe = 1;
        p.ld2we = 2;
        p.run(two_responses);
        if (c.refused) {
            EXPECT_EQ(p.info, 30010);
            EXPECT_EQ(p.beta[0], 0.5);
        } else {
            EXPECT_LT(p.info, 10);
        }
    }
}

}  // namespace
}  // namespace kalvent
