#ifndef COPIA_PLATFORM_H_
#define COPIA_PLATFORM_H_

// The operating system as the copy sees it: only the calls a run makes.
// platform-posix.cc and platform-win32.cc implement all of it, and
// CMakeLists.txt links the one of the system built for. platform-fake.cc,
// an in-memory system that only the unit tests link, implements what
// copy_file calls: everything but write_message, which only main calls.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace copia {

// An open file of the operating system. It closes itself when it goes out
// of scope, so every way out of a run releases it.
class File {
 public:
  // A descriptor on POSIX, a HANDLE on Windows; both systems use -1 for none.
  using Native = std::intptr_t;
  static constexpr Native kNone = -1;

  File() = default;
  explicit File(Native native) : native_(native) {}
  File(File&& other) noexcept : native_(other.native_) { other.native_ = kNone; }
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  File& operator=(File&&) = delete;
  ~File() {
    if (is_open()) (void)close();
  }

  [[nodiscard]] bool is_open() const { return native_ != kNone; }
  [[nodiscard]] Native native() const { return native_; }

  // Closes the file; false when the system reports that the close failed,
  // which for a written file can mean that its last bytes were lost.
  [[nodiscard]] bool close();

 private:
  Native native_ = kNone;
};

// Opens an existing file for reading. A missing file or a directory gives a
// File that is not open: nothing is created.
[[nodiscard]] File open_for_reading(const char* name);

// A file opened for writing, and whether this open created it.
struct OpenedTarget {
  File file;
  bool created;
};

// Opens a file for writing. An existing file keeps its contents:
// make_empty() empties it once it is known not to be the source. A missing
// one is created, but never through a link: a name that leads nowhere gives a
// File that is not open, and so does a file that appears between looking and
// creating.
[[nodiscard]] OpenedTarget open_for_writing(const char* name);

// True when the target is the source, whatever names led to it, and also
// when the system cannot tell: then the target must not be touched either.
// Only the two open files are looked at, never their names again, which may
// lead elsewhere by now. A device or a pipe is never the same file as a file
// on disk.
[[nodiscard]] bool same_file(const File& source, const File& target);

// Cuts the file to length 0, and says whether that was done; a device or a
// pipe has no length to cut.
[[nodiscard]] bool make_empty(File& file);

// One read request of up to `size` bytes: the count read, 0 at the end of the
// file, nothing when reading failed.
[[nodiscard]] std::optional<std::size_t> read_block(File& file, unsigned char* buffer,
                                                    std::size_t size);

// Writes all `size` bytes, in one request unless the system takes fewer.
[[nodiscard]] bool write_block(File& file, const unsigned char* bytes, std::size_t size);

// Makes a pipe whose reader has gone, and the file-size limit, fail the
// write that meets them, instead of ending the process by a signal with
// nothing said. Called once, at start-up.
void report_write_signals_as_errors();

// Writes the line, which ends in its newline, to standard output: in one
// request when the system takes it whole, going on after a write that took
// only part. A missing or broken standard output is ignored: the run's
// outcome stands anyway.
void write_message(std::string_view line);

}  // namespace copia

#endif  // COPIA_PLATFORM_H_
