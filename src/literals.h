#ifndef COPIA_LITERALS_H_
#define COPIA_LITERALS_H_

#include <string_view>

#include "copy.h"

namespace copia {

// The file names, relative to the current directory.
inline constexpr char kSourceName[] = "esempio.exe";
inline constexpr char kTargetName[] = "nuovo.exe";

// The only lines the program ever prints, one per failed run, each with the
// newline of its platform's text streams: CR LF on Windows.
#ifdef _WIN32
#define COPIA_LINE(text) text "\r\n"
#else
#define COPIA_LINE(text) text "\n"
#endif
inline constexpr std::string_view kSourceNotOpened = COPIA_LINE("File in lettura non aperto");
inline constexpr std::string_view kTargetNotOpened = COPIA_LINE("File in scrittura non aperto");
inline constexpr std::string_view kReadFailed = COPIA_LINE("Errore di lettura");
inline constexpr std::string_view kWriteFailed = COPIA_LINE("Errore di scrittura");
#undef COPIA_LINE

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

#endif  // COPIA_LITERALS_H_
