// Choice of the row at which the model is probed.
#pragma once

namespace kalvent {

// choose_check_row (classic name: dsetn): keeps row when 1 <= row <= N; otherwise sets row to the
// first row of the N by M array A with no zero element among its M columns, or to 1 when every row
// has one.
void choose_check_row(int n, int m, const double* a, int lda, int& row);

}  // namespace kalvent
