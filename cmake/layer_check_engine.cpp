// Link check of the layers: the engine and the dense linear algebra alone (with BLAS) make a
// program. Built from the engine's and linear algebra's objects only, so an engine routine
// that calls into src/reports (or any layer above) fails this link.
#include "engine/fit_reporter.hpp"
#include "engine/fit_with_continuation.hpp"

namespace {

// Takes no texts.
class SilentReporter final : public kalvent::FitReporter {
  public:
    void computation_report(int, int, bool&, bool, bool, bool, int,
                            const kalvent::ReportData&) const override {}
    void error_report(const kalvent::ErrorReportData&) const override {}
};

}  // namespace

int main(int argc, char**) {
    // Never fits (argc >= 1): the call only makes the linker resolve the whole engine.
    if (argc > 1000) {
        const SilentReporter reporter;
        int info = 0;
        const kalvent::Fcn fcn;
        kalvent::FitArguments arguments{};
        arguments.fcn = &fcn;
        kalvent::fit_with_continuation(reporter, false, arguments, info);
        return info;
    }
    return 0;
}
