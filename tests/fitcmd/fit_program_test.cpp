// kalvent-fit run as a user runs it: fits checked against closed forms and data whose exact
// solution is known, its outputs read back, and every kind of bad input refused with one
// line and nothing written.
#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <cmath>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "common/principal_axis.hpp"
#include "fit_run.hpp"

namespace kalvent::fitcmd_test {
namespace {

using nlohmann::json;

// The fits stop when the sum of squares changes by less than its default relative tolerance,
// sqrt(2^-52): the estimates are then this close to the minimum (a wrong weight or model
// moves them by orders of magnitude more).
constexpr double kFitTol = 1e-6;

// A data file of the named columns, one row per index, exact digits.
std::string table_text(const std::vector<std::string>& names,
                       const std::vector<std::vector<double>>& columns) {
    // The number of rows is taken from the first column, so there must be at least one column and
    // the others must be no shorter.
    std::string text;
    for (std::size_t j = 0; j < names.size(); ++j) text += (j ? "," : "") + names[j];
    text += "\n";
    for (std::size_t i = 0; i < columns[0].size(); ++i) {
        for (std::size_t j = 0; j < columns.size(); ++j) text += (j ? "," : "") + exact(columns[j][i]);
        text += "\n";
    }
    return text;
}

// The estimates of a JSON result, by name.
std::map<std::string, double> estimates(const json& j) {
    // A map keyed by name lets tests look values up without regard to their order, and compare two
    // whole results with one equality.
    std::map<std::string, double> e;
    for (const json& p : j.at("parameters")) e[p.at("name")] = p.at("beta");
    return e;
}

// Points near a line, with a deterministic wobble in both coordinates.
void wobbly_line(int n, std::vector<double>& x, std::vector<double>& y) {
    // The vectors are resized, so whatever they held before is replaced.
    x.resize(n);
    y.resize(n);
    for (int i = 0; i < n; ++i) {
        x[i] = 0.7 * i + 0.3 * std::sin(2.3 * i);
        y[i] = 1.5 - 0.6 * (0.7 * i) + 0.4 * std::cos(1.9 * i);
    }
}

// Without --sx and --sy the errors of x and y count alike. The expected line comes from a closed
// form and not from another run of the fitter.
TEST_F(FitProgram, UnweightedLineIsThePrincipalAxis) {
    std::vector<double> x, y;
    wobbly_line(12, x, y);
    write_file("line.csv", table_text({"x", "y"}, {x, y}));
    // The start slope of 1 has the wrong sign for data that fall at about -0.6, so the fit has a
    // real distance to go.
    const RunResult r = run({"line.csv", "--x", "x", "--y", "y", "--model", "b0 + b1*x", "--start",
                             "b0=0,b1=1", "--format", "json"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The principal axis: the line minimising the sum of squared perpendicular distances.
    const testkit::PrincipalAxis axis = testkit::principal_axis(x, y);
    const auto e = estimates(json::parse(r.out));
    EXPECT_NEAR(e.at("b1"), static_cast<double>(axis.slope), kFitTol);
    EXPECT_NEAR(e.at("b0"), static_cast<double>(axis.intercept), kFitTol);
}

// Data whose weighted orthogonal line is known exactly: points of the line y = a + b x at
// xhat, moved by residuals e (data minus line) orthogonal to wy and wy*xhat, and by
// d = -b*wy*e/wx in x. Then every condition of the minimum holds: for each point
// wx*d + b*wy*e = 0, and over all points sum wy*e = 0 and sum wy*e*xhat = 0.
TEST_F(FitProgram, WeightedLineIsTheExactMinimumOfConstructedData) {
    // The minimum is built into the data: first the line and its points, then residuals that
    // satisfy the conditions of the minimum. The expected a and b therefore need no second solver.
    constexpr double a = 0.8, b = -1.7;
    constexpr int n = 10;
    Eigen::VectorXd xhat(n), sx(n), sy(n), e(n);
    for (int i = 0; i < n; ++i) {
        xhat(i) = 0.5 * i - 1.0;
        // The deviations of x repeat after four points and those of y after three, so the ratio of
        // the two weights changes along the line. A fit that used one ratio for all points would
        // miss the known answer.
        sx(i) = 0.05 + 0.03 * (i % 4);
        sy(i) = 0.08 + 0.05 * ((i * 7) % 3);
        e(i) = 0.1 * std::sin(1.3 * i + 0.4);
    }
    // Weights are the inverse squares of the deviations.
    const Eigen::VectorXd wx = sx.array().square().inverse(), wy = sy.array().square().inverse();
    Eigen::MatrixXd constraints(n, 2);
    // The two columns are the vectors e has to be orthogonal to: wy for the condition on a, and
    // wy*xhat for the condition on b.
    constraints << wy, wy.cwiseProduct(xhat);
    const Eigen::HouseholderQR<Eigen::MatrixXd> qr(constraints);
    // Multiplying by the first two columns of the identity gives an orthonormal basis of the space
    // spanned by the two constraint columns.
    const Eigen::MatrixXd q = qr.householderQ() * Eigen::MatrixXd::Identity(n, 2);
    // Removing the projection on that basis leaves a residual orthogonal to both columns, so both
    // sums over the points vanish up to rounding.
    e -= q * (q.transpose() * e);
    // The condition for one point, solved for d. Here -b*wy/wx is 1.7*sx^2/sy^2; for the first
    // point, with deviations 0.05 and 0.08, x moves by about 0.66 times e.
    const Eigen::VectorXd d = (-b * wy.cwiseProduct(e)).cwiseQuotient(wx);
    // The arrays are copied into std::vector, the form table_text takes. Both ranges run from
    // data() to data() + n.
    std::vector<double> xs(n), ys(n), sxs(sx.data(), sx.data() + n), sys(sy.data(), sy.data() + n);
    for (int i = 0; i < n; ++i) {
        // The data are the points of the line plus their errors, so a correct fit has to lead back
        // from here to xhat.
        xs[i] = xhat(i) + d(i);
        ys[i] = a + b * xhat(i) + e(i);
    }
    write_file("york.csv", table_text({"x", "y", "sx", "sy"}, {xs, ys, sxs, sys}));
    const RunResult r = run({"york.csv", "--x", "x", "--y", "y", "--model", "a + b*x", "--start",
                             "a=0,b=0", "--sx", "sx", "--sy", "sy", "--format", "json", "--fitted",
                             "fitted.csv"});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto est = estimates(json::parse(r.out));
    EXPECT_NEAR(est.at("a"), a, kFitTol);
    EXPECT_NEAR(est.at("b"), b, kFitTol);
    // The formula's own derivatives by default; central differences, the way before them,
    // reach the same minimum.
    const RunResult central = run({"york.csv", "--x", "x", "--y", "y", "--model", "a + b*x", "--start",
                                   "a=0,b=0", "--sx", "sx", "--sy", "sy", "--format", "json",
                                   "--derivatives", "central"});
    ASSERT_EQ(central.status, 0) << central.err;
    const auto by_differences = estimates(json::parse(central.out));
    EXPECT_NEAR(by_differences.at("a"), a, kFitTol);
    EXPECT_NEAR(by_differences.at("b"), b, kFitTol);
    // The fitted points are the line's points xhat.
    const std::vector<std::string> rows = split_lines(testkit::slurp(path("fitted.csv")));
    // One header and n rows.
    ASSERT_EQ(rows.size(), n + 1u);
    EXPECT_EQ(rows[0], "x,y,x_fit,y_fit,x_delta,y_epsilon");
    for (int i = 0; i < n; ++i) {
        double v[6];
        ASSERT_EQ(std::sscanf(rows[i + 1].c_str(), "%lf,%lf,%lf,%lf,%lf,%lf", &v[0], &v[1], &v[2], &v[3],
                              &v[4], &v[5]), 6);
        // The data columns must read back as the same doubles, so equality is exact here, while
        // the fitted columns are compared within the tolerance of the fit.
        EXPECT_EQ(v[0], xs[i]);
        EXPECT_EQ(v[1], ys[i]);
        EXPECT_NEAR(v[2], xhat(i), kFitTol);
        EXPECT_NEAR(v[3], a + b * xhat(i), kFitTol);
        // This fixes the sign of the corrections: x_delta is the fitted x minus the measured one,
        // and so has the opposite sign to d above. The y column follows the same rule.
        EXPECT_NEAR(v[2], v[0] + v[4], 1e-14);
        EXPECT_NEAR(v[3], v[1] + v[5], 1e-14);
    }
}

// The value printed in the text table for a parameter.
std::string printed_estimate(const std::string& out, const std::string& name) {
    // Takes the second word of the first line whose first word is the name. The value stays text,
    // so tests can compare the digits as printed.
    for (const std::string& line : split_lines(out)) {
        std::istringstream in(line);
        std::string first, value;
        if (in >> first >> value && first == name) return value;
    }
    // This text cannot equal a printed number, so a missing row fails the comparison and shows up
    // clearly in the message.
    return "(missing)";
}

// The points lie on the curves up to rounding, so the best sum of squares is practically zero and
// the table must show the round numbers the data were made from.
TEST_F(FitProgram, ExactDataAreRecoveredToThePrintedDigits) {
    std::vector<double> t, s, u, v;
    for (int i = 0; i < 15; ++i) {
        t.push_back(0.25 * i);
        s.push_back(2.5 * std::exp(-0.75 * t.back()));
        // The angles run from 0 to 5.6 radians, most of a full turn, so the centre and the radius
        // are well determined.
        const double angle = 0.4 * i;
        u.push_back(1.5 + 2.0 * std::cos(angle));
        v.push_back(-0.5 + 2.0 * std::sin(angle));
    }
    write_file("exp.csv", table_text({"t", "s"}, {t, s}));
    write_file("circle.csv", table_text({"u", "v"}, {u, v}));
    // The radius enters the circle's formula just as r^2, so -2 would fit as well as 2. The
    // positive start of 1.5 leads to the expected sign.
    const struct {
        std::vector<std::string> args;
        std::map<std::string, std::string> want;
    } kCases[] = {
        {{"exp.csv", "--x", "t", "--y", "s", "--model", "a*exp(b*t)", "--start", "a=1,b=-0.3"},
         {{"a", "2.5"}, {"b", "-0.75"}}},
        {{"circle.csv", "--x", "u,v", "--implicit", "(u-a)^2 + (v-b)^2 - r^2", "--start", "a=1,b=0,r=1.5"},
         {{"a", "1.5"}, {"b", "-0.5"}, {"r", "2"}}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.args[0]);
        const RunResult r = run(c.args);
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_NE(r.out.find("Status: converged"), std::string::npos) << r.out;
        for (const auto& [name, value] : c.want) EXPECT_EQ(printed_estimate(r.out, name), value) << r.out;
    }
}

// With --method ols x is taken as exact. The model is linear in its coefficients, so the minimum
// is unique and can be computed directly.
TEST_F(FitProgram, LeastSquaresIsTheNormalEquationSolution) {
    std::vector<double> x, y;
    wobbly_line(9, x, y);
    // The added square of y bends the points, so the quadratic coefficient has something to
    // describe.
    for (double& yi : y) yi += 0.05 * yi * yi;
    write_file("data.txt", table_text({"x", "y"}, {x, y}));
    const RunResult r = run({"data.txt", "--x", "x", "--y", "y", "--model", "c0 + c1*x + c2*x^2",
                             "--start", "c0=1,c1=1,c2=1", "--method", "ols", "--format", "json"});
    ASSERT_EQ(r.status, 0) << r.err;
    Eigen::MatrixXd design(x.size(), 3);
    // Row i holds 1, x and x^2, in the order of c0, c1 and c2.
    for (std::size_t i = 0; i < x.size(); ++i) design.row(i) << 1.0, x[i], x[i] * x[i];
    // The map views y without copying it, so y must not be resized while yv is in use.
    const Eigen::Map<const Eigen::VectorXd> yv(y.data(), y.size());
    // Solves (X'X) c = X'y, the condition that the residuals are orthogonal to the columns of the
    // design.
    const Eigen::VectorXd c = (design.transpose() * design).ldlt().solve(design.transpose() * yv);
    const auto e = estimates(json::parse(r.out));
    EXPECT_NEAR(e.at("c0"), c(0), 1e-8);
    EXPECT_NEAR(e.at("c1"), c(1), 1e-8);
    EXPECT_NEAR(e.at("c2"), c(2), 1e-8);
}

// One parameter is fixed and one is free, so both kinds of row appear in each format.
TEST_F(FitProgram, JsonAndCsvReadBack) {
    std::vector<double> x, y;
    wobbly_line(8, x, y);
    write_file("d.csv", table_text({"x", "y"}, {x, y}));
    const std::vector<std::string> args = {"d.csv", "--x", "x", "--y", "y", "--model", "p + q*x",
                                           "--start", "p=2,q=-1", "--fix", "p"};
    // The two runs differ just in --format, so their numbers must agree to the last digit.
    std::vector<std::string> as_json = args, as_csv = args;
    as_json.insert(as_json.end(), {"--format", "json"});
    as_csv.insert(as_csv.end(), {"--format", "csv"});
    const RunResult rj = run(as_json), rc = run(as_csv);
    ASSERT_EQ(rj.status, 0) << rj.err;
    ASSERT_EQ(rc.status, 0) << rc.err;
    const json j = json::parse(rj.out);
    EXPECT_TRUE(j.at("ok"));
    EXPECT_EQ(j.at("exit_status"), 0);
    EXPECT_EQ(j.at("observations"), 8);
    EXPECT_EQ(j.at("free_parameters"), 1);
    EXPECT_EQ(j.at("degrees_of_freedom"), 7);  // one free parameter
    ASSERT_EQ(j.at("parameters").size(), 2u);
    const json& p = j.at("parameters")[0];
    EXPECT_EQ(p.at("name"), "p");
    EXPECT_TRUE(p.at("fixed"));
    EXPECT_EQ(p.at("beta"), 2.0);
    // A fixed parameter has no uncertainty. It is null here and an empty field in the CSV below.
    EXPECT_TRUE(p.at("sd_beta").is_null());
    const json& q = j.at("parameters")[1];
    EXPECT_LT(q.at("ci95_lower").get<double>(), q.at("beta").get<double>());
    EXPECT_GT(q.at("ci95_upper").get<double>(), q.at("beta").get<double>());
    // The interval is the estimate -/+ t(0.975, 7) * sd with Student's t quantile
    // t = 2.3646242515927849 (to the rounding of the bounds).
    const double half = q.at("ci95_upper").get<double>() - q.at("beta").get<double>();
    EXPECT_NEAR(q.at("beta").get<double>() - q.at("ci95_lower").get<double>(), half, 1e-14 * half);
    EXPECT_NEAR(half / q.at("sd_beta").get<double>(), 2.3646242515927849, 1e-12);
    // The CSV holds the same numbers.
    const std::vector<std::string> lines = split_lines(rc.out);
    ASSERT_GE(lines.size(), 3u);
    // The parameter table is found from the end of the output, so the lines before it may change
    // in number.
    EXPECT_EQ(lines[lines.size() - 3], "parameter,beta,sd_beta,at_bound,ci95_lower,ci95_upper,fixed");
    // The deviation, the bound flag and the interval are empty for the fixed p. The free q below
    // has a flag of 0, which means free and not on a bound.
    EXPECT_EQ(lines[lines.size() - 2], "p,2,,,,,1");
    // The numbers of the JSON result, written by exact, have to give the CSV text character for
    // character.
    EXPECT_EQ(lines.back(), "q," + exact(q.at("beta")) + "," + exact(q.at("sd_beta")) + ",0," +
                                exact(q.at("ci95_lower")) + "," + exact(q.at("ci95_upper")) + ",0");
}

TEST_F(FitProgram, OneDeviationValueServesEveryColumn) {
    std::vector<double> u, v;
    for (int i = 0; i < 9; ++i) {
        // The points lie near a circle of radius 2 around (1, 0). The small wobble is needed:
        // exact points would give the same circle for any weights, and the last check would have
        // nothing to find.
        u.push_back(1.0 + 2.0 * std::cos(0.7 * i) + 0.03 * std::sin(4.1 * i));
        v.push_back(2.0 * std::sin(0.7 * i) + 0.03 * std::cos(3.3 * i));
    }
    write_file("c.csv", table_text({"u", "v"}, {u, v}));
    // The lambda returns a value, so it uses EXPECT; the ASSERT macros need a function that
    // returns void.
    auto fitted = [&](const std::string& sx) {
        const RunResult r = run({"c.csv", "--x", "u,v", "--implicit", "(u-a)^2+v^2-r^2", "--start",
                                 "a=0,r=1", "--sx", sx, "--format", "json"});
        EXPECT_EQ(r.status, 0) << r.err;
        return estimates(json::parse(r.out));
    };
    // One value and the same value repeated must give equal weights and so equal estimates,
    // compared without a tolerance.
    EXPECT_EQ(fitted("0.05"), fitted("0.05,0.05"));
    // The counterpart: a different deviation for v has to change the fit, which shows that the
    // second value is really used.
    EXPECT_NE(fitted("0.05"), fitted("0.05,0.2"));
}

// The name "-" reads the text given to run as its second argument. The points satisfy y = 1 + 2 x
// exactly.
TEST_F(FitProgram, StandardInputAndBlankSeparatedData) {
    const std::string data = "# x and y\nx y\n0 1\n1 3\n2 5\n3 7\n";
    const RunResult r = run({"-", "--x", "x", "--y", "y", "--model", "a + b*x", "--start", "a=0,b=0"}, data);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(printed_estimate(r.out, "a"), "1");
    EXPECT_EQ(printed_estimate(r.out, "b"), "2");
    // Four rows are counted: neither the comment nor the header is data.
    EXPECT_NE(r.out.find("of 4 rows of standard input"), std::string::npos) << r.out;
}

TEST_F(FitProgram, ClassicReportsComeBeforeTheTable) {
    write_file("d.csv", "x,y\n0,1\n1,3.1\n2,4.9\n3,7\n");
    const RunResult r = run({"d.csv", "--x", "x", "--y", "y", "--model", "a + b*x", "--start", "a=0,b=0",
                             "--report", "short"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The three positions in the output must increase. A missing final summary would give npos,
    // the largest position, and fail the second comparison.
    const std::size_t report = r.out.find("INITIAL SUMMARY FOR FIT BY METHOD OF ODR");
    const std::size_t final = r.out.find("FINAL SUMMARY");
    const std::size_t table = r.out.find("Status: converged");
    ASSERT_NE(report, std::string::npos) << r.out;
    EXPECT_LT(report, final);
    EXPECT_LT(final, table);
}

TEST_F(FitProgram, DoubtfulFitsPrintTheTableAndExitWithTwo) {
    // These values follow e^t with small deviations, so the curve fits well and the doubt comes
    // from the parameters alone.
    write_file("product.csv", "t,y\n0,1\n1,2.7\n2,7.4\n3,20\n");
    // All five points share x = 1, so no finite slope describes them and the fit cannot settle.
    write_file("vertical.csv", "x,y\n1,1\n1,2\n1,3\n1,4\n1,5\n");
    const struct {
        std::vector<std::string> args;
        const char* reason;
        int err_lines;  // with --fitted: the files are not written after a fit that failed
    } kCases[] = {
        // Only the product a*b is determined: the exact derivatives b*exp(t) and a*exp(t) are
        // proportional, so the Jacobian is rank deficient.
        {{"product.csv", "--x", "t", "--y", "y", "--model", "a*b*exp(t)", "--start", "a=1,b=2"},
         "Doubtful: the Jacobian is rank deficient at the solution", 1},
        // A vertical line: the slope grows without end until the iteration limit.
        {{"vertical.csv", "--x", "x", "--y", "y", "--model", "b0 + b1*x", "--start", "b0=1,b1=1",
          "--fitted", "f.csv"},
         "Not converged: iteration limit reached", 2},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.reason);
        const RunResult r = run(c.args);
        // Status 2 means that a result was printed but should not be relied on. Refused input
        // gives 1 and prints no table.
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.out.find(c.reason), std::string::npos) << r.out;
        // Argument 8 is the value of --start, and the text before its first equals sign is the
        // first parameter, "a" or "b0". The position depends on the order of the arguments in the
        // table of cases.
        EXPECT_NE(printed_estimate(r.out, c.args[8].substr(0, c.args[8].find('='))), "(missing)") << r.out;
        EXPECT_EQ(split_lines(r.err).size(), static_cast<std::size_t>(c.err_lines)) << r.err;
    }
    // The second case asked for this file, and a fit that did not converge must not leave it
    // behind.
    EXPECT_FALSE(fs::exists(path("f.csv")));
}

// A PNG or SVG picture, checked by its signature and a size no empty picture has.
void expect_picture(const std::string& bytes, bool png) {
    // The limit in bytes applies to both formats, so it has to stay below the smallest picture
    // these tests draw.
    constexpr std::size_t kSmallest = 8000;
    if (png) {
        // The first eight bytes are the fixed PNG signature. The check for IEND, the closing
        // chunk, catches a file that was cut short, as the closing tag does for SVG.
        EXPECT_EQ(bytes.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
        EXPECT_NE(bytes.find("IEND"), std::string::npos);
    } else {
        EXPECT_NE(bytes.find("<svg"), std::string::npos);
        EXPECT_NE(bytes.find("</svg>"), std::string::npos);
    }
    EXPECT_GT(bytes.size(), kSmallest);
}

TEST_F(FitProgram, PlotsArePicturesAndNeedGnuplotOnly) {
    // Twelve deviations for the twelve points of the line; table_text needs columns of equal
    // length.
    std::vector<double> x, y, s(12, 0.1);
    wobbly_line(12, x, y);
    write_file("d.csv", table_text({"x", "y", "s"}, {x, y, s}));
    // The deviation of x comes from a column and that of y from a number, so both forms occur in
    // one command.
    const std::vector<std::string> fit = {"d.csv", "--x", "x", "--y", "y", "--model", "a + b*x",
                                          "--start", "a=0,b=0", "--sx", "s", "--sy", "0.2"};
    // The second name has blanks, quotes and an ending in capitals: it must reach gnuplot intact
    // and still select SVG.
    for (const char* file : {"out.png", "a 'quoted' name.SVG"}) {
        SCOPED_TRACE(file);
        std::vector<std::string> args = fit;
        args.insert(args.end(), {"--plot", file});
        const RunResult r = run(args);
        ASSERT_EQ(r.status, 0) << r.err;
        // An empty error stream also means that gnuplot was found, so this part needs it
        // installed.
        EXPECT_EQ(r.err, "");
        expect_picture(testkit::slurp(path(file)), std::string(file).ends_with("png"));
    }
    // The implicit model's zero contour.
    std::vector<double> u, v;
    // The points lie near the unit circle, and the start r = 0.5 has to grow to about 1.
    for (int i = 0; i < 10; ++i) {
        u.push_back(std::cos(0.6 * i) + 0.01 * std::sin(5.0 * i));
        v.push_back(std::sin(0.6 * i));
    }
    write_file("c.csv", table_text({"u", "v"}, {u, v}));
    const RunResult c = run({"c.csv", "--x", "u,v", "--implicit", "u^2+v^2-r^2", "--start", "r=0.5",
                             "--plot", "c.svg"});
    ASSERT_EQ(c.status, 0) << c.err;
    expect_picture(testkit::slurp(path("c.svg")), false);
    // Without gnuplot the fit runs, one line names the package, no picture appears.
    std::vector<std::string> args = fit;
    args.insert(args.end(), {"--plot", "none.png"});
    // With this third argument the program finds no gnuplot. The fit does not depend on it, so the
    // status stays 0 and just the picture is missing.
    const RunResult missing = run(args, "", (root_ / "empty").string());
    EXPECT_EQ(missing.status, 0);
    EXPECT_NE(missing.out.find("Status: converged"), std::string::npos);
    EXPECT_EQ(split_lines(missing.err).size(), 1u) << missing.err;
    EXPECT_NE(missing.err.find("gnuplot-nox"), std::string::npos) << missing.err;
    EXPECT_FALSE(fs::exists(path("none.png")));
}

// The points of gnuplot's SVG path drawn in `stroke` (e.g. "rgb( 42, 157,  58)"), without
// the key's sample line (its first two points).
std::vector<Eigen::Vector2d> stroked_points(const std::string& svg, const std::string& stroke) {
    // Takes the first path with this stroke. If there is none the result is empty, and the
    // caller's check on the number of points reports it.
    const std::size_t at = svg.find("<path stroke='" + stroke + "'");
    if (at == std::string::npos) return {};
    // The search starts at the path found, and the 3 steps over d=' to the first character of the
    // path data, which runs to the next quote.
    const std::size_t d = svg.find("d='", at) + 3;
    std::istringstream path(svg.substr(d, svg.find('\'', d) - d));
    std::vector<Eigen::Vector2d> points;
    std::string item;
    // The items are separated by blanks. A leading M or L is cut off, so "M12.5,40" becomes the
    // point (12.5, 40), and a closing Z carries no coordinates.
    while (path >> item) {
        if (item == "Z") continue;
        if (item[0] == 'M' || item[0] == 'L') item.erase(0, 1);
        const std::size_t comma = item.find(',');
        points.emplace_back(std::stod(item.substr(0, comma)), std::stod(item.substr(comma + 1)));
    }
    if (points.size() >= 2) points.erase(points.begin(), points.begin() + 2);
    return points;
}

// The distinct heights of the numbers set under horizontal axes (tick labels centred on
// their tick): one per panel whose x axis is numbered.
std::set<std::string> numbered_x_axes(const std::string& svg) {
    // Matches a centred text that consists of nothing but a number; the second group captures its
    // vertical position. The expression is static, so it is compiled once.
    static const std::regex kTickLabel(
        "translate\\(([0-9.]+),([0-9.]+)\\)[^>]*text-anchor=\"middle\">\\s*<text>\\s*-?[0-9.]+</text>");
    std::set<std::string> heights;
    // The iterator refers to the text and the expression without copying them, so both must
    // outlive the loop. Labels of one axis share their height, and the set merges them into one
    // entry.
    for (auto m = std::sregex_iterator(svg.begin(), svg.end(), kTickLabel); m != std::sregex_iterator(); ++m)
        heights.insert((*m)[2].str());
    return heights;
}

// The implicit model's picture: u and v on one scale (the fitted circle is as wide as it is
// high), and the upper panel's u axis numbered as well as the lower panel's.
TEST_F(FitProgram, ImplicitPictureIsToScaleWithNumberedAxes) {
    std::vector<double> u, v;
    // The circle has radius 1 around (3, -1), so u and v cover different ranges and an equal scale
    // cannot come from equal axis limits.
    for (int i = 0; i < 10; ++i) {
        u.push_back(3.0 + std::cos(0.6 * i) + 0.01 * std::sin(5.0 * i));
        v.push_back(-1.0 + std::sin(0.6 * i));
    }
    write_file("c.csv", table_text({"u", "v"}, {u, v}));
    const RunResult r = run({"c.csv", "--x", "u,v", "--implicit", "(u-a)^2+(v-b)^2-r^2", "--start",
                             "a=2.5,b=-0.5,r=0.5", "--plot", "c.svg"});
    ASSERT_EQ(r.status, 0) << r.err;
    if (r.err.find("gnuplot is not installed") != std::string::npos) GTEST_SKIP() << r.err;
    const std::string svg = testkit::slurp(path("c.svg"));
    // The colour is how the fitted curve is recognised in the picture. If the curve's colour
    // changes, this text has to follow.
    const std::vector<Eigen::Vector2d> circle = stroked_points(svg, "rgb( 42, 157,  58)");
    // A traced contour has many points. This also guards the access to circle[0] below.
    ASSERT_GT(circle.size(), 20u);
    // The loop widens the box from the first point to the whole curve, in the units of the
    // drawing.
    Eigen::Vector2d lo = circle[0], hi = circle[0];
    for (const Eigen::Vector2d& p : circle) {
        lo = lo.cwiseMin(p);
        hi = hi.cwiseMax(p);
    }
    const Eigen::Vector2d size = hi - lo;
    // A circle drawn to scale is as wide as it is high. The 2 % leave room for a contour made of
    // short straight pieces.
    EXPECT_NEAR(size.x() / size.y(), 1.0, 0.02) << size.transpose();
    // Two different heights of tick numbers mean that both panels have a numbered u axis.
    EXPECT_EQ(numbered_x_axes(svg).size(), 2u);
    EXPECT_NE(svg.find("<text>u</text>"), std::string::npos);
}

// Column names and formulas reach gnuplot only inside its quoted strings: a name that tries
// to end the string and run a command is drawn as text.
TEST_F(FitProgram, PlotLabelsCannotRunCommands) {
    const std::string name = "y'; system('touch pwned'); print '";
    // The name stands in double quotes in the header, so the reader takes its blanks, semicolons
    // and single quotes as part of one name.
    write_file("d.csv", "x,\"" + name + "\"\n0,1\n1,3.1\n2,4.9\n3,7.2\n");
    const RunResult r = run({"d.csv", "--x", "x", "--y", name, "--model", "a + b*x", "--start", "a=0,b=0",
                             "--plot", "p.svg"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The command would have created this file. Its absence alone would not be enough, since a
    // label that was dropped would also pass; the next check wants the text in the picture.
    EXPECT_FALSE(fs::exists(path("pwned")));
    EXPECT_NE(testkit::slurp(path("p.svg")).find("system('touch pwned'); print '"), std::string::npos);
}

TEST_F(FitProgram, BadInputGetsOneLineAndNothingWritten) {
    // Each small file carries its fault in a known place. Positions in the messages count the
    // header as the first, so the NaN in the second data row is reported as nan.csv:3.
    write_file("d.csv", "t,y,dy,label\n0,1,0.1,a\n1,2.7,0.1,b\n2,7.4,0.2,c\n3,20,0.3,d\n");
    write_file("nan.csv", "t,y\n0,1\n1,NaN\n2,3\n");
    write_file("inf.csv", "t;y\n0;1\n-inf;2\n2;3\n");
    write_file("text.csv", "t,y\n0,1\n1,2\n2,3x\n");
    write_file("zero.csv", "t,y,dy\n0,1,0.1\n1,2,0\n2,3,0.1\n");
    write_file("negative.csv", "t,y,dy\n0,1,0.1\n1,2,-0.5\n2,3,0.1\n");
    write_file("two.csv", "t,y\n0,1\n1,2\n");
    // The second row has a correlation of exactly 1, which is outside the open interval (-1, 1).
    write_file("r.csv", "t,y,dt,dy,r\n0,1,0.1,0.1,0.5\n1,2.7,0.1,0.1,1\n2,7.4,0.1,0.2,0\n3,20,0.1,0.3,0.2\n");
    const std::vector<std::string> model = {"--x", "t", "--y", "y", "--model", "a*exp(b*t)", "--start", "a=1,b=1"};
    // Puts the file first and then a complete set of options, for cases that have to replace part
    // of the usual model.
    auto with = [&](const std::string& file, std::vector<std::string> more) {
        std::vector<std::string> args = {file};
        args.insert(args.end(), more.begin(), more.end());
        return args;
    };
    // The usual model followed by extra options, for cases where the file or one added option is
    // at fault.
    auto fit_of = [&](const std::string& file, std::vector<std::string> extra = {}) {
        std::vector<std::string> args = with(file, model);
        args.insert(args.end(), extra.begin(), extra.end());
        return args;
    };
    // Most messages can be decided before fitting. The one for --inverse 1000 depends on the
    // fitted curve, so the program must hold back its output until that is known as well.
    const struct {
        std::vector<std::string> args;
        const char* says;
    } kCases[] = {
        {fit_of("missing.csv"), "cannot open missing.csv: No such file or directory"},
        {fit_of("."), "cannot read .: it is a directory"},
        {with("d.csv", {"--x", "time", "--y", "y", "--model", "a*exp(b*time)", "--start", "a=1,b=1"}),
         "d.csv: no column \"time\"; the columns are \"t\", \"y\", \"dy\", \"label\""},
        {fit_of("text.csv"), "text.csv:4: column \"y\": \"3x\" is not a number"},
        {with("d.csv", {"--x", "t", "--y", "y", "--model", "a*exp(b*t", "--start", "a=1,b=1"}),
         "Missing parenthesis"},
        {with("d.csv", {"--x", "t", "--y", "y", "--model", "a*exp(b*tt)", "--start", "a=1,b=1"}),
         "uses \"tt\" (position 8), which is neither an --x column (t) nor a parameter"},
        {with("d.csv", {"--x", "t", "--y", "y", "--model", "a*exp(b*t)", "--start", "a=1"}),
         "give its start value with --start b=VALUE"},
        {with("d.csv", {"--x", "t", "--y", "y", "--model", "a*exp(b*dy)", "--start", "a=1,b=1"}),
         "it is a column of d.csv: add it to --x"},
        {with("d.csv", {"--x", "t", "--y", "y", "--model", "a*expo(b*t)", "--start", "a=1,b=1"}),
         "unknown function \"expo\""},
        {with("two.csv", {"--x", "t", "--y", "y", "--model", "a+b*t+c*t^2", "--start", "a=1,b=1,c=0"}),
         "two.csv: 2 rows of data for 3 free parameters"},
        {fit_of("nan.csv"), "nan.csv:3: column \"y\": \"NaN\" is not a finite number"},
        {fit_of("inf.csv"), "inf.csv:3: column \"t\": \"-inf\" is not a finite number"},
        {fit_of("zero.csv", {"--sy", "dy"}), "zero.csv:3: column \"dy\": the standard deviation 0 is not positive"},
        {fit_of("negative.csv", {"--sy", "dy"}), "negative.csv:3: column \"dy\": the standard deviation -0.5 is not positive"},
        {fit_of("d.csv", {"--sx", "-1"}), "--sx: the standard deviation -1 of \"t\" is not positive"},
        {fit_of("d.csv", {"--sy", "dy,dy"}), "--sy gives 2 standard deviations for 1 columns (y)"},
        {fit_of("d.csv", {"--sy", "label"}), "d.csv:2: column \"label\": \"a\" is not a number"},
        {fit_of("d.csv", {"--fix", "c"}), "--fix: \"c\" is not a parameter of --start (a, b)"},
        {with("d.csv", {"--x", "t", "--y", "y", "--model", "a*exp(t)", "--start", "a=1,b=1"}),
         "the parameter \"b\" appears in no formula"},
        {with("d.csv", {"--x", "t", "--y", "y", "--model", "a*exp(b*t)", "--start", "a=1,b=x"}),
         "--start: the value of \"b\", \"x\", is not a finite number"},
        {with("d.csv", {"--x", "t", "--model", "a*exp(b*t)", "--start", "a=1,b=1"}),
         "give --y and --model (an explicit model) or --implicit"},
        {with("d.csv", {"--y", "y", "--model", "a*exp(b*t)", "--start", "a=1,b=1"}), "--x is required"},
        {fit_of("d.csv", {"--method", "lsq"}), "--method: lsq not in {odr,ols}"},
        {fit_of("d.csv", {"--plot", "fit.jpg"}), "the picture's file name ends in .png or .svg"},
        {fit_of("d.csv", {"--report", "short", "--format", "json"}), "--report writes the classic reports"},
        {fit_of("r.csv", {"--rxy", "0.5"}), "--rxy gives the correlation of the errors of x and y: it needs --sx and --sy"},
        {fit_of("r.csv", {"--sx", "dt", "--sy", "dy", "--rxy", "r"}),
         "r.csv:3: column \"r\": the correlation 1 is not within (-1, 1)"},
        {fit_of("r.csv", {"--sx", "dt", "--sy", "dy", "--rxy", "-1"}), "--rxy: the correlation -1 is not within (-1, 1)"},
        {fit_of("d.csv", {"--inverse", "1000"}), "--inverse: y0 = 1000 is not reached by the fitted curve"},
        {fit_of("d.csv", {"--inverse", "2:x"}), "--inverse: \"2:x\" is not Y0 or Y0:SY0"},
        {fit_of("d.csv", {"--band", "1.5"}), "--band: the level \"1.5\" is not a probability within (0, 1)"},
    };
    const std::string old_fitted = "an older file, kept\n";
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.says);
        // The older file is put back before each case, so that one case cannot hide what another
        // one did to it.
        write_file("fitted.csv", old_fitted);
        std::vector<std::string> args = c.args;
        // Every case also asks for --fitted, which gives the program a file it could wrongly
        // overwrite.
        args.insert(args.end(), {"--fitted", "fitted.csv"});
        const RunResult r = run(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        // The message is read below as one line, so the test stops here if there are more or none.
        ASSERT_EQ(split_lines(r.err).size(), 1u) << r.err;
        EXPECT_EQ(r.err.rfind("kalvent-fit: ", 0), 0u) << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        // The older content must survive unchanged: the program may not empty the file before it
        // knows that the request can be fulfilled.
        EXPECT_EQ(testkit::slurp(path("fitted.csv")), old_fitted);
    }
    // Nothing but the scratch files: no temporary output left behind.
    int entries = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir_)) ++entries;
    // Eight data files and fitted.csv. A data file added to this test raises the number by one.
    EXPECT_EQ(entries, 9);
}

TEST_F(FitProgram, HelpShowsEveryOptionWithAnExample) {
    const RunResult r = run({"--help"});
    EXPECT_EQ(r.status, 0);
    for (const char* option : {"--x", "--y", "--model", "--implicit", "--start", "--fix", "--sx", "--sy",
                               "--method", "--format", "--fitted", "--report", "--plot", "--version", "--rxy",
                               "--band", "--inverse", "--bounds", "--loss"}) {
        SCOPED_TRACE(option);
        // The blank after the name makes the search match the whole option and not the beginning
        // of a longer one.
        const std::size_t at = r.out.find(std::string(option) + " ");
        ASSERT_NE(at, std::string::npos) << r.out;
    }
    EXPECT_NE(r.out.find("kalvent-fit data.csv --x t --y signal --model \"a*exp(b*t)\""), std::string::npos);
    const RunResult v = run({"--version"});
    EXPECT_EQ(v.status, 0);
    // Just the name before the version is checked, so a new version number does not break the
    // test.
    EXPECT_EQ(v.out.rfind("kalvent-fit ", 0), 0u) << v.out;
}

}  // namespace
}  // namespace kalvent::fitcmd_test

namespace kalvent::fitcmd_test {
namespace {

// A line through points with correlated errors of x and y: the correlation column, a value
// for every row, and a correlation of zero as the uncorrelated fit.
struct CorrelatedLine {
    // The measured points, the deviations of x and y, and the correlation of the two errors, one
    // entry per point in each vector.
    std::vector<double> x, y, ux, uy, r;
};
CorrelatedLine correlated_line() {
    CorrelatedLine d;
    for (int i = 0; i < 10; ++i) {
        // The points wobble around y = 0.3 + 1.2 x, evaluated at 0.5*i and not at the shifted x.
        d.x.push_back(0.5 * i + 0.04 * std::cos(2.1 * i));
        d.y.push_back(0.3 + 1.2 * (0.5 * i) + 0.08 * std::sin(1.7 * i));
        d.ux.push_back(0.03 + 0.01 * (i % 3));
        d.uy.push_back(0.06 + 0.02 * (i % 2));
        // Points 0, 4 and 8 have a correlation of -0.5 and the others 0.7, so a single value or a
        // lost sign cannot give the right line.
        d.r.push_back(i % 4 == 0 ? -0.5 : 0.7);
    }
    return d;
}

// The line's reduction (y = a + b x): the minimum over the errors of a point is
// res^2 / (uy^2 + b^2 ux^2 - 2 b r ux uy); a is the weighted mean of y - b x for each b and
// b the root of the remaining derivative, by bisection.
std::pair<double, double> reduced_line(const CorrelatedLine& d) {
    using Real = long double;
    // The variance of y - b x at one point. For b = 1 point 0 gives 0.0036 + 0.0009 + 0.0018 =
    // 0.0063 and point 1, with positive correlation, 0.0064 + 0.0016 - 0.00448 = 0.00352. It stays
    // positive because each correlation is within (-1, 1).
    const auto v = [&](std::size_t i, Real b) {
        return d.uy[i] * d.uy[i] + b * b * d.ux[i] * d.ux[i] - 2 * b * d.r[i] * d.ux[i] * d.uy[i];
    };
    // For a fixed b the best a is the mean of y - b x with weights 1/v, so the search below has
    // one unknown left.
    const auto a_of = [&](Real b) {
        Real sw = 0, s = 0;
        for (std::size_t i = 0; i < d.x.size(); ++i) {
            sw += 1 / v(i, b);
            s += (d.y[i] - b * d.x[i]) / v(i, b);
        }
        return s / sw;
    };
    // The derivative of the sum of res^2/v with respect to b. The change of a with b adds nothing,
    // because the derivative with respect to a is zero at a_of(b). The second term is there
    // because v itself depends on b.
    const auto slope = [&](Real b) {
        const Real a = a_of(b);
        Real sum = 0;
        for (std::size_t i = 0; i < d.x.size(); ++i) {
            const Real res = d.y[i] - a - b * d.x[i], vi = v(i, b);
            sum += -2 * res * d.x[i] / vi -
                   res * res * (2 * b * d.ux[i] * d.ux[i] - 2 * d.r[i] * d.ux[i] * d.uy[i]) / (vi * vi);
        }
        return sum;
    };
    // The bracket has to contain the root; the data were made with a slope of 1.2. The 200
    // halvings go beyond the resolution of a long double, so the result is limited by rounding
    // alone.
    Real lo = 0.5, hi = 2.0;
    for (int it = 0; it < 200; ++it) {
        const Real mid = (lo + hi) / 2;
        // The end whose sign equals that of the middle moves there, so the change of sign stays
        // between lo and hi.
        if ((slope(mid) < 0) == (slope(lo) < 0)) lo = mid;
        else hi = mid;
    }
    return {static_cast<double>(a_of(lo)), static_cast<double>(lo)};
}

// The data file is part of the list, so each test of this part writes its data to line.csv.
const std::vector<std::string> kLine = {"line.csv", "--x", "x", "--y", "y", "--model", "a+b*x",
                                        "--start", "a=0,b=1", "--sx", "ux", "--sy", "uy"};

std::vector<std::string> line_args(std::vector<std::string> more) {
    std::vector<std::string> args = kLine;
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

TEST_F(FitProgram, CorrelatedErrorsMatchTheLinesReduction) {
    const CorrelatedLine d = correlated_line();
    // The correlations are stored as a column in each case; just the runs with --rxy r read them.
    write_file("line.csv", table_text({"x", "y", "ux", "uy", "r"}, {d.x, d.y, d.ux, d.uy, d.r}));
    const RunResult r = run(line_args({"--rxy", "r", "--format", "json"}));
    ASSERT_EQ(r.status, 0) << r.err;
    const json j = json::parse(r.out);
    const auto [a, b] = reduced_line(d);
    // Parameters 0 and 1 are a and b, in the order of --start. The tolerance is a small fraction
    // of each one's deviation.
    EXPECT_NEAR(estimates(j)["a"], a, kFitTol * j["parameters"][0]["sd_beta"].get<double>());
    EXPECT_NEAR(estimates(j)["b"], b, kFitTol * j["parameters"][1]["sd_beta"].get<double>());
    // With stated deviations the weighted sum of squares is the chi-square itself, so the two
    // numbers must be identical.
    EXPECT_EQ(j["chi_square"].get<double>(), j["sum_of_squares"].get<double>());
    ASSERT_EQ(j["correlation"].size(), 2u);
    // The correlation is the covariance divided by both deviations. This holds just if the
    // covariance and the deviations are scaled in the same way.
    EXPECT_NEAR(j["correlation"][0][1].get<double>(),
                j["covariance"][0][1].get<double>() /
                    (j["parameters"][0]["sd_beta"].get<double>() * j["parameters"][1]["sd_beta"].get<double>()),
                1e-12);

    // One correlation for every row; zero gives the uncorrelated fit.
    CorrelatedLine same = d;
    // The closed form needs one correlation per point, so the shared value is spread over a column
    // for it, while the program gets the single number.
    same.r.assign(d.r.size(), 0.4);
    const RunResult shared = run(line_args({"--rxy", "0.4", "--format", "json"}));
    ASSERT_EQ(shared.status, 0) << shared.err;
    EXPECT_NEAR(estimates(json::parse(shared.out))["b"], reduced_line(same).second, 1e-6);
    const RunResult zero = run(line_args({"--rxy", "0", "--format", "json"}));
    const RunResult plain = run(line_args({"--format", "json"}));
    ASSERT_EQ(zero.status, 0) << zero.err;
    const json jz = json::parse(zero.out), jp = json::parse(plain.out);
    // With zero correlation the cross term of the variance vanishes. The two fits are compared
    // within tolerances and need not agree digit for digit.
    EXPECT_NEAR(jz["chi_square"].get<double>(), jp["chi_square"].get<double>(), 1e-12 * jp["chi_square"].get<double>());
    EXPECT_NEAR(estimates(jz)["b"], estimates(jp)["b"], kFitTol * jp["parameters"][1]["sd_beta"].get<double>());
}

// The inverse prediction of a line in closed form: x0 = (y0 - a)/b, and
// u(x0)^2 = (sy0^2 + V_aa + 2 x0 V_ab + x0^2 V_bb) / b^2 with the scaled covariance.
TEST_F(FitProgram, InversePredictionAndBandOfALine) {
    const CorrelatedLine d = correlated_line();
    write_file("line.csv", table_text({"x", "y", "ux", "uy", "r"}, {d.x, d.y, d.ux, d.uy, d.r}));
    // The first reading has its own deviation of 0.05 and the second has none, which must count as
    // an exact reading. Both use of --inverse and --band are served by one fit.
    const RunResult r = run(line_args({"--rxy", "r", "--format", "json", "--inverse", "2.5:0.05",
                                       "--inverse", "4", "--band", "0.9", "--fitted", "fitted.csv"}));
    ASSERT_EQ(r.status, 0) << r.err;
    const json j = json::parse(r.out);
    const double a = estimates(j)["a"], b = estimates(j)["b"];
    const auto& v = j["covariance"];
    // The variance of the fitted curve a + b x at x. The inverse predictions use it at x0 and the
    // band at the x of each row.
    const auto variance = [&](double x) {
        return v[0][0].get<double>() + 2 * x * v[0][1].get<double>() + x * x * v[1][1].get<double>();
    };
    const auto& inverse = j["inverse_predictions"];
    ASSERT_EQ(inverse.size(), 2u);
    // The expected deviations mirror the command: 0 for the reading given without one.
    const double y0[] = {2.5, 4.0}, sy0[] = {0.05, 0.0};
    for (int t = 0; t < 2; ++t) {
        // The line solved for x: with a near 0.3 and b near 1.2 a reading of 2.5 leads to about
        // 1.83. The uncertainty in y is divided by the slope in the same way.
        const double x0 = (y0[t] - a) / b;
        EXPECT_NEAR(inverse[t]["x0"].get<double>(), x0, 1e-12);
        EXPECT_NEAR(inverse[t]["sd_x0"].get<double>(), std::sqrt(sy0[t] * sy0[t] + variance(x0)) / std::fabs(b),
                    1e-8);
    }
    // The fitted file: the curve and the half-width of its 90 % band at every row's x.
    const std::vector<std::string> lines = split_lines(testkit::slurp(path("fitted.csv")));
    ASSERT_EQ(lines.size(), d.x.size() + 1);
    EXPECT_EQ(lines[0], "x,y,x_fit,y_fit,x_delta,y_epsilon,y_curve,y_band");
    // A two-sided band of 90 % leaves 5 % on either side, hence the 0.95 quantile. Ten points less
    // two parameters leave 8 degrees of freedom.
    const double t = 1.8595480375228424;  // Student's t, 0.95 quantile, 8 degrees of freedom
    for (std::size_t i = 0; i < d.x.size(); ++i) {
        std::vector<std::string> row(1);
        for (char c : lines[i + 1]) {
            if (c == ',') row.emplace_back();
            else row.back().push_back(c);
        }
        // The curve is evaluated at the measured x of the row, not at the fitted x_fit, so this
        // column differs from y_fit.
        EXPECT_NEAR(std::stod(row[6]), a + b * d.x[i], 1e-12);
        EXPECT_NEAR(std::stod(row[7]), t * std::sqrt(variance(d.x[i])), 1e-9);
    }
    // The text shows the readings and their x.
    const RunResult text = run(line_args({"--rxy", "r", "--inverse", "2.5:0.05"}));
    ASSERT_EQ(text.status, 0) << text.err;
    EXPECT_NE(text.out.find("y0 = 2.5 +- 0.05: x = "), std::string::npos) << text.out;
    for (const char* words : {"Chi-square: ", "Degrees of freedom: 8", "Reduced chi-square: ", "P-value: ",
                              "Correlation of a and b: "})
        EXPECT_NE(text.out.find(words), std::string::npos) << words << " in\n" << text.out;
}

// Grouped fits take the correlations per row: every group's row is its fit alone.
TEST_F(FitProgram, GroupedFitsTakeTheCorrelationsPerRow) {
    const CorrelatedLine d = correlated_line();
    std::string both = "g,x,y,ux,uy,r\n", alone = "g,x,y,ux,uy,r\n";
    for (std::size_t i = 0; i < d.x.size(); ++i) {
        // The values of a point without its group name, so that the same text serves the grouped
        // file and the single one.
        const std::string row = exact(d.x[i]) + "," + exact(d.y[i]) + "," + exact(d.ux[i]) + "," +
                                exact(d.uy[i]) + "," + exact(d.r[i]) + "\n";
        // Group two has doubled y values and correlations of opposite sign, and its rows alternate
        // with those of group one. A correlation taken from the neighbouring row would change the
        // first group's result.
        both += "one," + row + "two," + exact(d.x[i]) + "," + exact(d.y[i] * 2) + "," + exact(d.ux[i]) +
                "," + exact(d.uy[i]) + "," + exact(-d.r[i]) + "\n";
        alone += "one," + row;
    }
    write_file("line.csv", both);
    const RunResult grouped = run(line_args({"--rxy", "r", "--group", "g", "--format", "json"}));
    ASSERT_EQ(grouped.status, 0) << grouped.err;
    // The name line.csv is fixed in kLine, so the single group replaces the grouped data, which is
    // possible just because the grouped run has finished.
    write_file("line.csv", alone);
    const RunResult single = run(line_args({"--rxy", "r", "--format", "json"}));
    ASSERT_EQ(single.status, 0) << single.err;
    const json g = json::parse(grouped.out), s = json::parse(single.out);
    // Row 0 is the group "one", which comes first both in the file and in sorted order. The
    // comparison is exact: grouping must not change a single digit.
    EXPECT_EQ(g[0]["b"].get<double>(), estimates(s)["b"]);
    EXPECT_EQ(g[0]["chi_square"].get<double>(), s["chi_square"].get<double>());
    EXPECT_EQ(g[0]["p_value"].get<double>(), s["p_value"].get<double>());
}

}  // namespace
}  // namespace kalvent::fitcmd_test
