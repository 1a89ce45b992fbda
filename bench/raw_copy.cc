// The floor for the Windows build: esempio.exe to nuovo.exe with bare
// 512-byte ReadFile and WriteFile calls, no checks beyond what ends the loop.

#include <windows.h>

int main() {
  const HANDLE source =
      CreateFileW(L"esempio.exe", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  const HANDLE target = CreateFileW(L"nuovo.exe", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (source == INVALID_HANDLE_VALUE || target == INVALID_HANDLE_VALUE) return 1;
  char buffer[512];
  DWORD count = 0;
  while (ReadFile(source, buffer, sizeof buffer, &count, nullptr) && count > 0) {
    DWORD written = 0;
    if (!WriteFile(target, buffer, count, &written, nullptr) || written != count) return 1;
  }
  CloseHandle(source);
  CloseHandle(target);
  return 0;
}
