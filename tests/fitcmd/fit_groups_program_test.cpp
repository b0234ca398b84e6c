// kalvent-fit --group: each group's row equals the program's own fit of that group's rows
// alone, digit for digit; principal axes per group; unfittable groups beside good ones; the
// three formats; the picture; bad --group columns.
#include <gtest/gtest.h>

#include <Eigen/Core>
#include <cmath>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "common/principal_axis.hpp"
#include "fit_run.hpp"

namespace kalvent::fitcmd_test {
namespace {

using nlohmann::json;

// Three sensors of noisy exponential readings, rows of the sensors interleaved, and a
// fourth sensor with one reading.
std::string sensors_csv() {
    // The comment ahead of the header also checks that such a line is skipped before the column
    // names are read.
    std::string text = "# readings\nsensor,t,v,dt,dv\n";
    const char* names[] = {"north", "east", "south"};
    // The rates b are chosen for the bounded test below: a limit of 0.45 cuts off 0.5 and 0.7 but
    // not 0.3.
    const double a[] = {2.0, 1.5, 1.0}, b[] = {0.5, 0.3, 0.7};
    for (int i = 0; i < 10; ++i)
        for (int s = 0; s < 3; ++s) {
            // The sensor number s shifts the phase of the noise, so no two sensors share the same
            // errors. The reading v is computed from 0.4*i and not from the shifted t, which makes
            // the shift a true error in t.
            const double t = 0.4 * i + 0.01 * std::sin(7.0 * i + s);
            const double v = a[s] * std::exp(b[s] * 0.4 * i) + 0.02 * std::cos(5.0 * i + 2 * s);
            // The deviation of v grows from 0.020 in the first round to 0.029 in the tenth, so
            // deviations paired with the wrong rows would change the estimates.
            text += std::string(names[s]) + "," + exact(t) + "," + exact(v) + ",0.01," +
                    exact(0.02 + 0.001 * i) + "\n";
        }
    // One point cannot determine the two parameters a and b, so this group has to fail while the
    // others are fitted.
    text += "west,1.0,2.0,0.01,0.02\n";
    return text;
}

// The start b = 0.3 lies inside the bound of 0.45 used below and outside the lower bound of 0.5 in
// the refusal test.
const std::vector<std::string> kExp = {"--x", "t", "--y", "v", "--model", "a*exp(b*t)",
                                       "--start", "a=1,b=0.3", "--sx", "dt", "--sy", "dv"};

std::vector<std::string> with(std::vector<std::string> args, const std::vector<std::string>& more) {
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

// The fields of a CSV line without quotes (no field here holds a comma).
std::vector<std::string> csv_fields(const std::string& line) {
    // Starting with one empty field makes a trailing comma yield a last empty field, and an empty
    // line a single one.
    std::vector<std::string> f(1);
    bool quoted = false;
    for (char c : line) {
        // A quote switches the state and is dropped, so a comma between quotes stays in its field.
        // A doubled quote would vanish, which limits this reader to fields that hold no quote
        // themselves.
        if (c == '"') quoted = !quoted;
        else if (c == ',' && !quoted) f.emplace_back();
        else f.back() += c;
    }
    return f;
}

TEST_F(FitProgram, GroupRowsEqualTheFitsOfEachGroupAlone) {
    write_file("sensors.csv", sensors_csv());
    const RunResult grouped = run(with({"sensors.csv", "--group", "sensor", "--format", "csv"}, kExp));
    // One group without a fit is enough for status 2, although the other three converged and their
    // rows are printed.
    ASSERT_EQ(grouped.status, 2) << grouped.err;  // "west" cannot be fitted
    const std::vector<std::string> lines = split_lines(grouped.out);
    // One header and four groups: the group that cannot be fitted keeps its row.
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0], "sensor,a,b,sd_a,sd_b,at_bound_a,at_bound_b,ok,status,info,sum_of_squares,"
                        "chi_square,degrees_of_freedom,reduced_chi_square,p_value,aic,bic,"
                        "residual_variance,downweighted,iterations,n");
    // The rows come sorted by key. The file names north first, so the order of appearance would
    // fail here.
    const std::vector<std::string> order = {"east", "north", "south", "west"};
    for (std::size_t g = 0; g < 3; ++g) {
        SCOPED_TRACE(order[g]);
        const std::vector<std::string> row = csv_fields(lines[g + 1]);
        ASSERT_EQ(row[0], order[g]);
        // The same rows alone, in their file order, through the program's single fit.
        std::string alone = "sensor,t,v,dt,dv\n";
        // A search backwards from position 0 matches just at the start of the line, so the comment
        // and the header are left out. The comma ends the key.
        for (const std::string& line : split_lines(sensors_csv()))
            if (line.rfind(order[g] + ",", 0) == 0) alone += line + "\n";
        write_file("alone.csv", alone);
        const RunResult single = run(with({"alone.csv", "--format", "json"}, kExp));
        ASSERT_EQ(single.status, 0) << single.err;
        const json j = json::parse(single.out);
        const auto& params = j["parameters"];
        ASSERT_EQ(params.size(), 2u);
        // Columns 1 and 2 are the estimates and 3 and 4 their deviations, in the order of --start.
        // The JSON number is turned back into text by exact, so the comparison asks for the same
        // digits and not for closeness.
        for (int k = 0; k < 2; ++k) {
            EXPECT_EQ(row[1 + k], exact(params[k]["beta"].get<double>()));
            EXPECT_EQ(row[3 + k], exact(params[k]["sd_beta"].get<double>()));
        }
        // The fixed positions follow the header checked above: 5 is at_bound_a, 7 ok, 8 status, 11
        // chi_square, 14 p_value, and the last one n. A new column in between shifts them.
        EXPECT_EQ(row[5], "0");
        EXPECT_EQ(row[7], "true");
        EXPECT_EQ(row[8], "converged (sum of squares)");
        EXPECT_EQ(row.back(), "10");
        EXPECT_EQ(row[11], exact(j["chi_square"].get<double>()));
        EXPECT_EQ(row[14], exact(j["p_value"].get<double>()));
    }
    // A group without a fit has empty fields for its estimates, so that no zero can be taken for a
    // result.
    const std::vector<std::string> west = csv_fields(lines[4]);
    EXPECT_EQ(west[1], "");
    EXPECT_EQ(west[5], "");
    EXPECT_EQ(west[7], "false");
    EXPECT_EQ(west[8], "invalid input: too few points: 1 for 2 free parameters");
    EXPECT_NE(grouped.err.find("1 of 4 groups"), std::string::npos);
}

// The bound and the loss must act inside each group as they do in a fit of its own, so both runs
// receive the same options.
TEST_F(FitProgram, GroupRowsWithBoundsAndALossEqualTheirFitsAlone) {
    write_file("sensors.csv", sensors_csv());
    const std::vector<std::string> options = {"--bounds", "b=:0.45", "--loss", "cauchy:2"};
    const RunResult grouped =
        run(with(with({"sensors.csv", "--group", "sensor", "--format", "json"}, kExp), options));
    ASSERT_EQ(grouped.status, 2) << grouped.err;
    const json rows = json::parse(grouped.out);
    for (const json& row : rows) {
        const std::string key = row["sensor"].get<std::string>();
        // The single-point group has no fit of its own to compare with.
        if (key == "west") continue;
        SCOPED_TRACE(key);
        std::string alone = "sensor,t,v,dt,dv\n";
        for (const std::string& line : split_lines(sensors_csv()))
            if (line.rfind(key + ",", 0) == 0) alone += line + "\n";
        write_file("alone.csv", alone);
        const RunResult single = run(with(with({"alone.csv", "--format", "json"}, kExp), options));
        ASSERT_EQ(single.status, 0) << single.err;
        const json j = json::parse(single.out);
        // The grouped row names its values by parameter while the single result lists them in the
        // order of --start, hence the translation from k to a name.
        for (int k = 0; k < 2; ++k) {
            const std::string name = k == 0 ? "a" : "b";
            EXPECT_EQ(exact(row[name].get<double>()), exact(j["parameters"][k]["beta"].get<double>()));
            EXPECT_EQ(row["at_bound_" + name].get<double>(), j["parameters"][k]["at_bound"].get<double>());
        }
        EXPECT_EQ(row["downweighted"].get<int>(), j["downweighted"].get<int>());
    }
    // north (b = 0.5) and south (0.7) are held on the bound, east (0.3) is not.
    EXPECT_EQ(rows[1]["at_bound_b"].get<double>(), 1.0);
    // The rows are sorted by key, so index 0 is east, 1 north and 2 south.
    EXPECT_EQ(rows[2]["at_bound_b"].get<double>(), 1.0);
    EXPECT_EQ(rows[0]["at_bound_b"].get<double>(), 0.0);
}

// No deviations are given, so the fit minimises plain perpendicular distances, whose minimum has
// the closed form computed by principal_axis.
TEST_F(FitProgram, GroupLinesArePrincipalAxes) {
    // Unit weights: each group's line is the principal axis of its points. Numeric keys are
    // sorted as numbers (9 before 10).
    std::string text = "id u w\n";
    std::vector<std::vector<double>> us(2), ws(2);
    for (int i = 0; i < 12; ++i)
        for (int g = 0; g < 2; ++g) {
            const double u = 0.5 * i + 0.1 * std::sin(3.0 * i + g);
            // The two lines have slopes 2 and -0.5, which makes them perpendicular. A row that
            // landed in the wrong group would move the estimates far beyond the tolerance.
            const double w = (g ? -0.5 : 2.0) * u + 1.0 + 0.3 * std::cos(2.0 * i + g);
            us[g].push_back(u);
            ws[g].push_back(w);
            // For each i the file names 10 before 9, and as text "10" also sorts before "9". Just
            // a numeric sort puts 9 first.
            text += std::string(g ? "9" : "10") + " " + exact(u) + " " + exact(w) + "\n";
        }
    write_file("lines.txt", text);
    const RunResult r = run({"lines.txt", "--group", "id", "--x", "u", "--y", "w", "--model", "p*u + q",
                             "--start", "p=1,q=0", "--format", "json"});
    ASSERT_EQ(r.status, 0) << r.err;
    const json j = json::parse(r.out);
    ASSERT_EQ(j.size(), 2u);
    for (int row = 0; row < 2; ++row) {
        // Row 0 therefore belongs to the data of index 1, the group written as 9.
        const int g = row == 0 ? 1 : 0;  // id 9 first
        // A numeric key comes back as a JSON number and not as a string.
        EXPECT_EQ(j[row]["id"].get<double>(), g ? 9.0 : 10.0);
        const testkit::PrincipalAxis axis = testkit::principal_axis(us[g], ws[g]);
        const auto slope = static_cast<double>(axis.slope);
        EXPECT_NEAR(j[row]["p"].get<double>(), slope, 1e-7 * std::abs(slope));
        EXPECT_NEAR(j[row]["q"].get<double>(), static_cast<double>(axis.intercept), 1e-7);
        EXPECT_EQ(j[row]["n"].get<int>(), 12);
        EXPECT_TRUE(j[row]["ok"].get<bool>());
    }
}

// The text form and the picture are requested in one run. The table is checked in any case, the
// picture just where gnuplot is installed.
TEST_F(FitProgram, GroupTextTableAndPicture) {
    write_file("sensors.csv", sensors_csv());
    const RunResult r = run(with({"sensors.csv", "--group", "sensor", "--plot", "groups.png"}, kExp));
    ASSERT_EQ(r.status, 2) << r.err;
    const std::vector<std::string> lines = split_lines(r.out);
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0].rfind("sensor  a ", 0), 0u) << lines[0];
    EXPECT_EQ(lines[1].rfind("east ", 0), 0u);
    // The table gives the reason in the row of the group that failed, the last one in sorted
    // order.
    EXPECT_NE(lines[4].find("invalid input: too few points"), std::string::npos);
    if (r.err.find("gnuplot is not installed") == std::string::npos) {
        EXPECT_TRUE(fs::exists(path("groups.png")));
        EXPECT_GT(fs::file_size(path("groups.png")), 0u);
    }
}

