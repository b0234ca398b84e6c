// The fixed-column report writers as the engine's outlet for texts.
#pragma once

#include "engine/fit_reporter.hpp"

namespace kalvent {

// ReportWriter: the FitReporter of every fit made through dodr and dodrc. Computation
// reports go to the report writer write_computation_report, error texts and the derivative checking
// report to write_error_report; both write through the unit table and the report destinations of
// write.hpp and destination.hpp (a statement that fails stops the fit's texts, never the fit).
class ReportWriter final : public FitReporter {
  public:
    void computation_report(int repform, int repunit, bool& printhead, bool printpen,
                            bool firstiter, bool covdone, int repkind,
                            const ReportData& d) const override;
    void error_report(const ErrorReportData& e) const override;
};

}  // namespace kalvent
