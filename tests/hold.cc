// hold PATH ACCESS SHARING [LOCK]: holds PATH open as another program might,
// until its standard input ends. ACCESS and SHARING are each "", "r", "w" or
// "rw"; LOCK, "shared" or "exclusive", also locks the whole file that way,
// from offset 0 over every byte a 64-bit length reaches. Prints "held" once
// the file is open and locked, or exits with 1 if it cannot be.

#include <windows.h>

#include <cstring>

namespace {

DWORD rights(const char* letters, DWORD read, DWORD write) {
  return (std::strchr(letters, 'r') ? read : 0) | (std::strchr(letters, 'w') ? write : 0);
}

bool lock_whole_file(HANDLE file, const char* kind) {
  DWORD flags = LOCKFILE_FAIL_IMMEDIATELY;
  if (std::strcmp(kind, "exclusive") == 0) {
    flags |= LOCKFILE_EXCLUSIVE_LOCK;
  } else if (std::strcmp(kind, "shared") != 0) {
    return false;
  }
  OVERLAPPED from_the_start = {};
  return LockFileEx(file, flags, 0, MAXDWORD, MAXDWORD, &from_the_start) != 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 && argc != 5) return 2;
  const HANDLE file = CreateFileA(argv[1], rights(argv[2], GENERIC_READ, GENERIC_WRITE),
                                  rights(argv[3], FILE_SHARE_READ, FILE_SHARE_WRITE), nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 1;
  if (argc == 5 && !lock_whole_file(file, argv[4])) return 1;
  DWORD count = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), "held\n", 5, &count, nullptr);
  char byte;
  while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), &byte, 1, &count, nullptr) && count > 0) {
  }
  CloseHandle(file);
  return 0;
}
