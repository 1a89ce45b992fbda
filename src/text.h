#ifndef COPIA_TEXT_H_
#define COPIA_TEXT_H_

#include <string_view>

namespace copia {

// The file names, relative to the current directory.
inline constexpr char kSourceName[] = "esempio.exe";
inline constexpr char kTargetName[] = "nuovo.exe";

// The only lines the program ever prints, one per failed run.
inline constexpr std::string_view kSourceNotOpened = "File in lettura non aperto";
inline constexpr std::string_view kTargetNotOpened = "File in scrittura non aperto";
inline constexpr std::string_view kReadFailed = "Errore di lettura";
inline constexpr std::string_view kWriteFailed = "Errore di scrittura";

}  // namespace copia

#endif  // COPIA_TEXT_H_
