// Makes the kernel32 calls of copia's Windows build fail on demand, for the
// tests under Wine, which never fail them on a working disk. Linked into a
// test-only copia-failing.exe beside the program's own sources, built again,
// it defines the import pointers through which they call kernel32, so the
// linker takes these in place of the import library's. Every call is
// forwarded to kernel32 unless the environment says otherwise:
//
//   COPIA_FAIL="CALL:N:HOW ..."  the N-th call (from 1) of CALL fails, or
//                                with N "*" every call of it, with the
//                                Windows error number HOW, or for
//                                WriteFile "short": it takes only part of
//                                the bytes it was given and succeeds
//   COPIA_FAIL_RANDOM="SEED:PERCENT"  every call fails with that chance,
//                                and a WriteFile is as often short
//
// The shipped copia.exe links none of this.

#include <windows.h>

#include <cstdlib>
#include <cstring>

namespace {

enum Call {
  kCreateFileW,
  kReadFile,
  kWriteFile,
  kSetEndOfFile,
  kGetFileInformationByHandle,
  kCloseHandle,
  kGetStdHandle,
  kLockFileEx,
  kUnlockFile,
  kCalls
};

constexpr const char* kCallNames[kCalls] = {
    "CreateFileW", "ReadFile",     "WriteFile",  "SetEndOfFile", "GetFileInformationByHandle",
    "CloseHandle", "GetStdHandle", "LockFileEx", "UnlockFile"};

// The error of a random failure: "a device attached to the system is not
// functioning", which any of these calls may meet.
constexpr DWORD kRandomError = ERROR_GEN_FAILURE;
constexpr DWORD kShort = ~DWORD{0};  // the HOW of a short WriteFile

struct Plan {
  bool read = false;
  int calls[kCalls] = {};  // how many of each were made so far
  char fail[512] = {};     // COPIA_FAIL
  unsigned random_state = 0;
  unsigned percent = 0;
};

Plan& plan() {
  static Plan plan;
  if (!plan.read) {
    plan.read = true;
    if (GetEnvironmentVariableA("COPIA_FAIL", plan.fail, sizeof plan.fail) >= sizeof plan.fail) {
      plan.fail[0] = '\0';
    }
    char random[64];
    const DWORD size = GetEnvironmentVariableA("COPIA_FAIL_RANDOM", random, sizeof random);
    if (size > 0 && size < sizeof random) {
      char* rest = nullptr;
      plan.random_state = static_cast<unsigned>(std::strtoul(random, &rest, 10));
      if (*rest == ':') plan.percent = static_cast<unsigned>(std::strtoul(rest + 1, nullptr, 10));
    }
  }
  return plan;
}

// A small linear congruential generator: the same seed, the same faults.
unsigned next_random(Plan& plan) {
  plan.random_state = plan.random_state * 1103515245u + 12345u;
  return (plan.random_state >> 16) % 100;
}

// Counts the call and tells how it is to fail: 0 when it is not to fail.
DWORD failure_of(Call call) {
  Plan& p = plan();
  const int number = ++p.calls[call];
  const char* name = kCallNames[call];
  const std::size_t length = std::strlen(name);
  for (const char* item = p.fail; *item != '\0';) {
    while (*item == ' ') ++item;
    if (std::strncmp(item, name, length) == 0 && item[length] == ':') {
      const char* which = item + length + 1;
      const bool every = *which == '*';
      char* end = nullptr;
      const long n = every ? 0 : std::strtol(which, &end, 10);
      const char* rest = every ? which + 1 : end;
      if ((every || n == number) && *rest == ':') {
        if (std::strncmp(rest + 1, "short", 5) == 0) return kShort;
        return static_cast<DWORD>(std::strtoul(rest + 1, nullptr, 10));
      }
    }
    while (*item != '\0' && *item != ' ') ++item;
  }
  if (p.percent > 0 && next_random(p) < p.percent) {
    if (call == kWriteFile && next_random(p) < 50) return kShort;
    return kRandomError;
  }
  return 0;
}

template <typename Function>
Function* real(const char* name) {
  return reinterpret_cast<Function*>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), name)));
}

// Fails the call with the error; gives the value the call fails with.
template <typename Result>
Result failed(DWORD error, Result value) {
  SetLastError(error);
  return value;
}

