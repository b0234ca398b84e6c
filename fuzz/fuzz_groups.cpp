// Fuzz target: arbitrary groups through kalvent::fit_groups (include/kalvent/groups.hpp):
// sizes, data with NaN, infinities, zeros and negative standard deviations, correlations
// of the errors of x and y (some at or beyond +-1), three formula models, methods and fixed
// parameters. Every input must end in one result row per group, or in the refusal of the
// whole call before any fit (std::invalid_argument: standard deviations of x with least
// squares), the same on 1 and on 3 threads; no crash, no other exception; the rows must be
// the same bits on 1 and on 3 threads.
//
// Bytes: [model] [flags] then groups, each [size & 15] followed by size points of four
// two-byte values (t, v, dt, dv); the low byte of dt also gives the point's correlation
// (used with flag 128 when both standard deviations are given and the fit is not least
// squares, the only way the call takes correlations).
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <utility>
#include <vector>

#include "kalvent/formula.hpp"
#include "kalvent/groups.hpp"

namespace {

void check(bool condition) {
    if (!condition) __builtin_trap();
}

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// A value from two bytes: mostly ordinary numbers, sometimes one the checks must catch.
double value(std::uint8_t hi, std::uint8_t lo) {
    switch (hi) {
        case 0xff: return std::numeric_limits<double>::quiet_NaN();
        case 0xfe: return std::numeric_limits<double>::infinity();
        case 0xfd: return -std::numeric_limits<double>::infinity();
        case 0xfc: return 0.0;
        default: return (static_cast<int>(hi) - 128) / 16.0 + lo / 4096.0;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    constexpr std::size_t kMaxPoints = 256;
    if (size < 2) return 0;
    const char* formulas[] = {"a*t + b", "a*exp(b*t)", "a*sqrt(t) + b"};
    const auto model = kalvent::FormulaModel::compile({formulas[data[0] % 3]}, {"t"}, {"a", "b"});
    const std::uint8_t flags = data[1];

    std::vector<double> t, v, dt, dv, r;
    std::vector<std::int64_t> offsets = {0};
    std::size_t pos = 2;
    while (pos < size && t.size() < kMaxPoints) {
        const int n = data[pos++] & 15;
        for (int i = 0; i < n && pos + 8 <= size && t.size() < kMaxPoints; ++i, pos += 8) {
            t.push_back(value(data[pos], data[pos + 1]));
            v.push_back(value(data[pos + 2], data[pos + 3]));
            dt.push_back(std::fabs(value(data[pos + 4], data[pos + 5])) * ((flags & 64) ? -1 : 1));
            dv.push_back(value(data[pos + 6], data[pos + 7]));
            r.push_back((static_cast<int>(data[pos + 5]) - 128) / 120.0);
        }
        offsets.push_back(static_cast<std::int64_t>(t.size()));
    }
    const auto n = static_cast<Eigen::Index>(t.size());
    const Eigen::Map<const Eigen::MatrixXd> x(t.data(), n, 1), y(v.data(), n, 1);
    const Eigen::Map<const Eigen::MatrixXd> sx(dt.data(), n, 1), sy(dv.data(), n, 1), rxy(r.data(), n, 1);
    const bool correlated = (flags & 128) && (flags & 3) == 3 && !(flags & 4);
    using Columns = Eigen::Ref<const Eigen::MatrixXd>;
    const Eigen::MatrixXd none;
    const kalvent::GroupedData grouped{.x = x, .y = y, .offsets = offsets,
                                       .sx = (flags & 1) ? Columns(sx) : Columns(none),
                                       .sy = (flags & 2) ? Columns(sy) : Columns(none),
                                       .rxy = correlated ? Columns(rxy) : Columns(none)};
    kalvent::GroupOptions options;
    if (flags & 4) options.fit.method = kalvent::Method::least_squares;
    if (flags & 8) options.fit.fixed_beta = {false, true};
    options.fit.max_iterations = 1 + ((flags >> 4) & 3) * 10;

    // Standard deviations of x have no meaning with least squares: the call is refused.
    const bool refused = (flags & 1) && (flags & 4);
    kalvent::GroupFits one, three;
    for (int threads : {1, 3}) {
        options.threads = threads;
        try {
            kalvent::GroupFits fits = kalvent::fit_groups(model.dynamic_model(), grouped,
                                                          Eigen::Vector2d(1.0, 0.5), options);
            check(!refused);
            (threads == 1 ? one : three) = std::move(fits);
        } catch (const std::invalid_argument&) {
            check(refused);
        }
    }
    if (refused) return 0;
    check(one.size() == offsets.size() - 1 && three.size() == one.size());
    for (std::size_t g = 0; g < one.size(); ++g) {
        check(one.status[g] == three.status[g] && one.info(g) == three.info(g));
        check(one.ok[g] == three.ok[g] && one.reason[g] == three.reason[g]);
        check(one.n[g] == offsets[g + 1] - offsets[g]);
        check(!one.ok[g] || one.reason[g].empty() || one.status[g] != kalvent::Status::invalid_input);
        const auto row = static_cast<Eigen::Index>(g);
        for (std::size_t f = 0; f < one.parameters.size(); ++f)
            for (int k = 0; k < 2; ++k)
                check(same_bits(one.parameters[f](row, k), three.parameters[f](row, k)));
        for (Eigen::Index f = 0; f < one.values.cols(); ++f)
            check(same_bits(one.values(row, f), three.values(row, f)));
    }
    return 0;
}
