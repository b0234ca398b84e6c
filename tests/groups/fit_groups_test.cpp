// Fits over groups: each group's result is the single fit of its rows, bit for bit, on any
// number of threads (each of them seen fitting); closed forms per group; unfittable groups
// beside good ones; the errors of the call.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common/principal_axis.hpp"
#include "kalvent/formula.hpp"
#include "kalvent/groups.hpp"

namespace kalvent {
namespace {

// Runs fit_groups on stacked data and compares each group with a reference: fit() on the same
// rows, a principal axis, or the parameters that generated the points. It also checks what is
// reported for groups that cannot be fitted and which arguments make the whole call throw. A Stack
// holds all rows together with the offsets that separate the groups; data() hands them to
// fit_groups, and rows_of() cuts out one group for the single fit. Where threads matter,
// meeting_first() puts a ThreadMeeting in front of the model, so that fits wait until the wanted
// number of threads has come.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// Serves as the open side of a bound and as a y value that no fit can use.
constexpr double kInf = std::numeric_limits<double>::infinity();

// Groups stacked in shared arrays, with per-point standard deviations.
struct Stack {
    Eigen::MatrixXd x, y, sx, sy;
    // Starts with 0, so that adding a group means appending only its end. Groups of 5 and 6 rows
    // give {0, 5, 11}.
    std::vector<std::int64_t> offsets{0};

    // with_sx counts only together with with_sigmas: without standard deviations neither sx nor sy
    // is passed. Sigmas without sx is the form for least squares.
    GroupedData data(bool with_sigmas = true, bool with_sx = true) const {
        if (with_sigmas && with_sx) return {.x = x, .y = y, .offsets = offsets, .sx = sx, .sy = sy};
        if (with_sigmas) return {.x = x, .y = y, .offsets = offsets, .sy = sy};
        return {.x = x, .y = y, .offsets = offsets};
    }
    // Relies on the leading 0: with offsets empty, the unsigned subtraction would wrap to a huge
    // count.
    std::size_t groups() const { return offsets.size() - 1; }
};

// Rows [offsets[g], offsets[g+1]) of a.
Eigen::MatrixXd rows_of(const Eigen::MatrixXd& a, const Stack& s, std::size_t g) {
    // The block is copied into a matrix of its own, so a single fit gets only this group's rows.
    // With offsets {0, 5, 11}, group 1 is 6 rows from row 5.
    return a.middleRows(s.offsets[g], s.offsets[g + 1] - s.offsets[g]);
}

// `groups` groups of noisy points of y = a*exp(b*t) or a*t + b, sizes 5..24, each group
// with its own true parameters; standard deviations 0.01..0.05.
Stack noisy_groups(int groups, bool exponential, unsigned seed) {
    // The fixed seed makes a run repeatable with one standard library. The distributions are not
    // specified to the bit, so another library may draw other data; the tests must not depend on
    // particular values.
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    std::normal_distribution<double> noise(0.0, 1.0);
    std::vector<double> t, v, dt, dv;
    Stack s;
    for (int g = 0; g < groups; ++g) {
        // The size cycles through 5 to 24: group 0 has 5 points, group 19 has 24 and group 20 has
        // 5 again.
        const int n = 5 + g % 20;
        // a lies in [1, 2); b lies in [0.2, 0.5) for the exponential and in [-1, 1) for the line.
        // The bound of 0.35 in a later test is chosen inside the first of these ranges.
        const double a = 1.0 + u(gen), b = exponential ? 0.2 + 0.3 * u(gen) : -1.0 + 2 * u(gen);
        for (int i = 0; i < n; ++i) {
            const double ti = 4.0 * i / n, sx = 0.01 + 0.04 * u(gen), sy = 0.01 + 0.04 * u(gen);
            const double yi = exponential ? a * std::exp(b * ti) : a * ti + b;
            // Noise goes on both coordinates, each scaled by the standard deviation stored for
            // that point, so the weights describe the errors really made.
            t.push_back(ti + sx * noise(gen));
            v.push_back(yi + sy * noise(gen));
            dt.push_back(sx);
            dv.push_back(sy);
        }
        s.offsets.push_back(static_cast<std::int64_t>(t.size()));
    }
    // The map only points into the vector. Assigning it to the matrices of s copies the numbers,
    // which is needed because the vectors end with this function.
    const auto column = [](const std::vector<double>& c) {
        return Eigen::Map<const Eigen::MatrixXd>(c.data(), static_cast<Eigen::Index>(c.size()), 1);
    };
    s.x = column(t);
    s.y = column(v);
    s.sx = column(dt);
    s.sy = column(dv);
    return s;
}

// The parameter list fixes the order of beta: column 0 is the slope and column 1 the intercept, or
// factor and rate in the exponential below. The start values and checks rely on it.
FormulaModel line_model() { return FormulaModel::compile({"a*t + b"}, {"t"}, {"a", "b"}); }
FormulaModel exp_model() { return FormulaModel::compile({"a*exp(b*t)"}, {"t"}, {"a", "b"}); }

// The same double, bit for bit (NaN equal to NaN).
bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

void expect_same_matrix(const Eigen::MatrixXd& a, const Eigen::MatrixXd& b, const char* what) {
    ASSERT_EQ(a.rows(), b.rows()) << what;
    ASSERT_EQ(a.cols(), b.cols()) << what;
    for (Eigen::Index i = 0; i < a.size(); ++i)
        EXPECT_TRUE(same_bits(a.data()[i], b.data()[i]))
            << what << "[" << i << "]: " << a.data()[i] << " vs " << b.data()[i];
}

// Every column of group g of `a` equals `b`, bit for bit.
void expect_same_group(const GroupFits& a, const GroupFits& b, std::size_t g) {
    const auto row = static_cast<Eigen::Index>(g);
    EXPECT_EQ(a.status[g], b.status[g]);
    EXPECT_EQ(a.ok[g], b.ok[g]);
    EXPECT_EQ(a.reason[g], b.reason[g]);
    EXPECT_EQ(a.n[g], b.n[g]);
    // One row per group. A group that was not fitted holds NaN, which the bitwise comparison
    // accepts as equal where == would fail.
    expect_same_matrix(a.values.row(row), b.values.row(row), "group fields");
    for (std::size_t f = 0; f < a.parameters.size(); ++f)
        expect_same_matrix(a.parameters[f].row(row), b.parameters[f].row(row), "parameter field");
}

// Holds the first model evaluation of every thread until `threads` threads have come (or a
// minute has passed, so that a pool with fewer threads fails instead of hanging): a fit over
// groups passes only when that many threads fitted groups at the same time.
class ThreadMeeting {
  public:
    explicit ThreadMeeting(std::size_t threads) : wanted_(threads) {}

