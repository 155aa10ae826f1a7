// Console facilities with the contracts of their Win32 namesakes: the
// console control handler, message boxes and wide text on standard output.
// Product code calls them through Console(); a test may install its own
// backend with SetConsole.
#pragma once

#include <string>
#include <vector>

#include "platform/types.h"

namespace platform {

using PHANDLER_ROUTINE = BOOL (*)(DWORD controlType);

constexpr DWORD CTRL_C_EVENT = 0;
constexpr DWORD CTRL_BREAK_EVENT = 1;
constexpr DWORD CTRL_CLOSE_EVENT = 2;
constexpr DWORD CTRL_LOGOFF_EVENT = 5;
constexpr DWORD CTRL_SHUTDOWN_EVENT = 6;

constexpr UINT MB_OK = 0x00000000;
constexpr UINT MB_ICONERROR = 0x00000010;
constexpr int IDOK = 1;

class IConsole {
 public:
  virtual ~IConsole() = default;

  // Adds (add TRUE) or removes a handler. Handlers are called, the last added
  // first, on a thread of their own until one returns TRUE. On POSIX SIGINT
  // is Ctrl+C, SIGQUIT Ctrl+Break, SIGHUP and SIGTERM the close event; when
  // no handler takes an event the process ends as the signal would end it.
  // FALSE with 87 for a null handler, 2 for removing an unknown one.
  virtual BOOL SetConsoleCtrlHandler(PHANDLER_ROUTINE handler, BOOL add) = 0;

  // Shows text with caption; on POSIX both go to standard error as one line
  // "caption: text" and the answer is IDOK.
  virtual int MessageBoxW(HANDLE owner, LPCWSTR text, LPCWSTR caption, UINT type) = 0;

  // Writes text to standard output (UTF-8 on POSIX) and flushes it.
  virtual void WriteStandardOutput(LPCWSTR text) = 0;

  // The process's own arguments as wide strings, program name first (the C
  // runtime's wide argument vector; from /proc/self/cmdline on POSIX).
  virtual std::vector<std::wstring> GetArgumentsW() = 0;
};

IConsole& Console();
IConsole& DefaultConsole();
void SetConsole(IConsole* backend);

}  // namespace platform
