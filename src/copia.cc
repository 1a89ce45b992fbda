// copia: copies "esempio.exe" byte for byte to "nuovo.exe" in the current
// directory. It prints one line only when the copy failed.

#include "copy.h"
#include "literals.h"
#include "platform.h"

int main() {
  copia::report_write_signals_as_errors();
  // Both files are closed by the time the copy returns, so the message can
  // never land in a file that was given standard output's descriptor.
  const copia::Outcome outcome = copia::copy_file(copia::kSourceName, copia::kTargetName);
  if (outcome == copia::Outcome::kCopied) return 0;
  copia::write_message(copia::message_for(outcome));
  return -1;
}
