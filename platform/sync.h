// Kernel synchronisation objects with the contracts of their Win32
// namesakes: events (auto- or manual-reset) and critical sections (recursive
// locks). Product code calls them through Sync(); a test may install its own
// backend with SetSync (DefaultSync() is the real one, to delegate to).
#pragma once

#include "platform/types.h"

namespace platform {

struct CRITICAL_SECTION {
  void* impl = nullptr;  // owned by the backend between Initialize and Delete
};

constexpr DWORD WAIT_OBJECT_0 = 0;
constexpr DWORD WAIT_TIMEOUT = 258;
constexpr DWORD WAIT_FAILED = 0xFFFFFFFFu;

class ISync {
 public:
  virtual ~ISync() = default;

  // An unnamed event; null with the last error set on failure (a name is
  // not supported: 50).
  virtual HANDLE CreateEventW(const void* security, BOOL manualReset, BOOL initialState, LPCWSTR name) = 0;
  virtual BOOL SetEvent(HANDLE event) = 0;
  virtual BOOL ResetEvent(HANDLE event) = 0;
  // WAIT_OBJECT_0 when signalled (an auto-reset event is reset by the
  // wait), WAIT_TIMEOUT, or WAIT_FAILED with 6 for a bad handle.
  virtual DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) = 0;
  // Closes an event; FALSE with 6 for a handle that is not one.
  virtual BOOL CloseHandle(HANDLE handle) = 0;

  // FALSE with the last error when the lock cannot be made.
  virtual BOOL InitializeCriticalSectionAndSpinCount(CRITICAL_SECTION* section, DWORD spinCount) = 0;
  virtual void EnterCriticalSection(CRITICAL_SECTION* section) = 0;
  virtual void LeaveCriticalSection(CRITICAL_SECTION* section) = 0;
  virtual void DeleteCriticalSection(CRITICAL_SECTION* section) = 0;
};

ISync& Sync();
ISync& DefaultSync();
void SetSync(ISync* backend);

}  // namespace platform
