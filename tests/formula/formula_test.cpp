// Formula models: values against the same expressions written in C++, the errors compile()
// reports, and evaluators that share nothing (copies, threads).
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include <Eigen/Core>

#include "kalvent/formula.hpp"

namespace kalvent {
namespace {

// Compiles text formulas and checks what comes out: values against C++ lambdas or numbers worked
// out by hand, refusals by the fields and text of the FormulaError, and fits by the parameters
// they recover. compile() gives a FormulaModel; from it evaluator() makes an object that is called
// directly, and dynamic_model() makes the model that fit() and fit_implicit() take. Arrays of
// points and values are stored by columns, element (i, j) at i + j * leading dimension. Each test
// compiles its own models, so the tests can run in any order.
TEST(FormulaModel, ValuesMatchTheSameExpressionsInCpp) {
    const struct {
        std::vector<std::string> formulas, x_names, parameters;
        std::vector<double> beta;
        // Takes the coordinates of one point side by side and returns one value per formula, while
        // evaluate() works on whole columns.
        std::function<std::vector<double>(const double* beta, const double* x)> want;
    } kCases[] = {
        {{"a*exp(b*t)"}, {"t"}, {"a", "b"}, {2.5, -0.3},
         [](const double* b, const double* x) { return std::vector{b[0] * std::exp(b[1] * x[0])}; }},
        {{"(u-a)^2 + (v-b)^2 - r^2"}, {"u", "v"}, {"a", "b", "r"}, {0.5, -1.0, 2.0},
         [](const double* b, const double* x) {
             return std::vector{(x[0] - b[0]) * (x[0] - b[0]) + (x[1] - b[1]) * (x[1] - b[1]) -
                                b[2] * b[2]};
         }},
        {{"k0 + k1*x", "sin(k1*x) / (1 + x^2)", "x > 0 ? ln(x) : -x"}, {"x"}, {"k0", "k1"},
         {1.25, 3.0},
         [](const double* b, const double* x) {
             // kAt has points on both sides of 0, so both branches of the conditional are reached.
             // At x = 0 the second one is taken; were ln(0) used there, the value would be
             // infinite and evaluate() would not return true.
             return std::vector{b[0] + b[1] * x[0], std::sin(b[1] * x[0]) / (1 + x[0] * x[0]),
                                x[0] > 0 ? std::log(x[0]) : -x[0]};
         }},
        // A parameter that is not used; the constants at full precision.
        {{"c*_pi*r^2 + _e"}, {"r"}, {"c", "unused"}, {0.5, 7.0},
         [](const double* b, const double* x) {
             return std::vector{b[0] * std::numbers::pi * x[0] * x[0] + std::numbers::e};
         }},
    };
    const std::vector<double> kAt = {-1.5, -0.25, 0.0, 0.3, 1.0, 2.75};
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.formulas[0]);
        const FormulaModel model = FormulaModel::compile(c.formulas, c.x_names, c.parameters);
        // The array sizes and loops below are built from nq() and m(), so a wrong count has to end
        // the test here.
        ASSERT_EQ(model.nq(), static_cast<int>(c.formulas.size()));
        ASSERT_EQ(model.m(), static_cast<int>(c.x_names.size()));
        const int n = static_cast<int>(kAt.size()), m = model.m(), nq = model.nq();
        // x(i, j): a different value in each column; leading dimensions larger than n.
        const int ldx = n + 2, ldf = n + 3;
        // The fill values mark the rows that belong to no point: 99 would show up in the results
        // if x were read with the wrong stride, and -7 is looked for again after the call.
        std::vector<double> x(ldx * m, 99.0), f(ldf * nq, -7.0);
        // At i = 0 column 0 holds -1.5 and column 1 holds -1.5 * 2 + 0.125 = -2.875, so swapped
        // variables change the values.
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < m; ++j) x[i + j * ldx] = kAt[i] * (j + 1) + 0.125 * j;
        FormulaEvaluator evaluator = model.evaluator();
        EXPECT_TRUE(evaluator.evaluate(n, c.beta.data(), x.data(), ldx, f.data(), ldf));
        for (int i = 0; i < n; ++i) {
            std::vector<double> xi(m);
            // Gathers row i, whose entries lie ldx apart in x, because want() reads its
            // coordinates next to each other.
            for (int j = 0; j < m; ++j) xi[j] = x[i + j * ldx];
            const std::vector<double> want = c.want(c.beta.data(), xi.data());
            // EXPECT_DOUBLE_EQ allows 4 units in the last place, since the parser may order or
            // round its operations differently from the C++ expression.
            for (int l = 0; l < nq; ++l) EXPECT_DOUBLE_EQ(f[i + l * ldf], want[l]) << i << "," << l;
        }
        // Rows n to ldf - 1 of each column, here 6 to 8, must still hold the fill value exactly.
        for (int l = 0; l < nq; ++l)
            for (int i = n; i < ldf; ++i) EXPECT_EQ(f[i + l * ldf], -7.0) << "padding written";
    }
}

