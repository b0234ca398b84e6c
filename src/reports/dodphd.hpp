// The banner that opens the engine's texts.
#pragma once

namespace kalvent {

// dodphd: when printhead is set, writes the four-line banner to repunit and clears
// printhead; otherwise does nothing. Within one call of the engine the computation reports
// write it at most once; every error report writes its own.
void dodphd(bool& printhead, int repunit);

}  // namespace kalvent
