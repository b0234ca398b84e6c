// kalvent-fit --group COLUMN: the same fit once per group of rows, one output row per group.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "fitcmd/command_line.hpp"
#include "fitcmd/plot.hpp"
#include "fitcmd/problem.hpp"
#include "fitcmd/table.hpp"
#include "kalvent/groups.hpp"

namespace kalvent::fitcmd {

// The groups of the rows: keys sorted (as numbers when every key is one, else as text),
// the rows of group g at order[offsets[g]] .. order[offsets[g+1]-1], in their file order.
struct RowGroups {
    std::vector<std::string> keys;
    std::vector<std::int64_t> order, offsets;
    bool numeric_keys = false;
};
RowGroups group_rows(const std::vector<std::string>& keys);

// The fits of every group of the problem's rows (all on every core).
GroupFits fit_row_groups(const Problem& problem, const RowGroups& groups);

// One row per group, the group column first: a text table, CSV with a header row, or a JSON
// list of objects; the columns of kalvent.fit_groups.
void write_group_results(std::ostream& out, OutputFormat format, const std::string& group_column,
                         const Problem& problem, const RowGroups& groups, const GroupFits& fits);

// Draws the first groups (at most kPlottedGroups, fitted or not) in small panels: data with
// error bars and the fitted curve. Returns false (with the package to install on `err`)
// when gnuplot is not installed; throws InputError when gnuplot fails.
inline constexpr int kPlottedGroups = 6;
bool draw_group_plot(const std::string& file, PictureFormat format, const std::string& group_column,
                     const Problem& problem, const RowGroups& groups, const GroupFits& fits,
                     std::ostream& err);

// kalvent-fit with --group: reads the groups, fits, writes the rows and the picture.
// Returns the exit status: 0 every group converged, 2 some did not (their rows say why).
int fit_groups_and_report(const CommandLine& command, const Table& table, std::ostream& out,
                          std::ostream& err);

}  // namespace kalvent::fitcmd