TEST(FormulaModel, TellsWhichParametersAreUsed) {
    const FormulaModel model =
        FormulaModel::compile({"a + 0*t", "a*t + c"}, {"t"}, {"a", "b", "c"});
    // Indices follow the order of the parameter list, and one formula naming the parameter is
    // enough: c (2) occurs in the second formula alone, b (1) in neither.
    EXPECT_TRUE(model.uses_parameter(0));
    EXPECT_FALSE(model.uses_parameter(1));
    EXPECT_TRUE(model.uses_parameter(2));
}

TEST(FormulaModel, RefusesWhatCannotBeEvaluated) {
    const struct {
        std::vector<std::string> formulas, x_names, parameters;
        FormulaProblem problem;
        // Both count from 0, with -1 where no single formula or character is to blame. The message
        // counts formulas from 1, so index 1 reads "formula 2" there.
        int formula, position;
        const char* name;
        const char* says;  // part of the message
    } kCases[] = {
        // The unclosed "(" (muParser names no position); the last one when several are open.
        {{"a*exp(b*t"}, {"t"}, {"a", "b"}, FormulaProblem::syntax, 0, 5, "",
         "formula \"a*exp(b*t\": Missing parenthesis: the \"(\" at position 5 is not closed"},
        {{"a*(b*(t + 1) + (t"}, {"t"}, {"a", "b"}, FormulaProblem::syntax, 0, 15, "",
         "the \"(\" at position 15 is not closed"},
        // A power written as in other languages.
        {{"a**b"}, {"t"}, {"a", "b"}, FormulaProblem::syntax, 0, 2, "",
         "formula \"a**b\": Unexpected operator \"*\" found at position 2; powers are written a^b"},
        {{"t * *a"}, {"t"}, {"a"}, FormulaProblem::syntax, 0, 4, "", "; powers are written a^b"},
        {{"a*sin (t)"}, {"t"}, {"a"}, FormulaProblem::syntax, 0, 2, "", "followed directly"},
        {{"a*/t"}, {"t"}, {"a"}, FormulaProblem::syntax, 0, 2, "", "position 2"},
        {{"a*exp(b*tt)"}, {"t"}, {"a", "b"}, FormulaProblem::unknown_name, 0, 8, "tt",
         "unknown name \"tt\" at position 8 (variables: t; parameters: a, b)"},
        {{"a*t", "a*expo (t)"}, {"t"}, {"a"}, FormulaProblem::unknown_function, 1, 2, "expo",
         "formula 2 \"a*expo (t)\": unknown function \"expo\""},
        {{"a=2*t"}, {"t"}, {"a"}, FormulaProblem::assignment, 0, 1, "", "assignment"},
        {{"a*t, a"}, {"t"}, {"a"}, FormulaProblem::several_results, 0, -1, "", "2 comma"},
        {{"  "}, {"t"}, {"a"}, FormulaProblem::no_formula, 0, -1, "", "empty"},
        {{}, {"t"}, {"a"}, FormulaProblem::no_formula, -1, -1, "", "no formula"},
        {{"a*t"}, {"t 1"}, {"a"}, FormulaProblem::bad_name, -1, -1, "t 1", "variable name"},
        {{"a*t"}, {"t"}, {"2a"}, FormulaProblem::bad_name, -1, -1, "2a", "parameter name"},
        {{"a*t"}, {"t"}, {"a", "t"}, FormulaProblem::duplicate_name, -1, -1, "t", "twice"},
    };
    for (const auto& c : kCases) {
        // back() on an empty vector is undefined, hence the separate label for the row without
        // formulas. In the row with two formulas the last one is the one refused.
        SCOPED_TRACE(c.formulas.empty() ? "(none)" : c.formulas.back());
        try {
            FormulaModel::compile(c.formulas, c.x_names, c.parameters);
            // Records the failure without leaving the loop, so the remaining rows are still
            // checked.
            ADD_FAILURE() << "accepted";
        } catch (const FormulaError& e) {
            EXPECT_EQ(e.problem(), c.problem) << e.what();
            EXPECT_EQ(e.formula(), c.formula);
            EXPECT_EQ(e.position(), c.position) << e.what();
            // For syntax errors the name carries no promise here; position and message are what
            // identify the fault.
            if (c.problem != FormulaProblem::syntax) {
                EXPECT_EQ(e.name(), c.name);
            }
            EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
        }
    }
}

