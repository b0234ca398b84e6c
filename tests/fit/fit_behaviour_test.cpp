// The C++ interface's controls and its ways to end: fixed parameters and x entries,
// Fitter::resume, shape errors, the engine's refusals, models that throw or refuse,
// malformed data, reports, and how the engine's INFO becomes a Status.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "fit/fit_models.hpp"
#include "kalvent/fit.hpp"

namespace kalvent {
namespace {

using fittest::LineData;
// NaN is unequal to itself, so a plain equality check on a result that may hold it fails. The
// tests below go through same_entries or same_or_both_nan, or ask isnan directly.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Noisy exponential data: y = 2·exp(0.5·x) + wobble.
LineData noisy_exponential(int n) {
    LineData d = fittest::exponential_data(n);
    // The wobble depends on the index alone, so two calls with the same n give identical data and
    // their fits can be compared bit for bit. Its size, at most 0.05, leaves a fit with residuals
    // that are not zero at the minimum.
    for (int i = 0; i < n; ++i) d.y[i] += 0.05 * std::sin(2.7 * i);
    return d;
}

// The first parameter is held at 2.0, the value that made the data, and the second starts away
// from its own at 0.1. The data carry no noise, so the free parameter must come back as 0.5 within
// 1e-10.
TEST(FitControls, FixedParameterStaysAndTheOtherIsFitted) {
    const LineData d = fittest::exponential_data(20);
    Options options;
    options.fixed_beta = {true, false};
    const Result r = fit<2, 1>(fittest::Exponential{}, d.x, d.y, Eigen::Vector2d(2.0, 0.1), options);
    ASSERT_TRUE(r.ok()) << r.message();
    // An exact comparison: a held parameter has to come back as the very number passed in, not one
    // that went through scaling or a step and was rounded.
    EXPECT_EQ(r.beta[0], 2.0);
    EXPECT_NEAR(r.beta[1], 0.5, 1e-10);
    // A fixed parameter has no spread and no covariance with the others.
    EXPECT_EQ(r.sd_beta[0], 0.0);
    // A norm of zero means that each entry of the row is zero. With the column checked as well,
    // this covers the parameter's own variance and its covariance with the other parameter on both
    // sides of the diagonal.
    EXPECT_EQ(r.covariance.row(0).norm(), 0.0);
    EXPECT_EQ(r.covariance.col(0).norm(), 0.0);
}

// With no x free to move, an orthogonal distance fit has only the errors of y left to minimise,
// which is the least squares problem. The test reaches that problem by both routes and compares
// them.
TEST(FitControls, EveryXFixedIsOrdinaryLeastSquares) {
    const LineData d = fittest::line_data(15);
    Options all_fixed;
    // A mask of one row stands for the whole column: this single true holds the x of all 15
    // observations. A mask with some other number of rows than one or n is refused, as the fixed_x
    // case in FitShapes shows.
    all_fixed.fixed_x = Eigen::Matrix<bool, 1, 1>::Constant(true);
    Options least_squares;
    least_squares.method = Method::least_squares;
    const Result a = fit<2, 1>(fittest::Line{}, d.x, d.y, Eigen::Vector2d(1.0, 0.0), all_fixed);
    const Result b = fit<2, 1>(fittest::Line{}, d.x, d.y, Eigen::Vector2d(1.0, 0.0), least_squares);
    ASSERT_TRUE(a.ok() && b.ok()) << a.message() << b.message();
    // Held x entries must have corrections of exactly zero, while the parameters of the two routes
    // are compared within 1e-12, which leaves room for rounding.
    EXPECT_EQ(a.delta.norm(), 0.0);
    EXPECT_LT((a.beta - b.beta).norm(), 1e-12);
}

// A fit cut off early and then resumed has to land on the minimum that an uninterrupted fit finds.
// The uninterrupted fit is run first as the reference, and both the compiled and the runtime form
// of the model are compared with it.
TEST(FitControls, ResumeContinuesToTheAnswerOfOneLongFit) {
    const LineData d = noisy_exponential(30);
    const Eigen::Vector2d start(0.5, 1.2);
    const Result whole = fit<2, 1>(fittest::Exponential{}, d.x, d.y, start);
    ASSERT_TRUE(whole.ok()) << whole.message();

    Options short_run;
    // Two iterations are too few to converge from this start. The checks on iteration_limit and on
    // the count of 2 below confirm it, since otherwise resume would have nothing left to do and
    // the comparison would show little.
    short_run.max_iterations = 2;
    struct Case {
        const char* name;
        std::function<Result(Fitter&)> start;
    };
    // The model in each lambda is a temporary that is destroyed when the lambda returns, before
    // resume is called. Resuming therefore cannot depend on the caller's model object still being
    // there. The data and the start do outlive both calls.
    const Case cases[] = {
        {"compiled", [&](Fitter& f) { return f.fit<2, 1>(fittest::Exponential{}, d.x, d.y, start, short_run); }},
        {"runtime", [&](Fitter& f) { return f.fit(fittest::dynamic_exponential(true), d.x, d.y, start, short_run); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fitter fitter;
        const Result first = c.start(fitter);
        EXPECT_EQ(first.status, Status::iteration_limit);
        EXPECT_EQ(first.iterations, 2);
        const Result rest = fitter.resume(50);
        ASSERT_TRUE(rest.ok()) << rest.message();
        // The tolerance is relative to the size of the reference. The two paths stop at slightly
        // different points near the minimum, so equal bits are not asked for here, unlike in the
        // tests that repeat one identical fit.
        EXPECT_LT((rest.beta - whole.beta).norm(), 1e-9 * whole.beta.norm());
        EXPECT_NEAR(rest.sum_of_squares, whole.sum_of_squares, 1e-9 * whole.sum_of_squares);
        EXPECT_GT(rest.iterations, 2);
    }
}

// One Fitter goes through the whole test, so each refused fit follows the state left by the one
// before. After each of them resume must throw, because no fit has got far enough to be continued.
TEST(FitControls, ResumeWithoutAFitIsALogicError) {
    Fitter fitter;
    EXPECT_THROW(fitter.resume(5), std::logic_error);
    // Nor after a problem refused for its shapes.
    const LineData d = fittest::line_data(5);
    // The call has its own parentheses because the comma in fit<2, 1> would otherwise split it
    // into two macro arguments. The start has three entries for a model of two parameters, a shape
    // error, so this throws instead of returning a status.
    EXPECT_THROW((fitter.fit<2, 1>(fittest::Line{}, d.x, d.y, Eigen::Vector3d(1, 0, 0))),
                 std::invalid_argument);
    EXPECT_THROW(fitter.resume(5), std::logic_error);
    // Nor after one the engine refused, or one the model stopped at its start.
    Options refused;
    // The shapes are right here and the value is wrong, so the refusal comes back as a status and
    // not as an exception. Resume has to treat both kinds of refusal alike.
    refused.weight_x = Weights::scalar(-1.0);
    EXPECT_EQ((fitter.fit<2, 1>(fittest::Line{}, d.x, d.y, Eigen::Vector2d(1, 0), refused).status),
              Status::invalid_input);
    EXPECT_THROW(fitter.resume(5), std::logic_error);
    DynamicModel refusing = fittest::dynamic_line();
    // The model returns false at its first evaluation, so the fit stops before it has any values
    // to iterate from.
    refusing.evaluate = [](const ModelEvaluation&) { return false; };
    EXPECT_EQ(fitter.fit(refusing, d.x, d.y, Eigen::Vector2d(1, 0)).status, Status::model_stopped);
    EXPECT_THROW(fitter.resume(5), std::logic_error);
}

// Running a problem a second time in one Fitter must repeat the first run to the last bit, and so
// must the free function, which has no earlier storage. A difference would mean that state leaks
// from one fit into the next.
TEST(FitControls, FitterRunsTheSameProblemAgain) {
    const LineData d = noisy_exponential(20);
    Fitter fitter;
    const Result once = fitter.fit<2, 1>(fittest::Exponential{}, d.x, d.y, Eigen::Vector2d(1, 0.3));
    const Result again = fitter.fit<2, 1>(fittest::Exponential{}, d.x, d.y, Eigen::Vector2d(1, 0.3));
    const Result free = fit<2, 1>(fittest::Exponential{}, d.x, d.y, Eigen::Vector2d(1, 0.3));
    ASSERT_TRUE(once.ok());
    EXPECT_EQ(once.beta, again.beta);
    EXPECT_EQ(once.beta, free.beta);
    EXPECT_EQ(once.covariance, again.covariance);
}

// Equal entries, NaN where the other has NaN.
bool same_entries(const Eigen::MatrixXd& a, const Eigen::MatrixXd& b) {
    // The sizes are compared first, and && stops there if they differ, because Eigen's entrywise
    // == needs operands of equal shape. With equal shapes, (1, NaN) matches (1, NaN) but not (1,
    // 2). Two empty matrices of one shape match, since all() over no entries is true.
    return a.rows() == b.rows() && a.cols() == b.cols() &&
           (a.array() == b.array() || (a.array().isNaN() && b.array().isNaN())).all();
}

// The work arrays are not cleared between fits: a Fitter whose storage still holds another
// fit's numbers, and a one-off fit on new memory (large enough for the huge-page storage),
// give the same bits in every result, also where the engine stops at the start (errors read
// back from the work array) and where delta starts from the caller's values.
TEST(FitControls, ResultsDoNotDependOnWhatTheStorageHeld) {
    DynamicModel refusing = fittest::dynamic_line();
    refusing.evaluate = [](const ModelEvaluation&) { return false; };
    struct Case {
        const char* name;
        int n;
        std::function<Result(Fitter*, const LineData&, const Options&)> run;
        bool with_delta0;
    };
    // A null Fitter selects the free function, so one callable serves both the reused and the
    // fresh run, and the two cannot drift apart in model, start or options.
    const auto line = [](Fitter* f, const LineData& d, const Options& o) {
        const Eigen::Vector2d start(1.0, 0.0);
        return f != nullptr ? f->fit<2, 1>(fittest::Line{}, d.x, d.y, start, o)
                            : fit<2, 1>(fittest::Line{}, d.x, d.y, start, o);
    };
    const Case cases[] = {
        {"small line", 30, line, false},
        {"line on huge-page storage", 40000, line, false},
        {"starting delta, no iteration", 30, line, true},
        {"model refuses the start",
         30,
         [&](Fitter* f, const LineData& d, const Options& o) {
             return f != nullptr ? f->fit(refusing, d.x, d.y, Eigen::Vector2d(1, 0), o)
                                 : fit(refusing, d.x, d.y, Eigen::Vector2d(1, 0), o);
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fitter fitter;
        // The first fit has 50000 observations, more than the largest case below with 40000, and
        // comes from a different model. The storage a case then reuses has held unrelated numbers,
        // so a value read before it is written would show up as a difference.
        const LineData other = noisy_exponential(50000);
        const Result first =
            fitter.fit<2, 1>(fittest::Exponential{}, other.x, other.y, Eigen::Vector2d(1, 0.3));
        ASSERT_TRUE(first.ok());
        const LineData d = fittest::line_data(c.n);
        Options o;
        if (c.with_delta0) {
            o.delta0 = Eigen::MatrixXd::Constant(c.n, 1, 0.03);
            // With no iterations allowed, the results describe the starting point itself.
            // Leftovers in the part of the storage that should take delta0 could not be hidden by
            // later steps.
            o.max_iterations = 0;
        }
        const Result reused = c.run(&fitter, d, o);
        const Result fresh = c.run(nullptr, d, o);
        // The raw info code is compared, which is finer than the status: two runs with the same
        // status could still differ in the digits of their code.
        EXPECT_EQ(reused.info, fresh.info);
        EXPECT_EQ(reused.iterations, fresh.iterations);
        EXPECT_TRUE(same_entries(reused.beta, fresh.beta));
        EXPECT_TRUE(same_entries(reused.sd_beta, fresh.sd_beta));
        EXPECT_TRUE(same_entries(reused.covariance, fresh.covariance));
        EXPECT_TRUE(same_entries(reused.delta, fresh.delta));
        EXPECT_TRUE(same_entries(reused.epsilon, fresh.epsilon));
        EXPECT_TRUE(same_entries(reused.y_fit, fresh.y_fit));
        // Packs the three scalars into a matrix of one row so that same_entries can compare them.
        // A fit that stops at its start has NaN in these, and EXPECT_EQ on two NaN would fail.
        const auto measures = [](const Result& r) {
            return Eigen::MatrixXd{{r.sum_of_squares, r.residual_variance, r.inverse_condition}};
        };
        EXPECT_TRUE(same_entries(measures(reused), measures(fresh)));
    }
    // Where the model refuses the start, nothing was computed: the errors are zero.
    const LineData d = fittest::line_data(30);
    const Result stopped = fit(refusing, d.x, d.y, Eigen::Vector2d(1, 0));
    EXPECT_EQ(stopped.status, Status::model_stopped);
    EXPECT_TRUE((stopped.epsilon.array() == 0.0).all());
    EXPECT_TRUE((stopped.delta.array() == 0.0).all());
}

TEST(FitControls, StartingDeltaIsTakenWhereXIsFree) {
    const LineData d = fittest::line_data(8);
    Eigen::MatrixXd delta0(8, 1);
    // Each row gets its own value, from 0.01 to 0.08, so an entry stored in the wrong row would be
    // noticed and not only one that was lost.
    for (int i = 0; i < 8; ++i) delta0(i, 0) = 0.01 * (i + 1);
    Eigen::Matrix<bool, Eigen::Dynamic, Eigen::Dynamic> fixed(8, 1);
    fixed.setConstant(false);
    // Row 2 is held, so its starting correction of 0.03 has to be dropped and come back as 0,
    // while its neighbours keep 0.02 and 0.04.
    fixed(2, 0) = true;
    Options o;
    o.max_iterations = 0;  // the state at the start
    o.delta0 = delta0;
    o.fixed_x = fixed;
    const Result r = fit<2, 1>(fittest::Line{}, d.x, d.y, Eigen::Vector2d(1.5, -2.0), o);
    EXPECT_EQ(r.iterations, 0);
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(r.delta(i, 0), i == 2 ? 0.0 : delta0(i, 0)) << i;
        // The fitted x is the observed x plus its correction, compared exactly. For the held row
        // this gives back the observed x.
        EXPECT_EQ(r.x_fit(i, 0), d.x[i] + r.delta(i, 0)) << i;
    }
}

TEST(FitControls, PerColumnScaleRuleIsOneScaleOfOneOverTheLargestX) {
    const LineData d = noisy_exponential(25);
    Options rule, explicit_scale;
    rule.x_scale_rule = ScaleRule::per_column;
    // The rule written out by hand: if the largest absolute x were 4, the scale would be 0.25. The
    // 1 by 1 matrix applies that one number to all 25 observations.
    explicit_scale.x_scale = Eigen::MatrixXd::Constant(1, 1, 1.0 / d.x.cwiseAbs().maxCoeff());
    const Eigen::Vector2d start(1.0, 0.3);
    const Result by_rule = fit<2, 1>(fittest::Exponential{}, d.x, d.y, start, rule);
    const Result given = fit<2, 1>(fittest::Exponential{}, d.x, d.y, start, explicit_scale);
    const Result engine = fit<2, 1>(fittest::Exponential{}, d.x, d.y, start);
    ASSERT_TRUE(by_rule.ok() && given.ok() && engine.ok());
    // The rule and the explicit scale describe the same problem, so both the answer and the number
    // of iterations must be identical. A different scaling changes the path but not the minimum,
    // which is why the engine's own rule is compared with a tolerance further down.
    EXPECT_EQ(by_rule.beta, given.beta);
    EXPECT_EQ(by_rule.iterations, given.iterations);
    // The same minimum as with the engine's rule.
    EXPECT_LT((by_rule.beta - engine.beta).norm(), 1e-6 * engine.beta.norm());
}

TEST(FitControls, DerivativeChoicesReachOneMinimum) {
    const LineData d = noisy_exponential(20);
    const Eigen::Vector2d start(1.0, 0.3);
    const Result automatic = fit<2, 1>(fittest::Exponential{}, d.x, d.y, start);
    // Each way of getting derivatives runs on the same compiled model, data and start. The
    // derivatives steer the steps while the minimum belongs to the problem, so the answers may
    // differ by where each path stops, here at most one part in a million.
    for (Derivatives choice : {Derivatives::forward, Derivatives::central, Derivatives::supplied,
                               Derivatives::supplied_checked}) {
        // The choice is cast to int so that a failure can name the loop pass.
        SCOPED_TRACE(static_cast<int>(choice));
        Options o;
        o.derivatives = choice;
        const Result r = fit<2, 1>(fittest::Exponential{}, d.x, d.y, start, o);
        ASSERT_TRUE(r.ok()) << r.message();
        EXPECT_LT((r.beta - automatic.beta).norm(), 1e-6 * automatic.beta.norm());
    }
}

// y = (b0 + b1)·x: only the sum is determined.
struct Redundant {
    // The derivatives by b[0] and by b[1] are both x[0], so the two columns of the Jacobian are
    // equal and its rank is 1 instead of 2.
    template <class T>
    T operator()(const T* b, const T* x) const {
        return (b[0] + b[1]) * x[0];
    }
};

TEST(FitStatus, RedundantParametersAreRankDeficient) {
    const LineData d = fittest::line_data(10);
    const Result r = fit<2, 1>(Redundant{}, d.x, d.y, Eigen::Vector2d(1.0, 0.5));
    EXPECT_TRUE(r.rank_deficient) << r.info;
    // Picks the tens digit of info, which is 1 when the problem is not of full rank: 12 / 10 is 1,
    // and 1 % 10 is 1. The units digit, which gives the reason for stopping, is left out.
    EXPECT_EQ(r.info / 10 % 10, 1);
    // The control: the same data and start with a model whose two parameters are separately
    // determined must not raise the flag.
    const Result full = fit<2, 1>(fittest::Line{}, d.x, d.y, Eigen::Vector2d(1.0, 0.5));
    EXPECT_FALSE(full.rank_deficient);
}

// The template arguments give three parameters, one column of x and two responses. The first
// response is made with 1.5 and -0.5 and the second with 0.75, without noise, so all three numbers
// have to be recovered from one joint fit.
TEST(FitControls, TwoResponsesWrittenThroughTheModelsOutput) {
    constexpr int kN = 12;
    Eigen::VectorXd x(kN);
    Eigen::MatrixXd y(kN, 2);
    for (int i = 0; i < kN; ++i) {
        x[i] = 0.25 * i + 0.5;
        y(i, 0) = 1.5 * x[i] - 0.5;
        y(i, 1) = 0.75 * x[i] * x[i];
    }
    const Result r = fit<3, 1, 2>(fittest::TwoResponses{}, x, y, Eigen::Vector3d(1, 0, 1));
    ASSERT_TRUE(r.ok()) << r.message();
    EXPECT_NEAR(r.beta[0], 1.5, 1e-10);
    EXPECT_NEAR(r.beta[1], -0.5, 1e-10);
    EXPECT_NEAR(r.beta[2], 0.75, 1e-10);
    EXPECT_EQ(r.y_fit.cols(), 2);
}

TEST(FitStatus, IterationLimitCovarianceChoicesAndConvergence) {
    const LineData d = noisy_exponential(20);
    const Eigen::Vector2d start(1.0, 0.3);
    Options one;
    // One iteration is not enough to converge on this data. The result must then be marked as not
    // ok, with a 4 as the units digit of info.
    one.max_iterations = 1;
    const Result limited = fit<2, 1>(fittest::Exponential{}, d.x, d.y, start, one);
    EXPECT_EQ(limited.status, Status::iteration_limit);
    EXPECT_EQ(limited.info % 10, 4);
    EXPECT_FALSE(limited.ok());

    Options none;
    // Leaving out the covariance does not affect convergence. The arrays are filled with NaN and
    // not with zero, because a zero deviation already has a meaning: it is what a fixed parameter
    // reports.
    none.covariance = Covariance::none;
    const Result no_cov = fit<2, 1>(fittest::Exponential{}, d.x, d.y, start, none);
    ASSERT_TRUE(no_cov.ok());
    EXPECT_TRUE(no_cov.sd_beta.array().isNaN().all());
    EXPECT_TRUE(no_cov.covariance.array().isNaN().all());

    Options last;
    // The covariance from the last iteration belongs to a point just short of the one returned, so
    // it agrees with the one computed at the solution only roughly, here within a thousandth of
    // its norm.
    last.covariance = Covariance::last_iteration;
    const Result at_last = fit<2, 1>(fittest::Exponential{}, d.x, d.y, start, last);
    const Result at_solution = fit<2, 1>(fittest::Exponential{}, d.x, d.y, start);
    ASSERT_TRUE(at_last.ok() && at_solution.ok());
    // Both covariances describe the same minimum; sd_beta squared is the diagonal of each.
    EXPECT_LT((at_last.covariance - at_solution.covariance).norm(), 1e-3 * at_solution.covariance.norm());
    for (const Result* r : {&at_last, &at_solution})
        EXPECT_LT((r->sd_beta.array().square().matrix() - r->covariance.diagonal()).norm(),
                  1e-14 * r->covariance.norm());
}

TEST(FitStatus, WrongSuppliedDerivativesAreFoundByTheCheck) {
    DynamicModel wrong = fittest::dynamic_exponential(true);
    // The original function is copied before the member is replaced. A wrapper that called
    // wrong.evaluate would call itself without end.
    const auto right = wrong.evaluate;
    wrong.evaluate = [right](const ModelEvaluation& e) {
        right(e);
        // The pointer is null when a call does not ask for these derivatives. The array is stored
        // by columns with n rows each, so i + e.n is row i of the second column: with 15
        // observations, entries 15 to 29 are tripled and the first column stays right.
        if (e.jac_beta != nullptr)
            for (int i = 0; i < e.n; ++i) e.jac_beta[i + e.n] *= 3.0;  // d f / d b1 three times
        return true;
    };
    const LineData d = noisy_exponential(15);
    Options checked;
    checked.derivatives = Derivatives::supplied_checked;
    const Result r = fit(wrong, d.x, d.y, Eigen::Vector2d(1.0, 0.3), checked);
    EXPECT_EQ(r.status, Status::derivatives_wrong);
    EXPECT_FALSE(r.explanation.empty());
    // The control: the same model with its derivatives untouched must pass the check without even
    // a doubt, so the failure above comes from the factor of 3.
    const Result fine = fit(fittest::dynamic_exponential(true), d.x, d.y, Eigen::Vector2d(1.0, 0.3), checked);
    EXPECT_TRUE(fine.ok()) << fine.message();
    EXPECT_FALSE(fine.questionable_derivatives);
}

// ---------------------------------------------------------------------------------------
// Shapes the interface refuses itself.

TEST(FitShapes, RefusedWithTheArgumentAndBothSizes) {
    const LineData d = fittest::line_data(6);
    const Eigen::Vector2d b(1.0, 0.0);
    struct Case {
        const char* name;
        std::function<void()> call;
        std::vector<std::string> mentions;  // in the exception's text
    };
    // Turns a change to the options into a complete call on otherwise valid input, so the changed
    // option is the one thing wrong. The change is captured by value because the parameter is gone
    // when the returned closure runs, while d and b live until the end of the test.
    const auto with = [&](std::function<void(Options&)> set) {
        return [&d, &b, set] {
            Options o;
            set(o);
            fit<2, 1>(fittest::Line{}, d.x, d.y, b, o);
        };
    };
    DynamicModel no_code = fittest::dynamic_line();
    // An empty std::function: calling it would throw bad_function_call, so the interface has to
    // notice it beforehand and name model.evaluate in an invalid_argument.
    no_code.evaluate = nullptr;
    DynamicModel negative = fittest::dynamic_line();
    negative.np = -1;
    // The texts listed are the argument's name, the size given and the size wanted. Arrays that
    // run over the observations may have one row or n rows, and the message follows the caller's
    // choice: a scale of 2 by 1 is measured against 6 by 1, but a step of 1 by 3 against 1 by 1.
    const Case cases[] = {
        {"y rows", [&] { fit<2, 1>(fittest::Line{}, d.x, Eigen::VectorXd(d.y.head(5)), b); }, {"y", "5", "6"}},
        {"y columns", [&] { fit<2, 1>(fittest::Line{}, d.x, Eigen::MatrixXd(6, 2), b); }, {"y", "2", "1"}},
        {"x columns", [&] { fit<2, 1>(fittest::Line{}, Eigen::MatrixXd(6, 3), d.y, b); }, {"x", "3", "1"}},
        {"beta0", [&] { fit<2, 1>(fittest::Line{}, d.x, d.y, Eigen::Vector3d(1, 0, 0)); }, {"beta0", "3", "2"}},
        {"runtime beta0", [&] { fit(fittest::dynamic_line(), d.x, d.y, Eigen::VectorXd(1)); }, {"beta0", "1", "2"}},
        {"diagonal weight_y", with([](Options& o) { o.weight_y = Weights::diagonal(Eigen::MatrixXd::Ones(3, 1)); }), {"weight_y", "3 by 1", "6 by 1"}},
        {"diagonal weight_x", with([](Options& o) { o.weight_x = Weights::diagonal(Eigen::MatrixXd::Ones(1, 2)); }), {"weight_x", "1 by 2", "1 by 1"}},
        {"full block", with([](Options& o) { o.weight_y = Weights::full(Eigen::MatrixXd::Identity(2, 2)); }), {"weight_y", "2 by 2", "1 by 1"}},
        {"block count", with([](Options& o) { o.weight_x = Weights::full_per_observation({Eigen::MatrixXd::Ones(1, 1)}); }), {"weight_x", "1", "6"}},
        {"block shape", with([](Options& o) { o.weight_x = Weights::full_per_observation(std::vector<Eigen::MatrixXd>(6, Eigen::MatrixXd::Ones(2, 1))); }), {"weight_x", "2 by 1", "1 by 1"}},
        {"fixed_beta", with([](Options& o) { o.fixed_beta = {true}; }), {"fixed_beta", "1", "2"}},
        {"fixed_x", with([](Options& o) { o.fixed_x.resize(4, 1); }), {"fixed_x", "4 by 1", "6 by 1"}},
        {"beta_scale", with([](Options& o) { o.beta_scale = Eigen::Vector3d(1, 1, 1); }), {"beta_scale", "3", "2"}},
        {"beta_step", with([](Options& o) { o.beta_step = Eigen::VectorXd::Ones(1); }), {"beta_step", "1", "2"}},
        {"x_scale", with([](Options& o) { o.x_scale = Eigen::MatrixXd::Ones(2, 1); }), {"x_scale", "2 by 1", "6 by 1"}},
        {"x_step", with([](Options& o) { o.x_step = Eigen::MatrixXd::Ones(1, 3); }), {"x_step", "1 by 3", "1 by 1"}},
        {"delta0", with([](Options& o) { o.delta0 = Eigen::MatrixXd::Zero(6, 2); }), {"delta0", "6 by 2", "6 by 1"}},
        {"implicit method in fit", with([](Options& o) { o.method = Method::implicit_odr; }), {"method", "fit_implicit"}},
        {"least squares in fit_implicit", [&] {
             Options o;
             o.method = Method::least_squares;
             fit_implicit<3, 2>(fittest::Circle{}, Eigen::MatrixXd::Ones(4, 2), Eigen::Vector3d(0, 0, 1), o);
         }, {"method"}},
        {"supplied without derivatives", [&] {
             Options o;
             o.derivatives = Derivatives::supplied;
             fit(fittest::dynamic_exponential(false), d.x, d.y, b, o);
         }, {"derivatives", "supplies"}},
        {"empty model", [&] { fit(no_code, d.x, d.y, b); }, {"model.evaluate"}},
        {"negative size", [&] { fit(negative, d.x, d.y, b); }, {"model", "-1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            c.call();
            // Reached only if the call returned normally. An exception of another type is not
            // caught here and fails the test as well.
            ADD_FAILURE() << "no exception";
        } catch (const std::invalid_argument& e) {
            for (const std::string& m : c.mentions)
                EXPECT_NE(std::string(e.what()).find(m), std::string::npos) << e.what() << " lacks " << m;
        }
    }
}

// ---------------------------------------------------------------------------------------
// What the engine refuses comes back as invalid_input with its reason.

TEST(FitRefusals, EngineRefusalsComeBackWithTheirExplanation) {
    const LineData d = fittest::line_data(6);
    const Eigen::Vector2d b(1.0, 0.0);
    struct Case {
        const char* name;
        std::function<void(Options&)> set;
        int info;
        std::string mentions;
    };
    Eigen::MatrixXd negative_weight = Eigen::MatrixXd::Ones(6, 1);
    // The bad entry is in row 3, behind a good first row, so looking at the first entry cannot
    // find it. The zero scale in row 2 is placed with the same effect.
    negative_weight(3, 0) = -1.0;
    Eigen::MatrixXd zero_scale = Eigen::MatrixXd::Ones(6, 1);
    zero_scale(2, 0) = 0.0;
    // The text shows who refused. Later bad entries are reported under the engine's array names,
    // such as WE and SCLD, and a negative first y weight under the option's name, weight_y. The
    // code does not depend on that: both negative y weights give 30010.
    const Case cases[] = {
        {"negative y weight", [&](Options& o) { o.weight_y = Weights::diagonal(negative_weight); }, 30010, "WE"},
        {"x weight not positive", [](Options& o) { o.weight_x = Weights::scalar(-2.0); }, 30001, "weight_x"},
        {"first x weight zero", [](Options& o) { o.weight_x = Weights::diagonal(Eigen::MatrixXd::Zero(1, 1)); }, 30001, "weight_x"},
        {"first y weight negative", [](Options& o) { o.weight_y = Weights::diagonal(-Eigen::MatrixXd::Ones(1, 1)); }, 30010, "weight_y"},
        {"zero x scale", [&](Options& o) { o.x_scale = zero_scale; }, 30200, "SCLD"},
        {"zero first beta scale", [](Options& o) { o.beta_scale = Eigen::Vector2d(0.0, 1.0); }, 30100, "beta_scale"},
        {"negative first beta step", [](Options& o) { o.beta_step = Eigen::Vector2d(-1e-6, 1e-6); }, 31000, "beta_step"},
        {"all y weights zero", [](Options& o) { o.weight_y = Weights::scalar(0.0); }, 30020, "WE"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Options o;
        c.set(o);
        const Result r = fit<2, 1>(fittest::Line{}, d.x, d.y, b, o);
        EXPECT_EQ(r.status, Status::invalid_input);
        EXPECT_EQ(r.info, c.info);
        EXPECT_NE(r.message().find(c.mentions), std::string::npos) << r.message();
        // The engine's own error text can carry a listing of how to call it, which means nothing
        // to a user of this interface, so it must not reach the message.
        EXPECT_EQ(r.message().find("CORRECT FORM OF THE CALL"), std::string::npos);
        // A refused problem keeps its starting values and has every array at its size.
        EXPECT_EQ(r.beta, b);
        EXPECT_EQ(r.delta.rows(), 6);
        // A refused problem has no estimate of spread, and NaN says so without being mistaken for
        // a computed value.
        EXPECT_TRUE(r.sd_beta.array().isNaN().all());
    }
}

TEST(FitRefusals, ZeroSizesOfARuntimeModel) {
    struct Case {
        int np, m, nq, n;
    };
    // The first three rows set one size to zero each, and the last sets all of them to zero
    // together with the number of observations. The matrices below are built from the same
    // numbers, so the shapes agree and the refusal is about the counts.
    const Case cases[] = {{0, 1, 1, 5}, {2, 0, 1, 5}, {2, 1, 0, 5}, {0, 0, 0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.np) + " " + std::to_string(c.m) + " " + std::to_string(c.nq) +
                     " " + std::to_string(c.n));
        DynamicModel model;
        model.np = c.np;
        model.m = c.m;
        model.nq = c.nq;
        model.evaluate = [](const ModelEvaluation&) { return true; };
        const Result r = fit(model, Eigen::MatrixXd::Ones(c.n, c.m), Eigen::MatrixXd::Ones(c.n, c.nq),
                             Eigen::VectorXd::Ones(c.np));
        EXPECT_EQ(r.status, Status::invalid_input);
        // Integer division keeps the leading digit of a code of five digits: 10010 / 10000 is 1.
        // The lower digits, which say which count is wrong, are left open here.
        EXPECT_EQ(r.info / 10000, 1);  // a count error
        EXPECT_FALSE(r.explanation.empty());
        const Result implicit = fit_implicit(model, Eigen::MatrixXd::Ones(c.n, c.m), Eigen::VectorXd::Ones(c.np));
        EXPECT_EQ(implicit.status, Status::invalid_input);
    }
}

TEST(FitRefusals, TooFewObservationsAndNoObservations) {
    // The first vector has one entry of value 1, and the second has no entries at all. One
    // observation cannot determine the two parameters of a line, and the empty case checks that
    // arrays of size zero come back as such.
    const Eigen::VectorXd one = Eigen::VectorXd::Ones(1), none(0);
    const Result few = fit<2, 1>(fittest::Line{}, one, one, Eigen::Vector2d(1, 0));
    EXPECT_EQ(few.status, Status::invalid_input);
    EXPECT_EQ(few.info, 10010);
    EXPECT_NE(few.message().find("NP"), std::string::npos) << few.message();
    const Result empty = fit(fittest::dynamic_line(), none, none, Eigen::Vector2d(1, 0));
    EXPECT_EQ(empty.status, Status::invalid_input);
    EXPECT_EQ(empty.info / 10000, 1);
    EXPECT_EQ(empty.delta.size(), 0);
}

// ---------------------------------------------------------------------------------------
// Models that throw or refuse.

struct ThrowingExponential {
    // The count is kept outside the model, so it goes on rising whichever copy of the functor is
    // called.
    int* calls;
    template <class T>
    T operator()(const T* b, const T* x) const {
        using std::exp;
        // Counts single points: 40 evaluations succeed and the next one throws. With ten
        // observations, the model has then already delivered values for the data.
        if (++*calls > 40) throw std::runtime_error("sensor table exhausted");
        return b[0] * exp(b[1] * x[0]);
    }
};

TEST(FitModels, AThrowingModelStopsTheFitWithItsMessage) {
    const LineData d = noisy_exponential(10);
    int calls = 0;
    DynamicModel thrower = fittest::dynamic_exponential(true);
    int runtime_calls = 0;
    const auto right = thrower.evaluate;
    thrower.evaluate = [&runtime_calls, right](const ModelEvaluation& e) -> bool {
        // This count is of calls, each of which covers a whole set of points, unlike the count per
        // point in ThrowingExponential. The first three calls go through to the real model and the
        // fourth throws.
        if (++runtime_calls == 4) throw std::domain_error("sensor table exhausted");
        return right(e);
    };
    const Result results[] = {
        fit<2, 1>(ThrowingExponential{&calls}, d.x, d.y, Eigen::Vector2d(1, 0.3)),
        fit(thrower, d.x, d.y, Eigen::Vector2d(1, 0.3)),
    };
    for (const Result& r : results) {
        EXPECT_EQ(r.status, Status::model_stopped);
        EXPECT_NE(r.message().find("sensor table exhausted"), std::string::npos) << r.message();
        // Has to be an ASSERT: passing an empty exception_ptr to rethrow_exception is undefined,
        // so the test may not go on without an exception. The two models throw different types,
        // and std::exception is the base of both.
        ASSERT_TRUE(r.model_exception);
        EXPECT_THROW(std::rethrow_exception(r.model_exception), std::exception);
    }
}

TEST(FitModels, AModelThatRefusesTheStartStopsTheFit) {
    const LineData d = noisy_exponential(10);
    DynamicModel refusing = fittest::dynamic_exponential(true);
    refusing.evaluate = [](const ModelEvaluation&) { return false; };
    const Result r = fit(refusing, d.x, d.y, Eigen::Vector2d(1, 0.3));
    EXPECT_EQ(r.status, Status::model_stopped);
    EXPECT_EQ(r.info, 52000);
    // Returning false is a refusal and not an error in the model, so there is no exception to hand
    // on. The same status with a filled model_exception would mean that the model threw.
    EXPECT_FALSE(r.model_exception);
    // The fit did not run: it has no sums, and its summary shows none.
    EXPECT_TRUE(std::isnan(r.sum_of_squares) && std::isnan(r.residual_variance) &&
                std::isnan(r.inverse_condition));
    EXPECT_EQ(r.summary().find("sum of squares"), std::string::npos) << r.summary();
}

TEST(FitModels, ARejectedTrialPointIsStepSmaller) {
    // The model refuses points with b1 > 0.8; the fit steers around them.
    const LineData d = noisy_exponential(20);
    DynamicModel fenced = fittest::dynamic_exponential(true);
    const auto right = fenced.evaluate;
    int refused = 0;
    fenced.evaluate = [right, &refused](const ModelEvaluation& e) {
        // The comma operator counts the refusal and then returns false. The start has b1 = 0.2 and
        // the minimum lies near 0.5, so both are inside the fence and only trial steps that go too
        // far are turned down.
        if (e.beta[1] > 0.8) return ++refused, false;
        return right(e);
    };
    const Result r = fit(fenced, d.x, d.y, Eigen::Vector2d(0.5, 0.2));
    const Result free = fit(fittest::dynamic_exponential(true), d.x, d.y, Eigen::Vector2d(0.5, 0.2));
    ASSERT_TRUE(r.ok()) << r.message();
    // Makes sure that the fence was met at all. Without a refusal the two fits would agree
    // trivially and the test would not show that the fit can recover from one.
    EXPECT_GT(refused, 0);
    EXPECT_LT((r.beta - free.beta).norm(), 1e-6);
}

// ---------------------------------------------------------------------------------------
// Malformed numbers never crash a fit.

// Both sides NaN-aware: the same value, or both NaN.
bool same_or_both_nan(double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); }

// A NaN or an infinity in the data, the start or the model's values makes the sum of squares
// of every point NaN, so no step is ever accepted: the fit ends in a numerical failure, not
// ok, at its start values, with no standard deviations. A weight, scale or step whose first
// entry is NaN is refused before the engine runs (the engine would read a NaN there as "use
// the default"), with the engine's code for that array. Every result keeps its full size.
TEST(FitMalformed, NotANumberAndInfinitiesEndAtTheStartOrAreRefused) {
    const LineData d = noisy_exponential(10);
    const Eigen::Vector2d start(1, 0.3);
    struct Case {
        const char* name;
        std::function<Result()> run;
        Eigen::Vector2d beta0;
        Status status;
        int info;  // the engine's INFO for a refusal; 0: any numerical failure code
    };
    // Changes a copy, so d stays clean for the cases that follow. This helper uses the compiled
    // model and with_y the runtime one with differences, so bad data pass through both forms.
    const auto with_x = [&](double v) {
        Eigen::VectorXd x = d.x;
        x[4] = v;
        return fit<2, 1>(fittest::Exponential{}, x, d.y, start);
    };
    const auto with_y = [&](double v) {
        Eigen::VectorXd y = d.y;
        y[2] = v;
        return fit(fittest::dynamic_exponential(false), d.x, y, start);
    };
    const auto with_options = [&](std::function<void(Options&)> set) {
        Options o;
        set(o);
        return fit<2, 1>(fittest::Exponential{}, d.x, d.y, start, o);
    };
    const Case cases[] = {
        {"NaN x", [&] { return with_x(kNaN); }, start, Status::numerical_failure, 0},
        {"inf x", [&] { return with_x(kInf); }, start, Status::numerical_failure, 0},
        {"NaN y", [&] { return with_y(kNaN); }, start, Status::numerical_failure, 0},
        {"-inf y", [&] { return with_y(-kInf); }, start, Status::numerical_failure, 0},
        {"NaN beta0", [&] { return fit<2, 1>(fittest::Exponential{}, d.x, d.y, Eigen::Vector2d(kNaN, 0.3)); },
         Eigen::Vector2d(kNaN, 0.3), Status::numerical_failure, 0},
        {"inf beta0", [&] { return fit(fittest::dynamic_exponential(true), d.x, d.y, Eigen::Vector2d(1, kInf)); },
         Eigen::Vector2d(1, kInf), Status::numerical_failure, 0},
        {"inf delta0", [&] { return with_options([](Options& o) { o.delta0 = Eigen::MatrixXd::Constant(10, 1, kInf); }); },
         start, Status::numerical_failure, 0},
        {"NaN in a later scale", [&] { return with_options([](Options& o) { o.beta_scale = Eigen::Vector2d(1, kNaN); }); },
         start, Status::numerical_failure, 0},
        {"model of NaN", [&] {
             DynamicModel m = fittest::dynamic_exponential(true);
             m.evaluate = [](const ModelEvaluation& e) {
                 for (int i = 0; i < e.n; ++i) if (e.f) e.f[i] = kNaN;
                 return true;
             };
             return fit(m, d.x, d.y, start);
         }, start, Status::numerical_failure, 0},
        {"NaN weight", [&] { return with_options([](Options& o) { o.weight_y = Weights::scalar(kNaN); }); },
         start, Status::invalid_input, 30010},
        {"NaN x weight block", [&] { return with_options([](Options& o) { o.weight_x = Weights::full(Eigen::MatrixXd::Constant(1, 1, kNaN)); }); },
         start, Status::invalid_input, 30001},
        {"NaN first beta scale", [&] { return with_options([](Options& o) { o.beta_scale = Eigen::Vector2d(kNaN, 1); }); },
         start, Status::invalid_input, 30100},
        {"NaN first x step", [&] { return with_options([](Options& o) { o.x_step = Eigen::MatrixXd::Constant(1, 1, kNaN); }); },
         start, Status::invalid_input, 32000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Result r = c.run();
        EXPECT_FALSE(r.ok());
        EXPECT_EQ(r.status, c.status) << r.message();
        if (c.info != 0) {
            EXPECT_EQ(r.info, c.info);
        }
        // Searching backwards from position 0 can match only at the very start, so this checks
        // that the message begins with the words for its status.
        EXPECT_EQ(r.message().rfind(std::string(to_string(c.status)), 0), 0u) << r.message();
        if (c.status == Status::invalid_input) {
            // No evaluation at all shows that the refusal came before the model was first called.
            EXPECT_EQ(r.model_evaluations, 0);
            EXPECT_FALSE(r.explanation.empty());
        }
        // An ASSERT, because the loop below indexes both entries and must not run on a shorter
        // array.
        ASSERT_EQ(r.beta.size(), 2);
        for (int k = 0; k < 2; ++k) {
            EXPECT_TRUE(same_or_both_nan(r.beta[k], c.beta0[k])) << k << ": " << r.beta[k];
            EXPECT_TRUE(std::isnan(r.sd_beta[k])) << k << ": " << r.sd_beta[k];
        }
        EXPECT_EQ(r.delta.rows(), 10);
        EXPECT_EQ(r.epsilon.rows(), 10);
        EXPECT_EQ(r.y_fit.rows(), 10);
    }
    // A numerical failure on data that are not finite says where they are not.
    EXPECT_EQ(with_x(kNaN).explanation, "x is not finite at point 4: the data must be finite numbers");
    EXPECT_EQ(with_y(-kInf).message(),
              "numerical failure: y is not finite at point 2: the data must be finite numbers");
}

// A NaN tolerance or trust-region factor is refused by name (the engine would take a NaN
// tolerance for 1 and report the start as converged); infinite ones keep the engine's
// rules (a tolerance above 1 is 1, a negative one the default).
TEST(FitMalformed, NotANumberTolerancesAreRefusedByName) {
    const LineData d = noisy_exponential(10);
    // Pointers to members let one loop set a different field in each pass, with the name that the
    // exception must mention beside it.
    const std::pair<const char*, double Options::*> kControls[] = {
        {"options.sum_of_squares_tolerance", &Options::sum_of_squares_tolerance},
        {"options.parameter_tolerance", &Options::parameter_tolerance},
        {"options.trust_region_factor", &Options::trust_region_factor},
    };
    for (const auto& [name, member] : kControls) {
        SCOPED_TRACE(name);
        Options o;
        o.*member = kNaN;
        try {
            fit<2, 1>(fittest::Exponential{}, d.x, d.y, Eigen::Vector2d(1, 0.3), o);
            ADD_FAILURE() << "no exception";
        } catch (const std::invalid_argument& e) {
            // The text must begin with the full name of the option followed by the reason, so
            // finding the name somewhere inside is not enough.
            EXPECT_EQ(std::string(e.what()).rfind(std::string(name) + ": is NaN", 0), 0u) << e.what();
        }
    }
    Options negative_infinity;
    // Any negative tolerance asks for the default, so minus infinity has to act just as -1 does.
    // Both fits then stop by the same rule, and their parameters and iteration counts are equal.
    negative_infinity.sum_of_squares_tolerance = negative_infinity.parameter_tolerance = -kInf;
    Options engine_rules;
    engine_rules.sum_of_squares_tolerance = engine_rules.parameter_tolerance = -1.0;
    const Result a = fit<2, 1>(fittest::Exponential{}, d.x, d.y, Eigen::Vector2d(1, 0.3), negative_infinity);
    const Result b = fit<2, 1>(fittest::Exponential{}, d.x, d.y, Eigen::Vector2d(1, 0.3), engine_rules);
    ASSERT_TRUE(a.ok() && b.ok()) << a.message() << " / " << b.message();
    EXPECT_EQ(a.beta, b.beta);
    EXPECT_EQ(a.iterations, b.iterations);
}

// ---------------------------------------------------------------------------------------
// Reports.

TEST(FitReports, FormsOfReportAndWhereTheyGo) {
    const LineData d = noisy_exponential(10);
    const Eigen::Vector2d start(1, 0.3);
    std::ostringstream none_out, short_out, long_out, unset;
    Options o;
    // A stream is given but no form of report is chosen, and nothing may be written. This fit also
    // serves as the reference for the ones with reports.
    o.report_stream = &none_out;
    const Result quiet = fit<2, 1>(fittest::Exponential{}, d.x, d.y, start, o);
    o.report = Report::short_form;
    o.report_stream = &short_out;
    const Result short_fit = fit<2, 1>(fittest::Exponential{}, d.x, d.y, start, o);
    o.report = Report::long_form;
    o.report_stream = &long_out;
    const Result long_fit = fit<2, 1>(fittest::Exponential{}, d.x, d.y, start, o);
    // Long reports stay switched on without a stream to take them. The fit must still run and give
    // the same parameters, with no failure of the reports noted.
    o.report_stream = nullptr;
    const Result no_stream = fit<2, 1>(fittest::Exponential{}, d.x, d.y, start, o);

    EXPECT_EQ(none_out.str(), "");
    EXPECT_NE(short_out.str().find("INITIAL SUMMARY"), std::string::npos);
    EXPECT_NE(short_out.str().find("ITERATION REPORTS"), std::string::npos);
    EXPECT_NE(short_out.str().find("FINAL SUMMARY"), std::string::npos);
    EXPECT_GT(long_out.str().size(), short_out.str().size());
    // Reports do not change the fit.
    for (const Result* r : {&short_fit, &long_fit, &no_stream}) {
        EXPECT_EQ(r->beta, quiet.beta);
        EXPECT_FALSE(r->reports_failed);
    }
}

TEST(FitReports, ErrorTextsGoToTheStreamAndTheMessage) {
    const LineData d = fittest::line_data(6);
    Options o;
    Eigen::MatrixXd not_definite(6, 1);
    not_definite.setOnes();
    // The zero is in row 4 behind a valid first entry, so the engine is the one to find it and its
    // name for the array, WD, appears. The same text must reach both the report stream and the
    // result's message.
    not_definite(4, 0) = 0.0;
    o.weight_x = Weights::diagonal(not_definite);
    std::ostringstream out;
    o.report = Report::short_form;
    o.report_stream = &out;
    const Result r = fit<2, 1>(fittest::Line{}, d.x, d.y, Eigen::Vector2d(1, 0), o);
    EXPECT_EQ(r.status, Status::invalid_input);
    EXPECT_EQ(r.info, 30001);
    EXPECT_NE(out.str().find("WD"), std::string::npos);
    EXPECT_NE(r.message().find("WD"), std::string::npos);
}

TEST(FitReports, AStreamThatFailsStopsTheReportsNotTheFit) {
    const LineData d = noisy_exponential(10);
    std::ostringstream broken;
    // With badbit set, each insertion fails, and a standard stream does not throw for that unless
    // its exception mask asks for it. The failure therefore has to be noticed from the stream's
    // state and passed on in reports_failed.
    broken.setstate(std::ios::badbit);
    Options o;
    o.report = Report::long_form;
    o.report_stream = &broken;
    const Result r = fit<2, 1>(fittest::Exponential{}, d.x, d.y, Eigen::Vector2d(1, 0.3), o);
    const Result quiet = fit<2, 1>(fittest::Exponential{}, d.x, d.y, Eigen::Vector2d(1, 0.3));
    EXPECT_TRUE(r.ok()) << r.message();
    EXPECT_TRUE(r.reports_failed);
    // Losing the reports must not disturb the numbers: the parameters equal those of a fit that
    // never tried to write any.
    EXPECT_EQ(r.beta, quiet.beta);
    EXPECT_NE(r.summary().find("could not be written"), std::string::npos);
}

TEST(FitText, StatusWordsAndSummary) {
    EXPECT_EQ(to_string(Status::converged_sum_of_squares), "converged (sum of squares)");
    EXPECT_EQ(to_string(Status::model_stopped), "stopped by the model");
    const LineData d = noisy_exponential(10);
    const Result r = fit<2, 1>(fittest::Exponential{}, d.x, d.y, Eigen::Vector2d(1, 0.3));
    const std::string s = r.summary();
    EXPECT_NE(s.find(std::string(to_string(r.status))), std::string::npos);
    EXPECT_NE(s.find("beta[1]"), std::string::npos);
    // A fit that converged has no explanation to add, so its message is the status words alone,
    // without a colon.
    EXPECT_EQ(r.message(), std::string(to_string(r.status)));
}

}  // namespace
}  // namespace kalvent
