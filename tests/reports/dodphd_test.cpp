// The banner: four records, written once.
#include "reports/dodphd.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "reports/units.hpp"

namespace kalvent {
namespace {

TEST(Dodphd, WritesFourRecordsOnceAndClearsTheFlag) {
    std::FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    reset_units();
    attach_unit(42, f, "banner");
    bool printhead = true;
    dodphd(printhead, 42);
    EXPECT_FALSE(printhead);
    dodphd(printhead, 42);  // no second banner
    std::fflush(f);
    std::rewind(f);
    std::string text;
    for (int c; (c = std::fgetc(f)) != EOF;) text += static_cast<char>(c);
    const std::string stars = " " + std::string(55, '*') + " ";
    EXPECT_EQ(text, stars + "\n" + " * KALVENT VERSION 2.01 OF 06-19-92 (DOUBLE PRECISION) * \n" +
                        stars + "\n\n");
    reset_units();
}

}  // namespace
}  // namespace kalvent