// The hint about ^ follows a "*" after a "*" only.
TEST(FormulaModel, PowerHintOnlyForTwoStars) {
    // A "*" before another operator, a "*" after another operator, and a "*" with nothing before
    // it: all must be refused, but without the hint.
    for (const char* formula : {"a*/t", "a+*t", "*t"}) {
        try {
            FormulaModel::compile({formula}, {"t"}, {"a"});
            ADD_FAILURE() << formula << " accepted";
        } catch (const FormulaError& e) {
            EXPECT_EQ(std::string(e.what()).find("powers"), std::string::npos) << e.what();
        }
    }
}

TEST(FormulaModel, ComparisonsAreNotAssignments) {
    const FormulaModel model =
        FormulaModel::compile({"(t==a) + (t<=a) + (t>=a) + (t!=a)"}, {"t"}, {"a"});
    FormulaEvaluator e = model.evaluator();
    // With a = 1, t = 1 satisfies ==, <= and >=, which gives 3; t = 2 satisfies >= and !=, which
    // gives 2.
    const double beta = 1.0, x[] = {1.0, 2.0};
    double f[2];
    ASSERT_TRUE(e.evaluate(2, &beta, x, 2, f, 2));
    EXPECT_EQ(f[0], 3.0);
    EXPECT_EQ(f[1], 2.0);
}

TEST(FormulaModel, NonFiniteValuesAreReported) {
    // The model has no parameters, which is why the calls below may pass a null beta.
    FormulaEvaluator e = FormulaModel::compile({"ln(t)"}, {"t"}, {}).evaluator();
    const double x[] = {1.0, 0.0, -1.0};
    double f[3];
    // A false return does not cut the work short: all three values are written, ln(1) = 0, ln(0) =
    // -infinity and ln(-1) = NaN.
    EXPECT_FALSE(e.evaluate(3, nullptr, x, 3, f, 3));
    EXPECT_EQ(f[0], 0.0);
    EXPECT_TRUE(std::isinf(f[1]));
    EXPECT_TRUE(std::isnan(f[2]));
    // One point only, with the leading dimension still 3. The same evaluator must return true
    // again, so an earlier failure may not stick to it.
    EXPECT_TRUE(e.evaluate(1, nullptr, x, 3, f, 3));
}

// a*exp(b*t) at n points of [0, 1).
std::vector<double> exp_values(const double* beta, int n) {
    std::vector<double> f(n);
    // The thread test compares these values with !=, so the abscissa is formed as double(i) / n
    // exactly as there; i * (1.0 / n) could round differently.
    for (int i = 0; i < n; ++i) f[i] = beta[0] * std::exp(beta[1] * (double(i) / n));
    return f;
}

TEST(FormulaModel, DynamicModelsOnTwoThreadsShareNothing) {
    const FormulaModel model = FormulaModel::compile({"a*exp(b*t)"}, {"t"}, {"a", "b"});
    const DynamicModel original = model.dynamic_model();
    EXPECT_EQ(original.np, 2);
    EXPECT_EQ(original.m, 1);
    EXPECT_EQ(original.nq, 1);
    EXPECT_TRUE(original.supplies_derivatives);
    constexpr int kN = 200, kRounds = 400;
    std::vector<double> t(kN);
    for (int i = 0; i < kN; ++i) t[i] = double(i) / kN;
    // Each thread makes its own copy (new parsers, built on that thread) and evaluates it
    // with its own parameters; any shared slot or stack would mix the two.
    auto work = [&](const DynamicModel& shared, double a, int& wrong) {
        DynamicModel dm = shared;
        std::vector<double> f(kN), jac_beta(2 * kN), jac_x(kN);
        for (int r = 0; r < kRounds; ++r) {
            const double beta[] = {a, 0.001 * r};
            // A null output pointer means that result is not asked for: this request wants values
            // alone, the next one both derivative arrays and no values.
            ModelEvaluation e{kN, 1, 2, 1, beta, t.data(), f.data(), nullptr, nullptr};
            if (!dm.evaluate(e) || f != exp_values(beta, kN)) ++wrong;
            // And the derivatives: d/da = exp(b t), the values divided by a.
            ModelEvaluation d{kN, 1, 2, 1, beta, t.data(), nullptr, jac_beta.data(), jac_x.data()};
            // The first kN entries of jac_beta are the derivatives by a, so index kN - 1 is the
            // last point, t = 0.995.
            if (!dm.evaluate(d) || jac_beta[kN - 1] != std::exp(beta[1] * t[kN - 1])) ++wrong;
        }
    };
    // Each thread writes its own counter, and both are read only after the joins, so no lock is
    // needed.
    int wrong1 = 0, wrong2 = 0;
    // std::thread copies its arguments on the calling thread. std::cref passes the original
    // itself, so that the copy is made inside work().
    std::thread t1(work, std::cref(original), 1.5, std::ref(wrong1));
    std::thread t2(work, std::cref(original), -4.0, std::ref(wrong2));
    t1.join();
    t2.join();
    EXPECT_EQ(wrong1, 0);
    EXPECT_EQ(wrong2, 0);
}

