// The command line: the argument walk, the keyword and value grammar, and
// what each verb does with the service, seen through a service that records
// the operations the verbs call.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/kernel.h"
#include "platform/last_error.h"
#include "service/nt_service.h"

using namespace platform;

namespace {

// Installs itself as the process console for its lifetime and supplies a fixed argument list.
// Handler, message box and output calls do nothing.
class ArgumentConsole final : public IConsole {
 public:
  explicit ArgumentConsole(std::vector<std::wstring> arguments) : m_arguments(std::move(arguments)) {
    SetConsole(this);
  }
  ~ArgumentConsole() override { SetConsole(nullptr); }
  BOOL SetConsoleCtrlHandler(PHANDLER_ROUTINE, BOOL) override { return 1; }
  int MessageBoxW(HANDLE, LPCWSTR, LPCWSTR, UINT) override { return IDOK; }
  void WriteStandardOutput(LPCWSTR) override {}
  std::vector<std::wstring> GetArgumentsW() override { return m_arguments; }

 private:
  std::vector<std::wstring> m_arguments;
};

// The executable's path as GetModuleFileNameW will see it (empty: failure 5).
class PathKernel final : public IKernel {
 public:
  explicit PathKernel(std::string path) : m_path(std::move(path)) { SetKernel(this); }
  ~PathKernel() override { SetKernel(nullptr); }
  // Fails with ERROR_ACCESS_DENIED when the path is empty or does not fit with its terminator. For
  // example, a 16-character path with size 16 fails.
  DWORD GetModuleFileNameA(char* buffer, DWORD size) override {
    if (m_path.empty() || m_path.size() >= size) {
      SetLastError(ERROR_ACCESS_DENIED);
      return 0;
    }
    // std::string::copy writes no terminator, so one is added after the copied characters.
    m_path.copy(buffer, m_path.size());
    buffer[m_path.size()] = '\0';
    return static_cast<DWORD>(m_path.size());
  }
  DWORD GetTickCount() override { return 0; }
  void Sleep(DWORD) override {}

