// The banner: four records, written once.
#include "reports/dodphd.hpp"

#include <gtest/gtest.h>

#include <string>

#include "report_testing.hpp"

namespace kalvent {
namespace {

TEST(Dodphd, WritesFourRecordsOnceAndClearsTheFlag) {
    bool printhead = true;
    const std::string text = reporttesting::captured([&](int unit) {
        dodphd(printhead, unit);
        EXPECT_FALSE(printhead);
        dodphd(printhead, unit);  // no second banner
    });
    const std::string stars = " " + std::string(55, '*') + " ";
    // Comparing the whole captured text rather than searching it means a second banner, or a
    // missing blank record after the closing row of 55 stars, fails here even though the flag
    // check passed.
    EXPECT_EQ(text, stars + "\n" + " * KALVENT VERSION 2.01 OF 06-19-92 (DOUBLE PRECISION) * \n" +
                        stars + "\n\n");
}

}  // namespace
}  // namespace kalvent
