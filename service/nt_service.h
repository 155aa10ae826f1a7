// The service framework: everything the service control manager needs to
// know about the service, the status it reports, and the runtime that
// connects it to the manager or runs it in a console. A concrete service
// derives from CNTService and overrides Run and the On* operations.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/resources.h"
#include "platform/service_manager.h"
#include "platform/sync.h"
#include "platform/types.h"
#include "service/command_line.h"
#include "service/error_format.h"
#include "service/event_log_writer.h"

// The request of ControlInstalledService.
enum ControlAction : platform::DWORD {
  ActionStart = 0,
  ActionPause = 1,
  ActionContinue = 2,
  ActionStop = 3,
};

// Thrown by Run to end the service with these exit codes.
class CNTServiceTerminateException {
 public:
  CNTServiceTerminateException(platform::DWORD win32ExitCode, platform::DWORD serviceSpecificExitCode)
      : m_win32ExitCode(win32ExitCode), m_serviceSpecificExitCode(serviceSpecificExitCode) {}

  platform::DWORD m_win32ExitCode;
  platform::DWORD m_serviceSpecificExitCode;
};

// Thrown by the constructor when a lock cannot be made; carries the system
// error code as an HRESULT of the Win32 facility.
class CNTServiceInitializationError {
 public:
  explicit CNTServiceInitializationError(platform::HRESULT result) : m_result(result) {}
  platform::HRESULT Result() const { return m_result; }

 private:
  platform::HRESULT m_result;
};

// A value together with whether it was given; absent leaves the stored one.
using OptionalDword = std::optional<platform::DWORD>;

using QueryServiceDynamicInformationFunction = platform::BOOL (*)(platform::SERVICE_STATUS_HANDLE, platform::DWORD,
                                                                  void**);

class CNTService {
 public:
  CNTService();
  virtual ~CNTService();
  CNTService(const CNTService&) = delete;
  CNTService& operator=(const CNTService&) = delete;

  // Parameter settings under the service's key.
  virtual bool WriteParameterString(const wchar_t* section, const wchar_t* entry, const wchar_t* value);
  virtual bool WriteParameterInt(const wchar_t* section, const wchar_t* entry, platform::DWORD value);
  virtual bool WriteParameterStringArray(const wchar_t* section, const wchar_t* entry,
                                         const std::vector<std::wstring>& values);
  virtual bool WriteParameterBinary(const wchar_t* section, const wchar_t* entry, const platform::BYTE* data,
                                    platform::DWORD size);
  virtual std::wstring ReadParameterString(const wchar_t* section, const wchar_t* entry, const wchar_t* defaultText,
                                           platform::DWORD& errorCode);
  virtual platform::DWORD ReadParameterInt(const wchar_t* section, const wchar_t* entry,
                                           platform::DWORD defaultValue, platform::DWORD& errorCode);
  virtual bool ReadParameterStringArray(const wchar_t* section, const wchar_t* entry,
                                        std::vector<std::wstring>& values);
  virtual bool ReadParameterBinary(const wchar_t* section, const wchar_t* entry, std::vector<platform::BYTE>& data);

  // Command line.
  virtual void ParseArguments(CNTServiceCommandLineInfo& info);
  virtual platform::DWORD ExecuteShellCommand(CNTServiceCommandLineInfo& info);

  // Status: SetStatus with both exit codes 0; and the last state again.
  virtual bool ReportStatus(platform::DWORD state, OptionalDword checkPoint = std::nullopt,
                            OptionalDword waitHint = std::nullopt, OptionalDword controlsAccepted = std::nullopt);
  virtual bool ReportCurrentStatus();
  virtual bool RegisterControlHandler();
  // Dispatches one control; 120 for m_rejectedControl.
  virtual platform::DWORD HandleControl(platform::DWORD control, platform::DWORD eventType, void* eventData);

  // The service body and the requests that reach it.
  virtual void Run(platform::DWORD argc, wchar_t** argv);
  virtual void OnStop();
  virtual void OnPause();
  virtual void OnContinue();
  virtual void OnInterrogate();
  virtual void OnShutdown();
  virtual void OnParamChange();
  virtual platform::DWORD OnHardwareProfileChange(platform::DWORD eventType, void* eventData);
  virtual platform::DWORD OnPowerEvent(platform::DWORD eventType, void* eventData);
  virtual void OnNetBindAdd();
  virtual void OnNetBindRemove();
  virtual void OnNetBindEnable();
  virtual void OnNetBindDisable();
  virtual platform::DWORD OnDeviceEvent(platform::DWORD eventType, void* eventData);
  virtual void OnUserDefinedRequest(platform::DWORD control);
  virtual void OnSessionChange(platform::DWORD eventType, void* eventData);
  virtual void OnPreShutdown();
  virtual void OnTimeChange(void* eventData);
  virtual void OnTriggerEvent();
  virtual void OnLowResources();
  virtual void OnSystemLowResources();

  // Connects the main thread to the manager; returns after the service stopped.
  virtual bool RunDispatcher();
  virtual bool ControlInstalledService(ControlAction action, platform::DWORD& errorCode, platform::DWORD timeout,
                                       platform::DWORD pollInterval);
  virtual bool Install(std::wstring& errorText, platform::DWORD& errorCode);
  virtual bool Uninstall(std::wstring& errorText, platform::DWORD& errorCode, platform::DWORD timeout);
  // Runs the body in the console; 0, or the Win32 exit code of a
  // CNTServiceTerminateException thrown by Run.
  virtual int RunInConsole();
  virtual void ShowHelp();

