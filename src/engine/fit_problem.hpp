// The fixed description of one fit, in small bundles that travel together through the
// engine's routines: the sizes, the data, the weights, the fixing flags and the steps.
#pragma once

#include "engine/fit_arguments.hpp"
#include "kalvent/odr.hpp"

namespace kalvent {

// Observations, explanatory variables, parameters and responses.
struct ProblemSizes {
    int n = 0, m = 0, np = 0, nq = 0;
};

// The caller's data: Y (LDY by NQ, not read by implicit fits) and X (LDX by M).
struct ObservationData {
    const double* y = nullptr;
    int ldy = 0;
    const double* x = nullptr;
    int ldx = 0;
};

// The weights as the caller gave them (odr.hpp describes the shapes): WE (LDWE by LD2WE by
// NQ; for an implicit fit the one-element penalty), WD (LDWD by LD2WD by M).
struct WeightViews {
    const double* we = nullptr;
    int ldwe = 0, ld2we = 0;
    const double* wd = nullptr;
    int ldwd = 0, ld2wd = 0;
};

// Which parameters and which DELTA entries are held fixed: IFIXB (NP, null: none) and
// IFIXX (LDIFX by M, null: none).
struct FixedMasks {
    const int* ifixb = nullptr;
    const int* ifixx = nullptr;
    int ldifx = 0;
};

// Relative steps of the finite differences: STPB (NP) and STPD (LDSTPD by M); a first
// entry <= 0 asks for the default steps.
struct DerivativeSteps {
    const double* stpb = nullptr;
    const double* stpd = nullptr;
    int ldstpd = 0;
};

// Everything about a fit that does not change while it runs: the model routine and the
// bundles above, all views of the caller's arrays.
struct FitProblem {
    const Fcn* fcn = nullptr;
    ProblemSizes size;
    ObservationData data;
    WeightViews weights;
    FixedMasks fixed;
    DerivativeSteps steps;
};

// The problem of one call's arguments (the penalty continuation's calls carry their
// penalty as WE).
inline FitProblem problem_of(const FitArguments& a) {
    return FitProblem{.fcn = a.fcn,
                      .size = {a.n, a.m, a.np, a.nq},
                      .data = {a.y, a.ldy, a.x, a.ldx},
                      .weights = {a.we, a.ldwe, a.ld2we, a.wd, a.ldwd, a.ld2wd},
                      .fixed = {a.ifixb, a.ifixx, a.ldifx},
                      .steps = {a.stpb, a.stpd, a.ldstpd}};
}

}  // namespace kalvent
