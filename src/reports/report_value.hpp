// Values of an output statement: 32-bit integers, double-precision reals and fixed-length
// character values. A statement takes them as a list, in order:
//
//   write(unit, "(/,' ERROR :  LWORK IS LESS THAN ',I7,',')", {minlwork});
//   write(unit, "(3X,I5,1X,1P,D16.8)", {j, beta[j - 1]});
//   write(unit, "(A3)", {"ODR"});
//
// An array contributes its elements one after another; ReportValues collects such lists:
//
//   ReportValues v;
//   v.add(j).add(jj).add(&beta[j - 1], jj - j + 1);
//   write(unit, "(3X,I5,' TO',I5,1P,7D16.8)", v);
//
// A ReportValue holds a character value by reference (pointer and length), never a copy:
// the characters must outlive the statement, as they do in every use above.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kalvent {

class ReportValue {
  public:
    enum class Kind : unsigned char { integer, real, text };

    ReportValue(int v) : kind_(Kind::integer), integer_(v) {}           // NOLINT: implicit
    ReportValue(double v) : kind_(Kind::real), real_(v) {}              // NOLINT
    ReportValue(std::string_view s) : kind_(Kind::text), text_(s) {}    // NOLINT
    ReportValue(const char* s) : kind_(Kind::text), text_(s) {}         // NOLINT
    ReportValue(const std::string& s) : kind_(Kind::text), text_(s) {}  // NOLINT
    // A flag, a single character, a long or a size is none of the three kinds: convert it
    // explicitly.
    ReportValue(bool) = delete;
    ReportValue(char) = delete;
    ReportValue(long) = delete;
    ReportValue(unsigned long) = delete;

    Kind kind() const { return kind_; }
    int integer() const { return integer_; }
    double real() const { return real_; }
    std::string_view text() const { return text_; }

  private:
    Kind kind_;
    int integer_ = 0;
    double real_ = 0.0;
    std::string_view text_;
};

// A list of values built piece by piece, for statements whose values include arrays.
// Usable wherever a std::span<const ReportValue> is expected.
class ReportValues {
  public:
    ReportValues& add(ReportValue v) {
        values_.push_back(v);
        return *this;
    }
    // n elements of an array, inc apart (a row or a column of a column-major array).
    ReportValues& add(const double* first, int n, int inc = 1) {
        for (int i = 0; i < n; ++i) values_.push_back(first[static_cast<std::ptrdiff_t>(i) * inc]);
        return *this;
    }
    ReportValues& add(const int* first, int n, int inc = 1) {
        for (int i = 0; i < n; ++i) values_.push_back(first[static_cast<std::ptrdiff_t>(i) * inc]);
        return *this;
    }
    void clear() { values_.clear(); }
    std::size_t size() const { return values_.size(); }
    operator std::span<const ReportValue>() const { return values_; }  // NOLINT: implicit

  private:
    std::vector<ReportValue> values_;
};

}  // namespace kalvent
