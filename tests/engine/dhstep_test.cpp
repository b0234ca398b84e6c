// Relative and absolute difference steps.
#include "engine/dhstep.hpp"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>

namespace kalvent {
namespace {

TEST(Dhstep, DefaultStepsFromTheReliableDigits) {
    const double none[] = {-1.0};
    // With first argument 0 the default is 10^(-NETA/2 - 2), so 15 digits give 10^-9.5 = 3.16e-10;
    // with 1 it is 10^(-NETA/3), so 15 digits give 1e-5.
    EXPECT_DOUBLE_EQ(dhstep(0, 15, 1, 1, none, 1), 3.1622776601683795e-10);
    EXPECT_DOUBLE_EQ(dhstep(1, 15, 1, 1, none, 1), 1e-5);
    EXPECT_DOUBLE_EQ(dhstep(0, 16, 1, 1, none, 1), 1e-10);
    EXPECT_DOUBLE_EQ(dhstep(1, 16, 1, 1, none, 1), 4.641588833612782e-06);
    // An estimated NETA is stored negative; its sign is ignored.
    EXPECT_EQ(dhstep(0, -16, 1, 1, none, 1), dhstep(0, 16, 1, 1, none, 1));
    EXPECT_EQ(dhstep(1, -15, 1, 1, none, 1), dhstep(1, 15, 1, 1, none, 1));
    const double zero[] = {0.0};  // not positive: the default
    EXPECT_DOUBLE_EQ(dhstep(0, 16, 1, 1, zero, 1), 1e-10);
}

TEST(Dhstep, SuppliedStepsWhateverNeta) {
    const double stpb[] = {1e-4, 2e-4, 3e-4};
    EXPECT_EQ(dhstep(0, 16, 1, 3, stpb, 1), 3e-4);
    EXPECT_EQ(dhstep(1, 5, 1, 2, stpb, 1), 2e-4);
    // STPD 2 by 2 per row, and one shared row (LDSTPD = 1) for any observation.
    const double stpd[] = {1e-3, 2e-3, 3e-3, 4e-3};
    // Row 2, column 2 with leading dimension 2 is element (2-1) + (2-1)*2 = 3, hence 4e-3. With
    // leading dimension 1 the row number 7 is ignored and column 2 is element 1.
    EXPECT_EQ(dhstep(0, 16, 2, 2, stpd, 2), 4e-3);
    EXPECT_EQ(dhstep(0, 16, 7, 2, stpd, 1), 2e-3);
}

TEST(TypicalSize, MagnitudeOrReciprocalScale) {
    EXPECT_EQ(typical_size(-2.5, 100.0), 2.5);
    EXPECT_EQ(typical_size(0.0, 4.0), 0.25);
    // Negative zero compares equal to zero, so it also takes 1/4 from the scale.
    EXPECT_EQ(typical_size(-0.0, 4.0), 0.25);
}

TEST(DifferenceStep, SignFollowsTheValueAndTheModelSeesValuePlusStep) {
    struct Case {
        double v, a;
        bool negative;
    };
    const Case cases[] = {{0.1, 1e-11, false},  {-0.1, 1e-11, true}, {0.0, 1e-11, false},
                          {-0.0, 1e-11, false}, {1e6, 1e-4, false},  {-3.7, -1e-9, false},
                          {3.7, -1e-9, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.v << ' ' << c.a);
        const double s = difference_step(c.v, c.a);
        // Adding and then subtracting the value keeps the part of the step that survives rounding
        // in v + a. At 1e6 doubles lie about 1.2e-10 apart, so a step of 1e-4 can shift by
        // 5.8e-11, a relative 5.8e-7, within the 1e-6 allowed below.
        EXPECT_EQ(s, (c.v + (c.v >= 0 ? 1.0 : -1.0) * c.a) - c.v);
        EXPECT_EQ(std::signbit(s), c.negative);
        EXPECT_EQ((c.v + s) - c.v, s);  // exactly the perturbation applied
        EXPECT_NEAR(std::abs(s), std::abs(c.a), 1e-6 * std::abs(c.a));
    }
}

TEST(DifferenceStep, StepsThatRoundToZeroUseTheSpacingOfDoubles) {
    const double tiny = 1e-320;
    // The product 1e-330 underflows to zero, so the step becomes one spacing, directed away from
    // zero for either sign.
    EXPECT_EQ(difference_step(tiny, tiny * 1e-10), std::nextafter(tiny, 1.0) - tiny);
    EXPECT_EQ(difference_step(-tiny, tiny * 1e-10), std::nextafter(-tiny, -1.0) + tiny);
    EXPECT_EQ(difference_step(1.0, 1e-17), 0x1p-52);  // a relative step below 2^-52
    EXPECT_EQ(difference_step(1.0, 0.0), 0x1p-52);
    EXPECT_EQ(difference_step(0.0, 0.0), std::nextafter(0.0, 1.0));
}

TEST(DifferenceStep, OverflowStaysFinite) {
    const double s = difference_step(1e308, 1e308);
    // The full sum 2e308 exceeds DBL_MAX, about 1.8e308, so the step is cut until the sum lands on
    // it.
    EXPECT_EQ(1e308 + s, DBL_MAX);
    const double atMax = difference_step(DBL_MAX, 1e300);  // cannot move up: moves down
    EXPECT_LT(atMax, 0.0);
    EXPECT_TRUE(std::isfinite(DBL_MAX + atMax));
    const double negative = difference_step(-DBL_MAX, 1e300);
    EXPECT_GT(negative, 0.0);
}

}  // namespace
}  // namespace kalvent
