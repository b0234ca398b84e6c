// Non-owning, 1-based, column-major views over caller storage.
//
// Every routine of the library works on arrays owned by its caller and addresses them the
// way its contract is written: element (i, j) of a matrix with leading dimension ld is
// element i + (j-1)*ld of the storage, element (i, j, k) of a three-dimensional array with
// dimensions ld and ld2 is element i + (j-1)*ld + (k-1)*ld*ld2. The views make that
// arithmetic disappear from the formulas; they hold a pointer to element 1 and the
// dimensions, never own memory and never allocate.
#pragma once

#include <cstddef>

namespace kalvent {

// Vector view: v(i) is element (i-1)*inc of the storage.
template <class T>
class Vec {
  public:
    Vec() = default;
    explicit Vec(T* first, int inc = 1) : p_(first), inc_(inc) {}
    T& operator()(int i) const { return p_[static_cast<std::ptrdiff_t>(i - 1) * inc_]; }
    // Address of element i, for handing a tail of the vector to another routine.
    T* ptr(int i = 1) const { return &(*this)(i); }
    int inc() const { return inc_; }

  private:
    T* p_ = nullptr;
    int inc_ = 1;
};

// Column-major matrix view with leading dimension ld.
template <class T>
class Mat {
  public:
    Mat() = default;
    Mat(T* first, int ld) : p_(first), ld_(ld) {}
    T& operator()(int i, int j) const {
        return p_[(i - 1) + static_cast<std::ptrdiff_t>(j - 1) * ld_];
    }
    // Address of element (i, j): column j from row i on is a contiguous vector.
    T* ptr(int i = 1, int j = 1) const { return &(*this)(i, j); }
    T* col(int j) const { return ptr(1, j); }
    int ld() const { return ld_; }

  private:
    T* p_ = nullptr;
    int ld_ = 1;
};

// Column-major three-dimensional view with dimensions ld and ld2.
template <class T>
class Arr3 {
  public:
    Arr3() = default;
    Arr3(T* first, int ld, int ld2) : p_(first), ld_(ld), ld2_(ld2) {}
    T& operator()(int i, int j, int k) const {
        return p_[(i - 1) + static_cast<std::ptrdiff_t>(j - 1) * ld_ +
                  static_cast<std::ptrdiff_t>(k - 1) * ld_ * ld2_];
    }
    T* ptr(int i = 1, int j = 1, int k = 1) const { return &(*this)(i, j, k); }
    // The ld by ld2 slice k, as a matrix view.
    Mat<T> slice(int k) const { return Mat<T>(ptr(1, 1, k), ld_); }
    int ld() const { return ld_; }
    int ld2() const { return ld2_; }

  private:
    T* p_ = nullptr;
    int ld_ = 1;
    int ld2_ = 1;
};

}  // namespace kalvent
