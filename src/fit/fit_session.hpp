// One problem of the C++ interface and the three steps of a fit on it:
//
//   prepare   the model, the data and the options: checked, turned into the engine's
//             arguments, the work arrays laid out (prepare_fit.cpp)
//   run       the engine on the prepared problem, or a restart that continues it
//             (run_fit.cpp)
//   read      the Result from the work arrays, with the statistics derived from it
//             (read_result.cpp)
//
// kalvent::fit and fit_implicit run the three steps once on a session of their own; a
// Fitter keeps its session (copies of the data and of the model, the work arrays) so that
// resume() can run again. Strategies that need several fits of one problem (a loop of fits,
// a transformed problem) call the steps themselves.
#pragma once

#include <exception>
#include <span>
#include <string>
#include <vector>

#include "fit/correlated_errors.hpp"
#include "fit/engine_arguments.hpp"
#include "fit/work_storage.hpp"
#include "kalvent/fit.hpp"
#include "kalvent/odr.hpp"
#include "kalvent/work_layout.hpp"

namespace kalvent {

namespace fit_internal {

// A box the engine's new points must stay in (a bounded fit): the lower and upper bound of
// each of the NP parameters (-inf, +inf where open, and for the parameters a fit holds
// fixed). The session stops a fit whose engine asks for the model at a new point (the start
// or a trial, IEVAL 2) outside the box, before the model is evaluated there, and sets
// `left`; derivative probes and the estimate of the reliable digits are not guarded.
struct TrialGuard {
    const double* lower = nullptr;
    const double* upper = nullptr;
    int np = 0;
    bool left = false;  // a fit was stopped at a point outside the box

    // No value of beta (NP values) is beyond its bounds (a NaN is not: a step that is not a
    // number goes to the model as in a fit without bounds).
    bool admits(const double* beta) const {
        for (int k = 0; k < np; ++k)
            if (beta[k] < lower[k] || beta[k] > upper[k]) return false;
        return true;
    }
};

// The engine's IEVAL of a call for the model values at a new point: the start or a trial
// point (<kalvent/odr.hpp>, the model routine).
inline constexpr int kIevalNewPoint = 2;

}  // namespace fit_internal

// The data of a fit: x (N by M), y (N by NQ, or nullptr for an implicit model), beta0 (NP).
struct FitData {
    Eigen::Ref<const Eigen::MatrixXd> x;
    const Eigen::Ref<const Eigen::MatrixXd>* y;
    Eigen::Ref<const Eigen::VectorXd> beta0;
};

// The session never moves while a fit runs: the engine's callback points at it.
struct Fitter::Impl {
    // keep_data: copies of x, y and the model for a later resume (a Fitter), or pointers
    // into the caller's arrays for a fit that ends with the call.
    explicit Impl(bool keep_data);
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;

    // The model of the next fits: a compile-time model or a DynamicModel (copied when the
    // session keeps its data). Throws std::invalid_argument for a DynamicModel without code
    // or with negative sizes.
    void set_model(detail::CompiledModel model, bool implicit);
    void set_model(const DynamicModel& model, bool implicit);

    // Prepares a fresh fit of the model to `data` with `options`: checks the sizes
    // (std::invalid_argument) and the options (OptionError), keeps or points at the data,
    // fills the engine's arguments, lays out WORK and IWORK and starts DELTA and EPSILON.
    // A value the engine would misread becomes a refusal, which run() reports.
    void prepare(const FitData& data, const Options& options);

    // The checks of prepare() alone: the sizes of `data` (std::invalid_argument) and the
    // options (OptionError). Nothing is kept.
    void check(const FitData& data, const Options& options) const;

    // Runs the engine on the prepared problem and returns its INFO; a refused problem does
    // not reach the engine (its refusal is written to the report stream). With
    // Options::settle_parameters a fit the engine stopped on the sum of squares goes on
    // until its parameters have settled (fit/stopping_rule.hpp).
    int run();

    // Continues the last fit by up to more_iterations iterations, with its controls (the
    // engine's restart). Throws std::logic_error when the last fit left no state to continue.
    int restart(int more_iterations);

    // The Result of the last run from the work arrays, its statistics completed.
    Result read(int info) const;

    // --- What the steps share. -----------------------------------------------------------
    fit_internal::ModelForm form;
    fit_internal::EngineArguments args;
    const bool keep_data;
    int n = 0;
    Eigen::MatrixXd x_copy, y_copy;
    const double* x = nullptr;
    const double* y = nullptr;
    int ldx = 1, ldy = 1;
    Covariance covariance = Covariance::at_solution;
    bool settle_parameters = true;
    Report report = Report::none;
    std::ostream* report_stream = nullptr;
    // Correlated errors of x and y (Options::error_covariance): the transformed problem that
    // prepare sets up, the model calls adjust and read undoes.
    fit_internal::CorrelatedErrors correlated;

    // The model: a compiled one, or a DynamicModel (a kept copy or the caller's).
    detail::CompiledModel compiled{};
    DynamicModel dynamic_copy;
    const DynamicModel* dynamic = nullptr;
    std::exception_ptr model_error;
    Fcn fcn;

    // The engine's arrays and what the last call left.
    std::vector<double> beta;
    fit_internal::WorkStorage work;
    std::vector<int> iwork;
    WorkPositions positions{};
    std::string error_text;
    bool reports_failed = false;
    bool resumable = false;

    // --- What the strategies of several fits set (bounded_fit.cpp, robust_fit.cpp); none in
    // a plain fit. ---------------------------------------------------------------------------
    // The box the engine's new points must stay in, or nullptr.
    fit_internal::TrialGuard* trial_guard = nullptr;
    // Empty, or one factor per observation by which prepare() multiplies every weight of
    // that observation (its x and its y weight block): the engine's weight arrays become
    // per-observation ones (observation_weights.hpp).
    std::span<const double> weight_factors;
    // The last fit was made of several engine fits: resume() cannot continue it.
    bool strategy_fit = false;

  private:
    // One call of the model routine. Whatever the model throws is kept and stops the fit.
    void evaluate(const detail::EngineCall& call, int& istop) noexcept;
    // Starts DELTA (from options.delta0, else zero) and clears EPSILON in the uncleared
    // WORK of a fresh fit: the engine clears every other area it reads, and these two are
    // read back when the model stops the fit at its starting point.
    void start_errors(const Options& options);
    // The engine call on the session's arguments; INFO starts at `info` (a restart without
    // iterations returns it as given). Returns INFO.
    int call_engine(int info = 0);
    // The fresh fit, continued until its parameters settle; returns the INFO to report.
    int run_until_settled();
    // Arrays at their full sizes for a problem the engine did not fit.
    Result refused_result(int info) const;
    // "x is not finite at point i ..." for the first value of the data that is not a finite
    // number, or "" (the explanation of a numerical failure on such data).
    std::string data_not_finite() const;
};

}  // namespace kalvent