// Through kalvent::fit and fit_implicit: exact data of an exponential and of a circle give
// back their parameters.
TEST(FormulaModel, FitsRecoverExactData) {
    constexpr int n = 12;
    Eigen::MatrixXd t(n, 1), s(n, 1), uv(n, 2);
    for (int i = 0; i < n; ++i) {
        t(i, 0) = 0.3 * i;
        s(i, 0) = 2.5 * std::exp(-0.75 * t(i, 0));
        // Centre (1.5, -0.5) and radius 2; the angles run from 0 to 5.5 radians, so the points go
        // nearly all the way round.
        uv(i, 0) = 1.5 + 2.0 * std::cos(0.5 * i);
        uv(i, 1) = -0.5 + 2.0 * std::sin(0.5 * i);
    }
    const FormulaModel exp_model = FormulaModel::compile({"a*exp(b*t)"}, {"t"}, {"a", "b"});
    const Result r = fit(exp_model.dynamic_model(), t, s, Eigen::Vector2d(1.0, -0.3));
    ASSERT_TRUE(r.ok()) << r.message();
    EXPECT_NEAR(r.beta(0), 2.5, 1e-9);
    EXPECT_NEAR(r.beta(1), -0.75, 1e-9);
    const FormulaModel circle = FormulaModel::compile({"(u-a)^2 + (v-b)^2 - r^2"}, {"u", "v"}, {"a", "b", "r"});
    const Result c = fit_implicit(circle.dynamic_model(), uv, Eigen::Vector3d(1.0, 0.0, 1.5));
    ASSERT_TRUE(c.ok()) << c.message();
    EXPECT_NEAR(c.beta(0), 1.5, 1e-7);
    EXPECT_NEAR(c.beta(1), -0.5, 1e-7);
    // r enters the formula as r^2 alone, so -2 is as good a solution as 2 and the sign is left
    // open.
    EXPECT_NEAR(std::abs(c.beta(2)), 2.0, 1e-7);
}

// A formula that cannot be evaluated at the start stops the fit instead of fitting NaN.
TEST(FormulaModel, NonFiniteStartStopsTheFit) {
    const FormulaModel model = FormulaModel::compile({"ln(a*t)"}, {"t"}, {"a"});
    const Eigen::MatrixXd t = Eigen::VectorXd::LinSpaced(5, 1.0, 2.0), y = Eigen::VectorXd::Ones(5);
    // With a = -1 and t from 1 to 2 the argument of ln is negative at each point, so the first
    // values are already NaN.
    const Result r = fit(model.dynamic_model(), t, y, Eigen::VectorXd::Constant(1, -1.0));
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(r.status, Status::model_stopped) << r.message();
}

TEST(FormulaModel, CopiedEvaluatorsKeepTheirOwnVariables) {
    const FormulaModel model = FormulaModel::compile({"a*t"}, {"t"}, {"a"});
    FormulaEvaluator first = model.evaluator();
    FormulaEvaluator second = first;
    const double a1 = 2.0, a2 = 3.0, x1 = 5.0, x2 = 7.0;
    double f1 = 0, f2 = 0;
    ASSERT_TRUE(first.evaluate(1, &a1, &x1, 1, &f1, 1));
    // A copy whose parsers still read the original's variables would give 10 here.
    ASSERT_TRUE(second.evaluate(1, &a2, &x2, 1, &f2, 1));
    EXPECT_EQ(f1, 10.0);
    // A moved evaluator keeps its parsers bound to its variables.
    FormulaEvaluator moved = std::move(first);
    // Parameter 3 and x = 5 must give 15. A result of 10 would mean the parsers still read the
    // values of the first call.
    ASSERT_TRUE(moved.evaluate(1, &a2, &x1, 1, &f1, 1));
    EXPECT_EQ(f1, 15.0);
    EXPECT_EQ(f2, 21.0);
}

}  // namespace
}  // namespace kalvent
