// Report dispatch.
#include "reports/dodpcr.hpp"

namespace kalvent {

void dodpcr(int /*repform*/, int /*repunit*/, bool& /*printhead*/, bool /*printpen*/,
            bool /*firstiter*/, bool /*covdone*/, int /*repkind*/, const ReportData& /*d*/) {}

}  // namespace kalvent
