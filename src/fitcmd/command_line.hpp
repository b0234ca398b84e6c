// kalvent-fit's command line: what the user asked for, parsed with CLI11.
#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "kalvent/fit.hpp"

namespace kalvent::fitcmd {

enum class OutputFormat { text, json, csv };
enum class FitMethod { odr, ols };
enum class ReportForm { none, short_form, long_form };

struct CommandLine {
    std::string data;                      // file name, "-" for standard input
    std::vector<std::string> x_columns;    // --x
    std::vector<std::string> y_columns;    // --y
    std::vector<std::string> models;       // --model, one per response
    std::string implicit_model;            // --implicit ("" when explicit)
    std::string start;                     // --start a=1,b=0.3 (split by the problem)
    std::vector<std::string> fixed;        // --fix
    std::vector<std::string> sx, sy;       // --sx, --sy: column names or values
    FitMethod method = FitMethod::odr;
    Derivatives derivatives = Derivatives::automatic;  // --derivatives: exact (the formulas'),
                                                        // central or forward differences
    OutputFormat format = OutputFormat::text;
    std::string fitted_file;               // --fitted ("" none)
    ReportForm report = ReportForm::none;
    std::string plot_file;                 // --plot ("" none)
    std::string group_column;              // --group ("" none): one fit per group of rows
    std::string rxy;                       // --rxy: a column name or a value ("" none)
    std::string band;                      // --band LEVEL ("" none)
    std::vector<std::string> inverse;      // --inverse Y0[:SY0], one per reading
    std::string bounds;                    // --bounds k=0:,a=-1:1 (split by the problem)
    std::string loss;                      // --loss huber:1.5 ("" the ordinary fit)

    bool implicit() const { return !implicit_model.empty(); }
};

// The exit statuses.
inline constexpr int kExitConverged = 0;
inline constexpr int kExitInputError = 1;
inline constexpr int kExitDoubtful = 2;

// Parses argv. Returns the command line, or nothing with `exit_status` set when the run ends
// here: --help and --version (written to `out`, status 0) or a usage error (one line on
// `err`, status 1).
std::optional<CommandLine> parse_command_line(int argc, const char* const* argv, std::ostream& out,
                                              std::ostream& err, int& exit_status);

// Splits "a,b,,c" at commas, blanks around each part removed (empty parts kept).
std::vector<std::string> split_list(const std::string& text, char separator);

}  // namespace kalvent::fitcmd
