// The per-thread last error of the Win32 calls (GetLastError semantics).
#pragma once

#include "platform/types.h"

namespace platform {

DWORD GetLastError();
void SetLastError(DWORD code);

// Translates an errno value into the Win32 code Windows gives for the same failure.
DWORD Win32ErrorFromErrno(int err);

}  // namespace platform
