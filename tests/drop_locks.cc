// drop-locks PATH: makes the wineserver close a descriptor of PATH over and
// over, until its standard input ends. On Linux a process's close of any
// descriptor of a file drops every fcntl lock that process holds on it, and
// the wineserver holds the Unix locks of every Windows program's LockFileEx:
// each close takes them away while Wine's own list of locks still shows
// them. Wine's ntdll exports the two calls that hand a descriptor from a
// handle to the server and back as a new handle, which is then closed.
// Prints "dropping" once it has begun, or exits with 1 if it cannot.

#include <windows.h>

namespace {

using HandleToFd = LONG(__cdecl*)(HANDLE handle, unsigned access, int* fd, unsigned* options);
using FdToHandle = LONG(__cdecl*)(int fd, unsigned access, unsigned attributes, HANDLE* handle);

// A function of ntdll by name; void (*)() is the type that casts to any
// other function's without a warning.
template <typename Function>
Function ntdll_function(const char* name) {
  const FARPROC found = GetProcAddress(GetModuleHandleA("ntdll.dll"), name);
  return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(found));
}

volatile LONG input_ended = 0;

DWORD WINAPI wait_for_end_of_input(void*) {
  char byte;
  DWORD count = 0;
  while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), &byte, 1, &count, nullptr) && count > 0) {
  }
  InterlockedExchange(&input_ended, 1);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const auto handle_to_fd = ntdll_function<HandleToFd>("wine_server_handle_to_fd");
  const auto fd_to_handle = ntdll_function<FdToHandle>("wine_server_fd_to_handle");
  const HANDLE file = CreateFileA(argv[1], GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  int fd = -1;
  if (handle_to_fd == nullptr || fd_to_handle == nullptr || file == INVALID_HANDLE_VALUE ||
      handle_to_fd(file, GENERIC_READ, &fd, nullptr) != 0) {
    return 1;
  }
  if (CreateThread(nullptr, 0, wait_for_end_of_input, nullptr, 0, nullptr) == nullptr) return 1;
  DWORD count = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), "dropping\n", 9, &count, nullptr);
  while (InterlockedCompareExchange(&input_ended, 0, 0) == 0) {
    HANDLE copy;
    if (fd_to_handle(fd, GENERIC_READ, 0, &copy) == 0) CloseHandle(copy);
  }
  return 0;
}
