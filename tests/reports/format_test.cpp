// Parsing of format texts: what is accepted, what is refused, the element limit.
#include "reports/format.hpp"

#include <gtest/gtest.h>

#include <string>

namespace kalvent {
namespace {

// One format holds each kind of item, so the expected indices follow from counting items from the
// outer "(" at 0 to the outer ")" at 14. Commas produce no element, and a repeated item such as
// 2D12.3 stays one element carrying its repeat count.
TEST(Format, ParsesEveryItemOfTheNotation) {
    Format f;
    ASSERT_EQ(f.parse("(/,' IT''S',17X,1P,2D12.3,I5.4,A3,E10.1,3(I1,'-'),-2P)"), WriteStatus::ok);
    const auto e = f.elements();
    // An assertion rather than an expectation, because the checks below index up to e[14].
    ASSERT_EQ(e.size(), 15u);
    EXPECT_EQ(e[0].op, FormatOp::open);
    EXPECT_EQ(e[1].op, FormatOp::slash);
    EXPECT_EQ(e[2].op, FormatOp::literal);
    // The doubled apostrophe is still doubled in the stored text; parsing does not collapse it.
    EXPECT_EQ(e[2].text, " IT''S");
    EXPECT_EQ(e[3].op, FormatOp::move);
    EXPECT_EQ(e[3].count, 17);
    EXPECT_EQ(e[4].op, FormatOp::scale);
    EXPECT_EQ(e[4].count, 1);
    EXPECT_EQ(e[5].op, FormatOp::real);
    EXPECT_EQ(e[5].repeat, 2);
    EXPECT_EQ(e[5].width, 12);
    EXPECT_EQ(e[5].digits, 3);
    EXPECT_EQ(e[6].op, FormatOp::integer);
    EXPECT_EQ(e[6].width, 5);
    EXPECT_EQ(e[6].digits, 4);
    EXPECT_EQ(e[7].op, FormatOp::character);
    EXPECT_EQ(e[7].width, 3);
    EXPECT_EQ(e[8].op, FormatOp::real);
    EXPECT_EQ(e[9].op, FormatOp::groupOpen);
    EXPECT_EQ(e[9].repeat, 3);
    // Each parenthesis of a group holds the index of its partner: "(" at 9, I1 at 10, '-' at 11,
    // ")" at 12.
    EXPECT_EQ(e[9].match, 12);
    EXPECT_EQ(e[12].op, FormatOp::groupClose);
    EXPECT_EQ(e[12].match, 9);
    EXPECT_EQ(e[13].op, FormatOp::scale);
    EXPECT_EQ(e[13].count, -2);
    EXPECT_EQ(e[14].op, FormatOp::close);
    EXPECT_EQ(f.reversionIndex(), 9);
    EXPECT_TRUE(f.reversionHasData());
}

TEST(Format, AcceptsAndRefuses) {
    // Near pairs mark the boundaries: zero digits pass (I5.0) but zero widths and repeats fail; a
    // repeat may precede a group, as in 2(/), but not a literal; blanks are skipped but a tab is
    // refused; and 2147483647, the largest 32-bit signed value, passes while one more fails.
    const struct {
        const char* text;
        WriteStatus status;
    } kCases[] = {
        {"(' ')", WriteStatus::ok},
        {"()", WriteStatus::ok},
        {"  ( i 5 , a 3 )  ", WriteStatus::ok},  // blanks and either case
        {"(1 6X,'A')", WriteStatus::ok},         // blanks inside a number
        {"(1PD16.8)", WriteStatus::ok},          // comma left out after kP
        {"(1P2D12.3)", WriteStatus::ok},
        {"('A'/'B')", WriteStatus::ok},
        {"(/'         I', 3('      DELTA(I,',I1,')')/)", WriteStatus::ok},
        {"(2(/))", WriteStatus::ok},
        {"(+1P,0P,-1P,E10.2)", WriteStatus::ok},
        {"(I5.0,D10.0)", WriteStatus::ok},
        {"(I5", WriteStatus::errorInFormat},
        {"I5", WriteStatus::errorInFormat},
        {"", WriteStatus::errorInFormat},
        {"(I5))", WriteStatus::errorInFormat},
        {"(I5) x", WriteStatus::errorInFormat},
        {"(,I5)", WriteStatus::errorInFormat},
        {"(I5,)", WriteStatus::errorInFormat},
        {"(I5,,I5)", WriteStatus::errorInFormat},
        {"(I)", WriteStatus::errorInFormat},
        {"(I0)", WriteStatus::errorInFormat},
        {"(I5.)", WriteStatus::errorInFormat},
        {"(A)", WriteStatus::errorInFormat},
        {"(D10)", WriteStatus::errorInFormat},
        {"(D10.)", WriteStatus::errorInFormat},
        {"(F10.2)", WriteStatus::errorInFormat},
        {"('abc)", WriteStatus::errorInFormat},
        {"(0I5)", WriteStatus::errorInFormat},
        {"(0(I5))", WriteStatus::errorInFormat},
        {"(X)", WriteStatus::errorInFormat},
        {"(0X)", WriteStatus::errorInFormat},
        {"(-1X)", WriteStatus::errorInFormat},
        {"(P)", WriteStatus::errorInFormat},
        {"(+(I5))", WriteStatus::errorInFormat},
        {"(2'A')", WriteStatus::errorInFormat},
        {"(I2147483647)", WriteStatus::ok},
        {"(I2147483648)", WriteStatus::errorInFormat},
        {"(\tI5)", WriteStatus::errorInFormat},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.text);
        // A new object for each text, so no result can depend on an earlier parse.
        Format f;
        EXPECT_EQ(f.parse(c.text), c.status);
    }
}

// One element for "(", ")", each literal, nX, / and kP; two for each data descriptor and
// each group's "(".
TEST(Format, RefusesMoreThanThreeHundredElements) {
    auto descriptors = [](int n) {
        std::string text = "(";
        // The first descriptor takes no comma, since a comma straight after "(" is refused.
        for (int i = 0; i < n; ++i) text += i == 0 ? "I1" : ",I1";
        return text + ")";
    };
    // One object serves all the calls, so this also shows that a text refused as too complicated
    // does not spoil the next parse.
    Format f;
    EXPECT_EQ(f.parse(descriptors(149)), WriteStatus::ok);  // 1 + 298 + 1
    EXPECT_EQ(f.parse(descriptors(150)), WriteStatus::tooComplicated);

    // A group "('A')" weighs 4: 74 of them and the parentheses make 298, 75 make 302.
    auto groups = [](int n) {
        std::string text = "(";
        // The groups follow each other without commas, which the parser accepts between ")" and
        // "(".
        for (int i = 0; i < n; ++i) text += "('A')";
        return text + ")";
    };
    EXPECT_EQ(f.parse(groups(74)), WriteStatus::ok);
    EXPECT_EQ(f.parse(groups(75)), WriteStatus::tooComplicated);
    // Slashes weigh one each, so they reach the limit exactly: 1 + 298 + 1 = 300 passes and 299
    // slashes make 301.
    EXPECT_EQ(f.parse("(" + std::string(298, '/') + ")"), WriteStatus::ok);
    EXPECT_EQ(f.parse("(" + std::string(299, '/') + ")"), WriteStatus::tooComplicated);
}

TEST(Format, ReversionPoint) {
    Format f;
    ASSERT_EQ(f.parse("(I5,2(I1,(I2)),'X')"), WriteStatus::ok);
    // The nested (I2) opens later, at index 4, but is not chosen because it lies inside another
    // group.
    EXPECT_EQ(f.reversionIndex(), 2);  // the last group directly inside: 2(...)
    ASSERT_EQ(f.parse("(11X,I5,1P,D16.8)"), WriteStatus::ok);
    EXPECT_EQ(f.reversionIndex(), 1);  // no group: the first item
    EXPECT_TRUE(f.reversionHasData());
    ASSERT_EQ(f.parse("(I1,('A'))"), WriteStatus::ok);
    // Only the part from the reversion point on counts: the group at index 2 holds just a literal,
    // and the I1 before it does not help.
    EXPECT_FALSE(f.reversionHasData());
}

}  // namespace
}  // namespace kalvent
