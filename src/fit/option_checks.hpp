// The pieces of the option checks that the conversion into the engine's arguments shares.
#pragma once

#include <string>

#include "kalvent/fit.hpp"

namespace kalvent::fit_internal {

// Throws OptionError(option, shape, detail) when `ok` is false: an option whose size does
// not fit. The detail is a callable returning the text, called only then, so options that
// are right build no message.
template <class MakeDetail>
void require_option(bool ok, const char* option, MakeDetail&& make_detail) {
    if (!ok) throw OptionError(option, OptionError::Problem::shape, std::string(make_detail()));
}

// Checks standard deviations in the shapes of Options::sx for N points and k columns:
// OptionError for another shape or a value that is not positive and finite (naming its
// point and column).
void check_deviations(const Eigen::MatrixXd& s, Eigen::Index n, int k, const char* option);

// The weights 1/s^2 of checked standard deviations (see weights_from_deviations).
Weights deviations_to_weights(const Eigen::MatrixXd& s, int k);

}  // namespace kalvent::fit_internal
