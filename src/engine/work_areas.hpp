// Named views of the areas of WORK and IWORK, so that routines read like the quantities
// they compute instead of offsets into two long arrays.
#pragma once

#include "kalvent/work_layout.hpp"

namespace kalvent {

// One pointer per area of WORK and IWORK (work_layout.hpp gives their sizes and meaning),
// built once per call from the layout. Areas that a least-squares fit leaves out point at
// the first element of WORK, as their positions do. The cells of the saved iteration state
// are read and written through IterState (iteration_state.hpp), not through these views.
struct WorkAreas {
    double* delta;
    double* epsilon;
    double* xplusdelta;
    double* fpred;
    double* sdbeta;
    double* vcvbeta;
    double* betainit;
    double* betacur;
    double* betasave;
    double* betanew;
    double* stepbeta;
    double* scalebetapk;
    double* scalebeta;
    double* qrauxbeta;
    double* nullvecbeta;
    double* fpredsave;
    double* jacbeta;
    double* wefact;
    double* chkdiff;
    double* deltasave;
    double* deltanew;
    double* stepdelta;
    double* scaledelta;
    double* nqnqwork;
    double* jacdelta;
    double* scratch1;
    double* scratch2;
    double* scratch3;
    double* scratch4;
    double* scratch5;
    double* scratch6;
    double* scratch7;
    int* chkmsgbeta;
    int* chkmsgdelta;
    int* qrpivot;
};

// The views of WORK and IWORK at the given (1-based) positions.
inline WorkAreas work_areas(const WorkPositions& wp, const IworkPositions& ip, double* work,
                            int* iwork) {
    auto at = [work](int pos) { return work + (pos - 1); };
    return WorkAreas{
        .delta = at(wp.delta),
        .epsilon = at(wp.epsilon),
        .xplusdelta = at(wp.xplusdelta),
        .fpred = at(wp.fpred),
        .sdbeta = at(wp.sdbeta),
        .vcvbeta = at(wp.vcvbeta),
        .betainit = at(wp.betainit),
        .betacur = at(wp.betacur),
        .betasave = at(wp.betasave),
        .betanew = at(wp.betanew),
        .stepbeta = at(wp.stepbeta),
        .scalebetapk = at(wp.scalebetapk),
        .scalebeta = at(wp.scalebeta),
        .qrauxbeta = at(wp.qrauxbeta),
        .nullvecbeta = at(wp.nullvecbeta),
        .fpredsave = at(wp.fpredsave),
        .jacbeta = at(wp.jacbeta),
        .wefact = at(wp.wefact),
        .chkdiff = at(wp.chkdiff),
        .deltasave = at(wp.deltasave),
        .deltanew = at(wp.deltanew),
        .stepdelta = at(wp.stepdelta),
        .scaledelta = at(wp.scaledelta),
        .nqnqwork = at(wp.nqnqwork),
        .jacdelta = at(wp.jacdelta),
        .scratch1 = at(wp.scratch1),
        .scratch2 = at(wp.scratch2),
        .scratch3 = at(wp.scratch3),
        .scratch4 = at(wp.scratch4),
        .scratch5 = at(wp.scratch5),
        .scratch6 = at(wp.scratch6),
        .scratch7 = at(wp.scratch7),
        .chkmsgbeta = iwork + (ip.chkmsgbeta - 1),
        .chkmsgdelta = iwork + (ip.chkmsgdelta - 1),
        .qrpivot = iwork + (ip.qrpivot - 1),
    };
}

}  // namespace kalvent
