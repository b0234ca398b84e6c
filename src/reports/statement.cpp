// The walk of an output statement.
#include "reports/statement.hpp"

#include <algorithm>

#include "reports/fields.hpp"

namespace kalvent {

namespace {

// Deepest nesting of groups: each group costs two of the format's elements.
constexpr int kMaxDepth = Format::kMaxElements / 2;

// A literal's characters, with each doubled apostrophe written once.
void put_literal(RecordBuffer& record, std::string_view text) {
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\'') {
            // The piece includes the first apostrophe of the pair: DON''T is appended as DON' and
            // then T.
            record.append(text.substr(start, i + 1 - start));
            ++i;  // skip the second apostrophe
            start = i + 1;
        }
    }
    // When the text ends in a pair, start equals its size and the last piece is empty. This relies
    // on apostrophes coming in pairs.
    record.append(text.substr(start));
}

// The kind is checked before anything is appended, so a mismatched value leaves no partial field.
// The scale factor matters to real fields only.
WriteStatus put_field(RecordBuffer& record, const FormatElement& e, const ReportValue& v,
                      int scale) {
    switch (e.op) {
        case FormatOp::integer:
            if (v.kind() != ReportValue::Kind::integer) return WriteStatus::wrongValue;
            put_integer_field(record, v.integer(), e.width, e.digits);
            break;
        case FormatOp::character:
            if (v.kind() != ReportValue::Kind::text) return WriteStatus::wrongValue;
            put_character_field(record, v.text(), e.width);
            break;
        default:
            if (v.kind() != ReportValue::Kind::real) return WriteStatus::wrongValue;
            put_real_field(record, v.real(), e.width, e.digits, scale);
            break;
    }
    return WriteStatus::ok;
}

}  // namespace

WriteStatus run_statement(const Format& format, std::span<const ReportValue> values,
                          RecordBuffer& record, RecordSink& sink) {
    const std::span<const FormatElement> el = format.elements();
    std::size_t next = 0;   // index of the next value
    long long pending = 0;  // pending move to the right
    int scale = 0;
    int counts[kMaxDepth];  // performances left of the open groups
    int depth = 0;
    record.clear();

    auto flush_move = [&] {
        record.append(' ', static_cast<std::size_t>(pending));
        pending = 0;
    };
    // The value index and the scale factor are not reset here, so both carry over to the next
    // record.
    auto end_record = [&](bool last) {
        pending = 0;
        const WriteStatus s = sink.take(record, last);
        record.clear();
        return s;
    };

    int i = 1;  // element 0 is the outermost "("
    for (;;) {
        const FormatElement& e = el[static_cast<std::size_t>(i)];
        switch (e.op) {
            case FormatOp::literal:
                flush_move();
                put_literal(record, e.text);
                ++i;
                break;
            case FormatOp::move:
                pending = std::min<long long>(pending + e.count, RecordBuffer::kNoLimit / 2);
                ++i;
                break;
            case FormatOp::slash:
                if (WriteStatus s = end_record(false); s != WriteStatus::ok) return s;
                ++i;
                break;
            case FormatOp::scale:
                scale = e.count;
                ++i;
                break;
            case FormatOp::groupOpen:
                // The count includes the performance about to start: a repeat of 3 is lowered to
                // 2, 1 and 0 at the closing parenthesis, and 0 lets the walk move on.
                counts[depth++] = e.repeat;
                ++i;
                break;
            case FormatOp::groupClose:
                if (--counts[depth - 1] > 0) {
                    // Resumes just after the opening element, because passing through it again
                    // would push a fresh count.
                    i = e.match + 1;
                } else {
                    --depth;
                    ++i;
                }
                break;
            case FormatOp::integer:
            case FormatOp::character:
            case FormatOp::real:
                for (int r = 0; r < e.repeat; ++r) {
                    // Tested before every repetition and before the pending move is written:
                    // 3D16.8 with two values left writes two fields and ends the statement there.
                    if (next == values.size()) return end_record(true);
                    flush_move();
                    if (WriteStatus s = put_field(record, e, values[next++], scale);
                        s != WriteStatus::ok)
                        return s;
                    // Stops a large repeat count at the first field that does not fit.
                    if (record.overflowed()) return WriteStatus::offEndOfRecord;
                }
                ++i;
                break;
            case FormatOp::close:
                if (next == values.size()) return end_record(true);
                // Going back to a stretch without data descriptors would use up no value, and the
                // walk would never end.
                if (!format.reversionHasData()) return WriteStatus::errorInFormat;
                if (WriteStatus s = end_record(false); s != WriteStatus::ok) return s;
                // The format (I3) with the values 1 and 2 comes through here once and gives two
                // records.
                i = format.reversionIndex();
                break;
            case FormatOp::open:
                ++i;
                break;
        }
        // Tested after each element, because end_record clears the overflow flag together with the
        // record and a cut literal before a slash would go unnoticed.
        if (record.overflowed()) return WriteStatus::offEndOfRecord;
    }
}

}  // namespace kalvent
