// Default scale values of the parameters.
#pragma once

namespace kalvent {

// default_parameter_scales (classic name: dsclb): default scale values of the NP parameters from
// their starting values; a scale is the reciprocal of a typical magnitude.
//   np     number of parameters (nothing is done when np < 1)
//   beta   (NP) in: starting values
//   scale  (NP) out: scale(k) =
//            1             for every k when every beta(k) is 0;
//            10/SMALLEST   when beta(k) = 0 (SMALLEST: the least nonzero |beta|);
//            1/|beta(k)|   when the nonzero magnitudes span at least one decade
//                          (log10(BIGGEST) - log10(SMALLEST) >= 1, so (1, 10) counts);
//            1/BIGGEST     otherwise (BIGGEST: the largest |beta|).
// A value that would overflow (the reciprocal of a subnormal magnitude) is the largest
// finite double instead, so finite starting values always give finite positive scales.
void default_parameter_scales(int np, const double* beta, double* scale);

}  // namespace kalvent
