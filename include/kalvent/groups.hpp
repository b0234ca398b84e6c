// Many fits of one model: one fit per group of rows of shared arrays, on a pool of threads.
//
//   auto model = kalvent::FormulaModel::compile({"a*t + b"}, {"t"}, {"a", "b"});
//   std::vector<std::int64_t> offsets = {0, 20, 40, 60};    // three groups of 20 rows
//   kalvent::GroupedData data{.x = x, .y = y, .offsets = offsets, .sy = sy};
//   kalvent::GroupFits fits = kalvent::fit_groups(model.dynamic_model(), data, beta0);
//   for (std::size_t g = 0; g < fits.size(); ++g)
//       if (fits.ok[g]) std::cout << fits.beta().row(g) << "\n";
//       else std::cerr << fits.status_text(g) << "\n";
//
// Rows offsets[g] .. offsets[g+1]-1 of x, y and the per-point uncertainties are group g.
// Every group is fitted as kalvent::fit (or fit_implicit) would fit it alone, with the same
// options, the same starting values and the group's own rows: the results are those of
// that single fit bit for bit, whatever the number of threads and whatever the other groups
// hold. A group that cannot be fitted (fewer points than free parameters, a value that is
// not finite, a standard deviation or weight that is not positive, a model that cannot be
// evaluated, a problem the engine refuses, no convergence) gets ok = false and the reason;
// the others are not affected.
//
// Threads: each thread of the pool fits whole groups with its own copy of the model (so a
// formula model gets its own parsers per thread), its own work storage reused from group
// to group, and writes each group's results to that group's slot only. A DynamicModel whose
// copies share mutable state must be safe to call from several threads at once.
//
// Errors of the call itself (offsets out of order or beyond the data, shapes that do not
// fit the model, options the interface refuses) throw std::invalid_argument before any fit.
#pragma once

#include <Eigen/Core>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kalvent/fit.hpp"
#include "kalvent/result_fields.hpp"

namespace kalvent {

// An empty matrix: "not given" for the optional arrays of GroupedData.
const Eigen::MatrixXd& no_values();

// The data of every group, in shared column-major arrays (views: the caller keeps them
// alive during the call). N rows in all, G groups.
struct GroupedData {
    Eigen::Ref<const Eigen::MatrixXd> x;                     // N by M
    Eigen::Ref<const Eigen::MatrixXd> y = no_values();       // N by NQ; none for implicit fits
    std::span<const std::int64_t> offsets;                   // G + 1 nondecreasing row
                                                             // offsets, first 0, last N
    // Per-point standard deviations of x (N by M) and y (N by NQ): weights 1/s^2 for that
    // point. Not given: the weights of GroupOptions::fit (weight_x, weight_y) for every
    // point. At most one of sx and wx, and of sy and wy.
    Eigen::Ref<const Eigen::MatrixXd> sx = no_values();
    Eigen::Ref<const Eigen::MatrixXd> sy = no_values();
    // Per-point weights instead (N by M, N by NQ): the diagonal of each point's weight block.
    Eigen::Ref<const Eigen::MatrixXd> wx = no_values();
    Eigen::Ref<const Eigen::MatrixXd> wy = no_values();
    // Per-point correlations of the errors of x and y (N by 1, each in (-1, 1)), for a model
    // of one x and one response with standard deviations of both (per point here, or shared
    // in GroupOptions::fit): every point's errors then have the covariance block
    // [[sx^2, r sx sy], [r sx sy, sy^2]] (Options::error_covariance).
    Eigen::Ref<const Eigen::MatrixXd> rxy = no_values();
};

struct GroupOptions {
    // The options of every group's fit. Method::implicit_odr fits an implicit model
    // (fit_implicit; y is not used). Shapes that depend on the number of points (N-row
    // weights, fixed_x, x_scale, x_step with N rows, delta0) cannot be shared by groups of
    // different sizes and are refused; their 1-row forms are shared by every point (an
    // error_covariance of one shared block is shared by every point of every group).
    // Reports are not written (a report of a million fits is of no use).
    Options fit;
    int threads = 0;            // 0: std::thread::hardware_concurrency(); 1: this thread only
    bool keep_results = false;  // also keep every group's full Result (GroupFits::results)
};

// The outcome of every group, one entry (row) per group in the order of the offsets. Besides
// how each group ended, it keeps the fields of a Result that the field table shows for
// grouped fits (kViewGroups, include/kalvent/result_fields.hpp): one column per scalar field
// and one G by NP matrix per parameter field, so that a new statistic in the table is a new
// column here without a change to this struct.
struct GroupFits {
    std::vector<Status> status;     // how the fit ended (Status::invalid_input also for a
                                    // group refused before the engine)
    std::vector<char> ok;           // converged (Result::ok())
    std::vector<std::string> reason;  // empty, or why the group could not be fitted (one
                                      // line: what was wrong with the group, the engine's
                                      // explanation, or the model's exception message)
    std::vector<std::int64_t> n;    // points in the group
    Eigen::MatrixXd values;         // G by group_fields().size(): column f holds field f
                                    // (integers and flags exactly; NaN where not computed)
    std::vector<Eigen::MatrixXd> parameters;  // one G by NP matrix per
                                              // group_parameter_fields() entry
    std::vector<Result> results;    // every group's full Result when keep_results, else empty

    static constexpr int kNotFitted = -1;  // info of a group refused before the engine

    std::size_t size() const { return status.size(); }
    // "converged (sum of squares)" ..., followed by ": " and the reason when there is one.
    std::string status_text(std::size_t g) const;
    // The G values of the group field `name` ("info", "iterations", "sum_of_squares", ...);
    // throws std::out_of_range for a name that is not a group field.
    Eigen::Ref<const Eigen::VectorXd> column(std::string_view name) const;
    // The G by NP values of the parameter field `name` ("beta", "sd_beta").
    const Eigen::MatrixXd& parameter(std::string_view name) const;
    const Eigen::MatrixXd& beta() const { return parameter("beta"); }
    const Eigen::MatrixXd& sd_beta() const { return parameter("sd_beta"); }
    // Group g's INFO (kNotFitted when it was not given to the engine).
    int info(std::size_t g) const;
};

// The scalar and parameter fields that grouped fits keep, in the order of their columns.
std::span<const ScalarField* const> group_fields();
std::span<const ParameterField* const> group_parameter_fields();

// Fits `model` to every group: y = f(x + delta; beta) - epsilon, or f(x + delta; beta) = 0
// when options.fit.method is Method::implicit_odr. beta0 (NP) starts every group.
GroupFits fit_groups(const DynamicModel& model, const GroupedData& data,
                     Eigen::Ref<const Eigen::VectorXd> beta0, const GroupOptions& options = {});

}  // namespace kalvent
