// What kalvent-fit writes: the results (text, JSON or CSV) and the fitted data file.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "fitcmd/command_line.hpp"
#include "fitcmd/problem.hpp"

namespace kalvent::fitcmd {

// One parameter's line of the results.
struct Estimate {
    std::string name;
    double value, sd, lower, upper;  // lower/upper: the 95 % confidence interval
    bool fixed;
};

// The results as the outputs show them, and the exit status they lead to.
struct Summary {
    std::string status;   // the status in words
    std::string message;  // the fit's message (status and the engine's explanation)
    std::string doubt;    // why the fit is doubtful or failed ("" when it converged cleanly)
    int exit_status = kExitConverged;
    std::vector<Estimate> estimates;
    double residual_sd, residual_variance, sum_of_squares, condition;
    int degrees_of_freedom, iterations, model_evaluations, rows;
    bool converged, rank_deficient;
};

Summary summarize(const Problem& problem, const Result& result);

void write_text(std::ostream& out, const Problem& problem, const Summary& summary);
void write_json(std::ostream& out, const Problem& problem, const Summary& summary);
void write_csv(std::ostream& out, const Summary& summary);

// The fitted data as CSV: the data's columns, then x + delta, fitted values, delta and
// epsilon per row, every number with 17 significant digits.
std::string fitted_table(const Problem& problem, const Result& result);

// The numbers of the text outputs: `v` with `digits` significant digits ("-" when it is not a
// number); an estimate and a spread (a standard deviation, an interval bound, a fit measure)
// as the text tables show them.
std::string significant(double v, int digits);
std::string text_estimate(double v);
std::string text_spread(double v);

// `v` with 17 significant digits, which read back as the same double.
std::string r17(double v);

// A field for a CSV file: quoted (with "" for ") when it holds a delimiter, quote or blank.
std::string csv_field(const std::string& text);

}  // namespace kalvent::fitcmd
