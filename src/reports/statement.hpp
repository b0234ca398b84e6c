// The walk of one output statement through its format text and its values.
//
// The statement starts a new record with the scale factor 0 and no pending move, then
// walks the elements from left to right:
//   - a literal is written at the end of the record; nX adds n to the pending move;
//   - / hands the record over and begins a new one (a pending move is dropped);
//   - kP sets the scale factor for the rest of the statement, reversion included;
//   - a data descriptor writes the next value in its field, r times for a repeat count r;
//   - a group is performed r times before the walk moves past it.
// Before a literal or a field a pending move writes its blanks; one still pending when the
// record ends writes nothing. When the values are exhausted the walk goes on through
// literals, moves, slashes, scale factors and parentheses and stops at the next data
// descriptor or at the final closing parenthesis; the record in progress is then handed
// over, even when empty. At the final parenthesis with values left (reversion), the record
// is handed over and the walk resumes at Format::reversionIndex().
#pragma once

#include <span>

#include "reports/format.hpp"
#include "reports/record.hpp"
#include "reports/report_value.hpp"
#include "reports/write_status.hpp"

namespace kalvent {

// Where the records of a statement go.
class RecordSink {
  public:
    // Takes a finished record; `last` marks the record that ends the statement. ok, or the
    // failure that ends the statement.
    virtual WriteStatus take(const RecordBuffer& record, bool last) = 0;

  protected:
    ~RecordSink() = default;
};

// Runs the statement, assembling each record in `record` (emptied first). Besides the
// sink's failures: wrongValue for a value of the wrong kind for its descriptor,
// errorInFormat for values left that nothing after the reversion point can take, and
// offEndOfRecord as soon as the record overflows its limit.
WriteStatus run_statement(const Format& format, std::span<const ReportValue> values,
                          RecordBuffer& record, RecordSink& sink);

}  // namespace kalvent
