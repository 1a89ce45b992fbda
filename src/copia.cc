// copia: copies "esempio.exe" byte for byte to "nuovo.exe" in the current
// directory. It prints one line only when the copy failed.

#include <string_view>

#include "copy.h"
#include "platform.h"
#include "text.h"

namespace {

// The line that a failed run prints; a copy that succeeded prints none.
std::string_view message_for(copia::Outcome outcome) {
  switch (outcome) {
    case copia::Outcome::kSourceNotOpened:
      return copia::kSourceNotOpened;
    case copia::Outcome::kTargetNotOpened:
      return copia::kTargetNotOpened;
    case copia::Outcome::kReadFailed:
      return copia::kReadFailed;
    case copia::Outcome::kWriteFailed:
      return copia::kWriteFailed;
    case copia::Outcome::kCopied:
      break;
  }
  return {};
}

}  // namespace

int main() {
  // Both files are closed by the time the copy returns, so the message can
  // never land in a file that was given standard output's descriptor.
  const copia::Outcome outcome = copia::copy_file(copia::kSourceName, copia::kTargetName);
  if (outcome == copia::Outcome::kCopied) return 0;
  copia::write_message(message_for(outcome));
  return -1;
}