    // Called at each model evaluation from any thread of the pool. A thread's first call blocks
    // until enough threads have come or the minute is over; later calls return after a lookup.
    void arrive() {
        std::unique_lock<std::mutex> hold(lock_);
        // insert() reports false for a thread that is already in the set, so each thread waits at
        // most once.
        if (!seen_.insert(std::this_thread::get_id()).second) return;
        all_came_.notify_all();
        // Waiting releases the lock, so that other threads can enter. The condition is tested
        // before the first wait, so the last thread to come passes straight through. The timeout
        // is not reported here; it shows in threads_seen().
        all_came_.wait_for(hold, std::chrono::minutes(1), [&] { return seen_.size() >= wanted_; });
    }
    std::size_t threads_seen() const {
        const std::lock_guard<std::mutex> hold(lock_);
        return seen_.size();
    }

  private:
    const std::size_t wanted_;
    // mutable because threads_seen() is const and still has to lock.
    mutable std::mutex lock_;
    std::condition_variable all_came_;
    std::set<std::thread::id> seen_;
};

// `model` with every evaluation passing through `meeting` first. Copies (one per thread of
// the pool) share the meeting and copy the model's own evaluator.
DynamicModel meeting_first(const DynamicModel& model, std::shared_ptr<ThreadMeeting> meeting) {
    // Keeps the sizes and other settings of the model; only the evaluation function is replaced.
    DynamicModel met = model;
    met.evaluate = [evaluate = model.evaluate, meeting](const ModelEvaluation& e) {
        meeting->arrive();
        return evaluate(e);
    };
    return met;
}

// fit_groups on options.threads threads, each of them seen fitting groups.
GroupFits fit_on_every_thread(const DynamicModel& model, const GroupedData& data,
                              const Eigen::VectorXd& beta0, const GroupOptions& options) {
    // options.threads must name the count, 1 or more: a negative number would become a huge
    // unsigned one, and the meeting would wait its full minute for it.
    const auto threads = static_cast<std::size_t>(options.threads);
    const auto meeting = std::make_shared<ThreadMeeting>(threads);
    GroupFits fits = fit_groups(meeting_first(model, meeting), data, beta0, options);
    // Tests for equality, so it fails as well when more threads than asked for evaluate the model.
    // The fits are returned either way, and the caller's checks still run.
    EXPECT_EQ(meeting->threads_seen(), threads) << "threads that fitted groups";
    return fits;
}

// Enough groups that three threads each take some: the pool hands out 32 at a time.
constexpr int kGroupsForThreeThreads = 100;

TEST(FitGroups, EachGroupEqualsItsSingleFitBitForBit) {
    struct Case {
        const char* name;
        bool exponential, sigmas;
        Method method;
    };
    const Case kCases[] = {{"line, sx and sy", false, true, Method::odr},
                           {"exponential, sx and sy", true, true, Method::odr},
                           {"exponential, unit weights", true, false, Method::odr},
                           {"line, least squares", false, true, Method::least_squares}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // 100 groups handed out 32 at a time make four portions, 32 + 32 + 32 + 4, enough for each
        // of three threads to get one while the others wait in the meeting.
        const Stack s = noisy_groups(kGroupsForThreeThreads, c.exponential, 7);
        const FormulaModel model = c.exponential ? exp_model() : line_model();
        const Eigen::Vector2d beta0(1.0, 0.3);
        GroupOptions options;
        options.fit.method = c.method;
        // Keeps the full Result of each group in fits.results; delta, epsilon and the covariance
        // are compared from there.
        options.keep_results = true;
        options.threads = 3;
        // Least squares takes x as exact: no standard deviations of x.
        const bool with_sx = c.method != Method::least_squares;
        const GroupFits fits =
            fit_on_every_thread(model.dynamic_model(), s.data(c.sigmas, with_sx), beta0, options);
        ASSERT_EQ(fits.size(), s.groups());
        for (std::size_t g = 0; g < s.groups(); ++g) {
            SCOPED_TRACE(g);
            const Eigen::MatrixXd x = rows_of(s.x, s, g), y = rows_of(s.y, s, g);
            Options single;
            single.method = c.method;
            if (c.sigmas) {
                if (with_sx)
                    single.weight_x = Weights::diagonal(rows_of(s.sx, s, g).array().square().inverse().matrix());
                // The groups are given standard deviations, the single fit weights 1/sd^2; an sd
                // of 0.5 would mean a weight of 4. The results agree to the bit only if both ways
                // round alike, so the order here, square and then inverse, matters.
                single.weight_y = Weights::diagonal(rows_of(s.sy, s, g).array().square().inverse().matrix());
            }
            const Result want = fit(model.dynamic_model(), x, y, beta0, single);
            // Bitwise agreement of two failed fits would prove little, so the reference has to
            // succeed first.
            ASSERT_TRUE(want.ok()) << want.message();
            const Result& got = fits.results[g];
            EXPECT_EQ(got.status, want.status);
            EXPECT_EQ(got.info, want.info);
            EXPECT_EQ(got.iterations, want.iterations);
            EXPECT_TRUE(same_bits(got.sum_of_squares, want.sum_of_squares));
            expect_same_matrix(got.beta, want.beta, "beta");
            expect_same_matrix(got.covariance, want.covariance, "covariance");
            expect_same_matrix(got.delta, want.delta, "delta");
            expect_same_matrix(got.epsilon, want.epsilon, "epsilon");
            // The compact columns are the full result's.
            EXPECT_TRUE(fits.ok[g]);
            EXPECT_EQ(fits.n[g], x.rows());
            // The compact table has a row per group while want.beta is a column, hence the
            // transpose: expect_same_matrix compares the shapes too.
            expect_same_matrix(fits.beta().row(g), want.beta.transpose(), "compact beta");
            expect_same_matrix(fits.sd_beta().row(g), want.sd_beta.transpose(), "compact sd");
            EXPECT_TRUE(same_bits(fits.column("residual_variance")[g], want.residual_variance));
        }
    }
}

// With bounds and a robust loss every group is still its own single fit, bit for bit: the
// series of fits of each group runs on the worker's storage as on a fit's own.
TEST(FitGroups, BoundsAndALossPerGroupEqualTheSingleFits) {
    const Stack s = noisy_groups(12, true, 3);
    const FormulaModel model = exp_model();
    const Eigen::Vector2d beta0(1.0, 0.3);
    GroupOptions options;
    // a has no upper bound; b is held at 0.35 or below. The start of 0.3 respects that, as a start
    // outside the bounds is refused.
    options.fit.upper_bounds = Eigen::Vector2d(kInf, 0.35);
    options.fit.loss = Loss::soft_l1;
    options.keep_results = true;
    options.threads = 2;
    // Called without the thread meeting: 12 groups are fewer than one portion of 32, so one thread
    // may take them all and a second would never arrive.
    const GroupFits fits = fit_groups(model.dynamic_model(), s.data(), beta0, options);
    int held = 0;
    for (std::size_t g = 0; g < s.groups(); ++g) {
        SCOPED_TRACE(g);
        // Starts from the shared options, so bounds and loss are the same; only the standard
        // deviations are cut to the group's rows.
        Options single = options.fit;
        single.sx = rows_of(s.sx, s, g);
        single.sy = rows_of(s.sy, s, g);
        const Result want = fit(model.dynamic_model(), rows_of(s.x, s, g), rows_of(s.y, s, g), beta0, single);
        const Result& got = fits.results[g];
        EXPECT_EQ(got.status, want.status);
        EXPECT_EQ(got.iterations, want.iterations);
        expect_same_matrix(got.beta, want.beta, "beta");
        expect_same_matrix(got.robust_weights, want.robust_weights, "robust weights");
        EXPECT_EQ(got.at_bound, want.at_bound);
        // The compact tables hold doubles, so the side of the bound is stored as its enum value.
        // Column 1 is b, the bounded parameter.
        EXPECT_EQ(fits.parameter("at_bound")(static_cast<Eigen::Index>(g), 1),
                  static_cast<double>(want.at_bound[1]));
        EXPECT_EQ(fits.column("downweighted")[static_cast<Eigen::Index>(g)], want.downweighted);
        // Counts the groups whose b ended at the upper bound. Without one, the test would pass
        // without the bound ever having had an effect.
        held += want.at_bound[1] == BoundSide::upper;
    }
    EXPECT_GT(held, 0);  // some groups' b is above the bound
}

// Unit weights: the line of least orthogonal distances is the principal axis of the
// group's points (common/principal_axis.hpp).
TEST(FitGroups, UnitWeightLinesArePrincipalAxes) {
    const Stack s = noisy_groups(40, false, 11);
    GroupOptions options;
    // The result is compared with a closed form to 1e-9, so the iteration must not stop earlier on
    // looser tolerances.
    options.fit.sum_of_squares_tolerance = 1e-15;
    options.fit.parameter_tolerance = 1e-13;
    const GroupFits fits =
        fit_groups(line_model().dynamic_model(), s.data(false), Eigen::Vector2d(1.0, 0.0), options);
    for (std::size_t g = 0; g < s.groups(); ++g) {
        SCOPED_TRACE(g);
        const testkit::PrincipalAxis axis = testkit::principal_axis(rows_of(s.x, s, g), rows_of(s.y, s, g));
        const auto slope = static_cast<double>(axis.slope);
        ASSERT_TRUE(fits.ok[g]) << fits.status_text(g);
        // The slope is compared relative to its size; the intercept can be close to 0, so its
        // tolerance is absolute.
        EXPECT_NEAR(fits.beta()(g, 0), slope, 1e-9 * std::abs(slope));
        EXPECT_NEAR(fits.beta()(g, 1), static_cast<double>(axis.intercept), 1e-9);
    }
}

// Points exactly on each group's curve: the fit finds the curve, whatever the weights.
TEST(FitGroups, ExactExponentialsPerGroup) {
    Stack s;
    std::vector<double> t, v;
    std::vector<Eigen::Vector2d> truth;
    for (int g = 0; g < 12; ++g) {
        // From (0.5, 0.1) for group 0 to (3.25, 0.65) for group 11, while one start (1, 0.3) has
        // to serve them all.
        const Eigen::Vector2d ab(0.5 + 0.25 * g, 0.1 + 0.05 * g);
        for (int i = 0; i < 6 + g; ++i) {
            t.push_back(0.3 * i);
            // ab[1] * 0.3 * i may round differently from ab[1] times the stored 0.3 * i, so the
            // points are on the curve only up to rounding. The sum of squares is therefore tested
            // against 1e-18 and not against 0.
            v.push_back(ab[0] * std::exp(ab[1] * 0.3 * i));
        }
        truth.push_back(ab);
        s.offsets.push_back(static_cast<std::int64_t>(t.size()));
    }
    s.x = Eigen::Map<Eigen::MatrixXd>(t.data(), static_cast<Eigen::Index>(t.size()), 1);
    s.y = Eigen::Map<Eigen::MatrixXd>(v.data(), static_cast<Eigen::Index>(v.size()), 1);
    s.sx = Eigen::MatrixXd::Constant(s.x.rows(), 1, 0.02);
    // The values rise over the whole stack, so the weights differ within a group as well as
    // between groups.
    s.sy = Eigen::VectorXd::LinSpaced(s.x.rows(), 0.01, 0.1);
    const GroupFits fits = fit_groups(exp_model().dynamic_model(), s.data(), Eigen::Vector2d(1.0, 0.3));
    for (std::size_t g = 0; g < s.groups(); ++g) {
        SCOPED_TRACE(g);
        ASSERT_TRUE(fits.ok[g]) << fits.status_text(g);
        EXPECT_NEAR(fits.beta()(g, 0), truth[g][0], 1e-9);
        EXPECT_NEAR(fits.beta()(g, 1), truth[g][1], 1e-9);
        EXPECT_LT(fits.column("sum_of_squares")[g], 1e-18);
    }
}

TEST(FitGroups, ResultsDoNotDependOnTheThreads) {
    Stack s = noisy_groups(500, true, 3);
    // The third point of group 1. Its neighbours must come out the same as on one thread, and the
    // refused group itself is compared too.
    s.y(s.offsets[1] + 2, 0) = kNaN;  // one unfittable group among them
    const FormulaModel model = exp_model();
    GroupOptions options;
    // The run on one thread is the reference for the others.
    options.threads = 1;
    const GroupFits one = fit_groups(model.dynamic_model(), s.data(), Eigen::Vector2d(1, 0.3), options);
    for (int threads : {2, 5}) {
        SCOPED_TRACE(threads);
        options.threads = threads;
        const GroupFits many = fit_on_every_thread(model.dynamic_model(), s.data(), Eigen::Vector2d(1, 0.3), options);
        ASSERT_EQ(many.size(), one.size());
        for (std::size_t g = 0; g < one.size(); ++g) expect_same_group(one, many, g);
    }
    EXPECT_FALSE(one.ok[1]);
    // 500 groups less the one with the NaN.
    EXPECT_EQ(std::count(one.ok.begin(), one.ok.end(), 1), 499);
}

// A model that throws for any x above 100, as a model that cannot be evaluated somewhere.
DynamicModel line_throwing_above_100() {
    DynamicModel m;
    m.np = 2;
    m.m = 1;
    // Fills in the values only and leaves the derivative pointers alone. The test of x comes
    // before the test of f, so a request without values throws as well.
    m.evaluate = [](const ModelEvaluation& e) {
        for (int i = 0; i < e.n; ++i) {
            if (e.x[i] > 100.0) throw std::runtime_error("no values above 100");
            if (e.f != nullptr) e.f[i] = e.beta[0] * e.x[i] + e.beta[1];
        }
        return true;
    };
    return m;
}

TEST(FitGroups, UnfittableGroupsBesideGoodOnes) {
    struct Bad {
        const char* name;
        // A plain function pointer, which the lambdas without captures convert to. Null stands for
        // the case that changes the group's size instead of a value.
        void (*spoil)(Stack& s, std::int64_t first);  // spoils the group starting at `first`
        const char* model;                           // formula, or "" for the throwing model
        Status status;
        const char* reason;  // the beginning of the reason
    };
    const Bad kBad[] = {
        {"one point", nullptr, "a*t + b", Status::invalid_input, "too few points: 1 for 2 free"},
        {"NaN in x", [](Stack& s, std::int64_t f) { s.x(f + 2, 0) = kNaN; }, "a*t + b",
         Status::invalid_input, "x is not finite at point 2 of the group"},
        {"infinite y", [](Stack& s, std::int64_t f) { s.y(f + 4, 0) = -kInf; }, "a*t + b",
         Status::invalid_input, "y is not finite at point 4"},
        {"zero sx", [](Stack& s, std::int64_t f) { s.sx(f + 1, 0) = 0.0; }, "a*t + b",
         Status::invalid_input, "sx must be positive and finite: point 1 holds 0"},
        {"negative sy", [](Stack& s, std::int64_t f) { s.sy(f, 0) = -0.1; }, "a*t + b",
         Status::invalid_input, "sy must be positive and finite: point 0 holds -0.1"},
        {"formula not finite at the start",
         [](Stack& s, std::int64_t f) { s.x(f + 3, 0) = -1.0; }, "a*sqrt(t) + b",
         Status::model_stopped, ""},
        {"model throws", [](Stack& s, std::int64_t f) { s.x(f, 0) = 1000.0; }, "",
         Status::model_stopped, "no values above 100"},
    };
    for (const Bad& bad : kBad) {
        SCOPED_TRACE(bad.name);
        // Three good groups of 8 points; the middle one is spoiled (or has one point).
        Stack s;
        // The offsets become {0, 8, 16, 24}, or {0, 8, 9, 17} when the middle group has a single
        // point for two free parameters.
        const int sizes[] = {8, bad.spoil == nullptr ? 1 : 8, 8};
        std::vector<double> t;
        for (int n : sizes) {
            for (int i = 0; i < n; ++i) t.push_back(1.0 + 0.5 * i);
            s.offsets.push_back(static_cast<std::int64_t>(t.size()));
        }
        s.x = Eigen::Map<Eigen::MatrixXd>(t.data(), static_cast<Eigen::Index>(t.size()), 1);
        // The small sine keeps the points off an exact line, so the good groups have residuals to
        // minimise and their agreement with the single fit says something.
        s.y = (2.0 * s.x.array() + 1.0 + 0.01 * s.x.array().sin()).matrix();
        // 1 / 0.125^2 is 64 without rounding, so the single fits below can state the weight
        // directly and still be compared with exact equality.
        s.sx = Eigen::MatrixXd::Constant(s.x.rows(), 1, 0.125);  // weight 64 exactly
        s.sy = s.sx;
        // Comes after y has been computed from x. Earlier, a NaN or 1000 put into x would spread
        // to y, and another fault could be reported. offsets[1] is row 8, the first of the middle
        // group; the messages count points from there.
        if (bad.spoil != nullptr) bad.spoil(s, s.offsets[1]);
        const DynamicModel model = *bad.model != '\0'
                                       ? FormulaModel::compile({bad.model}, {"t"}, {"a", "b"}).dynamic_model()
                                       : line_throwing_above_100();
        const GroupFits fits = fit_groups(model, s.data(), Eigen::Vector2d(1.0, 1.0));
        EXPECT_FALSE(fits.ok[1]);
        EXPECT_EQ(fits.status[1], bad.status);
        // rfind with position 0 can match only at the beginning, so this asks whether the reason
        // starts with the expected text.
        EXPECT_EQ(fits.reason[1].rfind(bad.reason, 0), 0u) << fits.reason[1];
        EXPECT_NE(fits.status_text(1).find(std::string(to_string(bad.status))), std::string::npos);
        EXPECT_EQ(fits.n[1], sizes[1]);
        // Groups with invalid input are turned away before fitting, so they carry kNotFitted and
        // NaN parameters. A group stopped by its model has got as far as an evaluation, and
        // nothing is claimed about its numbers.
        if (bad.status == Status::invalid_input) {
            EXPECT_EQ(fits.info(1), GroupFits::kNotFitted);
            EXPECT_TRUE(std::isnan(fits.beta()(1, 0)));
        }
        // The good groups are fitted as if alone.
        for (std::size_t g : {0u, 2u}) {
            ASSERT_TRUE(fits.ok[g]) << fits.status_text(g);
            Options single;
            // One weight for each of the 8 points, the same for x and y, as sx and sy are equal.
            single.weight_x = single.weight_y = Weights::diagonal(Eigen::MatrixXd::Constant(8, 1, 64.0));
            const Result alone = fit(model, rows_of(s.x, s, g), rows_of(s.y, s, g), Eigen::Vector2d(1.0, 1.0), single);
            // Exact equality: a spoiled neighbour may not change even the last bit.
            EXPECT_EQ(fits.beta()(g, 0), alone.beta[0]);
            EXPECT_EQ(fits.beta()(g, 1), alone.beta[1]);
        }
    }
}

TEST(FitGroups, NoConvergenceIsReported) {
    const Stack s = noisy_groups(3, true, 5);
    GroupOptions options;
    // One iteration from the shared start is too few for these noisy exponentials, so each group
    // has to end at the limit.
    options.fit.max_iterations = 1;
    const GroupFits fits = fit_groups(exp_model().dynamic_model(), s.data(), Eigen::Vector2d(1, 0.3), options);
    for (std::size_t g = 0; g < fits.size(); ++g) {
        EXPECT_FALSE(fits.ok[g]);
        EXPECT_EQ(fits.status[g], Status::iteration_limit);
        EXPECT_EQ(fits.status_text(g), "iteration limit reached");
        // The count is reported for a fit that did not converge too, and stops exactly at the
        // limit.
        EXPECT_EQ(fits.column("iterations")[g], 1);
    }
}

// Implicit fits: points on circles, one circle per group, centre and radius recovered.
TEST(FitGroups, ImplicitCirclesPerGroup) {
    Stack s;
    std::vector<double> u, v;
    for (int g = 0; g < 4; ++g) {
        for (int i = 0; i < 10; ++i) {
            const double angle = 0.6 * i;
            // Group g has its centre at (g, -g) and radius 1 + 0.5 * g; group 3 is centred at (3,
            // -3) with radius 2.5. The angles run to 5.4 radians, most of a full turn.
            u.push_back(g + (1.0 + 0.5 * g) * std::cos(angle));
            v.push_back(-g + (1.0 + 0.5 * g) * std::sin(angle));
        }
        s.offsets.push_back(static_cast<std::int64_t>(u.size()));
    }
    // Two columns because the formula has two variables, u and v in that order.
    s.x.resize(static_cast<Eigen::Index>(u.size()), 2);
    s.x.col(0) = Eigen::Map<Eigen::VectorXd>(u.data(), s.x.rows());
    s.x.col(1) = Eigen::Map<Eigen::VectorXd>(v.data(), s.x.rows());
    const FormulaModel circle = FormulaModel::compile({"(u-p)^2 + (v-q)^2 - r^2"}, {"u", "v"}, {"p", "q", "r"});
    GroupOptions options;
    options.fit.method = Method::implicit_odr;
    // An implicit model has no response, so y is left out; passing it with this method is one of
    // the errors in the next test.
    const GroupFits fits = fit_groups(circle.dynamic_model(), GroupedData{.x = s.x, .offsets = s.offsets},
                                      Eigen::Vector3d(0.5, -0.5, 1.5), options);
    for (std::size_t g = 0; g < fits.size(); ++g) {
        SCOPED_TRACE(g);
        ASSERT_TRUE(fits.ok[g]) << fits.status_text(g);
        EXPECT_NEAR(fits.beta()(g, 0), double(g), 1e-6);
        EXPECT_NEAR(fits.beta()(g, 1), -double(g), 1e-6);
        // The formula contains r^2 only, so a fit may end at -r just as well.
        EXPECT_NEAR(std::abs(fits.beta()(g, 2)), 1.0 + 0.5 * g, 1e-6);
    }
}

TEST(FitGroups, ErrorsOfTheCallAreThrownBeforeAnyFit) {
    const Stack s = noisy_groups(3, false, 1);
    const Eigen::MatrixXd two_columns = Eigen::MatrixXd::Ones(s.x.rows(), 2);
    const Eigen::MatrixXd short_sy = s.sy.topRows(3);
    // The first and last entries are right (the sizes 5, 6 and 7 add up to 18), so the step from
    // 10 down to 5 is the only fault to report.
    const std::vector<std::int64_t> decreasing = {0, 10, 5, s.offsets.back()};
    // In order, but ending at 10 of the 18 rows.
    const std::vector<std::int64_t> short_offsets = {0, 10};
    const std::vector<std::int64_t> no_offsets;
    struct Case {
        const char* name;
        GroupedData data;
        // Changes the options of one case; empty for cases whose fault is in the data.
        std::function<void(GroupOptions&)> option;
        const char* message;  // the beginning of the exception's text
    };
    const Case kCases[] = {
        {"x columns", {.x = two_columns, .y = s.y, .offsets = s.offsets}, nullptr, "x: 2 columns"},
        {"y rows", {.x = s.x, .y = short_sy, .offsets = s.offsets}, nullptr, "y: is 3 by 1"},
        {"decreasing offsets", {.x = s.x, .y = s.y, .offsets = decreasing}, nullptr,
         "offsets: offset 2 (5) is below"},
        {"offsets short of the data", {.x = s.x, .y = s.y, .offsets = short_offsets}, nullptr,
         "offsets: the last is 10"},
        {"no offsets", {.x = s.x, .y = s.y, .offsets = no_offsets}, nullptr, "offsets: empty"},
        {"sy rows", {.x = s.x, .y = s.y, .offsets = s.offsets, .sy = short_sy}, nullptr, "sy: is 3 by 1"},
        {"sx and wx", {.x = s.x, .y = s.y, .offsets = s.offsets, .sx = s.sx, .wx = s.sx}, nullptr,
         "sx, wx: give one"},
        {"per-observation shared weights", {.x = s.x, .y = s.y, .offsets = s.offsets},
         [](GroupOptions& o) { o.fit.weight_y = Weights::diagonal(Eigen::MatrixXd::Ones(5, 1)); },
         "options.fit.weight_y: diagonal weights with 5 rows"},
        {"delta0", {.x = s.x, .y = s.y, .offsets = s.offsets},
         [](GroupOptions& o) { o.fit.delta0 = Eigen::MatrixXd::Zero(5, 1); }, "options.fit.delta0"},
        {"fixed_beta size", {.x = s.x, .y = s.y, .offsets = s.offsets},
         [](GroupOptions& o) { o.fit.fixed_beta = {true}; }, "options.fixed_beta"},
        {"sx with least squares", {.x = s.x, .y = s.y, .offsets = s.offsets, .sx = s.sx},
         [](GroupOptions& o) { o.fit.method = Method::least_squares; },
         "options.sx: has no meaning with least squares"},
        {"per-point and shared sy", {.x = s.x, .y = s.y, .offsets = s.offsets, .sy = s.sy},
         [](GroupOptions& o) { o.fit.sy = Eigen::MatrixXd::Ones(1, 1); }, "sy, wy: per-point"},
        {"implicit with y", {.x = s.x, .y = s.y, .offsets = s.offsets},
         [](GroupOptions& o) { o.fit.method = Method::implicit_odr; }, "y, sy, wy"},
        {"start outside the bounds", {.x = s.x, .y = s.y, .offsets = s.offsets},
         [](GroupOptions& o) { o.fit.lower_bounds = Eigen::Vector2d(2.0, -kInf); },
         "options.beta0: is outside the bounds of beta[0]"},
        {"f_scale", {.x = s.x, .y = s.y, .offsets = s.offsets},
         [](GroupOptions& o) { o.fit.f_scale = 0.0; }, "options.f_scale: must be positive"},
    };
    const DynamicModel model = line_model().dynamic_model();
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // Fresh options for each case, so one case's setting cannot cause the next one's
        // exception.
        GroupOptions options;
        // Calling an empty std::function would throw std::bad_function_call, which the handler
        // below does not catch.
        if (c.option) c.option(options);
        try {
            fit_groups(model, c.data, Eigen::Vector2d(1, 0), options);
            ADD_FAILURE() << "no exception";
        } catch (const std::invalid_argument& e) {
            // Only the beginning is compared. It names the argument at fault, so a case that fails
            // for another reason is noticed.
            EXPECT_EQ(std::string(e.what()).rfind(c.message, 0), 0u) << e.what();
        }
    }
    // Three start values for a model with two parameters; the data are good, so the start is the
    // only fault.
    EXPECT_THROW(fit_groups(model, s.data(), Eigen::Vector3d(1, 0, 0)), std::invalid_argument);
}

TEST(FitGroups, NoGroupsGiveAnEmptyResult) {
    // No rows, but still the one column the model expects.
    const Eigen::MatrixXd none(0, 1);
    // A lone 0 means zero groups and is accepted, whereas an empty list of offsets is refused in
    // the test above.
    const std::vector<std::int64_t> offsets = {0};
    const GroupFits fits = fit_groups(line_model().dynamic_model(),
                                      GroupedData{.x = none, .y = none, .offsets = offsets},
                                      Eigen::Vector2d(1, 0));
    EXPECT_EQ(fits.size(), 0u);
    // The table of parameters can still be asked for and has no rows.
    EXPECT_EQ(fits.beta().rows(), 0);
}

// Per-point correlations of the errors of x and y: every group is the single fit of its
// rows with the covariance blocks those make; a group with a correlation of 1 is refused
// alone, and correlations without both standard deviations refuse the call.
TEST(FitGroups, CorrelationsPerPointAreEachGroupsCovarianceBlocks) {
    const Stack s = noisy_groups(6, false, 11);
    Eigen::MatrixXd rxy(s.x.rows(), 1);
    // The factor 0.8 keeps these correlations well inside (-1, 1), with both signs among them.
    for (Eigen::Index i = 0; i < rxy.rows(); ++i) rxy(i, 0) = 0.8 * std::sin(1.3 * i);
    // Exactly 1 lies just outside the open interval. It is point 1 of group 4, which is how the
    // expected reason counts it.
    rxy(s.offsets[4] + 1, 0) = 1.0;
    const GroupedData data{.x = s.x, .y = s.y, .offsets = s.offsets, .sx = s.sx, .sy = s.sy, .rxy = rxy};
    const FormulaModel model = line_model();
    const GroupFits fits = fit_groups(model.dynamic_model(), data, Eigen::Vector2d(1, 0));
    for (std::size_t g = 0; g < s.groups(); ++g) {
        SCOPED_TRACE(g);
        if (g == 4) {
            EXPECT_FALSE(fits.ok[g]);
            EXPECT_EQ(fits.reason[g], "rxy is not a correlation within (-1, 1) at point 1 of the group");
            // There is no single fit to compare with: a correlation of 1 would make the covariance
            // block singular.
            continue;
        }
        const Eigen::MatrixXd ux = rows_of(s.sx, s, g), uy = rows_of(s.sy, s, g), r = rows_of(rxy, s, g);
        std::vector<Eigen::MatrixXd> blocks;
        for (Eigen::Index i = 0; i < ux.rows(); ++i) {
            // Covariance = correlation * sx * sy: 0.5 with 0.02 and 0.04 gives 0.0004. The results
            // are compared bit for bit, so the order of the factors is part of the check.
            const double c = r(i, 0) * ux(i, 0) * uy(i, 0);
            // x comes first and y second, with the variances on the diagonal and the covariance in
            // both other places.
            blocks.push_back(Eigen::Matrix2d{{ux(i, 0) * ux(i, 0), c}, {c, uy(i, 0) * uy(i, 0)}});
        }
        Options o;
        o.error_covariance = ErrorCovariance::per_observation(blocks);
        const Result alone = fit(model.dynamic_model(), rows_of(s.x, s, g), rows_of(s.y, s, g),
                                 Eigen::Vector2d(1, 0), o);
        ASSERT_TRUE(fits.ok[g] && alone.ok()) << fits.status_text(g);
        EXPECT_TRUE(same_bits(fits.beta()(g, 0), alone.beta[0]));
        EXPECT_TRUE(same_bits(fits.column("chi_square")[g], alone.chi_square));
        EXPECT_TRUE(same_bits(fits.column("p_value")[g], alone.p_value));
    }
    const GroupedData without_sx{.x = s.x, .y = s.y, .offsets = s.offsets, .sy = s.sy, .rxy = rxy};
    // A correlation becomes a covariance only through both standard deviations, so the lack of sx
    // concerns each group and the whole call is refused.
    EXPECT_THROW(fit_groups(model.dynamic_model(), without_sx, Eigen::Vector2d(1, 0)), std::invalid_argument);
    // A group refused before the engine has no statistics.
    EXPECT_TRUE(std::isnan(fits.column("chi_square")[4]) && std::isnan(fits.column("p_value")[4]));
}

}  // namespace
}  // namespace kalvent