HANDLE WINAPI create_file(LPCWSTR name, DWORD access, DWORD sharing, LPSECURITY_ATTRIBUTES security,
                          DWORD disposition, DWORD flags, HANDLE model) {
  if (const DWORD error = failure_of(kCreateFileW)) return failed(error, INVALID_HANDLE_VALUE);
  static const auto call = real<decltype(CreateFileW)>("CreateFileW");
  return call(name, access, sharing, security, disposition, flags, model);
}

BOOL WINAPI read_file(HANDLE file, LPVOID buffer, DWORD size, LPDWORD count,
                      LPOVERLAPPED overlapped) {
  if (const DWORD error = failure_of(kReadFile)) return failed(error, FALSE);
  static const auto call = real<decltype(ReadFile)>("ReadFile");
  return call(file, buffer, size, count, overlapped);
}

BOOL WINAPI write_file(HANDLE file, LPCVOID bytes, DWORD size, LPDWORD count,
                       LPOVERLAPPED overlapped) {
  static const auto call = real<decltype(WriteFile)>("WriteFile");
  const DWORD error = failure_of(kWriteFile);
  if (error == kShort && size > 1) return call(file, bytes, size / 2, count, overlapped);
  if (error != 0 && error != kShort) return failed(error, FALSE);
  return call(file, bytes, size, count, overlapped);
}

BOOL WINAPI set_end_of_file(HANDLE file) {
  if (const DWORD error = failure_of(kSetEndOfFile)) return failed(error, FALSE);
  static const auto call = real<decltype(SetEndOfFile)>("SetEndOfFile");
  return call(file);
}

BOOL WINAPI get_file_information(HANDLE file, LPBY_HANDLE_FILE_INFORMATION information) {
  if (const DWORD error = failure_of(kGetFileInformationByHandle)) return failed(error, FALSE);
  static const auto call = real<decltype(GetFileInformationByHandle)>("GetFileInformationByHandle");
  return call(file, information);
}

// A close that fails has still closed the handle, as Windows' own does.
BOOL WINAPI close_handle(HANDLE object) {
  static const auto call = real<decltype(CloseHandle)>("CloseHandle");
  const DWORD error = failure_of(kCloseHandle);
  const BOOL closed = call(object);
  return error != 0 ? failed(error, FALSE) : closed;
}

HANDLE WINAPI get_std_handle(DWORD which) {
  if (const DWORD error = failure_of(kGetStdHandle)) return failed(error, INVALID_HANDLE_VALUE);
  static const auto call = real<decltype(GetStdHandle)>("GetStdHandle");
  return call(which);
}

BOOL WINAPI lock_file(HANDLE file, DWORD flags, DWORD reserved, DWORD size_low, DWORD size_high,
                      LPOVERLAPPED where) {
  if (const DWORD error = failure_of(kLockFileEx)) return failed(error, FALSE);
  static const auto call = real<decltype(LockFileEx)>("LockFileEx");
  return call(file, flags, reserved, size_low, size_high, where);
}

// A failing unlock leaves the lock in place, as the error says.
BOOL WINAPI unlock_file(HANDLE file, DWORD offset_low, DWORD offset_high, DWORD size_low,
                        DWORD size_high) {
  if (const DWORD error = failure_of(kUnlockFile)) return failed(error, FALSE);
  static const auto call = real<decltype(UnlockFile)>("UnlockFile");
  return call(file, offset_low, offset_high, size_low, size_high);
}

}  // namespace

// The import pointers, by the names that mingw-w64's import library gives
// them on 32-bit x86 (stdcall: the size of the arguments after the @).
extern "C" {
decltype(&CreateFileW) create_file_import __asm__("__imp__CreateFileW@28") = create_file;
decltype(&ReadFile) read_file_import __asm__("__imp__ReadFile@20") = read_file;
decltype(&WriteFile) write_file_import __asm__("__imp__WriteFile@20") = write_file;
decltype(&SetEndOfFile) set_end_of_file_import __asm__("__imp__SetEndOfFile@4") = set_end_of_file;
decltype(&GetFileInformationByHandle) get_file_information_import __asm__(
    "__imp__GetFileInformationByHandle@8") = get_file_information;
decltype(&CloseHandle) close_handle_import __asm__("__imp__CloseHandle@4") = close_handle;
decltype(&GetStdHandle) get_std_handle_import __asm__("__imp__GetStdHandle@4") = get_std_handle;
decltype(&LockFileEx) lock_file_import __asm__("__imp__LockFileEx@24") = lock_file;
decltype(&UnlockFile) unlock_file_import __asm__("__imp__UnlockFile@20") = unlock_file;
}
