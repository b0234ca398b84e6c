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
    Eigen::VectorXd lower, upper;         // --bounds: NP each (-inf, +inf where open), or empty
    Loss loss = Loss::linear;             // --loss
    double f_scale = 1.0;

    int free_parameters() const;
    bool robust() const { return loss != Loss::linear; }
};

// Reads the data and builds the problem. Throws InputError (one line for the user) for
// every reason not to fit.
Problem build_problem(const CommandLine& command, const Table& table);

// The options of the fit: method, fixed parameters, weights 1/sigma^2.
Options fit_options(const Problem& problem);

// Runs the fit.
Result run_fit(const Problem& problem, const Options& options);

}  // namespace kalvent::fitcmd
