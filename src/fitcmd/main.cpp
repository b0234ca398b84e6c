// kalvent-fit: fits a formula to the columns of a delimited data file (see run.hpp).
#include <iostream>

#include "fitcmd/run.hpp"

int main(int argc, char** argv) {
    std::ios::sync_with_stdio(false);
    return kalvent::fitcmd::run_command(argc, argv, std::cout, std::cerr);
}
