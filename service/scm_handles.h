// Owners of the handles the install and control operations open: each is
// closed on every path, the service handle before the manager's.
#pragma once

#include <string>
#include <vector>

#include "platform/service_control.h"
#include "platform/types.h"

// The manager's handle and, optionally, the database lock; releasing it
// unlocks the database first and then closes the handle.
class CServiceDatabase {
 public:
  CServiceDatabase() = default;
  ~CServiceDatabase() { Release(); }
  CServiceDatabase(const CServiceDatabase&) = delete;
  CServiceDatabase& operator=(const CServiceDatabase&) = delete;

  // OpenSCManagerW on this machine's active database; false with the last error.
  bool Open(platform::DWORD access);
  // LockServiceDatabase; false with the last error (1055 when held elsewhere).
  bool Lock();
  void Release();
  platform::SC_HANDLE Handle() const { return m_handle; }

 private:
  platform::SC_HANDLE m_handle = nullptr;
  platform::SC_LOCK m_lock = nullptr;
};

// One service handle.
class CInstalledService {
 public:
  CInstalledService() = default;
  explicit CInstalledService(platform::SC_HANDLE handle) : m_handle(handle) {}
  ~CInstalledService() { Release(); }
  CInstalledService(const CInstalledService&) = delete;
  CInstalledService& operator=(const CInstalledService&) = delete;

  // Takes handle, closing the one held before.
  void Reset(platform::SC_HANDLE handle = nullptr);
  void Release() { Reset(); }
  // Gives the handle up without closing it.
  platform::SC_HANDLE Detach() {
    platform::SC_HANDLE handle = m_handle;
    m_handle = nullptr;
    return handle;
  }
  platform::SC_HANDLE Handle() const { return m_handle; }

  bool QueryState(platform::DWORD& state) const;

  // Compares the state with wanted at once and after each poll interval
  // until it matches (true) or more than timeout ms have passed (false with
  // 1460); INFINITE waits for ever. A failed query ends it with its error.
  bool WaitForState(platform::DWORD timeout, platform::DWORD wanted, platform::DWORD pollInterval) const;

  // ControlService SERVICE_CONTROL_STOP.
  bool RequestStop() const;

  // SERVICE_CONFIG_REQUIRED_PRIVILEGES_INFO with the double-NUL list of privileges.
  bool SetRequiredPrivileges(const std::vector<std::wstring>& privileges) const;

 private:
  platform::SC_HANDLE m_handle = nullptr;
};

// The strings as one buffer of strings each followed by a NUL, and one more
// NUL at the end.
std::vector<wchar_t> DoubleNulList(const std::vector<std::wstring>& strings);
