#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

#include "platform.h"

namespace copia {
namespace {

// Repeats a call that a signal interrupted before it did anything.
template <typename Call>
auto repeat_if_interrupted(Call call) {
  decltype(call()) result;
  do {
    result = call();
  } while (result < 0 && errno == EINTR);
  return result;
}

int descriptor(const File& file) { return static_cast<int>(file.native()); }

// Writes all bytes, going on after a write that took only part of them.
bool write_all(int descriptor, const unsigned char* bytes, std::size_t size) {
  while (size > 0) {
    const ssize_t written = repeat_if_interrupted([&] { return ::write(descriptor, bytes, size); });
    // A write that takes nothing of a non-empty block would never finish.
    if (written <= 0) return false;
    bytes += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}

}  // namespace

// Ignored, they make the write fail with EPIPE or EFBIG instead.
void report_write_signals_as_errors() {
  // Neither call can fail: both signals exist and may be ignored.
  (void)::signal(SIGPIPE, SIG_IGN);
  (void)::signal(SIGXFSZ, SIG_IGN);
}

bool File::close() {
  const int result = ::close(static_cast<int>(native_));
  native_ = kNone;
  // A close is interrupted only by a signal that a handler catches, and
  // copia installs none: the signals it ignores interrupt nothing, one that
  // stops the process restarts the call when it continues, and any other
  // ends the process. So every failure is a real one.
  return result == 0;
}

File open_for_reading(const char* name) {
  File file(repeat_if_interrupted([&] { return ::open(name, O_RDONLY); }));
  struct stat status;
  if (file.is_open() && (::fstat(descriptor(file), &status) != 0 || S_ISDIR(status.st_mode))) {
    return File();
  }
  return file;
}

OpenedTarget open_for_writing(const char* name) {
  File existing(repeat_if_interrupted([&] { return ::open(name, O_WRONLY); }));
  if (existing.is_open() || errno != ENOENT) return {std::move(existing), false};
  // O_EXCL follows no link: a link planted under the name, dangling or not,
  // makes the creation fail instead of creating a file wherever it points.
  // 0666 less the umask: a created file is never read-only for its owner
  // unless the user asked for that through the umask.
  File created(
      repeat_if_interrupted([&] { return ::open(name, O_WRONLY | O_CREAT | O_EXCL, 0666); }));
  return {std::move(created), true};
}

bool same_file(const File& source, const File& target) {
  struct stat source_status;
  struct stat target_status;
  if (::fstat(descriptor(source), &source_status) != 0 ||
      ::fstat(descriptor(target), &target_status) != 0) {
    return true;
  }
  return source_status.st_dev == target_status.st_dev &&
         source_status.st_ino == target_status.st_ino;
}

bool make_empty(File& file) {
  struct stat status;
  if (::fstat(descriptor(file), &status) != 0) return false;
  // A device or a pipe has no length to cut, as with O_TRUNC.
  if (!S_ISREG(status.st_mode)) return true;
  return repeat_if_interrupted([&] { return ::ftruncate(descriptor(file), 0); }) == 0;
}

std::optional<std::size_t> read_block(File& file, unsigned char* buffer, std::size_t size) {
  const ssize_t count =
      repeat_if_interrupted([&] { return ::read(descriptor(file), buffer, size); });
  if (count < 0) return std::nullopt;
  return static_cast<std::size_t>(count);
}

bool write_block(File& file, const unsigned char* bytes, std::size_t size) {
  return write_all(descriptor(file), bytes, size);
}

void write_message(std::string_view line) {
  (void)write_all(STDOUT_FILENO, reinterpret_cast<const unsigned char*>(line.data()), line.size());
}

}  // namespace copia
