// GetModuleFileNameW on the kernel family's byte path.
#include <string>
#include <vector>

#include "platform/kernel.h"
#include "platform/last_error.h"
#include "platform/posix/wide_text.h"
#include "platform/service_control.h"

namespace platform {

namespace {
constexpr DWORD kLongestPath = 4096;
}

DWORD GetModuleFileNameW(LPWSTR buffer, DWORD size) {
  if (buffer == nullptr || size == 0) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  // One byte beyond kLongestPath, so a full 4096-byte path and its terminator fit the byte call.
  std::vector<char> bytes(kLongestPath + 1, '\0');
  const DWORD length = Kernel().GetModuleFileNameA(bytes.data(), kLongestPath + 1);
  // The byte call has already set the last error.
  if (length == 0) return 0;
  const std::wstring path = FromUtf8(std::string(bytes.data()));
  // Compares in wide characters after UTF-8 decoding, not in bytes. Example: size 5 and a
  // 7-character path copy 4 characters, add a terminator and return 5.
  if (path.size() >= size) {
    // Windows truncates, terminates and reports the shortage.
    path.copy(buffer, size - 1);
    buffer[size - 1] = L'\0';
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return size;
  }
  path.copy(buffer, path.size());
  buffer[path.size()] = L'\0';
  SetLastError(ERROR_SUCCESS);
  return static_cast<DWORD>(path.size());
}

}  // namespace platform
