// kalvent-fit's picture, drawn by gnuplot run as a separate process.
#pragma once

#include <iosfwd>
#include <string>

#include "fitcmd/problem.hpp"

namespace kalvent::fitcmd {

enum class PictureFormat { png, svg };

// The picture format named by the file's extension (.png or .svg, any case); throws
// InputError for any other, and for a problem the picture cannot show (it needs one x
// column and one response, or an implicit model in two variables).
PictureFormat check_plot_request(const std::string& file, const Problem& problem);

// A gnuplot string literal holding `text`: single-quoted, ' doubled, control characters
// replaced by blanks (a gnuplot command ends at a line break).
std::string gnuplot_quote(const std::string& text);

// The gnuplot script and its data files for the fitted problem, written into `dir`; gnuplot
// run in `dir` on "plot.gp" writes "plot.png" or "plot.svg" there. Names in the script are
// all fixed and relative: no user text except quoted titles and labels.
// band_level > 0 adds the confidence band of the curve at that level.
void write_plot_inputs(const std::string& dir, const Problem& problem, const Result& result,
                       PictureFormat format, double band_level = 0.0);

// Is there an executable "gnuplot" on PATH?
bool gnuplot_available();

// Draws the picture into `file` (written whole or not at all). Returns false, having said
// on `err` which package to install, when gnuplot is not installed; throws InputError when
// gnuplot fails or the file cannot be written.
bool draw_plot(const std::string& file, PictureFormat format, const Problem& problem,
               const Result& result, std::ostream& err, double band_level = 0.0);

// Runs gnuplot on the script plot.gp in `dir` (no shell, no user initialization files;
// its output to gnuplot.log there). Returns its exit status, or -1 when it did not end
// normally.
int run_gnuplot_script(const std::string& dir);

}  // namespace kalvent::fitcmd
