/*
 * Provides the kernel interface on POSIX. The executable's path comes from /proc/self/exe, the
 * tick count from the monotonic clock in milliseconds, and Sleep resumes after signal
 * interruptions. DefaultKernel hands out one process-wide instance, and PathSeparator reports '/'.
 */
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/kernel.h"
#include "platform/last_error.h"

namespace platform {

namespace {

class PosixKernel final : public IKernel {
 public:
  DWORD GetModuleFileNameA(char* buffer, DWORD size) override {
    if (buffer == nullptr || size == 0) {
      SetLastError(ERROR_INSUFFICIENT_BUFFER);
      return 0;
    }
    char path[4096];
    // Leaves one byte for the terminator, which readlink does not write. A longer link is cut to
    // 4095 bytes.
    ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (length < 0) {
      SetLastError(Win32ErrorFromErrno(errno));
      return 0;
    }
    path[length] = '\0';
    // Example: a 10-byte path with size 10 copies 9 bytes, adds a terminator and returns 10.
    if (static_cast<DWORD>(length) >= size) {
      // Windows truncates, terminates and reports the shortage.
      std::memcpy(buffer, path, size - 1);
      buffer[size - 1] = '\0';
      SetLastError(ERROR_INSUFFICIENT_BUFFER);
      return size;
    }
    std::memcpy(buffer, path, static_cast<size_t>(length) + 1);
    SetLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(length);
  }

  DWORD GetTickCount() override {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    const unsigned long long ms =
        static_cast<unsigned long long>(now.tv_sec) * 1000ull + static_cast<unsigned long long>(now.tv_nsec) / 1000000ull;
    return static_cast<DWORD>(ms);  // wraps like the Windows counter
  }

  void Sleep(DWORD milliseconds) override {
    timespec wait{static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1000000L};
    // nanosleep writes the unslept time back into wait, so after EINTR only the remainder is
    // slept.
    while (::nanosleep(&wait, &wait) != 0 && errno == EINTR) {
    }
  }
};

}  // namespace

IKernel& DefaultKernel() {
  static PosixKernel kernel;
  return kernel;
}

char PathSeparator() { return '/'; }

}  // namespace platform
