#include <windows.h>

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

// The probe byte of this process: its own, since no two live processes share
// an id, so that runs at once never meet on it. Its lock lasts only the test
// and is released before the copy starts.
constexpr DWORD kProbeOffsetHigh = 0x7FFFFFFE;

enum class Lock : DWORD {
  kShared = LOCKFILE_FAIL_IMMEDIATELY,
  kExclusive = LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY,
};

// kUnsupported: the file takes no lock at all, as a block device under Wine.
// kRefused: any other failure, which another program can cause.
enum class Locked { kTaken, kUnsupported, kRefused };

[[nodiscard]] Locked lock_probe_byte(HANDLE file, Lock lock) {
  OVERLAPPED where = {};
  where.Offset = GetCurrentProcessId();
  where.OffsetHigh = kProbeOffsetHigh;
  if (LockFileEx(file, static_cast<DWORD>(lock), 0, 1, 0, &where)) return Locked::kTaken;
  return GetLastError() == ERROR_INVALID_FUNCTION ? Locked::kUnsupported : Locked::kRefused;
}

[[nodiscard]] bool unlock_probe_byte(HANDLE file) {
  return UnlockFile(file, GetCurrentProcessId(), kProbeOffsetHigh, 1, 0) != 0;
}

// Two locks of the probe byte, the first through one handle and the second,
// while the first is held, through the other. The files are proven different
// when the second is taken as well: an exclusive lock and any other through
// another handle never stand on one file together, whatever other programs
// do meanwhile. A refused lock proves nothing, since another program can
// refuse it on one file as on two (under Wine, by making the wineserver drop
// our Unix lock and taking one of its own). The second also proves when its
// file takes no lock at all while the first's took one: that is fixed for a
// handle when it is opened, and no other program can change it.
struct Proof {
  Lock first;
  Lock second;
};

constexpr Proof kProofs[] = {
    {Lock::kExclusive, Lock::kShared},
    {Lock::kShared, Lock::kExclusive},
};

enum class Verdict { kDifferent, kUnproven, kLockLeft };

// Tries one proof and releases the locks it took: one of ours left in place
// would refuse the next proof's locks. Once the files are proven different,
// a lock left on the probe byte stands in no one's way.
[[nodiscard]] Verdict try_proof(HANDLE first, HANDLE second, const Proof& proof) {
  if (lock_probe_byte(first, proof.first) != Locked::kTaken) return Verdict::kUnproven;
  const Locked other = lock_probe_byte(second, proof.second);
  const bool released_second = other != Locked::kTaken || unlock_probe_byte(second);
  const bool released_first = unlock_probe_byte(first);
  if (other != Locked::kRefused) return Verdict::kDifferent;
  return released_first && released_second ? Verdict::kUnproven : Verdict::kLockLeft;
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
  if (GetFileInformationByHandle(handle(source), &source_info) &&
      GetFileInformationByHandle(handle(target), &target_info) &&
      !same_index(source_info, target_info)) {
    return false;
  }
  // Neither the same index nor any other field proves one file under Wine
  // (doc/design.md), and a failed query leaves it to the locks as well. A
  // lock belongs to the file it was taken on, through these very handles: the
  // files are different only when a proof holds, one way round or the other.
  const HANDLE pairs[][2] = {{handle(target), handle(source)}, {handle(source), handle(target)}};
  for (const auto& pair : pairs) {
    for (const Proof& proof : kProofs) {
      switch (try_proof(pair[0], pair[1], proof)) {
        case Verdict::kDifferent:
          return false;
        case Verdict::kLockLeft:
          return true;
        case Verdict::kUnproven:
          break;
      }
    }
  }
  return true;
}

// The file was just opened, so its position is 0: the end is set there.
bool make_empty(File& file) { return !on_disk(handle(file)) || SetEndOfFile(handle(file)) != 0; }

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
  const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
  if (output == nullptr || output == INVALID_HANDLE_VALUE) return;
  (void)write_all(output, reinterpret_cast<const unsigned char*>(line.data()), line.size());
}

}  // namespace copia
