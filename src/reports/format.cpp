// Parsing of format texts into elements.
#include "reports/format.hpp"

#include <climits>
#include <cstddef>

namespace kalvent {

namespace {

// Held as long long so that number() can form a value just past the limit and compare it without
// overflowing: at most 2147483647 · 10 + 9 is reached before the test.
constexpr long long kMaxNumber = INT_MAX;
// Lies outside 0..255, the range peek() returns for real characters, so no byte of the text can be
// mistaken for the end.
constexpr int kEnd = -1;

// Weights of the elements in the complexity count.
constexpr int kWeightSingle = 1;  // literal, nX, /, kP, closing parenthesis, outermost "("
// For example "(1X,3I5)" weighs 1 + 1 + 2 + 1 = 5 although it yields four elements.
constexpr int kWeightPair = 2;    // data descriptor or group "(": the item and its count

bool isDigit(int c) {
    return c >= '0' && c <= '9';
}

FormatElement make(FormatOp op) {
    FormatElement e;
    e.op = op;
    return e;
}

int upper(int c) {
    return (c >= 'a' && c <= 'z') ? c - 'a' + 'A' : c;
}

// Recursive descent over the text: run() takes the outermost parentheses, list() the items of one
// level, and item() hands a "(" to group(), which calls list() again one level deeper. Elements go
// straight into out in text order, so out must have room for Format::kMaxElements of them. The
// first status other than ok is passed up unchanged and ends the parse.
class Parser {
  public:
    Parser(std::string_view text, FormatElement* out) : text_(text), out_(out) {}

    // Sets size and reversion on success only; after an error the caller's values are untouched,
    // though out may already hold some elements.
    WriteStatus run(int& size, int& reversion) {
        if (peek() != '(') return WriteStatus::errorInFormat;
        next();
        if (WriteStatus s = add(make(FormatOp::open), kWeightSingle); s != WriteStatus::ok)
            return s;
        if (WriteStatus s = list(0); s != WriteStatus::ok) return s;
        next();  // list() stops only at ")"
        if (WriteStatus s = add(make(FormatOp::close), kWeightSingle); s != WriteStatus::ok)
            return s;
        if (peek() != kEnd) return WriteStatus::errorInFormat;
        size = size_;
        // Index 0 is the outermost "(", never a group, so 0 can stand for "no group seen". In
        // "(1X,2(I5),3(I2))" the groups open at elements 2 and 5, and reversion becomes 5.
        reversion = lastTopGroup_ > 0 ? lastTopGroup_ : 1;
        return WriteStatus::ok;
    }

  private:
    // The next character that is not a blank, not consumed; kEnd at the end of the text.
    int peek() {
        while (pos_ < text_.size() && text_[pos_] == ' ') ++pos_;
        // Going through unsigned char keeps bytes above 127 from turning negative and colliding
        // with kEnd.
        return pos_ < text_.size() ? static_cast<unsigned char>(text_[pos_]) : kEnd;
    }
    void next() { ++pos_; }

    // An unsigned number (blanks between its digits ignored); false when there is none or
    // it exceeds kMaxNumber.
    bool number(long long& value) {
        if (!isDigit(peek())) return false;
        value = 0;
        // peek() also moves pos_ past blanks, so text_[pos_] in the body is the digit just tested.
        while (isDigit(peek())) {
            value = value * 10 + (text_[pos_] - '0');
            if (value > kMaxNumber) return false;
            next();
        }
        return true;
    }

    // Each weight is at least 1, so size_ never exceeds weight_, and testing the weight before the
    // store also keeps the write inside out_.
    WriteStatus add(const FormatElement& e, int weight) {
        weight_ += weight;
        if (weight_ > Format::kMaxElements) return WriteStatus::tooComplicated;
        out_[size_++] = e;
        return WriteStatus::ok;
    }

    // The items up to (not including) the closing parenthesis of the current level.
    WriteStatus list(int depth) {
        // Two flags police the commas: a comma needs an item before it in the same level, and ")"
        // may not follow a comma. So "(,I5)", "(I5,,I5)" and "(I5,)" are refused, while "()"
        // passes. Two items in a row without a comma are accepted here; "(I5 3X)" still fails,
        // because the width is read as 53 and the X is left without its count.
        bool itemSinceComma = false;
        bool afterComma = false;
        for (;;) {
            const int c = peek();
            if (c == kEnd) return WriteStatus::errorInFormat;
            if (c == ')') return afterComma ? WriteStatus::errorInFormat : WriteStatus::ok;
            if (c == ',') {
                if (!itemSinceComma) return WriteStatus::errorInFormat;
                next();
                itemSinceComma = false;
                afterComma = true;
                continue;
            }
            WriteStatus s = (c == '/') ? slash() : (c == '\'') ? literal() : item(depth);
            if (s != WriteStatus::ok) return s;
            itemSinceComma = true;
            afterComma = false;
        }
    }

    WriteStatus slash() {
        next();
        return add(make(FormatOp::slash), kWeightSingle);
    }

