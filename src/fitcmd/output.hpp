// What kalvent-fit writes: the results (text, JSON or CSV) and the fitted data file. The
// fields shown come from the field table of the results (include/kalvent/result_fields.hpp).
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "fitcmd/command_line.hpp"
#include "fitcmd/problem.hpp"
#include "kalvent/result_fields.hpp"
#include "stats/fit_statistics.hpp"

namespace kalvent::fitcmd {

// A finished fit as the outputs show it: the result, the confidence intervals of the
// parameters, why it is doubtful, and the exit status that follows.
// One inverse prediction: the reading, and the x at which the fitted curve reaches it.
struct InverseRow {
    double y0, sy0, x0, sd_x0;
};

struct Report {
    const Problem& problem;
    const Result& result;
    std::vector<stats::Interval> intervals;  // at kConfidenceLevel, NaN for fixed parameters
                                             // and those held on a bound
    std::string doubt;  // why the fit is doubtful or failed ("" when it converged cleanly)
    int exit_status = kExitConverged;
    std::vector<InverseRow> inverse;  // --inverse, when the fit converged
};

// The level of the confidence intervals of the parameters.
inline constexpr double kConfidenceLevel = 0.95;

Report report_of(const Problem& problem, const Result& result);

// The inverse predictions of the readings (scaled covariance); throws InputError naming a
// reading that the fitted curve does not reach once within the range of the fitted x, or
// where it is flat.
std::vector<InverseRow> inverse_rows(const Problem& problem, const Result& result,
                                     const std::vector<Reading>& readings);

void write_text(std::ostream& out, const Report& report);
void write_json(std::ostream& out, const Report& report);
void write_csv(std::ostream& out, const Report& report);

// The fitted data as CSV: the data's columns, then x + delta, fitted values, delta and
// epsilon per row (and each row's weight factor after a robust fit), every number with 17
// significant digits; with a band level (--band), also the curve at every row's x
// (<y>_curve) and the half-width of its confidence band there (<y>_band).
std::string fitted_table(const Problem& problem, const Result& result, double band_level = 0.0);

// A field for a CSV file: quoted (with "" for ") when it holds a delimiter, quote or blank.
std::string csv_field(const std::string& text);

// A number in a CSV file: 17 significant digits, empty when it is not finite.
std::string csv_number(double v);

// A field's value in a machine-read output (CSV, the comment lines of CSV): reals with 17
// significant digits, integers, true/false, text.
std::string machine_text(const ScalarField& field, const Result& result);

}  // namespace kalvent::fitcmd
