// The options' checks (Options::validate), the conversion of standard deviations into
// weights, and the parts and fields of a Result.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <set>
#include <string>

#include "fit/fit_models.hpp"
#include "kalvent/fit.hpp"
#include "kalvent/result_fields.hpp"

namespace kalvent {
namespace {

// Serves both as a bad option value and as an undefined result entry. NaN compares unequal to
// itself, so checks that expect it go through std::isnan or through its printed form.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// ---------------------------------------------------------------------------------------
// Options::validate: one case per rule, with where the fault is.

TEST(OptionsValidate, EachFaultNamesItsOptionAndWhere) {
    using Problem = OptionError::Problem;
    // Six observations, two columns of x, three parameters and one response; the last member marks
    // an implicit model. The sizes in the expected messages below ("6 by 2", "expected 3") follow
    // from these numbers, so changing one means changing the other.
    const ProblemShape explicit_fit{6, 2, 3, 1, false};
    const ProblemShape implicit_fit{6, 2, 3, 1, true};
    Eigen::MatrixXd per_point = Eigen::MatrixXd::Constant(6, 2, 0.5);
    // One bad entry among twelve, away from the first row and column, so the reported position has
    // to be the real one: zero-based point 4, column 1.
    per_point(4, 1) = 0.0;
    struct Case {
        const char* name;
        ProblemShape shape;
        // Puts exactly one fault into an Options that is otherwise at its defaults.
        std::function<void(Options&)> set;
        const char* option;
        Problem problem;
        // -1 in point or column means the fault has no such coordinate. A shared value has
        // neither, a value per column has only the column, and faults of rule or shape have
        // neither.
        Eigen::Index point;
        int column;
        const char* detail;  // its beginning
    };
    // The three kinds of fault are told apart here: rule for options that contradict each other or
    // the model, value for a bad entry, shape for wrong dimensions.
    const Case kCases[] = {
        {"sx and weight_x", explicit_fit,
         [](Options& o) { o.sx = Eigen::MatrixXd::Ones(1, 1); o.weight_x = Weights::scalar(2.0); },
         "sx", Problem::rule, -1, -1, "and weight_x both state"},
        {"sy and weight_y", explicit_fit,
         [](Options& o) { o.sy = Eigen::MatrixXd::Ones(1, 1); o.weight_y = Weights::scalar(2.0); },
         "sy", Problem::rule, -1, -1, "and weight_y both state"},
        {"sx with least squares", explicit_fit,
         [](Options& o) { o.method = Method::least_squares; o.sx = Eigen::MatrixXd::Ones(1, 1); },
         "sx", Problem::rule, -1, -1, "has no meaning with least squares"},
        {"weight_x with least squares", explicit_fit,
         [](Options& o) { o.method = Method::least_squares; o.weight_x = Weights::scalar(3.0); },
         "weight_x", Problem::rule, -1, -1, "has no meaning with least squares"},
        {"sy of an implicit model", implicit_fit,
         [](Options& o) { o.sy = Eigen::MatrixXd::Ones(1, 1); },
         "sy", Problem::rule, -1, -1, "has no meaning for an implicit model"},
        {"least squares of an implicit model", implicit_fit,
         [](Options& o) { o.method = Method::least_squares; }, "method", Problem::rule, -1, -1,
         "least_squares has no meaning"},
        {"a zero per point and column", explicit_fit, [&](Options& o) { o.sx = per_point; },
         "sx", Problem::value, 4, 1, "must be positive and finite: point 4, column 1 holds 0"},
        {"NaN shared", explicit_fit, [](Options& o) { o.sy = Eigen::MatrixXd::Constant(1, 1, kNaN); },
         "sy", Problem::value, -1, -1, "must be positive and finite, not nan"},
        {"infinite per column", explicit_fit,
         [](Options& o) { o.sx = Eigen::RowVector2d(1.0, kInf); }, "sx", Problem::value, -1, 1,
         "must be positive and finite: column 1 holds inf"},
        {"deviations of another shape", explicit_fit,
         [](Options& o) { o.sx = Eigen::MatrixXd::Ones(3, 2); }, "sx", Problem::shape, -1, -1,
         "is 3 by 2, expected 1 by 1, 1 by 2, 6 by 1 or 6 by 2"},
        {"fixed_beta", explicit_fit, [](Options& o) { o.fixed_beta = {true}; }, "fixed_beta",
         Problem::shape, -1, -1, "has 1 entries, expected 3"},
        {"delta0", explicit_fit, [](Options& o) { o.delta0 = Eigen::MatrixXd::Zero(6, 1); },
         "delta0", Problem::shape, -1, -1, "is 6 by 1, expected 6 by 2"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // A fresh object for each case, so the fault of one case cannot be reported in the next.
        Options o;
        c.set(o);
        try {
            o.validate(c.shape);
            // Reached only when validate returns normally. The failure is not fatal, so the
            // remaining cases still run.
            ADD_FAILURE() << "no OptionError";
        } catch (const OptionError& e) {
            EXPECT_EQ(e.option(), c.option);
            EXPECT_EQ(e.problem(), c.problem);
            EXPECT_EQ(e.point(), c.point);
            EXPECT_EQ(e.column(), c.column);
            // rfind with position 0 can match only at the start, which makes this a prefix test;
            // the table can then leave out the tail of a long message.
            EXPECT_EQ(e.detail().rfind(c.detail, 0), 0u) << e.detail();
            // The full message is composed from the parts, for example "options.fixed_beta: has 1
            // entries, expected 3".
            EXPECT_EQ(std::string(e.what()), "options." + e.option() + ": " + e.detail());
        }
    }
    // What is allowed: weights of the other kind of error, standard deviations of every shape.
    Options fine;
    // sx together with weight_y is accepted because the conflict rule applies only to two
    // statements about the same variable.
    fine.sx = Eigen::MatrixXd::Constant(6, 1, 0.1);  // one per point, for both columns
    fine.weight_y = Weights::scalar(4.0);
    EXPECT_NO_THROW(fine.validate(explicit_fit));
}

// ---------------------------------------------------------------------------------------
// Standard deviations into weights: 1/s^2 in the shape they stand for.

TEST(WeightsFromDeviations, EveryShapeGivesOneOverTheSquare) {
    // The deviations in this test are powers of two, so 1/s² is exact in binary (1/0.5² = 4) and
    // EXPECT_EQ can be used in place of a tolerance.
    const Weights scalar = weights_from_deviations(Eigen::MatrixXd::Constant(1, 1, 0.5), 4, 2, "s");
    EXPECT_EQ(scalar.kind(), Weights::Kind::scalar);
    EXPECT_EQ(scalar.value(), 4.0);

    const Weights shared = weights_from_deviations(Eigen::RowVector2d(0.5, 0.25), 4, 2, "s");
    ASSERT_EQ(shared.kind(), Weights::Kind::diagonal);
    EXPECT_EQ(shared.matrix(), Eigen::RowVector2d(4.0, 16.0));

    // Four rows by one column for two columns of x: each point's weight must be repeated across
    // its row, so the last row becomes 64, 64 from 0.125.
    Eigen::Vector4d one_per_point(1.0, 2.0, 4.0, 0.125);
    const Weights spread = weights_from_deviations(one_per_point, 4, 2, "s");
    ASSERT_EQ(spread.kind(), Weights::Kind::diagonal);
    ASSERT_EQ(spread.matrix().rows(), 4);
    ASSERT_EQ(spread.matrix().cols(), 2);
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 2; ++j)
            EXPECT_EQ(spread.matrix()(i, j), 1.0 / (one_per_point[i] * one_per_point[i]));

    // Squaring would hide the sign, since -1 would give the valid weight 1, so the deviation
    // itself has to be checked.
    EXPECT_THROW(weights_from_deviations(Eigen::MatrixXd::Constant(1, 1, -1.0), 4, 2, "s"),
                 OptionError);
}

// A fit with standard deviations is the fit with their weights, bit for bit.
TEST(WeightsFromDeviations, AFitWithDeviationsIsTheFitWithTheirWeights) {
    const fittest::LineData d = fittest::line_data(9);
    Eigen::VectorXd sy(9);
    for (int i = 0; i < 9; ++i) sy[i] = 0.1 + 0.05 * i;
    Options by_deviation;
    by_deviation.sx = Eigen::MatrixXd::Constant(1, 1, 0.3);
    by_deviation.sy = sy;
    Options by_weight;
    // Written as one division by a product, because the results are compared exactly: (1/s)·(1/s)
    // can round differently in the last bit and would then change the fit.
    by_weight.weight_x = Weights::scalar(1.0 / (0.3 * 0.3));
    by_weight.weight_y = Weights::diagonal((sy.array() * sy.array()).inverse().matrix());
    const Result a = fit<2, 1>(fittest::Line{}, d.x, d.y, Eigen::Vector2d(1, 0), by_deviation);
    const Result b = fit<2, 1>(fittest::Line{}, d.x, d.y, Eigen::Vector2d(1, 0), by_weight);
    ASSERT_TRUE(a.ok()) << a.message();
    EXPECT_EQ(a.beta, b.beta);
    EXPECT_EQ(a.sd_beta, b.sd_beta);
    EXPECT_EQ(a.delta, b.delta);
}

// ---------------------------------------------------------------------------------------
// The parts of a Result and the fields that describe them.

TEST(ResultParts, DerivedFieldsAgreeWithTheirDefinitions) {
    const fittest::LineData d = fittest::line_data(12);
    Options o;
    // A mask of the right length that fixes nothing, so both parameters must still count as free.
    o.fixed_beta = {false, false};
    const Result r = fit<2, 1>(fittest::Exponential{}, d.x, d.y, Eigen::Vector2d(1, 0.1), o);
    ASSERT_TRUE(r.ok()) << r.message();
    const Estimates& e = r;
    const FitStatistics& s = r;
    const Diagnostics& g = r;
    EXPECT_EQ(s.observations, 12);
    EXPECT_EQ(s.free_parameters, 2);
    EXPECT_EQ(g.rank, 2);
    EXPECT_EQ(s.residual_sd, std::sqrt(s.residual_variance));
    // The divisor is the degrees of freedom: 12 observations less 2 free parameters.
    EXPECT_EQ(s.reduced_chi_square, s.sum_of_squares / 10);
    for (int j = 0; j < 2; ++j)
        for (int k = 0; k < 2; ++k) {
            // A single multiplication rounds the same way on both sides, so equality holds
            // exactly; the correlation takes several rounded steps and gets a tolerance.
            EXPECT_EQ(e.covariance(j, k), e.covariance_unscaled(j, k) * s.residual_variance);
            EXPECT_NEAR(e.correlation(j, k),
                        e.covariance(j, k) / std::sqrt(e.covariance(j, j) * e.covariance(k, k)),
                        1e-15);
        }
    EXPECT_TRUE(g.doubt.empty());
}

// y = (b0 + b1)·x: only the sum of the parameters is determined.
struct Sum {
    template <class T>
    T operator()(const T* b, const T* x) const {
        // The derivatives by b[0] and b[1] are both x[0], so the Jacobian has two equal columns
        // and rank 1 whatever the data.
        return (b[0] + b[1]) * x[0];
    }
};

TEST(ResultParts, ARankDeficientFitIsDoubtful) {
    const fittest::LineData d = fittest::line_data(8);
    const Result r = fit<2, 1>(Sum{}, d.x, d.y, Eigen::Vector2d(0.5, 0.5));
    // A deficient fit still counts as ok; callers learn of the problem from rank_deficient, rank
    // and doubt, not from the status.
    ASSERT_TRUE(r.ok()) << r.message();
    EXPECT_TRUE(r.rank_deficient);
    EXPECT_EQ(r.rank, 1);
    EXPECT_NE(r.doubt.find("rank deficient"), std::string::npos) << r.doubt;
}

// As many free parameters as points: no degrees of freedom, no reduced chi-square.
TEST(ResultParts, NoDegreesOfFreedomNoReducedChiSquare) {
    // Two points against two free parameters leave 2 - 2 = 0, and the ratio over zero degrees of
    // freedom is reported as NaN.
    const fittest::LineData d = fittest::line_data(2);
    const Result r = fit<2, 1>(fittest::Line{}, d.x, d.y, Eigen::Vector2d(1, 0));
    ASSERT_TRUE(r.ok()) << r.message();
    EXPECT_EQ(r.degrees_of_freedom, 0);
    EXPECT_TRUE(std::isnan(r.reduced_chi_square));
}

TEST(ResultFields, NamesAreUniqueAndEveryFieldReadsItsMember) {
    // One set for all three tables, so a name may not recur in another table either; insert
    // returns false in second for a name already present.
    std::set<std::string_view> names;
    for (const ScalarField& f : scalar_fields()) EXPECT_TRUE(names.insert(f.name).second) << f.name;
    for (const ParameterField& f : parameter_fields()) EXPECT_TRUE(names.insert(f.name).second) << f.name;
    for (const ArrayField& f : array_fields()) EXPECT_TRUE(names.insert(f.name).second) << f.name;

    // Filled by hand without a fit, so each expected text depends only on the member assigned
    // here.
    Result r;
    r.degrees_of_freedom = 17;
    r.residual_sd = 0.25;
    r.rank_deficient = true;
    r.status = Status::iteration_limit;
    r.beta = Eigen::Vector2d(1.5, -2.0);
    r.sd_beta = Eigen::Vector2d(0.125, kNaN);
    // The lookup returns a pointer, null for an unknown name as the "condition" check below shows,
    // so these names must exist in the table before they are dereferenced.
    EXPECT_EQ(field_text(*find_scalar_field("degrees_of_freedom"), r), "17");
    EXPECT_EQ(field_text(*find_scalar_field("residual_sd"), r), "0.25");
    EXPECT_EQ(field_text(*find_scalar_field("rank_deficient"), r), "yes");
    EXPECT_EQ(field_text(*find_scalar_field("status"), r), "iteration limit reached");
    EXPECT_EQ(field_number(*find_scalar_field("rank_deficient"), r), 1.0);
    // A status has a text but no numeric value, which reads as NaN, while a flag reads as 1 when
    // set.
    EXPECT_TRUE(std::isnan(field_number(*find_scalar_field("status"), r)));
    EXPECT_EQ(find_scalar_field("condition"), nullptr);
    // Depends on the table's order: entry 1 has to be the standard deviation, here that of
    // parameter 0.
    EXPECT_EQ(parameter_fields()[1].get(r, 0), 0.125);
    EXPECT_EQ(significant_text(kNaN, 4), "-");
}

// The summary's line of fit measures shows every summary field, and none for a fit that
// did not run.
TEST(ResultFields, TheSummaryShowsTheSummaryFields) {
    const fittest::LineData d = fittest::line_data(12);
    const Result r = fit<2, 1>(fittest::Line{}, d.x, d.y, Eigen::Vector2d(1, 0));
    ASSERT_TRUE(r.ok());
    const std::string text = r.summary();
    for (const ScalarField& f : scalar_fields()) {
        // views is a set of bits; only fields carrying the summary bit are required, each as its
        // label, a space and its formatted value.
        if (f.views & kViewSummary) {
            EXPECT_NE(text.find(std::string(f.label) + " " + field_text(f, r)), std::string::npos)
                << f.name << " in\n" << text;
        }
    }
    // Steps from newline to newline; end - start is the length of a line without its newline, held
    // to 88 characters.
    for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        EXPECT_LE(end - start, 88u) << text.substr(start, end - start);

    Options refused;
    // A bad option reaches the caller of fit as the status invalid_input, where validate throws
    // OptionError. The summary must then name the option and leave out the fit measures.
    refused.weight_x = Weights::scalar(-1.0);
    const Result none = fit<2, 1>(fittest::Line{}, d.x, d.y, Eigen::Vector2d(1, 0), refused);
    ASSERT_EQ(none.status, Status::invalid_input);
    EXPECT_EQ(none.summary().find("sum of squares"), std::string::npos) << none.summary();
    EXPECT_NE(none.summary().find("weight_x"), std::string::npos) << none.summary();
}

}  // namespace
}  // namespace kalvent
