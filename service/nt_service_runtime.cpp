// CNTService: the connection to the manager, the service main, the console
// run and the dynamic information.
#include <vector>

#include "platform/console.h"
#include "platform/last_error.h"
#include "service/nt_service.h"

using namespace platform;

// The platform's service main carries no context, so the object comes from s_instance. If none is
// set, the call does nothing.
void CNTService::ServiceMainEntry(DWORD argc, wchar_t** argv) {
  if (s_instance != nullptr) s_instance->ServiceMain(argc, argv);
}

// The context is the this pointer passed at registration, so this entry does not depend on
// s_instance.
DWORD CNTService::HandlerExEntry(DWORD control, DWORD eventType, void* eventData, void* context) {
  return static_cast<CNTService*>(context)->HandleControl(control, eventType, eventData);
}

BOOL CNTService::ConsoleCtrlEntry(DWORD controlType) {
  return s_instance != nullptr ? s_instance->HandleConsoleControl(controlType) : 0;
}

bool CNTService::RunDispatcher() {
  // The dispatcher table needs a writable, NUL-terminated name. This copy stays alive because
  // StartServiceCtrlDispatcherW blocks until the service has stopped.
  std::vector<wchar_t> name(m_serviceName.begin(), m_serviceName.end());
  name.push_back(L'\0');
  const SERVICE_TABLE_ENTRYW table[] = {{name.data(), &CNTService::ServiceMainEntry}, {nullptr, nullptr}};
  return ServiceRuntime().StartServiceCtrlDispatcherW(table) != 0;
}

bool CNTService::RegisterControlHandler() {
  Sync().EnterCriticalSection(&m_statusLock);
  m_statusHandle = ServiceRuntime().RegisterServiceCtrlHandlerExW(m_serviceName.c_str(), &CNTService::HandlerExEntry,
                                                                  this);
  // A null handle from the manager makes registration report false.
  const bool registered = m_statusHandle != nullptr;
  Sync().LeaveCriticalSection(&m_statusLock);
  return registered;
}

void CNTService::ServiceMain(DWORD argc, wchar_t** argv) {
  RegisterControlHandler();
  DWORD win32ExitCode = 0;
  DWORD serviceSpecificExitCode = 0;
  try {
    Run(argc, argv);
  } catch (const CNTServiceTerminateException& terminate) {
    win32ExitCode = terminate.m_win32ExitCode;
    serviceSpecificExitCode = terminate.m_serviceSpecificExitCode;
  }
  // Both a normal return and a CNTServiceTerminateException reach the final STOPPED report. A
  // normal return reports exit codes 0; the exception reports the codes it carries.
  SetStatus(SERVICE_STOPPED, 0, 0, 0, win32ExitCode, serviceSpecificExitCode);
}

int CNTService::RunInConsole() {
  Console().SetConsoleCtrlHandler(&CNTService::ConsoleCtrlEntry, 1);
  std::vector<std::wstring> arguments = Console().GetArgumentsW();
  std::vector<wchar_t*> argv;
  // argv points into the strings held by arguments, which must outlive Run. A null pointer ends
  // the list, as in a C argv.
  for (std::wstring& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  try {
    Run(static_cast<DWORD>(arguments.size()), argv.data());
  } catch (const CNTServiceTerminateException& terminate) {
    // Only the Win32 exit code becomes the process result; the service-specific code is not used.
    return static_cast<int>(terminate.m_win32ExitCode);
  }
  return 0;
}

BOOL CNTService::HandleConsoleControl(DWORD controlType) {
  // Ctrl+C, Ctrl+Break and closing the console call OnStop and are marked handled. Other console
  // events return 0, so the next handler receives them.
  if (controlType != CTRL_C_EVENT && controlType != CTRL_BREAK_EVENT && controlType != CTRL_CLOSE_EVENT) return 0;
  if (s_instance != nullptr) s_instance->OnStop();
  return 1;
}

bool CNTService::QueryDynamicInformation(DWORD infoLevel, void** info) {
  // With no function pointer set, the call fails and leaves ERROR_CALL_NOT_IMPLEMENTED as the last
  // error.
  if (m_queryDynamicInformation == nullptr) {
    SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
    return false;
  }
  return m_queryDynamicInformation(m_statusHandle, infoLevel, info) != 0;
}
