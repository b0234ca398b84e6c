// kalvent-window: straight lines fitted by orthogonal distance regression to the windows
// of the series in "input"; the slopes and intercepts go to "output" (driver/window.hpp).
#include "driver/window.hpp"

int main() {
    return kalvent::run_window_program();
}
