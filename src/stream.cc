/*
 * Moves bytes through one buffer per stream: input hands on what each read brought, output holds a
 * block back until more arrives or it is closed.
 */
#include "stream.h"

#include <algorithm>
#include <cstring>

namespace copia {

Bytes InputStream::take() {
  const std::optional<std::size_t> count = read_block(file_, buffer_, sizeof buffer_);
  if (!count) failed_ = true;
  return {buffer_, count.value_or(0)};
}

bool OutputStream::put(Bytes bytes) {
  while (bytes.size > 0) {
    // Writing first leaves room, so moved is at least 1.
    if (held_ == sizeof buffer_ && !write_held()) return false;
    const std::size_t moved = std::min(bytes.size, sizeof buffer_ - held_);
    std::memcpy(buffer_ + held_, bytes.data, moved);
    held_ += moved;
    bytes.data += moved;
    bytes.size -= moved;
  }
  return true;
}

bool OutputStream::close() {
  const bool written = held_ == 0 || write_held();
  const bool closed = file_.close();
  // A failed write in put() leaves nothing held, so written alone would be true here.
  return !failed_ && written && closed;
}

bool OutputStream::write_held() {
  failed_ = !write_block(file_, buffer_, held_);
  // After a failure the held bytes are dropped: nothing more is written.
  held_ = 0;
  return !failed_;
}

}  // namespace copia
