// Link check of the layers: the report writers stand on the engine and the dense linear
// algebra alone. Built from those objects only, so a report routine that calls into a
// layer above (the entry points, the C++ interface) fails this link.
#include "reports/report_writer.hpp"

int main() {
    const kalvent::ReportWriter writer;
    const kalvent::FitReporter& reporter = writer;
    (void)reporter;
    return 0;
}
