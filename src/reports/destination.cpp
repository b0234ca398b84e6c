// Routes of units to streams and the fit scopes of the calling thread.
#include "reports/destination.hpp"

#include <unistd.h>

#include <cerrno>
#include <ostream>

namespace kalvent {

namespace {

// The innermost destination and fit scope of this thread; each object links to the one it
// hides.
struct ThreadReports {
    ReportDestination* destinations = nullptr;
    FitReportScope* fit = nullptr;
};

thread_local ThreadReports current;

// Straight to the descriptor, in one call where the system allows: the stream of unit 0
// may be the one that failed, and lines of two threads must not mix.
void to_standard_error(const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(STDERR_FILENO, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
}

}  // namespace

ReportDestination::ReportDestination(int unit, std::ostream& out)
    : outer_(current.destinations), unit_(unit), out_(&out) {
    current.destinations = this;
}

ReportDestination::~ReportDestination() {
    // Unlinked wherever it stands, so that destinations may end in any order.
    for (ReportDestination** link = &current.destinations; *link != nullptr;
         link = &(*link)->outer_) {
        if (*link == this) {
            *link = outer_;
            break;
        }
    }
}

FitReportScope::FitReportScope() : outer_(current.fit) {
    current.fit = this;
}

FitReportScope::~FitReportScope() {
    current.fit = outer_;
}

std::ostream* ReportRouting::stream_for(int unit) {
    if (unit < 0) return nullptr;
    for (ReportDestination* d = current.destinations; d != nullptr; d = d->outer_)
        if (d->unit_ == unit) return d->out_;
    return nullptr;
}

bool ReportRouting::skipped(int unit) {
    if (current.fit != nullptr && current.fit->stopped_) return true;
    if (unit < 0) return false;
    for (ReportDestination* d = current.destinations; d != nullptr; d = d->outer_)
        if (d->unit_ == unit) return d->failed_;
    return false;
}

void ReportRouting::failed(int unit, const std::string& diagnostic) {
    bool routed = false;
    for (ReportDestination* d = unit < 0 ? nullptr : current.destinations; d != nullptr;
         d = d->outer_) {
        if (d->unit_ != unit) continue;
        routed = true;
        if (!d->failed_) {
            d->failed_ = true;
            d->diagnostic_ = diagnostic;
        }
        break;
    }
    if (FitReportScope* fit = current.fit; fit != nullptr && !fit->stopped_) {
        fit->stopped_ = true;
        fit->diagnostic_ = diagnostic;
    }
    if (!routed) to_standard_error(notice_line(diagnostic, current.fit != nullptr));
}

std::string ReportRouting::notice_line(std::string_view diagnostic, bool inFit) {
    std::string line = inFit ? "kalvent: reports of this fit stopped: "
                             : "kalvent: report statement not written: ";
    // The diagnostic's lines joined by "; ", ended by one line feed.
    while (!diagnostic.empty() && diagnostic.back() == '\n') diagnostic.remove_suffix(1);
    for (char c : diagnostic) {
        if (c == '\n')
            line += "; ";
        else
            line += c;
    }
    line += '\n';
    return line;
}

}  // namespace kalvent
