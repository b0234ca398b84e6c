// Machine precision.
#include "engine/dmprec.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace kalvent {
namespace {

TEST(Dmprec, IsTheSpacingOfDoublesAboveOne) {
    // Exact comparison works here: 2^-52 is a power of two, and the subtraction from nextafter
    // involves no rounding.
    EXPECT_EQ(dmprec(), 2.220446049250313e-16);
    EXPECT_EQ(dmprec(), std::nextafter(1.0, 2.0) - 1.0);
    EXPECT_EQ(dmprec(), std::ldexp(1.0, -52));
}

}  // namespace
}  // namespace kalvent
