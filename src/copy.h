#ifndef COPIA_COPY_H_
#define COPIA_COPY_H_

namespace copia {

// How a run ended; every outcome but kCopied is a failure with its own line.
enum class Outcome {
  kCopied,
  kSourceNotOpened,
  kTargetNotOpened,
  kReadFailed,
  kWriteFailed,
};

// Copies the source byte for byte over the target. Both files are closed
// again when it returns, whatever the outcome.
[[nodiscard]] Outcome copy_file(const char* source_name, const char* target_name);

}  // namespace copia

#endif  // COPIA_COPY_H_
