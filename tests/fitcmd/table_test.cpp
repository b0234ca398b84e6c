// Delimited tables: the same numbers whatever the delimiter, and one message naming the
// place for each kind of bad input.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fitcmd/table.hpp"

namespace kalvent::fitcmd {
namespace {

using Columns = std::vector<std::vector<double>>;

// The layouts differ in what must drop out: comments and blank lines before the header or between
// rows, CRLF line ends, a byte order mark, quotes, blanks around fields and a missing final
// newline.
TEST(Table, EveryDelimiterGivesTheSameColumns) {
    // The outer index is the column, so want[0] is t and want[1] is y. The comparison is exact, so
    // 3e-3, +3e-3 and 3E-3 must all read as the same double.
    const Columns want = {{1.5, -2.0, 3e-3}, {10.0, 20.0, 0.25}};
    const struct {
        const char* text;
        Delimiter delimiter;
    } kCases[] = {
        {"t,y\n1.5,10\n-2,20\n3e-3,0.25\n", Delimiter::comma},
        {"# comment first\n\nt;y\n1.5;10\n# between\n-2;20\n\n3e-3;0.25", Delimiter::semicolon},
        {"t\ty\r\n1.5\t10\r\n -2 \t 20\r\n+3e-3\t.25\r\n", Delimiter::tab},
        {"  t   y\n 1.5  10\n\t-2 20  \n3E-3 0.25\n", Delimiter::blanks},
        {"\xEF\xBB\xBF\"t\",\"y\"\n\"1.5\", 10\n-2 ,20\n3e-3,0.25\n", Delimiter::comma},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.text);
        const Table table(c.text, "data.csv");
        EXPECT_EQ(table.delimiter(), c.delimiter);
        // The extra parentheses keep the preprocessor from splitting the macro arguments at the
        // commas inside the braces.
        EXPECT_EQ(table.columns(), (std::vector<std::string>{"t", "y"}));
        EXPECT_EQ(table.numeric_columns({"t", "y"}), want);
        // The request sets the order of the result, not the header, and a name may be repeated: y,
        // t, y gives three columns.
        EXPECT_EQ(table.numeric_columns({"y", "t", "y"}), (Columns{want[1], want[0], want[1]}));
    }
}

TEST(Table, QuotedNamesAndUnusedTextColumns) {
    const Table table("label,\"time (s)\",\"a,b\"\nfirst,1,2\n\"second, quoted\",3,4\n", "f");
    EXPECT_EQ(table.columns(), (std::vector<std::string>{"label", "time (s)", "a,b"}));
    // The text in "label" raises no error, because only the requested columns have to hold
    // numbers.
    EXPECT_EQ(table.numeric_columns({"a,b", "time (s)"}), (Columns{{2, 4}, {1, 3}}));
    // A header without rows is valid: the result holds one column, and that column is empty.
    EXPECT_EQ(Table("t\n", "f").numeric_columns({"t"}), Columns{{}});
    // Delimiters inside quotes do not count.
    const Table quoted("\"a;b\"\t\"c,d\"\n", "f");
    // The semicolon and the comma both sit inside quotes, which leaves the tab as the only
    // separator.
    EXPECT_EQ(quoted.delimiter(), Delimiter::tab);
    EXPECT_EQ(quoted.columns(), (std::vector<std::string>{"a;b", "c,d"}));
}

TEST(Table, TextColumnKeepsEveryRowsFieldAsText) {
    using Texts = std::vector<std::string>;
    const struct {
        const char* text;
        Texts want;
    } kCases[] = {
        {"g,t\na,1\n# comment\n\n b ,2\n\"c, d\",3\n", {"a", "b", "c, d"}},
        {"\xEF\xBB\xBFg t\nx1  1\n  2.50 2\n", {"x1", "2.50"}},
        {"g;t\n", {}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.text);
        // Fields lose surrounding blanks and quotes but are not converted, so 2.50 keeps its final
        // zero.
        EXPECT_EQ(Table(c.text, "f").text_column("g", " for --group"), c.want);
    }
    // Built outside the try blocks, so the constructor has to accept the short row; the error is
    // due only when a column is read.
    const Table table("g,t\na,1\nb\n", "data.csv");
    try {
        (void)table.text_column("h", " for --group");
        // Reached only if nothing was thrown; without it, a call that returns normally would pass.
        ADD_FAILURE() << "a missing column was accepted";
    } catch (const InputError& e) {
        // The missing name is reported ahead of the short row in the same table, and the second
        // argument follows the name in the message.
        EXPECT_STREQ(e.what(), "data.csv: no column \"h\" for --group; the columns are \"g\", \"t\"");
    }
    try {
        (void)table.text_column("g", " for --group");
        ADD_FAILURE() << "a short row was accepted";
    } catch (const InputError& e) {
        EXPECT_STREQ(e.what(), "data.csv:3: 1 field where the header names 2 columns");
    }
}

TEST(Table, BadInputIsNamedWithItsPlace) {
    const struct {
        const char* text;
        std::vector<std::string> names;
        // Compared as a prefix: the two bad-quote cases stop after "data.csv:2: " and leave the
        // wording open.
        const char* message;
    } kCases[] = {
        {"t,y\n1,2\n3,x3\n", {"t", "y"}, "data.csv:3: column \"y\": \"x3\" is not a number"},
        {"# c\nt,y\n1,2\n3,\n", {"t", "y"}, "data.csv:4: column \"y\": an empty field where a number belongs"},
        {"t y\n1 2\nnan 3\n", {"t", "y"}, "data.csv:3: column \"t\": \"nan\" is not a finite number"},
        {"t;y\n1;-inf\n", {"t", "y"}, "data.csv:2: column \"y\": \"-inf\" is not a finite number"},
        {"t,y\n1,1e999\n", {"y"}, "data.csv:2: column \"y\": \"1e999\" is out of the range of numbers"},
        {"t,y\n1,0x10\n", {"y"}, "data.csv:2: column \"y\": \"0x10\" is not a number"},
        {"t,y\n1,2,3\n", {"t"}, "data.csv:2: 3 fields where the header names 2 columns"},
        {"t,y\n1\n", {"t"}, "data.csv:2: 1 field where the header names 2 columns"},
        {"t,y\n1,2\n", {"t", "z"}, "data.csv: no column \"z\"; the columns are \"t\", \"y\""},
        {"t,t\n1,2\n", {"t"}, "data.csv: the header names column \"t\" more than once"},
        {"t,y\n1,\"2\n", {"t"}, "data.csv:2: "},
        {"t,y\n1,\"2\"x\n", {"t"}, "data.csv:2: "},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.text);
        try {
            // Construction and reading share the try, so a case passes whichever of them throws.
            Table(c.text, "data.csv").numeric_columns(c.names);
            ADD_FAILURE() << "accepted";
        } catch (const InputError& e) {
            EXPECT_EQ(std::string(e.what()).substr(0, std::string(c.message).size()), c.message)
                << e.what();
        }
    }
    // With no header line the constructor itself throws, unlike "t\n" above, which is a table
    // without rows.
    for (const char* empty : {"", "# only a comment\n\n"}) {
        EXPECT_THROW(Table(empty, "data.csv"), InputError);
    }
}

