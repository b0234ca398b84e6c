// Whole-or-nothing output files and scratch directories.
#include "fitcmd/files.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "fitcmd/table.hpp"  // InputError

namespace kalvent::fitcmd {

namespace fs = std::filesystem;

namespace {

// Puts output on disk so that it appears under its final name complete or not at all, and hands
// out temporary directories that go away with their object. A write fills a temporary file beside
// the target, closes it and renames it. Failures to write, read or create a directory surface as
// InputError.
constexpr mode_t kNewFileMode = 0666;  // before the umask, as a file made by open(2)

// write(2) may take only part of the data or be interrupted by a signal, so the loop resumes at
// done; empty content succeeds without a call.
bool write_all(int fd, const std::string& content) {
    std::size_t done = 0;
    while (done < content.size()) {
        const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

void write_file_atomically(const fs::path& path, const std::string& content) {
    // The temporary file sits beside the target because rename cannot cross file systems; a bare
    // file name has no parent and means the current directory.
    const fs::path dir = path.has_parent_path() ? path.parent_path() : fs::path(".");
    std::string temp = (dir / ("." + path.filename().string() + ".XXXXXX")).string();
    const int fd = mkstemp(temp.data());
    if (fd < 0) throw InputError("cannot write " + path.string() + ": " + std::strerror(errno));
    // mkstemp makes the file 0600; an output file gets the usual permissions.
    const mode_t mask = umask(0);
    // The mask can be read only by setting it, so the old one is put back at once. With 022 the
    // file gets 0644.
    umask(mask);
    bool ok = fchmod(fd, kNewFileMode & ~mask) == 0 && write_all(fd, content);
    const int saved = errno;
    ok = (::close(fd) == 0) && ok;
    if (!ok || std::rename(temp.c_str(), path.c_str()) != 0) {
        const int error = ok ? errno : saved;
        ::unlink(temp.c_str());
        throw InputError("cannot write " + path.string() + ": " + std::strerror(error));
    }
}

ScratchDirectory::ScratchDirectory() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = (fs::path(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") / "kalvent-fit.XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr)
        throw InputError("cannot make a temporary directory: " + std::string(std::strerror(errno)));
    path_ = pattern;
}

ScratchDirectory::~ScratchDirectory() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    fs::remove_all(path_, ignored);
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw InputError("cannot read " + path.string());
    std::ostringstream text;
    text << in.rdbuf();
    return std::move(text).str();
}

}  // namespace kalvent::fitcmd
