// Error texts of a refusal of the model routine before the iteration.
#pragma once

namespace kalvent {

// model_refusal_text (classic name: dodpe3): writes to errunit the text that explains a nonzero
// ISTOP returned by the model routine before the iteration, by digit B of INFO: 2 at the starting
// values (52000), 3 while the reliable digits were estimated (53000), 4 during the derivative check
// (54000). Other values of B write nothing; c, digit C of INFO, is not used.
void model_refusal_text(int errunit, int b, int c);

}  // namespace kalvent