 private:
  std::string m_path;
};

// Prepends a program name, since a real argument list starts with one. It parses with a plain
// CNTService while the console is installed.
CNTServiceCommandLineInfo Parse(std::vector<std::wstring> arguments) {
  arguments.insert(arguments.begin(), L"quorvane");
  ArgumentConsole console(arguments);
  CNTService service;
  CNTServiceCommandLineInfo info;
  service.ParseArguments(info);
  return info;
}

struct ParseCase {
  std::vector<std::wstring> arguments;
  LONG command;
  DWORD timeout;
  std::wstring serviceName;
  std::wstring displayName;
  std::wstring description;
  bool silent;
};

// Overrides each operation the verbs call so that it appends a line to calls instead of acting.
// failWith sets the error code for control, install and uninstall, and grantFailsWith sets it for
// the grant. Every override permission is enabled.
class RecordingService final : public CNTService {
 public:
  RecordingService() {
    m_serviceName = L"Quorvane";
    m_displayName = L"Kelvaris Quorvane Service";
    m_allowServiceNameOverride = m_allowDisplayNameOverride = m_allowDescriptionOverride = m_allowExtraArguments =
        true;
  }
  bool ControlInstalledService(ControlAction action, DWORD& errorCode, DWORD timeout, DWORD pollInterval) override {
    calls.push_back(L"control " + std::to_wstring(action) + L" " + std::to_wstring(timeout) + L" " +
                    std::to_wstring(pollInterval));
    errorCode = failWith;
    return failWith == 0;
  }
  bool Install(std::wstring& text, DWORD& errorCode) override {
    // Records the command line the verb built before calling Install.
    calls.push_back(L"install " + m_serviceCommandLine);
    // Copies the credentials at call time; the tests expect them blanked afterwards.
    accountAtInstall = m_accountName;
    passwordAtInstall = m_accountPassword;
    return Result(L"install failed", text, errorCode);
  }
  bool Uninstall(std::wstring& text, DWORD& errorCode, DWORD timeout) override {
    calls.push_back(L"uninstall " + std::to_wstring(timeout));
    return Result(L"uninstall failed", text, errorCode);
  }
  bool GrantLogonRight(std::wstring& text, DWORD& errorCode) override {
    calls.push_back(L"grant " + m_accountName);
    errorCode = grantFailsWith;
    text = L"grant failed";
    return grantFailsWith == 0;
  }
  bool RunDispatcher() override {
    calls.push_back(L"dispatcher");
    // The run verb with no arguments must return exactly this last error as its exit code.
    SetLastError(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
    return false;
  }
  int RunInConsole() override {
    calls.push_back(L"console");
    return 7;
  }
  void ShowHelp() override { calls.push_back(L"help"); }
  void DisplayError(const std::wstring& text) override { shown.push_back(text); }

  std::vector<std::wstring> calls;
  std::vector<std::wstring> shown;
  std::wstring accountAtInstall;
  std::wstring passwordAtInstall;
  DWORD failWith = 0;
  DWORD grantFailsWith = 0;

 private:
  // Reports failWith as the error code and sets the failure text only when it is nonzero.
  bool Result(const wchar_t* failure, std::wstring& text, DWORD& errorCode) {
    errorCode = failWith;
    if (failWith != 0) text = failure;
    return failWith == 0;
  }
};

DWORD Execute(RecordingService& service, std::vector<std::wstring> arguments) {
  CNTServiceCommandLineInfo info = Parse(std::move(arguments));
  return service.ExecuteShellCommand(info);
}

}  // namespace

TEST(CommandLineTest, ArgumentsSelectVerbAndValues) {
  // Switches take / or - in any case, and a bare word is ignored. A later verb replaces an earlier
  // one. For /T, empty keeps 5000, non-digits give 0, -1 wraps to 4294967295, a leading space and
  // + are allowed with trailing letters ignored, and overflow stops at 2147483647. A fully quoted
  // value loses its quotes, but a lone opening quote stays. Unknown switches, including
  // "--install", are ignored.
  const ParseCase cases[] = {
      {{}, CommandRun, 5000, L"", L"", L"", false},
      {{L"/INSTALL"}, CommandInstall, 5000, L"", L"", L"", false},
      {{L"-install"}, CommandInstall, 5000, L"", L"", L"", false},
      {{L"/Install"}, CommandInstall, 5000, L"", L"", L"", false},
      {{L"install"}, CommandRun, 5000, L"", L"", L"", false},  // no switch character
      {{L"-install", L"-start"}, CommandStart, 5000, L"", L"", L"", false},
      {{L"/T:"}, CommandRun, 5000, L"", L"", L"", false},
      {{L"/T:abc"}, CommandRun, 0, L"", L"", L"", false},
      {{L"/T:-1"}, CommandRun, 4294967295u, L"", L"", L"", false},
      {{L"/t:2000"}, CommandRun, 2000, L"", L"", L"", false},
      {{L"/T: +42ms"}, CommandRun, 42, L"", L"", L"", false},
      {{L"/T:99999999999"}, CommandRun, 2147483647, L"", L"", L"", false},
      {{L"/sn:Second"}, CommandRun, 5000, L"Second", L"", L"", false},
      {{L"/SN:"}, CommandRun, 5000, L"", L"", L"", false},
      {{L"/SDN:Name"}, CommandRun, 5000, L"", L"Name", L"", false},
      {{L"/SD:\"Quoted text\""}, CommandRun, 5000, L"", L"", L"Quoted text", false},
      {{L"/SD:\"half"}, CommandRun, 5000, L"", L"", L"\"half", false},
      {{L"-stop", L"-silent"}, CommandStop, 5000, L"", L"", L"", true},
      {{L"/?"}, CommandHelp, 5000, L"", L"", L"", false},
      {{L"-Console"}, CommandDebug, 5000, L"", L"", L"", false},
      {{L"-frobnicate", L"/X:1", L"--install"}, CommandRun, 5000, L"", L"", L"", false},
  };
  for (const ParseCase& c : cases) {
    const CNTServiceCommandLineInfo info = Parse(c.arguments);
    const std::wstring label = c.arguments.empty() ? L"(none)" : c.arguments.front();
    SCOPED_TRACE(std::string(label.begin(), label.end()));
    EXPECT_EQ(info.m_shellCommand, c.command);
    EXPECT_EQ(info.m_timeout, c.timeout);
    EXPECT_EQ(info.m_serviceName, c.serviceName);
    EXPECT_EQ(info.m_displayName, c.displayName);
    EXPECT_EQ(info.m_description, c.description);
    EXPECT_EQ(info.m_silent, c.silent);
  }
  // Quotes around /U are removed while the backslash stays, and /SCL keeps the quotes inside its
  // value.
  const CNTServiceCommandLineInfo values =
      Parse({L"/U:\"DOMAIN\\svc\"", L"/P:secret", L"/SCL:-x \"y\"", L"-auto", L"/enableservicelogonright"});
  EXPECT_EQ(values.m_userName, L"DOMAIN\\svc");
  EXPECT_EQ(values.m_userPassword, L"secret");
  EXPECT_EQ(values.m_extraArguments, L"-x \"y\"");
  EXPECT_TRUE(values.m_autoStart);
  EXPECT_TRUE(values.m_enableLogonRight);
}

TEST(CommandLineTest, InstallBuildsTheQuotedCommandLine) {
  struct Case {
    std::string executable;
    std::vector<std::wstring> arguments;
    std::wstring commandLine;
  };
  // A path containing a space is quoted. Overrides are appended quoted in the fixed order SN, SDN,
  // SD, whatever their order on the command line, and the extra arguments follow unquoted.
  const Case cases[] = {
      {"/opt/q/quorvane", {L"-install"}, L"/opt/q/quorvane"},
      {"/opt/my tools/quorvane", {L"-install"}, L"\"/opt/my tools/quorvane\""},
      {"/opt/q/quorvane",
       {L"-install", L"/SCL:-x 1", L"/SD:About it", L"/SDN:Shown", L"/SN:Second"},
       L"/opt/q/quorvane \"/SN:Second\" \"/SDN:Shown\" \"/SD:About it\" -x 1"},
  };
  for (const Case& c : cases) {
    PathKernel kernel(c.executable);
    RecordingService service;
    EXPECT_EQ(Execute(service, c.arguments), 0u);
    EXPECT_EQ(service.calls, std::vector<std::wstring>{L"install " + c.commandLine});
  }
}

TEST(CommandLineTest, InstallAccountLogonRightAndZeroedCredentials) {
  PathKernel kernel("/opt/q/quorvane");
  {
    RecordingService service;
    CNTServiceCommandLineInfo info = Parse({L"-install", L"/U:svc", L"/P:pw12"});
    EXPECT_EQ(service.ExecuteShellCommand(info), 0u);
    EXPECT_EQ(service.calls, std::vector<std::wstring>{L"install /opt/q/quorvane"});  // no grant without the switch
    EXPECT_EQ(service.accountAtInstall, L"svc");
    EXPECT_EQ(service.passwordAtInstall, L"pw12");
    // The parsed credentials are overwritten with NULs of the same lengths, 3 and 4, once install
    // has used them.
    EXPECT_EQ(info.m_userName, std::wstring(3, L'\0'));
    EXPECT_EQ(info.m_userPassword, std::wstring(4, L'\0'));
  }
  {
    RecordingService service;
    Execute(service, {L"-install", L"-EnableServiceLogonRight"});  // no account: nothing to grant
    EXPECT_EQ(service.calls, std::vector<std::wstring>{L"install /opt/q/quorvane"});
  }
  {
    RecordingService service;
    service.grantFailsWith = 1332;
    // The grant runs before install, and its failure code becomes the exit code.
    EXPECT_EQ(Execute(service, {L"-install", L"/U:nobody-here", L"/P:pw12", L"-EnableServiceLogonRight"}), 1332u);
    EXPECT_EQ(service.calls, std::vector<std::wstring>{L"grant nobody-here"});  // no install after a failed grant
    EXPECT_EQ(service.shown, std::vector<std::wstring>{L"grant failed"});
    // The service's own copies are blanked although no install ran.
    EXPECT_EQ(service.m_accountName, std::wstring(11, L'\0'));
    EXPECT_EQ(service.m_accountPassword, std::wstring(4, L'\0'));
  }
  {
    RecordingService service;
    Execute(service, {L"-install", L"-auto"});
    EXPECT_EQ(service.m_startType, 2u);
  }
}

TEST(CommandLineTest, OverridesApplyOnlyWhenAllowed) {
  PathKernel kernel("/opt/q/quorvane");
  RecordingService service;
  // With name overrides off, only the description changes, so only /SD is carried into the
  // installed command line.
  service.m_allowServiceNameOverride = service.m_allowDisplayNameOverride = false;
  Execute(service, {L"-install", L"/SN:Second", L"/SDN:Other", L"/SD:Text"});
  EXPECT_EQ(service.m_serviceName, L"Quorvane");
  EXPECT_EQ(service.m_displayName, L"Kelvaris Quorvane Service");
  EXPECT_EQ(service.m_description, L"Text");
  EXPECT_EQ(service.calls, std::vector<std::wstring>{L"install /opt/q/quorvane \"/SD:Text\""});

  RecordingService named;
  // The display name override is applied for a non-install verb too and names the event log
  // source.
  Execute(named, {L"-stop", L"/SDN:Other"});
  EXPECT_EQ(named.m_eventLog.m_sourceName, L"Other");
}

TEST(CommandLineTest, VerbsCallTheirOperationAndReturnTheErrorCode) {
  struct Case {
    std::vector<std::wstring> arguments;
    DWORD failWith;
    std::wstring call;
    DWORD exitCode;
    std::wstring shownPrefix;  // empty: nothing shown
  };
  // Control actions are numbered 0 to 3 for start, pause, continue and stop, with a poll interval
  // of 250 ms. /T reaches uninstall unchanged. Failure messages start with a fixed text and the
  // code, and -silent suppresses them.
  const Case cases[] = {
      {{}, 0, L"dispatcher", 1063, L""},
      {{L"-start"}, 0, L"control 0 5000 250", 0, L""},
      {{L"-start", L"/T:100"}, 1053, L"control 0 100 250", 1053, L"The service could not be started: 1053"},
      {{L"-pause"}, 1062, L"control 1 5000 250", 1062, L"The service could not be paused: 1062"},
      {{L"-continue"}, 1062, L"control 2 5000 250", 1062, L"The service could not be continued: 1062"},
      {{L"-stop"}, 1060, L"control 3 5000 250", 1060, L"The service could not be stopped: 1060"},
      {{L"-stop", L"-silent"}, 1060, L"control 3 5000 250", 1060, L""},
      {{L"-remove", L"/T:-1"}, 0, L"uninstall 4294967295", 0, L""},
      {{L"-uninstall"}, 1060, L"uninstall 5000", 1060, L"uninstall failed"},
      {{L"-debug"}, 0, L"console", 7, L""},
      {{L"-help"}, 0, L"help", 0, L""},
  };
  for (const Case& c : cases) {
    RecordingService service;
    service.failWith = c.failWith;
    EXPECT_EQ(Execute(service, c.arguments), c.exitCode);
    EXPECT_EQ(service.calls, std::vector<std::wstring>{c.call});
    if (c.shownPrefix.empty()) {
      EXPECT_TRUE(service.shown.empty());
    } else {
      ASSERT_EQ(service.shown.size(), 1u);
      // rfind at position 0 tests that the shown text starts with the prefix.
      EXPECT_EQ(service.shown[0].rfind(c.shownPrefix, 0), 0u);
    }
  }
}

TEST(CommandLineTest, InstallWithoutTheExecutablePathShowsMessage31) {
  PathKernel kernel("");
  RecordingService service;
  // An empty path makes the path lookup fail with 5. No operation is called, and the message with
  // that code is shown and returned.
  EXPECT_EQ(Execute(service, {L"-install"}), ERROR_ACCESS_DENIED);
  EXPECT_TRUE(service.calls.empty());
  ASSERT_EQ(service.shown.size(), 1u);
  EXPECT_EQ(service.shown[0].rfind(L"The path of the executable could not be determined: 5", 0), 0u);
}
