// The banner.
#include "reports/dodphd.hpp"

#include "reports/write.hpp"

namespace kalvent {

// Tests and then clears the caller's flag, so calls that share one flag put the banner out once,
// ahead of the first text.
void dodphd(bool& printhead, int repunit) {
    if (!printhead) return;
    write(repunit,
          "(' ******************************************************* ',/,"
          "' * KALVENT VERSION 2.01 OF 06-19-92 (DOUBLE PRECISION) * ',/,"
          "' ******************************************************* ',/)");
    printhead = false;
}

}  // namespace kalvent
