// Packing and unpacking of the unfixed parameters.
#include "engine/pack_free.hpp"

#include "linalg/blas.hpp"

namespace kalvent {

void pack_free(int np, int& npacked, double* packed, const double* full, const int* ifixb) {
    // ifixb[0] is read even when np is 0, so that element must exist.
    if (ifixb[0] < 0) {
        npacked = np;
        blas::copy(np, full, 1, packed, 1);
        return;
    }
    npacked = 0;
    for (int k = 1; k <= np; ++k) {
        // Flags {1, 0, 2} put full[0] and full[2] into packed[0] and packed[1], and npacked ends
        // at 2.
        if (ifixb[k - 1] != 0) packed[npacked++] = full[k - 1];
    }
}

void unpack_free(int np, const double* packed, double* full, const int* ifixb) {
    if (ifixb[0] < 0) {
        blas::copy(np, packed, 1, full, 1);
        return;
    }
    int next = 0;
    for (int k = 1; k <= np; ++k) {
        // next advances only at free entries, so ifixb must match the flags used for packing.
        if (ifixb[k - 1] != 0) full[k - 1] = packed[next++];
    }
}

}  // namespace kalvent
