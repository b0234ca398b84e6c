// kalvent-fit from its arguments to its exit status.
#pragma once

#include <iosfwd>

namespace kalvent::fitcmd {

// Runs the command: parses the arguments, reads the data, fits, writes the results to
// `out`, messages to `err`, and the --fitted and --plot files only after the fit. Returns
// the exit status: 0 converged, 1 input or usage error (nothing fitted, nothing written),
// 2 the fit ran but did not converge or is doubtful.
int run_command(int argc, const char* const* argv, std::ostream& out, std::ostream& err);

}  // namespace kalvent::fitcmd
