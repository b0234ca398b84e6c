// Output files written whole or not at all, and private scratch directories.
#pragma once

#include <filesystem>
#include <string>

namespace kalvent::fitcmd {

// Writes `content` to `path` through a new temporary file in the same directory, renamed
// over `path` only when every byte is written: a reader never sees half a file, and a
// failure leaves an existing file as it was. Throws InputError naming the file.
void write_file_atomically(const std::filesystem::path& path, const std::string& content);

// A new directory only this user can enter (mkdtemp under $TMPDIR or /tmp), removed with
// everything in it when the object goes.
class ScratchDirectory {
  public:
    ScratchDirectory();
    ~ScratchDirectory();
    ScratchDirectory(const ScratchDirectory&) = delete;
    ScratchDirectory& operator=(const ScratchDirectory&) = delete;
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

// The whole content of a file; throws InputError when it cannot be read.
std::string read_file(const std::filesystem::path& path);

}  // namespace kalvent::fitcmd
