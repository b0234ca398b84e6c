// The fixed-column report writers as the engine's outlet for texts.
#include "reports/report_writer.hpp"

#include "reports/write_computation_report.hpp"
#include "reports/write_error_report.hpp"

namespace kalvent {

// Forwards the engine's two kinds of report to the writer functions, keeping no state and taking
// no decisions of its own.
void ReportWriter::computation_report(int repform, int repunit, bool& printhead, bool printpen,
                                      bool firstiter, bool covdone, int repkind,
                                      const ReportData& d) const {
    write_computation_report(repform, repunit, printhead, printpen, firstiter, covdone, repkind, d);
}

// Unpacks the fields into positional arguments. Their order has to follow the parameter list of
// write_error_report, since two neighbours of the same type could change places without a compiler
// error.
void ReportWriter::error_report(const ErrorReportData& e) const {
    write_error_report(e.info, e.lunerr, e.shortcall, e.n, e.m, e.np, e.nq, e.ldscld, e.ldstpd,
                       e.ldwe, e.ld2we, e.ldwd, e.ld2wd, e.lworkmin, e.liworkmin, e.jacbeta,
                       e.jacdelta, e.chkdiff, e.chkmsgbeta, e.orthofit, e.chkmsgdelta, e.xplusdelta,
                       e.chkrow, e.neta, e.chkdigits);
}

}  // namespace kalvent