  // Error texts and their display.
  virtual void DisplayError(const std::wstring& text);
  virtual void TraceText(const std::wstring& text);
  virtual void Trace(const std::wstring& text);
  virtual void FormatResourceString2(std::wstring& out, platform::UINT stringId, const std::wstring& insertion1,
                                     const std::wstring& insertion2);
  virtual void FormatResourceString(std::wstring& out, platform::UINT stringId, const std::wstring& insertion);

  virtual bool EnumerateInstances(std::vector<std::wstring>& serviceNames, platform::DWORD& errorCode);
  virtual bool QueryDynamicInformation(platform::DWORD infoLevel, void** info);
  virtual void ServiceMain(platform::DWORD argc, wchar_t** argv);
  virtual void FormatErrorMessage(std::wstring& out, platform::UINT messageId, platform::DWORD errorCode,
                                  bool forEventLog);
  virtual platform::UINT GetMessageResourceId(platform::UINT messageId);
  virtual platform::DWORD GetEventMessageId(platform::DWORD eventId);
  virtual void GetErrorDescription(std::wstring& out, platform::DWORD errorCode);
  virtual bool SetStatus(platform::DWORD state, OptionalDword checkPoint, OptionalDword waitHint,
                         OptionalDword controlsAccepted, platform::DWORD win32ExitCode,
                         platform::DWORD serviceSpecificExitCode);
  virtual bool BuildDependencies(std::vector<wchar_t>& buffer);
  virtual platform::BOOL HandleConsoleControl(platform::DWORD controlType);
  virtual bool InstallEventLogSource(std::wstring& errorText, platform::DWORD& errorCode);
  virtual bool ApplyExtendedConfiguration(platform::SC_HANDLE service, std::wstring& errorText,
                                          platform::DWORD& errorCode);
  virtual bool GrantLogonRight(std::wstring& errorText, platform::DWORD& errorCode);

  // Entry points given to the platform; they reach the object through s_instance.
  static void ServiceMainEntry(platform::DWORD argc, wchar_t** argv);
  static platform::DWORD HandlerExEntry(platform::DWORD control, platform::DWORD eventType, void* eventData,
                                        void* context);
  static platform::BOOL ConsoleCtrlEntry(platform::DWORD controlType);

  static CNTService* s_instance;

  platform::DWORD m_serviceType = platform::SERVICE_WIN32_OWN_PROCESS;
  platform::DWORD m_startType = 3;  // SERVICE_DEMAND_START
  platform::DWORD m_errorControl = 0;  // SERVICE_ERROR_IGNORE
  std::wstring m_loadOrderGroup;
  std::wstring m_accountName;
  std::wstring m_accountPassword;
  platform::DWORD m_categoryCount = 0;
  std::wstring m_categoryMessageFile;
  std::wstring m_eventMessageFile;
  std::wstring m_parameterMessageFile;
  platform::DWORD m_typesSupported = 7;
  ErrorFormat m_uiErrorFormat = MessageWithNumberAndText;
  ErrorFormat m_eventLogErrorFormat = NumberAndText;
  std::vector<std::wstring> m_dependencies;
  bool m_useEventLog = true;
  platform::SERVICE_STATUS_HANDLE m_statusHandle = nullptr;
  platform::DWORD m_controlsAccepted = platform::SERVICE_ACCEPT_STOP | platform::SERVICE_ACCEPT_PAUSE_CONTINUE;
  platform::DWORD m_checkPoint = 0;
  platform::DWORD m_waitHint = 0;
  platform::DWORD m_currentState = platform::SERVICE_STOPPED;
  platform::DWORD m_rejectedControl = 0;
  std::wstring m_serviceName;
  std::wstring m_displayName;
  std::wstring m_description;
  bool m_delayedAutoStart = false;
  platform::DWORD m_serviceSidType = 0;
  std::vector<std::wstring> m_requiredPrivileges;
  platform::DWORD m_preShutdownTimeout = 0;
  platform::DWORD m_launchProtected = 0;
  CEventLogWriter m_eventLog;
  platform::CRITICAL_SECTION m_statusLock;
  bool m_flushRegistry = true;
  bool m_allowExtraArguments = false;
  bool m_allowServiceNameOverride = false;
  bool m_allowDescriptionOverride = false;
  bool m_allowDisplayNameOverride = false;
  bool m_consoleOutput = true;
  std::wstring m_serviceCommandLine;
  QueryServiceDynamicInformationFunction m_queryDynamicInformation = nullptr;

 private:
  // Reports a framework information event with the display name.
  void ReportInformationEvent(platform::DWORD eventId);

  // A failed install or control step: the code stored in errorCode, the
  // user text of messageId built into text and traced (unless trace is
  // false), and, for a non-zero eventId when the event log is used, an
  // error event with the event-layout text (and secondInsertion when given).
  // Always false.
  bool ReportFailure(platform::UINT messageId, platform::DWORD code, platform::DWORD& errorCode, std::wstring& text,
                     platform::DWORD eventId = 0, const wchar_t* secondInsertion = nullptr, bool trace = true);

  // Shows text unless silent; the text of a verb's failure.
  void ShowFailure(const CNTServiceCommandLineInfo& info, const std::wstring& text);
  // The install verb: command line, account, logon right and Install.
  platform::DWORD ExecuteInstall(CNTServiceCommandLineInfo& info);
  // A control verb: ControlInstalledService, and the text of messageId on failure.
  platform::DWORD ExecuteControl(const CNTServiceCommandLineInfo& info, ControlAction action,
                                 platform::UINT messageId);
};
