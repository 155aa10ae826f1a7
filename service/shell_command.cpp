// CNTService: the command line's walk and the dispatch of its verb.
#include <algorithm>
#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/last_error.h"
#include "platform/service_control.h"
#include "service/blank_text.h"
#include "service/nt_service.h"

using namespace platform;

namespace {

// Matches the classic MAX_PATH buffer handed to GetModuleFileNameW in ExecuteInstall.
constexpr DWORD kMaxPath = 260;
// Poll interval in milliseconds that the verb commands pass to ControlInstalledService while
// waiting for the service's state.
constexpr DWORD kVerbPollMs = 250;

// The quotes enclose prefix and value together, giving for example ` "/SN:My Service"`, so a value
// with blanks stays one argument.
void AppendQuotedSwitch(std::wstring& commandLine, const wchar_t* prefix, const std::wstring& value) {
  commandLine += L" \"";
  commandLine += prefix;
  commandLine += value;
  commandLine += L'"';
}

}  // namespace

void CNTService::ParseArguments(CNTServiceCommandLineInfo& info) {
  const std::vector<std::wstring> arguments = Console().GetArgumentsW();
  // Index 0 is the program itself, so the walk starts at 1.
  for (size_t index = 1; index < arguments.size(); ++index) {
    std::wstring argument = arguments[index];
    bool isSwitch = false;
    // One leading '-' or '/' marks a switch and is stripped; an empty argument is passed on as a
    // non-switch.
    if (!argument.empty() && (argument[0] == L'-' || argument[0] == L'/')) {
      isSwitch = true;
      argument.erase(0, 1);
    }
    // The last flag is true only for the final argument. For example, with ["prog","/install","x"]
    // it is false for "/install" and true for "x".
    info.ParseArgument(argument.c_str(), isSwitch, index + 1 == arguments.size());
  }
}

DWORD CNTService::ExecuteShellCommand(CNTServiceCommandLineInfo& info) {
  // Each override is applied only when the class allows it and the command line gave a non-empty
  // value. This happens before the switch, so every verb sees the new names.
  if (m_allowServiceNameOverride && !info.m_serviceName.empty()) m_serviceName = info.m_serviceName;
  if (m_allowDisplayNameOverride && !info.m_displayName.empty()) {
    m_displayName = info.m_displayName;
    // The event log source follows the overridden display name.
    m_eventLog.m_sourceName = m_displayName;
  }
  if (m_allowDescriptionOverride && !info.m_description.empty()) m_description = info.m_description;
  switch (info.m_shellCommand) {
    // Returns 0 on success, otherwise the last error left by RunDispatcher.
    case CommandRun: return RunDispatcher() ? 0 : GetLastError();
    case CommandStart: return ExecuteControl(info, ActionStart, IDS_START_VERB);
    case CommandPause: return ExecuteControl(info, ActionPause, IDS_PAUSE_VERB);
    case CommandContinue: return ExecuteControl(info, ActionContinue, IDS_CONTINUE_VERB);
    case CommandStop: return ExecuteControl(info, ActionStop, IDS_STOP_VERB);
    case CommandInstall: return ExecuteInstall(info);
    case CommandUninstall: {
      std::wstring text;
      DWORD errorCode = 0;
      // The text is shown only on failure and only when not silent; errorCode is returned either
      // way.
      if (!Uninstall(text, errorCode, info.m_timeout)) ShowFailure(info, text);
      return errorCode;
    }
    case CommandDebug: return static_cast<DWORD>(RunInConsole());
    case CommandHelp: ShowHelp(); return 0;
    default: return 0;
  }
}

DWORD CNTService::ExecuteControl(const CNTServiceCommandLineInfo& info, ControlAction action, UINT messageId) {
  DWORD errorCode = 0;
  // Failure text is built from the verb's resource string and the error code that
  // ControlInstalledService reported.
  if (!ControlInstalledService(action, errorCode, info.m_timeout, kVerbPollMs)) {
    std::wstring text;
    FormatErrorMessage(text, GetMessageResourceId(messageId), errorCode, false);
    ShowFailure(info, text);
  }
  return errorCode;
}

DWORD CNTService::ExecuteInstall(CNTServiceCommandLineInfo& info) {
  DWORD errorCode = 0;
  std::wstring text;
  wchar_t path[kMaxPath] = {};
  // A zero return means the path could not be read, so the install stops with that error.
  if (GetModuleFileNameW(path, kMaxPath) == 0) {
    errorCode = GetLastError();
    FormatErrorMessage(text, GetMessageResourceId(IDS_INSTALL_MODULE_PATH), errorCode, false);
    ShowFailure(info, text);
    return errorCode;
  }
  m_serviceCommandLine = path;
  // A path with a blank is quoted, so the service manager does not split it at the blank.
  if (m_serviceCommandLine.find(L' ') != std::wstring::npos) m_serviceCommandLine = L'"' + m_serviceCommandLine + L'"';
  if (m_allowServiceNameOverride && !info.m_serviceName.empty()) {
    AppendQuotedSwitch(m_serviceCommandLine, L"/SN:", info.m_serviceName);
  }
  if (m_allowDisplayNameOverride && !info.m_displayName.empty()) {
    AppendQuotedSwitch(m_serviceCommandLine, L"/SDN:", info.m_displayName);
  }
  if (m_allowDescriptionOverride && !info.m_description.empty()) {
    AppendQuotedSwitch(m_serviceCommandLine, L"/SD:", info.m_description);
  }
  // Extra arguments are appended as given, without quoting.
  if (m_allowExtraArguments && !info.m_extraArguments.empty()) m_serviceCommandLine += L' ' + info.m_extraArguments;
  const bool accountSupplied = !info.m_userName.empty();
  if (accountSupplied) {
    m_accountName = info.m_userName;
    // The values are copied into the service, then blanked in info so the command-line copy does
    // not stay filled.
    BlankText(info.m_userName);
  }
  if (!info.m_userPassword.empty()) {
    m_accountPassword = info.m_userPassword;
    BlankText(info.m_userPassword);
  }
  // /auto can only switch the start type to automatic. Without it, m_startType keeps its earlier
  // value.
  if (info.m_autoStart) m_startType = SERVICE_AUTO_START;
  // The logon right is granted only for a supplied account and only when asked.
  if (accountSupplied && info.m_enableLogonRight && !GrantLogonRight(text, errorCode)) {
    // Install is not attempted, so its blanking does not run.
    BlankText(m_accountName);
    BlankText(m_accountPassword);
    ShowFailure(info, text);
  }
  // Install runs only while errorCode is still 0, so a failed grant that set it skips
  // installation.
  if (errorCode == 0 && !Install(text, errorCode)) ShowFailure(info, text);
  return errorCode;
}

// The silent flag suppresses every message box but leaves the returned error codes unchanged.
void CNTService::ShowFailure(const CNTServiceCommandLineInfo& info, const std::wstring& text) {
  if (!info.m_silent) DisplayError(text);
}
