// Report dispatch: banner, heading and the computation report of one kind.
#pragma once

#include "engine/fit_reporter.hpp"

namespace kalvent {

// write_computation_report (classic name: dodpcr): writes one copy of a computation report to
// repunit, in the short (repform 1) or long (repform 2) form: the banner when printhead is still
// set (clearing it), the heading of the report kind with the method label ("ODR" for orthogonal
// fits, "OLS" for least squares, from d.job), then the report itself (initial_summary,
// iteration_report, final_summary).
//   repform    1 short, 2 long form
//   repunit    unit to write to; the caller has replaced a negative LUNRPT by 6
//   printhead  in/out: the banner is still due in this call of the engine
//   printpen   iteration reports: begin with the penalty parameter line
//   firstiter  iteration reports: begin with the heading line and the column headings
//   covdone    final summary: the covariance was computed
//   repkind    kInitialReport, kIterationReport or kFinalReport; any other value writes
//              the banner, if due, and nothing else
//   d          the state the reports read; d.we(1) is the penalty parameter of an implicit
//              fit (its magnitude is shown)
// Nothing is checked; a unit that cannot be written stops the reports of the fit
// (write.hpp, destination.hpp).
void write_computation_report(int repform, int repunit, bool& printhead, bool printpen,
                              bool firstiter, bool covdone, int repkind, const ReportData& d);

}  // namespace kalvent
