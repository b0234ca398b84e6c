// kalvent-fit with --bounds and --loss: a bounded fit equals the program's fit with the
// parameter fixed on its bound, a robust fit finds the line of the data without their
// outliers, the outputs say so, the picture circles the down-weighted points, and bad
// bounds or losses are refused with one line and nothing written.
#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "fit_run.hpp"
#include "fitcmd/files.hpp"
#include "fitcmd/plot.hpp"
#include "fitcmd/problem.hpp"
#include "fitcmd/table.hpp"

namespace kalvent::fitcmd_test {
namespace {

using nlohmann::json;

// 30 points near y = 1.5·x - 2 with standard deviations 0.1 (x) and 0.2 (y); every tenth
// point, from the fourth, moved up by `shift`.
std::string line_csv(double shift) {
    // The header supplies the names x and y that kLine passes to --x and --y, so the two must
    // change together.
    std::string text = "x,y\n";
    for (int i = 0; i < 30; ++i) {
        // The wobble in x stays within 0.05, half the stated deviation of 0.1, and the one in y
        // within 0.2, one stated deviation. Sines and cosines instead of random draws give the
        // same data on every run.
        const double x = 0.5 * i + 0.05 * std::cos(3.1 * i);
        // The line is evaluated at 0.5*i and not at the wobbled x, so the wobble is a true error
        // in x, which the fit has to allow for.
        double y = 1.5 * (0.5 * i) - 2.0 + 0.2 * std::sin(1.7 * i + 0.3);
        // This picks i = 3, 13 and 23, three of the 30 points. For i below 3 the remainder is
        // negative in C++ (i = 0 gives -3), so no earlier point matches. With a shift of 0 the
        // data are the same apart from these three rows.
        if ((i - 3) % 10 == 0) y += shift;
        text += exact(x) + "," + exact(y) + "\n";
    }
    return text;
}

// The starts matter to the bounds tests below: a = 0 and b = 1 must lie inside a bound that is to
// be accepted, and outside one whose refusal is expected.
const std::vector<std::string> kLine = {"--x",     "x",       "--y",  "y",   "--model", "b*x + a",
                                        "--start", "a=0,b=1", "--sx", "0.1", "--sy",    "0.2"};

// The list is taken by value, so kLine stays as it is. Nested calls put the file and format first,
// then kLine, then the options under test.
std::vector<std::string> with(std::vector<std::string> args, const std::vector<std::string>& more) {
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

// Looks a parameter up by its name, so the checks do not depend on the order in which the program
// lists them.
json parameter(const json& j, const std::string& name) {
    for (const json& p : j.at("parameters"))
        if (p.at("name") == name) return p;
    // An unknown name gives a null value. Reading a number from it throws and fails the test,
    // which is why beta is read before the is_null checks, since those would accept a null object.
    return {};
}

// The data have a slope near 1.5, so the upper limit of 1.4 must hold b, while a, which then moves
// from about -2 to about -1.3, stays well inside -5 to 5. One bound is active and the other is
// not.
TEST_F(FitProgram, ABoundedFitEqualsTheFitFixedOnTheBound) {
    write_file("line.csv", line_csv(0.0));
    const RunResult bounded =
        run(with(with({"line.csv", "--format", "json"}, kLine), {"--bounds", "b=:1.4,a=-5:5"}));
    ASSERT_EQ(bounded.status, 0) << bounded.err;
    const json j = json::parse(bounded.out);
    // Exact equality is meant: a held parameter sits on the bound itself, not merely close to it.
    EXPECT_EQ(parameter(j, "b")["beta"].get<double>(), 1.4);
    EXPECT_EQ(parameter(j, "b")["at_bound"].get<double>(), 1.0);
    EXPECT_EQ(parameter(j, "a")["at_bound"].get<double>(), 0.0);
    // A parameter held on its bound was not estimated freely, so its deviation and interval are
    // null and not zero.
    EXPECT_TRUE(parameter(j, "b")["sd_beta"].is_null());
    EXPECT_TRUE(parameter(j, "b")["ci95_lower"].is_null());
    // kLine cannot serve here, because --fix keeps a parameter at its start value and b therefore
    // has to start at 1.4.
    const RunResult fixed =
        run({"line.csv", "--format", "json", "--x", "x", "--y", "y", "--model", "b*x + a",
             "--start", "a=0,b=1.4", "--sx", "0.1", "--sy", "0.2", "--fix", "b"});
    ASSERT_EQ(fixed.status, 0) << fixed.err;
    const json f = json::parse(fixed.out);
    const double a = parameter(f, "a")["beta"].get<double>(),
                 sd = parameter(f, "a")["sd_beta"].get<double>();
    // The tolerance is a millionth of the deviation of a, so it follows the precision of the data
    // and not the size of the number.
    EXPECT_NEAR(parameter(j, "a")["beta"].get<double>(), a, 1e-6 * sd);
    EXPECT_NEAR(parameter(j, "a")["sd_beta"].get<double>(), sd, 1e-6 * sd);
    // Equal degrees of freedom show that a parameter held on a bound is counted like a fixed one:
    // 30 points less one free parameter in both fits.
    EXPECT_EQ(j["degrees_of_freedom"], f["degrees_of_freedom"]);

    const RunResult text = run(with(with({"line.csv"}, kLine), {"--bounds", "b=:1.4"}));
    ASSERT_EQ(text.status, 0) << text.err;
    EXPECT_NE(text.out.find("(on its upper bound)"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find(
                  "Held on bounds: b (the other parameters' uncertainties are conditional on it)"),
              std::string::npos)
        << text.out;
}

// Three fits are compared: the clean data as the reference, the data with three raised points by
// ordinary least squares, and the same raised data with the Huber loss.
TEST_F(FitProgram, ARobustFitFindsTheLineOfTheDataWithoutOutliers) {
    write_file("clean.csv", line_csv(0.0));
    write_file("dirty.csv", line_csv(6.0));
    const RunResult clean = run(with({"clean.csv", "--format", "json"}, kLine));
    const RunResult ordinary = run(with({"dirty.csv", "--format", "json"}, kLine));
    const RunResult robust =
        run(with(with({"dirty.csv", "--format", "json"}, kLine), {"--loss", "huber:1.5"}));
    ASSERT_EQ(robust.status, 0) << robust.err;
    const json c = json::parse(clean.out), o = json::parse(ordinary.out),
               r = json::parse(robust.out);
    // Gives the larger of the two parameters' distances from the clean fit, each divided by its
    // deviation there, so that a and b can share one limit.
    const auto off = [&](const json& j) {
        double worst = 0;
        for (const char* name : {"a", "b"})
            worst = std::max(worst, std::abs(parameter(j, name)["beta"].get<double>() -
                                             parameter(c, name)["beta"].get<double>()) /
                                        parameter(c, name)["sd_beta"].get<double>());
        return worst;
    };
    // Three points of 30 raised by 6 lift the mean of y by 0.6, three times the stated deviation
    // of a single y. The ordinary fit must show this, or the robust result below would prove
    // nothing.
    EXPECT_GT(off(o), 5.0);
    EXPECT_LT(off(r), 2.0);
    EXPECT_EQ(r["loss"], "huber");
    EXPECT_EQ(r["f_scale"].get<double>(), 1.5);
    EXPECT_EQ(r["downweighted"].get<int>(), 3);

    const RunResult text =
        run(with(with({"dirty.csv", "--fitted", "fitted.csv"}, kLine), {"--loss", "huber:1.5"}));
    ASSERT_EQ(text.status, 0) << text.err;
    EXPECT_NE(text.out.find("Robust loss: huber, f_scale 1.5"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("Down-weighted observations: 3 of 30"), std::string::npos) << text.out;
    // The fitted file's last column: the weight factor of each row, below one half for the
    // rows moved.
    const std::vector<std::string> rows = split_lines(testkit::slurp(path("fitted.csv")));
    // One header and 30 data rows.
    ASSERT_EQ(rows.size(), 31u);
    EXPECT_EQ(rows[0], "x,y,x_fit,y_fit,x_delta,y_epsilon,robust_weight");
    for (int i = 0; i < 30; ++i) {
        // The weight is the text after the last comma, so robust_weight has to stay the last
        // column.
        const double weight = std::stod(rows[i + 1].substr(rows[i + 1].rfind(',') + 1));
        // Two truth values are compared, so the check works both ways: a moved row must weigh less
        // than one half, and an unmoved row must not.
        EXPECT_EQ(weight < 0.5, (i - 3) % 10 == 0) << rows[i + 1];
    }
    const RunResult csv =
        run(with(with({"dirty.csv", "--format", "csv"}, kLine), {"--loss", "huber:1.5"}));
    EXPECT_NE(csv.out.find("# downweighted: 3\n"), std::string::npos) << csv.out;
}

// The steps of the command are called in this process, in order, so that the plot script and its
// data can be read as text and compared with the result object. The picture itself is not looked
// at.
TEST_F(FitProgram, ThePictureCirclesTheDownweightedPoints) {
    write_file("dirty.csv", line_csv(6.0));
    // The first entry stands for the program's name, as in a real argv. The data file is given
    // through path() because the test's own process opens it.
    const std::vector<std::string> argv_text =
        with(with({"kalvent-fit", path("dirty.csv").string()}, kLine), {"--loss", "cauchy"});
    std::vector<const char*> argv;
    // The pointers refer to the strings in argv_text, which must outlive argv and stay unchanged
    // while it is used.
    for (const std::string& a : argv_text) argv.push_back(a.c_str());
    std::ostringstream out, err;
    int status = 0;
    const auto command =
        fitcmd::parse_command_line(static_cast<int>(argv.size()), argv.data(), out, err, status);
    // The parsed command is dereferenced below, so the test has to stop here if parsing failed.
    ASSERT_TRUE(command) << err.str();
    const fitcmd::Table table(fitcmd::read_input(command->data), "dirty.csv");
    const fitcmd::Problem problem = fitcmd::build_problem(*command, table);
    const Result result = fitcmd::run_fit(problem, fitcmd::fit_options(problem));
    ASSERT_TRUE(result.ok()) << result.message();
    fitcmd::write_plot_inputs(dir_.string(), problem, result, fitcmd::PictureFormat::svg);
    const std::string script = testkit::slurp(path("plot.gp"));
    // In gnuplot 1/0 is an undefined value and its point is not drawn, so this expression circles
    // just the rows whose column 8 is below 0.5.
    EXPECT_NE(script.find("'data.dat' using 1:($8 < 0.5 ? $2 : 1/0)"), std::string::npos) << script;
    EXPECT_NE(script.find("down-weighted (weight < 0.5)"), std::string::npos);
    // The option gave no scale with "cauchy", so this also checks the default of 1.
    EXPECT_NE(script.find("cauchy loss, f_scale 1"), std::string::npos);
    // Column 8 of the data is each point's weight.
    const std::vector<std::string> data = split_lines(testkit::slurp(path("data.dat")));
    ASSERT_EQ(data.size(), 30u);
    for (int i = 0; i < 30; ++i) {
        const double weight = std::stod(data[i].substr(data[i].rfind(' ') + 1));
        // Equality after a trip through text requires the weights to be written with enough digits
        // to read back as the same double.
        EXPECT_EQ(weight, result.robust_weights(i, 0));
    }
}

TEST_F(FitProgram, BadBoundsAndLossesAreRefusedWithNothingWritten) {
    write_file("line.csv", line_csv(0.0));
    // The expected messages quote the starts of kLine: b = 1 is below a lower bound of 2, and a =
    // 0 is above an upper bound of -1. Changing those starts changes these texts.
    const struct {
        std::vector<std::string> extra;
        const char* says;
    } kCases[] = {
        {{"--bounds", "b=2:"},
         "--start: the start 1 of \"b\" is below its lower bound 2 (--bounds)"},
        {{"--bounds", "a=:-1"},
         "--start: the start 0 of \"a\" is above its upper bound -1 (--bounds)"},
        {{"--bounds", "b=3:2"}, "--bounds: the lower bound 3 of \"b\" is above its upper bound 2"},
        {{"--bounds", "b=0"}, "--bounds: \"b=0\" is not NAME=LOWER:UPPER"},
        {{"--bounds", "c=0:"}, "--bounds: \"c\" is not a parameter of --start (a, b)"},
        {{"--bounds", "b=0:,b=:2"}, "--bounds: \"b\" is given twice"},
        {{"--bounds", "b=nan:"},
         "--bounds: the lower bound of \"b\", \"nan\", is not a finite number"},
        {{"--loss", "l1"},
         "--loss: \"l1\" is not a loss (linear, huber, soft_l1, cauchy or arctan)"},
        {{"--loss", "huber:0"}, "--loss: the scale \"0\" of \"huber:0\" is not a positive number"},
        {{"--loss", "huber:inf"},
         "--loss: the scale \"inf\" of \"huber:inf\" is not a positive number"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.says);
        // Both output files are requested in each case, so a refusal that came after writing would
        // leave one behind.
        const RunResult r =
            run(with(with({"line.csv", "--fitted", "f.csv", "--plot", "p.png"}, kLine), c.extra));
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        ASSERT_EQ(split_lines(r.err).size(), 1u) << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(path("f.csv")));
        EXPECT_FALSE(fs::exists(path("p.png")));
    }
}

}  // namespace
}  // namespace kalvent::fitcmd_test
