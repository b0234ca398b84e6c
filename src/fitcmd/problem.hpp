// The fit kalvent-fit runs: the data, the model, the weights and the starting values, each
// checked against the others before anything is fitted.
#pragma once

#include <Eigen/Core>

#include <optional>
#include <string>
#include <vector>

#include "fitcmd/command_line.hpp"
#include "fitcmd/table.hpp"
#include "kalvent/fit.hpp"
#include "kalvent/formula.hpp"

namespace kalvent::fitcmd {

// Standard deviations of the columns of x (or of y): one row shared by every observation
// (rows() == 1) or one row per observation; empty when none were given.
using Deviations = Eigen::MatrixXd;

struct Problem {
    std::string source;                   // the data's name in messages
    std::vector<std::string> x_names, y_names, parameter_names;
    FormulaModel model;
    Eigen::MatrixXd x, y;                 // N by M, N by NQ (0 columns when implicit)
    Eigen::VectorXd beta0;
    std::vector<bool> fixed;              // NP
    Deviations sx, sy;
    bool implicit = false;
    FitMethod method = FitMethod::odr;
    Derivatives derivatives = Derivatives::automatic;
    Eigen::VectorXd rxy;                  // --rxy: the correlation of the errors of x and y,
                                          // one value for every row or one per row; empty: none
    Eigen::VectorXd lower, upper;         // --bounds: NP each (-inf, +inf where open), or empty
    Loss loss = Loss::linear;             // --loss
    double f_scale = 1.0;

    int free_parameters() const;
    bool robust() const { return loss != Loss::linear; }
};

// Reads the data and builds the problem. Throws InputError (one line for the user) for
// every reason not to fit.
Problem build_problem(const CommandLine& command, const Table& table);

// The options of the fit: method, fixed parameters, weights 1/sigma^2, and with --rxy the
// covariance block of every row's errors of x and y (Options::error_covariance).
Options fit_options(const Problem& problem);

// The same without the correlations: the standard deviations as given (for grouped fits,
// which take the correlations per row).
Options uncorrelated_options(const Problem& problem);

// A reading to invert (--inverse Y0[:SY0]).
struct Reading {
    double y0 = 0.0, sy0 = 0.0;
};

// What is asked of the fitted curve besides the fit: the level of its band (0: none) and
// the readings to invert. Throws InputError for a level outside (0, 1), a reading that is
// not Y0 or Y0:SY0, or a model that is not one x column and one response.
struct CurveRequests {
    double band_level = 0.0;
    std::vector<Reading> inverse;
};
CurveRequests curve_requests(const CommandLine& command, const Problem& problem);

// Runs the fit.
Result run_fit(const Problem& problem, const Options& options);

}  // namespace kalvent::fitcmd
