// An output stream that keeps what is written to it in a string and, when given a second
// stream, copies every character there too: the engine's error texts are kept for
// Result::message() and still reach the caller's report stream in their place among the
// reports.
#pragma once

#include <ostream>
#include <streambuf>
#include <string>

namespace kalvent::fit_internal {

class TextSink : public std::streambuf {
  public:
    // `kept` receives every character; `copy` (may be nullptr) a copy of it. A copy that
    // fails is recorded, never passed on: the kept text stays whole.
    TextSink(std::string& kept, std::ostream* copy) : kept_(kept), copy_(copy) {}

  protected:
    int_type overflow(int_type c) override {
        if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
        const char ch = traits_type::to_char_type(c);
        kept_.push_back(ch);
        if (copy_ != nullptr && !copy_->put(ch)) copy_failed_ = true;
        return c;
    }
    std::streamsize xsputn(const char* s, std::streamsize count) override {
        kept_.append(s, static_cast<std::size_t>(count));
        if (copy_ != nullptr && !copy_->write(s, count)) copy_failed_ = true;
        return count;
    }
    int sync() override {
        if (copy_ != nullptr && !copy_->flush()) copy_failed_ = true;
        return 0;
    }

  public:
    // The copy stream refused some text (the kept string has all of it).
    bool copy_failed() const { return copy_failed_; }

  private:
    std::string& kept_;
    std::ostream* copy_;
    bool copy_failed_ = false;
};

}  // namespace kalvent::fit_internal
