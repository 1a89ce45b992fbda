#include <windows.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "platform.h"

namespace copia {
namespace {

HANDLE handle(const File& file) { return reinterpret_cast<HANDLE>(file.native()); }

// Others may read and write the files meanwhile, but not delete or rename them.
constexpr DWORD kSharing = FILE_SHARE_READ | FILE_SHARE_WRITE;

File open(const char* name, DWORD access, DWORD sharing, DWORD disposition) {
  wchar_t wide_name[MAX_PATH];
  if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, name, -1, wide_name, MAX_PATH) == 0) {
    return File();
  }
  // Normal attributes: a created file is never read-only.
  const HANDLE opened =
      CreateFileW(wide_name, access, sharing, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  return File(reinterpret_cast<File::Native>(opened));
}

// A file on a disk, as opposed to a device, a pipe or a console.
bool on_disk(HANDLE file) { return GetFileType(file) == FILE_TYPE_DISK; }

bool same_index(const BY_HANDLE_FILE_INFORMATION& one, const BY_HANDLE_FILE_INFORMATION& other) {
  return one.nFileIndexHigh == other.nFileIndexHigh && one.nFileIndexLow == other.nFileIndexLow;
}

// A byte that no file reaches, the last whose end a signed 64-bit offset
// can still express: locking it keeps no read or write of the copy waiting.
constexpr DWORD kProbeOffsetHigh = 0x7FFFFFFF;
constexpr DWORD kProbeOffsetLow = 0xFFFFFFFE;

// Locks the probe byte for this handle alone; false when another handle
// holds it, or when the lock fails for any other reason.
bool lock_probe_byte(HANDLE file) {
  return LockFile(file, kProbeOffsetLow, kProbeOffsetHigh, 1, 0) != 0;
}

// Closing the handle would release the lock anyway, at the end of the run.
void unlock_probe_byte(HANDLE file) {
  (void)UnlockFile(file, kProbeOffsetLow, kProbeOffsetHigh, 1, 0);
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
File open_for_reading(const char* name) {
  return open(name, GENERIC_READ, kSharing, OPEN_EXISTING);
}

OpenedTarget open_for_writing(const char* name) {
  File existing = open(name, GENERIC_WRITE, kSharing, OPEN_EXISTING);
  if (existing.is_open() || GetLastError() != ERROR_FILE_NOT_FOUND) {
    return {std::move(existing), false};
  }
  // CREATE_NEW follows no link: a link planted under the name, dangling or
  // not, makes the creation fail instead of creating a file where it points.
  return {open(name, GENERIC_WRITE, kSharing, CREATE_NEW), true};
}

bool same_file(const File& source, const File& target) {
  // A device or a pipe has no file index to compare, and there is nothing
  // on it that emptying could destroy.
  if (!on_disk(handle(source)) || !on_disk(handle(target))) return false;
  BY_HANDLE_FILE_INFORMATION source_info;
  BY_HANDLE_FILE_INFORMATION target_info;
  if (!GetFileInformationByHandle(handle(source), &source_info) ||
      !GetFileInformationByHandle(handle(target), &target_info)) {
    return true;
  }
  if (!same_index(source_info, target_info)) return false;
  // The same index proves nothing by itself, even with the same volume
  // serial: Wine takes the index from the inode number and numbers every
  // drive letter, and many mounts, as volumes of their own, and shows every
  // tmpfs, procfs and sysfs with serial 0. Nor does any other field of the
  // file's information: under Wine the creation time is the last-write
  // time, which anyone who may write the file can set. A second look by
  // name proves nothing either, since the name may lead elsewhere by then
  // (a file renamed over it, or under Wine, which looks names up regardless
  // of case, a new name that differs only in case), and ReOpenFile, besides
  // needing Vista, opens the name again under Wine.
  //
  // A byte-range lock belongs to the file, and to the handle that took it:
  // once the target's handle holds the probe byte, the source's handle can
  // lock it too exactly when the two are different files. Both handles are
  // the ones the copy uses, so nothing can slip in between. LockFile is as
  // old as kernel32, so the program still runs on XP. A lock that cannot be
  // taken at all refuses the run rather than risk it.
  if (!lock_probe_byte(handle(target))) return true;
  const bool different = lock_probe_byte(handle(source));
  if (different) unlock_probe_byte(handle(source));
  unlock_probe_byte(handle(target));
  return !different;
}

// The file was just opened, so its position is 0: the end is set there.
bool empty_file(File& file) { return !on_disk(handle(file)) || SetEndOfFile(handle(file)) != 0; }

void report_write_signals_as_errors() {
  // Windows has no such signals: its writes fail by themselves.
}

std::optional<std::size_t> read_block(File& file, unsigned char* buffer, std::size_t size) {
  DWORD count = 0;
  if (!ReadFile(handle(file), buffer, static_cast<DWORD>(size), &count, nullptr)) {
    return std::nullopt;
  }
  return count;
}

bool write_block(File& file, const unsigned char* bytes, std::size_t size) {
  return write_all(handle(file), bytes, size);
}

void write_message(std::string_view line) {
  // Standard output is a text stream: its newline is CR LF.
  char text[kMessageBufferSize];
  const std::size_t size = std::min(line.size(), kLongestMessage);
  std::memcpy(text, line.data(), size);
  text[size] = '\r';
  text[size + 1] = '\n';
  const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
  if (output == nullptr || output == INVALID_HANDLE_VALUE) return;
  (void)write_all(output, reinterpret_cast<const unsigned char*>(text), size + 2);
}

}  // namespace copia
