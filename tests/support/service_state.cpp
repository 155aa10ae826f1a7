/*
 * Asks the service manager for the named service's current state, opening a connect-only manager
 * handle and a query-only service handle and closing what was opened before returning; a service
 * that cannot be opened and a failed query both give 0.
 */
#include "tests/support/service_state.h"

#include "platform/service_control.h"

namespace testsupport {

platform::DWORD ServiceStateOf(const wchar_t* name) {
  platform::IServiceControl& control = platform::ServiceControl();
  platform::SC_HANDLE manager = control.OpenSCManagerW(nullptr, nullptr, platform::SC_MANAGER_CONNECT);
  platform::SC_HANDLE service = control.OpenServiceW(manager, name, platform::SERVICE_QUERY_STATUS);
  platform::SERVICE_STATUS status{};
  const bool known = service != nullptr && control.QueryServiceStatus(service, &status);
  if (service != nullptr) control.CloseServiceHandle(service);
  control.CloseServiceHandle(manager);
  return known ? status.dwCurrentState : 0;
}

}  // namespace testsupport
