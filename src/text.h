#ifndef COPIA_TEXT_H_
#define COPIA_TEXT_H_

#include <string_view>

#include "copy.h"
#include "platform.h"

namespace copia {

// The file names, relative to the current directory.
inline constexpr char kSourceName[] = "esempio.exe";
inline constexpr char kTargetName[] = "nuovo.exe";

// The only lines the program ever prints, one per failed run.
inline constexpr std::string_view kSourceNotOpened = "File in lettura non aperto";
inline constexpr std::string_view kTargetNotOpened = "File in scrittura non aperto";
inline constexpr std::string_view kReadFailed = "Errore di lettura";
inline constexpr std::string_view kWriteFailed = "Errore di scrittura";
static_assert(kSourceNotOpened.size() <= kLongestMessage &&
                  kTargetNotOpened.size() <= kLongestMessage &&
                  kReadFailed.size() <= kLongestMessage && kWriteFailed.size() <= kLongestMessage,
              "write_message's buffer holds every line with its newline");

// The line a run ends with; a copy that succeeded prints none. The switch
// names every outcome, so one without its line draws a warning, which the
// developers' builds make fatal.
constexpr std::string_view message_for(Outcome outcome) {
  switch (outcome) {
    case Outcome::kSourceNotOpened:
      return kSourceNotOpened;
    case Outcome::kTargetNotOpened:
      return kTargetNotOpened;
    case Outcome::kReadFailed:
      return kReadFailed;
    case Outcome::kWriteFailed:
      return kWriteFailed;
    case Outcome::kCopied:
      break;
  }
  return {};
}

}  // namespace copia

#endif  // COPIA_TEXT_H_