// The picture needs a converged fit: with --group one converged group is enough, and the
// panel of a group that was not fitted shows its data with the reason it has no curve;
// when no group converged no picture is written, and one line says so.
TEST_F(FitProgram, GroupPictureNeedsOneConvergedGroup) {
    write_file("sensors.csv", sensors_csv());
    const RunResult some = run(with({"sensors.csv", "--group", "sensor", "--plot", "some.svg"}, kExp));
    ASSERT_EQ(some.status, 2) << some.err;
    // The checks below read the picture's text, so without gnuplot there is nothing left to test.
    if (some.err.find("gnuplot is not installed") != std::string::npos) GTEST_SKIP() << some.err;
    const std::string svg = testkit::slurp(path("some.svg"));
    EXPECT_NE(svg.find("sensor west (invalid input: no curve)"), std::string::npos);
    // The closing tag right after the name shows that the title of a fitted group carries no added
    // reason.
    EXPECT_NE(svg.find("sensor east</text>"), std::string::npos);

    // Two groups of one point each: neither can determine two parameters, so there is no converged
    // group to draw.
    write_file("single.csv", "sensor,t,v,dt,dv\nnorth,0,1,0.01,0.02\nsouth,1,2,0.01,0.02\n");
    const RunResult none = run(with({"single.csv", "--group", "sensor", "--plot", "none.svg"}, kExp));
    EXPECT_EQ(none.status, 2);
    // The table still has its header and both rows, since just the picture is withheld.
    EXPECT_EQ(split_lines(none.out).size(), 3u) << none.out;
    EXPECT_NE(none.err.find("no group converged: the --plot file is not written"), std::string::npos)
        << none.err;
    EXPECT_FALSE(fs::exists(path("none.svg")));
}

// These requests are wrong as a whole, so they end with status 1 and no table, unlike a group that
// fails on its own, which gives status 2 with its row printed.
TEST_F(FitProgram, BadGroupRequestsFitNothing) {
    write_file("sensors.csv", sensors_csv());
    struct Case {
        std::vector<std::string> args;
        const char* message;
    };
    // The cases are a column the file does not have, an output that does not go with --group, and
    // a lower bound of 0.5 above the start b = 0.3 from kExp.
    const Case kCases[] = {
        {with({"sensors.csv", "--group", "station"}, kExp), "no column \"station\" for --group"},
        {with({"sensors.csv", "--group", "sensor", "--fitted", "f.csv"}, kExp), "--fitted and --report"},
        {with(with({"sensors.csv", "--group", "sensor"}, kExp), {"--bounds", "b=0.5:"}),
         "--start: the start 0.3 of \"b\" is below its lower bound 0.5 (--bounds)"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.message);
        const RunResult r = run(c.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
}

}  // namespace
}  // namespace kalvent::fitcmd_test
