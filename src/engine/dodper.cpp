// Error reports of the fit driver.
#include "engine/dodper.hpp"

namespace kalvent {

void dodper(int /*info*/, int /*lunerr*/, bool /*shortcall*/, int /*n*/, int /*m*/, int /*np*/,
            int /*nq*/, int /*ldscld*/, int /*ldstpd*/, int /*ldwe*/, int /*ld2we*/,
            int /*ldwd*/, int /*ld2wd*/, int /*lworkmin*/, int /*liworkmin*/,
            const double* /*jacbeta*/, const double* /*jacdelta*/, const double* /*chkdiff*/,
            const int* /*chkmsgbeta*/, bool /*orthofit*/, const int* /*chkmsgdelta*/,
            const double* /*xplusdelta*/, int /*chkrow*/, int /*neta*/, int /*chkdigits*/) {}

}  // namespace kalvent
