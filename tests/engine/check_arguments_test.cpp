// Argument checks: counts, dimensions, values, and the small-step rule.
#include "engine/check_arguments.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

#include "engine/job.hpp"

namespace kalvent {
namespace {

// A valid explicit orthogonal fit with N = 5, M = 1, NP = 2, NQ = 1 and forward
// differences; every case changes what it tests.
struct Args {
    int n = 5, m = 1, np = 2, nq = 1;
    int job = 0;
    // A negative first element leaves all parameters free, so one element is enough whatever np
    // is.
    std::vector<int> ifixb = {-1};
    int ldx = 5, ldifx = 1, ldscld = 1, ldstpd = 1, ldwe = 1, ld2we = 1, ldwd = 1, ld2wd = 1;
    int ldy = 5;
    // Both work lengths equal their minimums, so a case that lowers one by 1 tests the exact
    // limit.
    int lwork = 100, lworkmin = 100, liwork = 30, liworkmin = 30;
    // A first element that is not positive selects the default for the whole array, and further
    // elements are then not needed. A case that wants its values checked must start with a
    // positive one.
    std::vector<double> sclb = {-1}, scld = {-1}, stpb = {-1}, stpd = {-1};
};

// The FitArguments of a (only what the checks read; the arrays are a's).
FitArguments arguments(const Args& a) {
    // Value initialization gives the fields not set below a defined state. The minimum work
    // lengths are not copied here; check() passes them separately.
    FitArguments f{};
    f.n = a.n;
    f.m = a.m;
    f.np = a.np;
    f.nq = a.nq;
    f.job = a.job;
    f.ifixb = a.ifixb.data();
    f.ldx = a.ldx;
    f.ldifx = a.ldifx;
    f.ldscld = a.ldscld;
    f.ldstpd = a.ldstpd;
    f.ldwe = a.ldwe;
    f.ld2we = a.ld2we;
    f.ldwd = a.ldwd;
    f.ld2wd = a.ld2wd;
    f.ldy = a.ldy;
    f.lwork = a.lwork;
    f.liwork = a.liwork;
    f.sclb = a.sclb.data();
    f.scld = a.scld.data();
    f.stpb = a.stpb.data();
    f.stpd = a.stpd.data();
    return f;
}

// Runs the full check on a and returns its INFO. The pointers made by arguments() stay valid
// because a outlives the call, and the job flags are decoded from the same job number that the
// arguments carry.
int check(const Args& a) {
    int info = 0;
    check_arguments(arguments(a), decode_job(a.job), {a.lworkmin, a.liworkmin}, info);
    return info;
}

struct Case {
    const char* name;
    std::function<void(Args&)> change;
    // The expected INFO is a sum: the leading digit gives the class of error (1 counts, 2
    // dimensions, 3 values) and the lower digits add up the single findings, so several errors of
    // one class show in one number.
    int info;
};

void run_cases(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a fresh valid set, so a change cannot leak into the next case.
        Args a;
        c.change(a);
        EXPECT_EQ(check(a), c.info);
    }
}

TEST(CheckArguments, CountErrors) {
    run_cases({
        {"valid", [](Args&) {}, 0},
        {"N = 0, M = 0, NP = 3 free, NQ = 1",
         [](Args& a) {
             // Adds 1000 for N, 100 for M and 10 for three free parameters against no
             // observations, on top of 10000.
             a.n = 0;
             a.m = 0;
             a.np = 3;
             a.ldx = a.ldy = 0;
         },
         11110},
        {"all parameters fixed",
         [](Args& a) {
             // With every entry 0 no parameter is left to estimate, which gives the same code as
             // too many free ones.
             a.np = 3;
             a.ifixb = {0, 0, 0};
         },
         10010},
        {"N = 1 with two free parameters", [](Args& a) { a.n = 1; }, 10010},
        {"N = 1 with one of two fixed",
         [](Args& a) {
             // Only free parameters count against N: one free parameter and one observation are
             // accepted, although NP = 2.
             a.n = 1;
             a.ifixb = {0, 1};
         },
         0},
        {"more free parameters than observations",
         [](Args& a) {
             a.np = 6;
             a.ifixb = {1, 1, 1, 1, 1, 1};
         },
         10010},
        {"NQ = 0", [](Args& a) { a.nq = 0; }, 10001},
        {"NP = 0", [](Args& a) { a.np = 0; }, 10010},
        {"a count error hides the dimension errors",
         [](Args& a) {
             // LWORK and LDX are wrong too, but only 10000 + 100 for M is reported, because the
             // dimensions are not examined after a count error.
             a.m = 0;
             a.lwork = 1;
             a.ldx = 1;
         },
         10100},
    });
}

TEST(CheckArguments, DimensionErrors) {
    run_cases({
        {"LDY < N, explicit", [](Args& a) { a.ldy = 4; }, 21000},
        {"LDY < N, implicit",
         [](Args& a) {
             // An implicit model has no observed Y, so its leading dimension does not matter.
             a.ldy = 4;
             a.job = 1;
         },
         0},
        {"LDY < N, least squares",
         [](Args& a) {
             a.ldy = 4;
             a.job = 2;
         },
         21000},
        {"LDX < N", [](Args& a) { a.ldx = 4; }, 22000},
        {"LDY and LDX", [](Args& a) { a.ldy = a.ldx = 1; }, 23000},
        {"LDWE = 2 < N", [](Args& a) { a.ldwe = 2; }, 20100},
        {"LD2WE = 2 with NQ = 3",
         [](Args& a) {
             // A second dimension must be 1 or at least NQ; 2 is neither, while 3 passes in the
             // next case.
             a.nq = 3;
             a.ld2we = 2;
         },
         20100},
        {"LD2WE = 3 with NQ = 3",
         [](Args& a) {
             a.nq = 3;
             a.ld2we = 3;
         },
         0},
        {"LDWE = 0", [](Args& a) { a.ldwe = 0; }, 20100},
        {"LDWD = 2 < N", [](Args& a) { a.ldwd = 2; }, 20200},
        {"LD2WD = 2 with M = 3",
         [](Args& a) {
             a.m = 3;
             a.ld2wd = 2;
         },
         20200},
        {"LDWD = 2 < N, least squares",
         [](Args& a) {
             // Ordinary least squares estimates no errors in X, so the dimension of their weights
             // is not checked.
             a.ldwd = 2;
             a.job = 2;
         },
         0},
        {"LDIFX", [](Args& a) { a.ldifx = 3; }, 20010},
        {"LDSTPD", [](Args& a) { a.ldstpd = 3; }, 20020},
        {"LDSCLD", [](Args& a) { a.ldscld = 3; }, 20040},
        {"the DELTA dimensions in least squares",
         [](Args& a) {
             a.ldifx = a.ldstpd = a.ldscld = 3;
             a.job = 2;
         },
         0},
        {"LWORK one below the minimum", [](Args& a) { a.lwork = 99; }, 20001},
        {"LIWORK one below the minimum", [](Args& a) { a.liwork = 29; }, 20002},
        {"everything at once",
         [](Args& a) {
             // Each finding has its own share: 1000 + 2000 for LDY and LDX, 100 + 200 for the
             // weights, 10 + 20 + 40 for LDIFX, LDSTPD and LDSCLD, and 1 + 2 for the work lengths.
             // With 20000 they make 23373.
             a.ldy = a.ldx = 1;
             a.ldwe = a.ldwd = a.ldifx = a.ldstpd = a.ldscld = 2;
             a.lwork = a.liwork = 0;
             a.stpb = {1, 0};  // values are not looked at after a dimension error
         },
         23373},
    });
}

TEST(CheckArguments, ValueErrors) {
    run_cases({
        {"SCLB = (1, 0)",
         [](Args& a) {
             a.sclb = {1, 0};
         },
         30100},
        {"SCLB = (1, 0, 2)",
         [](Args& a) {
             a.np = 3;
             a.sclb = {1, 0, 2};
         },
         30100},
        {"SCLB = (0, -1, 2): the default",
         [](Args& a) {
             // The first element is 0, so the defaults apply and the rest of the array is not
             // judged.
             a.np = 3;
             a.sclb = {0, -1, 2};
         },
         0},
        {"SCLB with a not-a-number",
         [](Args& a) {
             // A comparison with a NaN is false, and the expected result is that such a scale
             // passes.
             a.sclb = {1, NAN};
         },
         0},
        {"SCLD shared row with a zero",
         [](Args& a) {
             a.m = 2;
             a.scld = {1, 0};
         },
         30200},
        {"SCLD per row with a zero in row 4",
         [](Args& a) {
             // With a leading dimension of 5 the array holds one scale per row, so the check has
             // to go past row 1 to find the zero.
             a.ldscld = 5;
             a.scld = {1, 1, 1, 0, 1};
         },
         30200},
        {"SCLD in least squares",
         [](Args& a) {
             a.job = 2;
             a.scld = {1, 0};
         },
         0},
        {"SCLD and SCLB",
         [](Args& a) {
             a.m = 2;
             a.scld = {1, 0};
             a.sclb = {1, 0};
         },
         30300},
        {"STPB = (1, -1), forward differences",
         [](Args& a) {
             // The sign of a step is no error when derivatives come from differences; only its
             // size counts there.
             a.stpb = {1, -1};
         },
         0},
        {"STPB = (1, -1), user derivatives",
         [](Args& a) {
             a.job = 30;
             a.stpb = {1, -1};
         },
         31000},
        {"STPB = (1, -1), checked derivatives",
         [](Args& a) {
             // Checked user derivatives keep the rule on the sign. The magnitude 1 is large
             // enough, so nothing is added for a small step.
             a.job = 20;
             a.stpb = {1, -1};
         },
         31000},
        {"STPD = (1, 0), user derivatives",
         [](Args& a) {
             a.job = 30;
             a.m = 2;
             a.stpd = {1, -2};
         },
         32000},
        {"STPD in least squares",
         [](Args& a) {
             a.job = 32;
             a.m = 2;
             a.stpd = {1, -2};
         },
         0},
        {"all four",
         [](Args& a) {
             // SCLB and SCLD add 100 + 200, STPB and STPD add 1000 + 2000. The zero steps add no
             // 40, because unchecked user derivatives take no difference steps.
             a.job = 30;
             a.m = 2;
             a.scld = {1, 0};
             a.sclb = {1, 0};
             a.stpd = {1, 0};
             a.stpb = {1, 0};
         },
         33300},
    });
}

TEST(CheckArguments, StepsBelowTheMachinePrecision) {
    run_cases({
        {"STPB zero, forward",
         [](Args& a) {
             a.stpb = {1e-3, 0};
         },
         30040},
        {"STPB 1e-17, central",
         [](Args& a) {
             a.job = 10;
             a.stpb = {1e-3, 1e-17};
         },
         30040},
        {"STPB -1e-17",
         [](Args& a) {
             a.stpb = {1e-3, -1e-17};
         },
         30040},
        {"STPB at the machine precision",
         [](Args& a) {
             // 2^-52 is the double machine epsilon itself, so the limit is inclusive: only a
             // smaller magnitude is refused.
             a.stpb = {1e-3, 0x1p-52};
         },
         0},
        {"STPB negative but large",
         [](Args& a) {
             a.stpb = {1e-3, -1e-3};
         },
         0},
        {"STPB default selected",
         [](Args& a) {
             // The negative first element selects default steps, so the zero behind it is never
             // used as a step.
             a.stpb = {-1, 0};
         },
         0},
        {"STPB with a not-a-number",
         [](Args& a) {
             a.stpb = {1e-3, NAN};
         },
         0},
        {"STPB zero, unchecked user derivatives",
         [](Args& a) {
             a.job = 30;
             a.stpb = {1, 0};
         },
         31000},
        {"STPB zero, checked user derivatives",
         [](Args& a) {
             // The derivative check takes difference steps, so the zero counts twice: 1000 for not
             // being positive and 40 for being too small.
             a.job = 20;
             a.stpb = {1, 0};
         },
         31040},
        {"STPD shared row",
         [](Args& a) {
             a.m = 2;
             a.stpd = {1e-3, 1e-20};
         },
         30040},
        {"STPD per row",
         [](Args& a) {
             // One step per row; the tiny one stands in row 3, so looking at the first row alone
             // would miss it.
             a.ldstpd = 5;
             a.stpd = {1, 1, 1e-30, 1, 1};
         },
         30040},
        {"STPD in least squares",
         [](Args& a) {
             a.job = 2;
             a.stpd = {1e-3, 0};
         },
         0},
        {"with a scale error",
         [](Args& a) {
             // The small-step finding adds to the scale finding instead of being hidden by it:
             // 30000 + 200 + 40.
             a.m = 2;
             a.scld = {1, 0};
             a.stpb = {1, 0};
         },
         30240},
        {"with the SCLB error",
         [](Args& a) {
             a.sclb = {1, 0};
             a.stpd = {0x1p-60};
         },
         30140},
    });
}

TEST(CheckArguments, SizesAloneForARestart) {
    Args a;
    a.ldwe = 2;
    a.sclb = {1, 0};
    // Captures a by reference, so the corrected ldwe is seen by the second call.
    const auto sizes = [&a] {
        int info = 0;
        JobFlags f{};
        f.orthoFit = true;
        check_argument_sizes(arguments(a), f, {a.lworkmin, a.liworkmin}, info);
        return info;
    };
    EXPECT_EQ(sizes(), 20100);
    a.ldwe = 1;
    EXPECT_EQ(sizes(), 0);  // the values are not looked at
}

TEST(CheckArguments, SmallStepRuleForARestart) {
    const double stpb[] = {1e-3, 0};
    const double stpd[] = {1e-3, 1e-3};
    // N = 5, M = 2, NP = 2 with the given steps and the fit kind and derivative flags.
    const auto tooSmall = [](const double* b, const double* d, bool ortho, bool user, bool checkd) {
        FitArguments a{};
        a.n = 5;
        a.m = 2;
        a.np = 2;
        a.stpb = b;
        a.stpd = d;
        a.ldstpd = 1;
        JobFlags f{};
        f.orthoFit = ortho;
        f.userDeriv = user;
        f.checkDeriv = checkd;
        return supplied_step_too_small(a, f);
    };
    // Used by forward and central differences and by the derivative check, not by
    // unchecked user derivatives.
    EXPECT_TRUE(tooSmall(stpb, stpd, true, false, false));
    EXPECT_TRUE(tooSmall(stpb, stpd, true, true, true));
    EXPECT_FALSE(tooSmall(stpb, stpd, true, true, false));
    // The smallest step here, 1e-6, is far above the machine precision, so the result now depends
    // on stpd alone.
    const double good[] = {1e-3, 1e-6};
    EXPECT_FALSE(tooSmall(good, stpd, true, false, false));
    const double tinyd[] = {1e-3, 0};
    EXPECT_TRUE(tooSmall(good, tinyd, true, false, false));
    // Without errors in X no step is taken in X, so the zero in stpd does not count.
    EXPECT_FALSE(tooSmall(good, tinyd, false, false, false));
}

}  // namespace
}  // namespace kalvent
