// A program outside the project that finds the installed package and links against it.
#include <kalvent/odr.hpp>

#include <cstdio>

int main() {
    const kalvent::WorkPositions w = kalvent::work_positions(100, 1, 2, 1, 100, 2, 1010);
    std::printf("%d\n", w.lwork);
    return w.lwork == 1855 ? 0 : 1;
}
