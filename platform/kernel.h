// Kernel family: process, time and path operations with the contracts of
// their Win32 namesakes. Product code calls them through Kernel(); a test may
// install its own backend with SetKernel to drive the clock or inject failures.
#pragma once

#include "platform/types.h"

namespace platform {

class IKernel {
 public:
  virtual ~IKernel() = default;

  // Full path of the running executable into buffer (size bytes, NUL
  // included). Returns the length written without the NUL; on a path that
  // does not fit, the truncated path, size and ERROR_INSUFFICIENT_BUFFER.
  // 0 with the last error set on failure.
  virtual DWORD GetModuleFileNameA(char* buffer, DWORD size) = 0;

  // Milliseconds since an arbitrary start, wrapping after 49.7 days.
  virtual DWORD GetTickCount() = 0;

  // Suspends the calling thread for at least milliseconds.
  virtual void Sleep(DWORD milliseconds) = 0;
};

IKernel& Kernel();

// Installs a backend for the current process; nullptr restores the real one.
void SetKernel(IKernel* backend);

// The separator between path components on this platform ('\\' or '/').
char PathSeparator();

// Removes the trailing file name and its separator from path, in place.
// TRUE (1) when something was removed. A root ("/" or "C:\\") is kept.
BOOL PathRemoveFileSpecA(char* path);

}  // namespace platform