TEST(Table, NumbersAreReadWhole) {
    const struct {
        const char* text;
        NumberText kind;
        // Only compared for NumberText::number; the zeros beside the other kinds are fillers.
        double value;
    } kCases[] = {
        {"0", NumberText::number, 0.0},        {" -1.25e+2 ", NumberText::number, -125.0},
        {"+.5", NumberText::number, 0.5},      {"1.", NumberText::number, 1.0},
        {"4.9e-324", NumberText::number, 4.9e-324},
        {"1,5", NumberText::not_number, 0},    {"1 2", NumberText::not_number, 0},
        {"++1", NumberText::not_number, 0},    {"+-1", NumberText::not_number, 0},
        {"e5", NumberText::not_number, 0},     {"", NumberText::not_number, 0},
        {"1d3", NumberText::not_number, 0},    {"NaN", NumberText::not_finite, 0},
        {"infinity", NumberText::not_finite, 0}, {"-1e400", NumberText::out_of_range, 0},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.text);
        // No case expects -1, so a call that reports a number without storing it fails, even for
        // "0".
        double v = -1.0;
        EXPECT_EQ(read_number(c.text, v), c.kind);
        if (c.kind == NumberText::number) {
            EXPECT_EQ(v, c.value);
        }
    }
}

}  // namespace
}  // namespace kalvent::fitcmd
