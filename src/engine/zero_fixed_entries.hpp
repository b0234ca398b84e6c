// Masking of the entries of fixed explanatory variables.
#pragma once

namespace kalvent {

// zero_fixed_entries (classic name: difix): writes into outmat the N by M matrix srcmat with the
// entries of fixed variables set to zero.
//   n, m                  rows and columns (nothing is done when either is 0)
//   fixflags, ldfixflags  (LDFIXFLAGS, M) IFIXX: fixflags(1,1) < 0 fixes nothing; with
//                         ldfixflags >= N entry (i, j) is fixed when fixflags(i, j) = 0;
//                         with ldfixflags < N column j is fixed when fixflags(1, j) = 0
//   srcmat, ldsrcmat      (LDSRCMAT, M) in
//   outmat, ldoutmat      (LDOUTMAT, M) out; may be srcmat itself
// With nothing fixed, srcmat is copied into outmat (nothing is written when they are the
// same array).
void zero_fixed_entries(int n, int m, const int* fixflags, int ldfixflags, const double* srcmat,
                        int ldsrcmat, double* outmat, int ldoutmat);

// How column j of X+DELTA enters a difference Jacobian, by the same flags:
//   Fixed  no entry of the column is free (IFIXX(1,1) >= 0 and, with LDIFX < N,
//          IFIXX(1,j) = 0; with LDIFX >= N, every IFIXX(i,j) = 0): no model call
//   Free   every entry is free
//   Mixed  LDIFX >= N and some entries free, some fixed: the fixed rows get zero
enum class DeltaColumn { Fixed, Free, Mixed };
DeltaColumn delta_column(int n, const int* ifixx, int ldifx, int j);

// True when DELTA(i, j) is free: IFIXX(1,1) < 0, or its flag (IFIXX(i,j) with LDIFX >= N,
// IFIXX(1,j) otherwise) is not 0.
bool delta_free(int n, const int* ifixx, int ldifx, int i, int j);

// True when full DELTA weight blocks (WD(1,1,1) >= 0, LD2WD >= M, M > 1) couple the entries
// of an observation while some entries are held at zero by IFIXX. The step computation must
// then take the held entries out of the coupling, or it would move them.
bool fixed_deltas_coupled(int m, const double* wd, int ld2wd, const int* ifixx);

}  // namespace kalvent
