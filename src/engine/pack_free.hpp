// Packing of the unfixed parameters.
#pragma once

namespace kalvent {

// True when parameter k (1-based) is free: nothing is fixed (IFIXB(1) < 0) or IFIXB(k) != 0.
inline bool beta_free(const int* ifixb, int k) {
    return ifixb[0] < 0 || ifixb[k - 1] != 0;
}

// pack_free (classic name: dpack): packed receives full(k) for every free k, in order; npacked is
// their number. When IFIXB(1) < 0, npacked = NP and packed = full.
void pack_free(int np, int& npacked, double* packed, const double* full, const int* ifixb);

// unpack_free (classic name: dunpac): the reverse; full(k) takes the next packed value for every
// free k. Fixed entries of full are left alone.
void unpack_free(int np, const double* packed, double* full, const int* ifixb);

}  // namespace kalvent
