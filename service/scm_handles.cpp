/*
 * Wraps the service control manager's handles so each is closed by its owner. CServiceDatabase
 * holds the manager handle and an optional database lock. CInstalledService holds one service
 * handle, through which a caller queries, stops, waits on or reconfigures a service. Lock uses the
 * handle stored by Open, so Open must come first. Release and Reset keep the thread's last error,
 * so a failure code survives the cleanup after it.
 */
#include "service/scm_handles.h"

#include "platform/kernel.h"
#include "platform/last_error.h"

using namespace platform;

bool CServiceDatabase::Open(DWORD access) {
  // Reopening first drops any lock and handle already held, so one object can be opened again.
  Release();
  m_handle = ServiceControl().OpenSCManagerW(nullptr, L"ServicesActive", access);
  return m_handle != nullptr;
}

bool CServiceDatabase::Lock() {
  m_lock = ServiceControl().LockServiceDatabase(m_handle);
  return m_lock != nullptr;
}

void CServiceDatabase::Release() {
  // Keeps the caller's last error: releasing happens after a failure was noted.
  const DWORD error = GetLastError();
  // The lock is released before the handle it was taken on is closed.
  if (m_lock != nullptr) ServiceControl().UnlockServiceDatabase(m_lock);
  if (m_handle != nullptr) ServiceControl().CloseServiceHandle(m_handle);
  m_lock = nullptr;
  m_handle = nullptr;
  SetLastError(error);
}

void CInstalledService::Reset(SC_HANDLE handle) {
  const DWORD error = GetLastError();
  if (m_handle != nullptr) ServiceControl().CloseServiceHandle(m_handle);
  m_handle = handle;
  SetLastError(error);
}

bool CInstalledService::QueryState(DWORD& state) const {
  SERVICE_STATUS status{};
  if (!ServiceControl().QueryServiceStatus(m_handle, &status)) return false;
  state = status.dwCurrentState;
  return true;
}

// Example: with timeout 1000 and interval 250, elapsed reaches 1000 after four sleeps, which is
// not over the limit; the fifth makes it 1250 and the call fails with ERROR_TIMEOUT.
bool CInstalledService::WaitForState(DWORD timeout, DWORD wanted, DWORD pollInterval) const {
  DWORD state = 0;
  if (!QueryState(state)) return false;
  unsigned long long elapsed = 0;
  while (state != wanted) {
    Kernel().Sleep(pollInterval);
    elapsed += pollInterval;
    if (timeout != INFINITE && elapsed > timeout) {
      SetLastError(ERROR_TIMEOUT);
      return false;
    }
    if (!QueryState(state)) return false;
  }
  return true;
}

bool CInstalledService::RequestStop() const {
  SERVICE_STATUS status{};
  return ServiceControl().ControlService(m_handle, SERVICE_CONTROL_STOP, &status) != 0;
}

bool CInstalledService::SetRequiredPrivileges(const std::vector<std::wstring>& privileges) const {
  // The list must outlive the call, because info only points into its data.
  std::vector<wchar_t> list = DoubleNulList(privileges);
  SERVICE_REQUIRED_PRIVILEGES_INFOW info{list.data()};
  return ServiceControl().ChangeServiceConfig2W(m_handle, SERVICE_CONFIG_REQUIRED_PRIVILEGES_INFO, &info) != 0;
}

// Example: {"A","BC"} gives A, NUL, B, C, NUL, NUL.
std::vector<wchar_t> DoubleNulList(const std::vector<std::wstring>& strings) {
  std::vector<wchar_t> buffer;
  for (const std::wstring& text : strings) {
    buffer.insert(buffer.end(), text.begin(), text.end());
    buffer.push_back(L'\0');
  }
  buffer.push_back(L'\0');
  return buffer;
}
