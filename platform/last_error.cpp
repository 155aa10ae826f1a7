/*
 * Keeps each thread's Win32 last error and maps errno values to the Win32 codes.
 */
#include "platform/last_error.h"

#include <cerrno>

namespace platform {

namespace {
// thread_local, so a code set on one thread is never seen by GetLastError on another.
thread_local DWORD t_lastError = ERROR_SUCCESS;
}

DWORD GetLastError() { return t_lastError; }

void SetLastError(DWORD code) { t_lastError = code; }

DWORD Win32ErrorFromErrno(int err) {
  switch (err) {
    case 0: return ERROR_SUCCESS;
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS: return ERROR_ACCESS_DENIED;
    case EBADF: return ERROR_INVALID_HANDLE;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case EINVAL: return ERROR_INVALID_PARAMETER;
    case ENAMETOOLONG: return ERROR_INVALID_NAME;
    // Any errno not listed above, such as ECONNRESET, comes back as ERROR_INVALID_PARAMETER.
    default: return ERROR_INVALID_PARAMETER;
  }
}

}  // namespace platform