    WriteStatus literal() {
        // Scans text_ directly instead of using peek(), which would drop the blanks that belong to
        // the literal.
        const std::size_t start = pos_ + 1;
        std::size_t j = start;
        for (;;) {
            if (j >= text_.size()) return WriteStatus::errorInFormat;
            if (text_[j] == '\'') {
                // A doubled apostrophe is stepped over as a pair; otherwise its first half would
                // end the literal.
                if (j + 1 < text_.size() && text_[j + 1] == '\'') {
                    j += 2;
                    continue;
                }
                break;
            }
            ++j;
        }
        pos_ = j + 1;
        FormatElement e = make(FormatOp::literal);
        e.text = text_.substr(start, j - start);
        return add(e, kWeightSingle);
    }

    // nX, kP, a group or a data descriptor, with its leading number.
    WriteStatus item(int depth) {
        bool negative = false, isSigned = false;
        int c = peek();
        if (c == '+' || c == '-') {
            negative = (c == '-');
            isSigned = true;
            next();
            // Without this test a lone sign, as in "-P", would go on to be read as an item without
            // a number.
            if (!isDigit(peek())) return WriteStatus::errorInFormat;
        }
        long long n = 0;
        const bool hasNumber = isDigit(peek());
        if (hasNumber && !number(n)) return WriteStatus::errorInFormat;
        c = upper(peek());
        if (c == 'P') {
            if (!hasNumber) return WriteStatus::errorInFormat;
            next();
            FormatElement e = make(FormatOp::scale);
            // n is at most INT_MAX, so both n and -n fit an int.
            e.count = static_cast<int>(negative ? -n : n);
            return add(e, kWeightSingle);
        }
        // P has been dealt with above, so a sign is an error from here on, and so is a count of
        // zero; "0P" stays legal.
        if (isSigned || (hasNumber && n < 1)) return WriteStatus::errorInFormat;
        const int repeat = hasNumber ? static_cast<int>(n) : 1;
        if (c == 'X') {
            if (!hasNumber) return WriteStatus::errorInFormat;
            next();
            FormatElement e = make(FormatOp::move);
            e.count = repeat;
            return add(e, kWeightSingle);
        }
        if (c == '(') return group(depth, repeat);
        if (c != 'I' && c != 'A' && c != 'D' && c != 'E') return WriteStatus::errorInFormat;
        next();
        FormatElement e = make(c == 'I'   ? FormatOp::integer
                               : c == 'A' ? FormatOp::character
                                          : FormatOp::real);
        e.repeat = repeat;
        long long w = 0, d = 0;
        if (!number(w) || w < 1) return WriteStatus::errorInFormat;
        e.width = static_cast<int>(w);
        if (c == 'I' && peek() == '.') {
            next();
            // Zero is accepted for the digits, so I5.0 gives 0 while plain I5 keeps the default
            // -1.
            if (!number(d)) return WriteStatus::errorInFormat;
            e.digits = static_cast<int>(d);
        } else if (c == 'D' || c == 'E') {
            if (peek() != '.') return WriteStatus::errorInFormat;
            next();
            if (!number(d)) return WriteStatus::errorInFormat;
            e.digits = static_cast<int>(d);
        }
        return add(e, kWeightPair);
    }

    WriteStatus group(int depth, int repeat) {
        next();  // "("
        const int open = size_;
        FormatElement e = make(FormatOp::groupOpen);
        e.repeat = repeat;
        // Charging the group before descending bounds the recursion: each level costs 2, so the
        // weight limit stops deep nesting.
        if (WriteStatus s = add(e, kWeightPair); s != WriteStatus::ok) return s;
        // Later groups at depth 0 overwrite earlier ones, which leaves the last; nested groups
        // have depth 1 or more and do not count.
        if (depth == 0) lastTopGroup_ = open;
        if (WriteStatus s = list(depth + 1); s != WriteStatus::ok) return s;
        next();  // ")"
        FormatElement close = make(FormatOp::groupClose);
        close.match = open;
        if (WriteStatus s = add(close, kWeightSingle); s != WriteStatus::ok) return s;
        // The closing index is known only now, so the opening element is completed afterwards; the
        // two then point at each other.
        out_[open].match = size_ - 1;
        return WriteStatus::ok;
    }

    std::string_view text_;
    FormatElement* out_;
    std::size_t pos_ = 0;
    int size_ = 0;
    int weight_ = 0;
    int lastTopGroup_ = 0;
};

}  // namespace

WriteStatus Format::parse(std::string_view text) {
    // Resetting first means a failed parse leaves an empty format, not the previous one.
    size_ = 0;
    reversion_ = 1;
    reversionHasData_ = false;
    int size = 0, reversion = 1;
    const WriteStatus status = Parser(text, elements_).run(size, reversion);
    if (status != WriteStatus::ok) return status;
    size_ = size;
    reversion_ = reversion;
    // Looks only at the part that would be repeated: "(I5,2(1X))" reverts to its group at element
    // 2, which holds no data descriptor, so the flag stays false.
    for (int i = reversion_; i < size_; ++i)
        reversionHasData_ = reversionHasData_ || elements_[i].isData();
    return WriteStatus::ok;
}

}  // namespace kalvent
