#ifndef COPIA_STREAM_H_
#define COPIA_STREAM_H_

#include <cstddef>
#include <utility>

#include "platform.h"

namespace copia {

// Both streams move bytes to and from their files in blocks of this size.
inline constexpr std::size_t kBlockSize = 512;

// A run of bytes held by a stream's buffer.
struct Bytes {
  const unsigned char* data;
  std::size_t size;
};

// Reads a file one block request at a time into a buffer of its own.
class InputStream {
 public:
  explicit InputStream(File file) : file_(std::move(file)) {}

  // Refills the buffer with one read request and hands over all it got.
  // Empty at the end of the file and after a read error, which failed() tells.
  [[nodiscard]] Bytes take();
  [[nodiscard]] bool failed() const { return failed_; }

  // Nothing can be lost in closing a file that was only read, so the outcome
  // of this close is of no interest.
  void close() { (void)file_.close(); }

 private:
  File file_;
  bool failed_ = false;
  unsigned char buffer_[kBlockSize];
};

// Collects bytes in a buffer of its own and writes them a full block at a
// time, when the byte after the block arrives, and the rest at close.
class OutputStream {
 public:
  explicit OutputStream(File file) : file_(std::move(file)) {}

  // False when a write failed; the caller is to stop putting then.
  [[nodiscard]] bool put(Bytes bytes);

  // Writes what the buffer still holds, unless a write already failed, and
  // closes the file. True only when every byte put reached the file.
  [[nodiscard]] bool close();

 private:
  // Writes the held bytes and empties the buffer; false when the write failed.
  [[nodiscard]] bool write_held();

  File file_;
  bool failed_ = false;
  std::size_t held_ = 0;
  unsigned char buffer_[kBlockSize];
};

}  // namespace copia

#endif  // COPIA_STREAM_H_
