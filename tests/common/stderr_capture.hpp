// Everything the process writes on its standard error descriptor while an object lives.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <string>

#include "common/scratch_dir.hpp"

namespace kalvent::testkit {

// Points descriptor 2 at a temporary file until text() or the destructor puts it back.
class StderrCapture {
  public:
    StderrCapture() : file_(std::tmpfile()) {
        std::fflush(stderr);
        saved_ = ::dup(STDERR_FILENO);
        if (file_ != nullptr) ::dup2(::fileno(file_), STDERR_FILENO);
    }
    ~StderrCapture() { restore(); }
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;

    // Ends the capture and gives what was written.
    std::string text() {
        restore();
        return text_;
    }

  private:
    void restore() {
        if (saved_ < 0) return;
        std::fflush(stderr);
        ::dup2(saved_, STDERR_FILENO);
        ::close(saved_);
        saved_ = -1;
        if (file_ != nullptr) {
            text_ = slurp(file_);
            std::fclose(file_);
            file_ = nullptr;
        }
    }

    std::FILE* file_;
    int saved_ = -1;
    std::string text_;
};

}  // namespace kalvent::testkit
