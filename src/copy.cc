#include "copy.h"

#include <utility>

#include "platform.h"
#include "stream.h"

namespace copia {

Outcome copy_file(const char* source_name, const char* target_name) {
  File source = open_for_reading(source_name);
  if (!source.is_open()) return Outcome::kSourceNotOpened;

  OpenedTarget opened = open_for_writing(target_name);
  File& target = opened.file;
  if (!target.is_open()) return Outcome::kTargetNotOpened;
  // An existing target is emptied only once it is known not to be the
  // source, which emptying would destroy. A file that this open created is
  // new and empty: it cannot be the source, and a refusal now would leave it
  // behind.
  if (!opened.created && (same_file(source, target) || !make_empty(target))) {
    return Outcome::kTargetNotOpened;
  }

  InputStream input(std::move(source));
  OutputStream output(std::move(target));
  for (Bytes block = input.take(); block.size > 0; block = input.take()) {
    if (!output.put(block)) break;
  }
  input.close();
  // After a read error the bytes read before it are still worth keeping.
  const bool target_complete = output.close();

  if (input.failed()) return Outcome::kReadFailed;
  if (!target_complete) return Outcome::kWriteFailed;
  return Outcome::kCopied;
}

}  // namespace copia
