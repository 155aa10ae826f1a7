/*
 * Opens the service control manager and the named service, and writes three restart actions with
 * the header's reset period; the first restart waits its delay, the others none.
 */
#include "app/service_recovery.h"

#include "service/scm_handles.h"

using namespace platform;

void SetRecoveryActions(const wchar_t* serviceName) {
  CServiceDatabase manager;
  if (!manager.Open(SC_MANAGER_ALL_ACCESS)) return;
  const CInstalledService service(ServiceControl().OpenServiceW(manager.Handle(), serviceName, SERVICE_ALL_ACCESS));
  if (service.Handle() == nullptr) return;
  SC_ACTION actions[] = {
      {SC_ACTION_RESTART, FIRST_RESTART_DELAY_MS},
      {SC_ACTION_RESTART, 0},
      {SC_ACTION_RESTART, 0},
  };
  SERVICE_FAILURE_ACTIONSW failureActions{FAILURE_RESET_PERIOD_S, nullptr, nullptr, 3, actions};
  ServiceControl().ChangeServiceConfig2W(service.Handle(), SERVICE_CONFIG_FAILURE_ACTIONS, &failureActions);
}
