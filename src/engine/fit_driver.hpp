// The fit driver: one fit, fresh or continued.
#pragma once

#include "engine/fit_arguments.hpp"
#include "engine/fit_reporter.hpp"
#include "kalvent/odr.hpp"

namespace kalvent {

// What the fit driver tells the continuation about its call.
struct DriverOutcome {
    bool iterated = false;  // the main iteration ran (then the two below are set)
    int itersleft = 0;      // iteration limit in effect minus iterations done
    double relchange = 0;   // largest relative change of a parameter during this call
};

// fit_driver (classic name: doddrv): runs one fit. A fresh fit (JOB digit A = 0) checks the
// arguments, lays out and initialises WORK and IWORK, factors the weights, evaluates the model at
// the starting values, fixes the reliable digits of the model values, checks supplied derivatives
// when asked, writes the error reports, and runs the main iteration. A restart (JOB > 9999) checks
// the counts and dimensions again, takes the new controls into the saved state and continues the
// iteration.
//   reporter    receives the error texts and the computation reports.
//   shortcall   which entry point was used (for the error report's form of the call).
//   flags       in/out: the report flags of the engine call.
//   a           the arguments of dodrc; for implicit fits a.we is the continuation's
//               one-element penalty array with ldwe = ld2we = 1.
//   calleriprint  the IPRINT passed to the entry point: error texts are written only when
//               it and LUNERR are nonzero (an implicit fit passes its own iprint, with digits
//               held back, and must not silence them).
//   penalty     the same penalty array, writable, for implicit fits (a continued implicit
//               fit folds the penalty it had reached into the new one); nullptr otherwise.
//   outcome     out: whether the main iteration ran (iterated false when the driver returned
//               before it: argument, dimension, value or weight error, a refusal of the
//               model, a failed derivative check), the iterations left and the largest
//               relative change of a parameter.
//   info        out: result code.
void fit_driver(const FitReporter& reporter, bool shortcall, ReportFlags& flags,
                const FitArguments& a, int calleriprint, double* penalty, DriverOutcome& outcome,
                int& info);

}  // namespace kalvent
