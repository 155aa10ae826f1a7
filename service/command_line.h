// The command line of the one executable that is the service, its installer
// and its controller: the verb and the values that override the service's
// names, account and time-outs.
#pragma once

#include <string>

#include "platform/types.h"

enum ShellCommand : platform::LONG {
  CommandRun = 0,
  CommandStart = 1,
  CommandPause = 2,
  CommandContinue = 3,
  CommandStop = 4,
  CommandInstall = 5,
  CommandUninstall = 6,
  CommandDebug = 7,
  CommandHelp = 8,
};

class CNTServiceCommandLineInfo {
 public:
  CNTServiceCommandLineInfo() = default;
  virtual ~CNTServiceCommandLineInfo() = default;

  // One argument, its leading '-' or '/' already removed when isSwitch.
  // Anything that is not a keyword or a value prefix with a value is
  // ignored; isLast is not used.
  virtual void ParseArgument(const wchar_t* text, bool isSwitch, bool isLast);

  platform::LONG m_shellCommand = CommandRun;
  platform::DWORD m_timeout = 5000;
  bool m_silent = false;
  std::wstring m_extraArguments;
  std::wstring m_serviceName;
  std::wstring m_displayName;
  std::wstring m_description;
  std::wstring m_userName;
  std::wstring m_userPassword;
  bool m_autoStart = false;
  bool m_enableLogonRight = false;
};

// _wtoi's conversion: leading blanks and a sign, digits up to the first
// other character, 0 without digits, clamped to the 32-bit signed range.
platform::LONG WideTextToInt(const std::wstring& text);

// PathUnquoteSpacesW: a pair of double quotes enclosing the whole text is
// removed.
std::wstring UnquoteSpaces(const std::wstring& text);
