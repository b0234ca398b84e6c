// Every field of a fit's Result, described once: its name, its words, its meaning and how
// to read it. The front-ends iterate these tables instead of listing the fields
// themselves: Result::summary(), the Python result class, kalvent-fit's text, JSON and CSV
// outputs and the columns of grouped fits. A new statistic is one row here (and its
// computation in the statistics layer), and every front-end shows it.
//
//   for (const kalvent::ScalarField& f : kalvent::scalar_fields())
//       std::cout << f.name << " = " << kalvent::field_text(f, result) << "\n";
//
// Names are identifiers shared by every front-end: the C++ member, the Python attribute,
// the JSON key, the CSV and grouped-fit column. A field's views say where it appears
// besides the complete forms (the Python result and JSON carry every field).
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "kalvent/fit.hpp"

namespace kalvent {

// The kind of value a field holds.
enum class FieldType { real, integer, boolean, text };

// The value of a scalar field.
using FieldValue = std::variant<double, int, bool, std::string>;

// Where a field is shown besides the complete forms.
enum FieldView : unsigned {
    kViewSummary = 1u << 0,  // the line of fit measures of Result::summary() (and Python's
                             // print of a result)
    kViewCommand = 1u << 1,  // kalvent-fit's text results (after the parameters) and the
                             // comment lines of its CSV results
    kViewGroups = 1u << 2,   // a column of grouped fits (fit_groups, kalvent-fit --group)
    kViewReport = 1u << 3,   // a line of the Python fit report (FitResult.report(), its HTML
                             // table), in the table's order; an empty text or a false
                             // boolean is left out
};

// One value per fit.
struct ScalarField {
    std::string_view name;     // identifier, e.g. "degrees_of_freedom"
    std::string_view label;    // words for texts, lower case, e.g. "degrees of freedom"
    std::string_view meaning;  // one line of documentation
    FieldType type;
    int digits;       // significant digits in texts (real fields)
    unsigned views;   // FieldView flags
    FieldValue (*get)(const Result&);
};

// One value per parameter: a vector of NP in the complete forms, one column per
// parameter in tables (the column named by the prefix and the parameter's name).
struct ParameterField {
    std::string_view name;           // identifier of the vector, e.g. "sd_beta"
    std::string_view column_prefix;  // of the per-parameter column, e.g. "sd_" (sd_a)
    std::string_view label;          // words for a table's heading, e.g. "Std. dev."
    std::string_view meaning;
    int digits;      // significant digits in texts
    unsigned views;  // FieldView flags
    double (*get)(const Result&, int k);
};

// How an array field is laid out.
enum class ArrayShape {
    parameters_square,  // NP by NP
    observations_x,     // N by M
    observations_y,     // N by NQ
    observations,       // N by 1: one value per observation
};

// A matrix of the result, for the complete forms.
struct ArrayField {
    std::string_view name;
    std::string_view meaning;
    ArrayShape shape;
    const Eigen::MatrixXd& (*get)(const Result&);
};

std::span<const ScalarField> scalar_fields();
std::span<const ParameterField> parameter_fields();
std::span<const ArrayField> array_fields();

// The field of that name, or nullptr.
const ScalarField* find_scalar_field(std::string_view name);

// The field's value as a number (NaN for a text field; booleans 0 or 1).
double field_number(const ScalarField& field, const Result& result);

// The field's value in words: a real with its digits ("-" when it is NaN), an integer, "yes"
// or "no", or the text.
std::string field_text(const ScalarField& field, const Result& result);

// `v` with `digits` significant digits (printf %g), "-" when it is NaN.
std::string significant_text(double v, int digits);

}  // namespace kalvent
