// Per-observation factors on the engine's weight arrays, and each observation's weighted
// squares.
#include "fit/observation_weights.hpp"

#include <cstddef>
#include <vector>

namespace kalvent::fit_internal {
namespace {

// One of the engine's weight arrays for k columns (WE: k = NQ, WD: k = M), as dodrc reads
// it: element (row, j, l) at values[row + ld*(j + ld2*l)], the row 0 shared by every
// observation when ld = 1, the diagonal alone when ld2 = 1; a negative first element stands
// for the block w·I, w = -values[0], of every observation.
struct WeightArrayView {
    const double* values;
    int ld, ld2, k;

    bool scalar() const { return values[0] < 0.0; }
    bool diagonal() const { return ld2 == 1; }
    // Element (j, l) of observation i's block (j = l on a diagonal).
    double at(int i, int j, int l) const {
        if (scalar()) return j == l ? -values[0] : 0.0;
        const std::size_t row = ld == 1 ? 0 : static_cast<std::size_t>(i);
        if (diagonal()) return j == l ? values[row + static_cast<std::size_t>(ld) * l] : 0.0;
        return values[row + static_cast<std::size_t>(ld) * (j + static_cast<std::size_t>(ld2) * l)];
    }
    // e^T W_i e for the k errors of observation i, e(j) = e[i + n*j].
    double square(int i, const double* e, int n) const {
        const auto err = [&](int j) { return e[i + static_cast<std::size_t>(n) * j]; };
        double sum = 0.0;
        if (scalar() || diagonal()) {
            for (int j = 0; j < k; ++j) sum += at(i, j, j) * err(j) * err(j);
            return sum;
        }
        for (int l = 0; l < k; ++l)
            for (int j = 0; j < k; ++j) sum += err(j) * at(i, j, l) * err(l);
        return sum;
    }
};

// The array as observation i's weights times factors[i], in its per-observation form.
void scale_array(std::vector<double>& values, int& ld, int& ld2, int k,
                 std::span<const double> factors) {
    const std::vector<double> given = values;
    const WeightArrayView w{given.data(), ld, ld2, k};
    const int n = static_cast<int>(factors.size());
    const std::size_t rows = static_cast<std::size_t>(n);
    const bool diagonal = w.scalar() || w.diagonal();
    const int blocks = diagonal ? 1 : k;  // entries per (observation, column l)
    values.assign(rows * static_cast<std::size_t>(blocks) * k, 0.0);
    for (int l = 0; l < k; ++l)
        for (int j = 0; j < blocks; ++j)
            for (int i = 0; i < n; ++i)
                values[i + rows * (j + static_cast<std::size_t>(blocks) * l)] =
                    factors[static_cast<std::size_t>(i)] * w.at(i, diagonal ? l : j, l);
    ld = n;
    ld2 = blocks;
}

}  // namespace

void scale_observation_weights(const ModelForm& form, Method method,
                               std::span<const double> factors, EngineArguments& args) {
    if (args.refusal.info != 0 || args.n <= 0 || static_cast<int>(factors.size()) != args.n) return;
    if (!form.implicit) scale_array(args.we, args.ldwe, args.ld2we, args.nq, factors);
    if (fits_x_errors(form, method)) scale_array(args.wd, args.ldwd, args.ld2wd, args.m, factors);
}

void observation_squares(const ModelForm& form, Method method, const EngineArguments& args,
                         const double* epsilon, const double* delta, std::span<double> out) {
    const int n = args.n;
    const WeightArrayView we{args.we.data(), args.ldwe, args.ld2we, args.nq};
    const WeightArrayView wd{args.wd.data(), args.ldwd, args.ld2wd, args.m};
    const bool with_epsilon = !form.implicit, with_delta = fits_x_errors(form, method);
    for (int i = 0; i < n; ++i) {
        double sum = 0.0;
        if (with_epsilon) sum += we.square(i, epsilon, n);
        if (with_delta) sum += wd.square(i, delta, n);
        out[static_cast<std::size_t>(i)] = sum;
    }
}

}  // namespace kalvent::fit_internal
