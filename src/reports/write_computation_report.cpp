// Report dispatch.
#include "reports/write_computation_report.hpp"

#include <cmath>

#include "engine/job.hpp"
#include "reports/dodphd.hpp"
#include "reports/final_summary.hpp"
#include "reports/initial_summary.hpp"
#include "reports/iteration_report.hpp"
#include "reports/write.hpp"

namespace kalvent {

// Decodes the job number, then writes one report to one unit in a fixed order: the banner if due,
// the heading with its method label, and the body. The report kind picks the heading and the
// routine that writes the body, and the penalty magnitude taken here is passed on to whichever
// body is written.
void write_computation_report(int repform, int repunit, bool& printhead, bool printpen,
                              bool firstiter, bool covdone, int repkind, const ReportData& d) {
    // The weight below is read for every kind of fit, so d.we must hold at least one element even
    // when the fit is not implicit.
    const JobFlags jf = decode_job(d.job);
    // An implicit fit carries its penalty parameter as the one-element EPSILON weight.
    const double pnlty = std::fabs(d.we[0]);

    dodphd(printhead, repunit);
    const char* const label = jf.orthoFit ? "ODR" : "OLS";

    switch (repkind) {
        case kInitialReport:
            write(repunit, "(/,' *** INITIAL SUMMARY FOR FIT BY METHOD OF ',A3,' ***')", {label});
            initial_summary(repform, repunit, jf, pnlty, d);
            break;
        case kIterationReport:
            // Later iterations pass firstiter as false, so their lines follow on under the heading
            // already written.
            if (firstiter)
                write(repunit, "(/,' *** ITERATION REPORTS FOR FIT BY METHOD OF ',A3,' ***')",
                      {label});
            iteration_report(repform, repunit, firstiter, jf.implicitFit, printpen, pnlty, d.niter,
                             d.nfev, d.wsumsq[0], d.actrel, d.prerel, d.lmpar, d.tau, d.pnorm, d.np,
                             d.beta);
            break;
        case kFinalReport:
            write(repunit, "(/,' *** FINAL SUMMARY FOR FIT BY METHOD OF ',A3,' ***')", {label});
            final_summary(repform, repunit, jf, covdone, pnlty, d);
            break;
        default:
            break;
    }
}

}  // namespace kalvent
