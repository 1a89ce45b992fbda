#include "stream.h"

#include <cstring>

namespace copia {

Bytes InputStream::take() {
  const std::optional<std::size_t> count = read(file_, buffer_, sizeof buffer_);
  if (!count) failed_ = true;
  return {buffer_, count.value_or(0)};
}

bool OutputStream::put(Bytes bytes) {
  while (!failed_ && bytes.size > 0) {
    if (held_ == sizeof buffer_) {
      failed_ = !write(file_, buffer_, held_);
      held_ = 0;
      continue;
    }
    const std::size_t room = sizeof buffer_ - held_;
    const std::size_t moved = bytes.size < room ? bytes.size : room;
    std::memcpy(buffer_ + held_, bytes.data, moved);
    held_ += moved;
    bytes.data += moved;
    bytes.size -= moved;
  }
  return !failed_;
}

bool OutputStream::close() {
  if (!failed_ && held_ > 0) failed_ = !write(file_, buffer_, held_);
  held_ = 0;
  const bool closed = file_.close();
  return !failed_ && closed;
}

}  // namespace copia
