#include <windows.h>

#include <cstring>

#include "platform.h"

namespace copia {
namespace {

HANDLE handle(const File& file) { return reinterpret_cast<HANDLE>(file.native()); }

// Others may read and write the files meanwhile, but not delete or rename them.
constexpr DWORD kSharing = FILE_SHARE_READ | FILE_SHARE_WRITE;

File open(const char* name, DWORD access, DWORD disposition) {
  wchar_t wide_name[MAX_PATH];
  if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, name, -1, wide_name, MAX_PATH) == 0) {
    return File();
  }
  // Normal attributes: a created file is never read-only.
  const HANDLE opened = CreateFileW(wide_name, access, kSharing, nullptr, disposition,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  return File(reinterpret_cast<File::Native>(opened));
}

// Writes all bytes, going on after a write that took only part of them.
bool write_all(HANDLE target, const unsigned char* bytes, std::size_t size) {
  while (size > 0) {
    DWORD written = 0;
    if (!WriteFile(target, bytes, static_cast<DWORD>(size), &written, nullptr) || written == 0) {
      return false;
    }
    bytes += written;
    size -= written;
  }
  return true;
}

}  // namespace

bool File::close() {
  const bool closed = CloseHandle(reinterpret_cast<HANDLE>(native_)) != 0;
  native_ = kNone;
  return closed;
}

// A directory cannot be opened without FILE_FLAG_BACKUP_SEMANTICS, so it is
// refused here as it should be.
File open_for_reading(const char* name) { return open(name, GENERIC_READ, OPEN_EXISTING); }

File open_for_writing(const char* name) { return open(name, GENERIC_WRITE, OPEN_ALWAYS); }

bool same_file(const File& a, const File& b) {
  BY_HANDLE_FILE_INFORMATION a_info;
  BY_HANDLE_FILE_INFORMATION b_info;
  if (!GetFileInformationByHandle(handle(a), &a_info) ||
      !GetFileInformationByHandle(handle(b), &b_info)) {
    return true;
  }
  return a_info.dwVolumeSerialNumber == b_info.dwVolumeSerialNumber &&
         a_info.nFileIndexHigh == b_info.nFileIndexHigh &&
         a_info.nFileIndexLow == b_info.nFileIndexLow;
}

// The file was just opened, so its position is 0: the end is set there.
bool truncate(File& file) { return SetEndOfFile(handle(file)) != 0; }

std::optional<std::size_t> read(File& file, unsigned char* buffer, std::size_t size) {
  DWORD count = 0;
  if (!ReadFile(handle(file), buffer, static_cast<DWORD>(size), &count, nullptr)) {
    return std::nullopt;
  }
  return count;
}

bool write(File& file, const unsigned char* bytes, std::size_t size) {
  return write_all(handle(file), bytes, size);
}

void write_message(std::string_view line) {
  // Standard output is a text stream: its newline is CR LF.
  char text[64];
  if (line.size() + 2 > sizeof text) return;
  std::memcpy(text, line.data(), line.size());
  std::memcpy(text + line.size(), "\r\n", 2);
  const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
  if (output == nullptr || output == INVALID_HANDLE_VALUE) return;
  (void)write_all(output, reinterpret_cast<const unsigned char*>(text), line.size() + 2);
}

}  // namespace copia
