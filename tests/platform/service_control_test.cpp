// The managing side of the service control manager and the LSA family on a
// temporary state directory.
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/last_error.h"
#include "platform/posix/command_line_split.h"
#include "platform/registry.h"
#include "platform/security.h"
#include "platform/service_control.h"
#include "tests/support/temp_state_dir.h"

using namespace platform;

// Each case is a line and the argument vector it must split into. Backslashes stay literal unless
// a quote follows them: two backslashes before a quote give one backslash, and a backslash before
// a quote makes it literal. Inside quotes, a doubled quote gives one literal quote. Quotes in the
// middle of a word join its parts, trailing blanks are dropped, and an all-blank line gives no
// arguments.
TEST(CommandLineSplitTest, WindowsRules) {
  struct Case {
    std::wstring line;
    std::vector<std::wstring> arguments;
  };
  const Case cases[] = {
      {L"/opt/q/quorvane", {L"/opt/q/quorvane"}},
      {L"\"/opt/my tools/q\" \"/SN:Second\"", {L"/opt/my tools/q", L"/SN:Second"}},
      {L"C:\\a\\b.exe a\\\\b \"c d\" e\\\"f", {L"C:\\a\\b.exe", L"a\\\\b", L"c d", L"e\"f"}},
      {L"p \"a\\\\\" b", {L"p", L"a\\", L"b"}},
      {L"p \"a\"\"b\" c", {L"p", L"a\"b", L"c"}},
      {L"p a\"b c\"d   ", {L"p", L"ab cd"}},
      {L"p $(rm -rf /);x", {L"p", L"$(rm", L"-rf", L"/);x"}},  // no shell: just words
      {L"   ", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(SplitCommandLine(c.line), c.arguments);
}

namespace {

class ManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The database name "ServicesActive" is accepted along with a null machine name. An all-access
    // manager handle is what Create, locking and deletion in the tests below need.
    m_manager = ServiceControl().OpenSCManagerW(nullptr, L"ServicesActive", SC_MANAGER_ALL_ACCESS);
    ASSERT_NE(m_manager, nullptr);
  }
  void TearDown() override { ServiceControl().CloseServiceHandle(m_manager); }

  // Creates a demand-start, own-process service with full access and no account or dependencies.
  // Returns null, with the reason in GetLastError, when the name is refused or taken.
  SC_HANDLE Create(const wchar_t* name, const wchar_t* path = L"/bin/true") {
    return ServiceControl().CreateServiceW(m_manager, name, nullptr, SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                                           SERVICE_DEMAND_START, 0, path, nullptr, nullptr, nullptr, nullptr, nullptr);
  }

  // Declared before m_manager, so the temporary state directory exists before SetUp opens the
  // manager and is destroyed only after TearDown closes it.
  testsupport::TempStateDir m_state;
  SC_HANDLE m_manager = nullptr;
};

}  // namespace

TEST_F(ManagerTest, NamesAreCheckedAndTakenOnlyOnce) {
  // The empty name, a slash, a backslash with dots, and an embedded tab are each refused with the
  // same error.
  for (const wchar_t* bad : {L"", L"a/b", L"..\\x", L"tab\there"}) {
    EXPECT_EQ(Create(bad), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_NAME);
  }
  SC_HANDLE first = Create(L"Alpha");
  ASSERT_NE(first, nullptr);
  // Names are matched without regard to case, so "ALPHA" collides with the existing "Alpha".
  EXPECT_EQ(Create(L"ALPHA"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_SERVICE_EXISTS);
  EXPECT_EQ(ServiceControl().OpenServiceW(m_manager, L"Missing", SERVICE_QUERY_STATUS), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_SERVICE_DOES_NOT_EXIST);
  // The event log's own key below Services is no service.
  EXPECT_EQ(ServiceControl().OpenServiceW(m_manager, L"EventLog", SERVICE_QUERY_STATUS), nullptr);

  SERVICE_STATUS status{};
  EXPECT_FALSE(ServiceControl().ControlService(first, SERVICE_CONTROL_STOP, &status));
  EXPECT_EQ(GetLastError(), ERROR_SERVICE_NOT_ACTIVE);
  // An unknown info level (99) is rejected before the buffer is looked at. The status struct only
  // serves as some non-null pointer here.
  EXPECT_EQ(ServiceControl().ChangeServiceConfig2W(first, 99, &status), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_LEVEL);

  SC_HANDLE queryOnly = ServiceControl().OpenServiceW(m_manager, L"Alpha", SERVICE_QUERY_STATUS);
  // A handle opened for status queries alone lacks delete access, so deletion is refused even
  // though the service exists.
  EXPECT_FALSE(ServiceControl().DeleteService(queryOnly));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_TRUE(ServiceControl().DeleteService(first));
  // After deletion the name can no longer be opened, although queryOnly and first are still open.
  EXPECT_EQ(ServiceControl().OpenServiceW(m_manager, L"Alpha", SERVICE_QUERY_STATUS), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_SERVICE_DOES_NOT_EXIST);
  ServiceControl().CloseServiceHandle(queryOnly);
  ServiceControl().CloseServiceHandle(first);
  // A handle that is already closed is not valid any more, so the second close fails.
  EXPECT_FALSE(ServiceControl().CloseServiceHandle(first));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST_F(ManagerTest, DatabaseLockIsExclusive) {
  SC_LOCK lock = ServiceControl().LockServiceDatabase(m_manager);
  ASSERT_NE(lock, nullptr);
  // The lock is exclusive even for the holder's own manager handle: a second lock fails until the
  // first is released.
  EXPECT_EQ(ServiceControl().LockServiceDatabase(m_manager), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_SERVICE_DATABASE_LOCKED);
  // A connect-only manager lacks lock access, so the refusal is ERROR_ACCESS_DENIED rather than
  // the locked error.
  SC_HANDLE connectOnly = ServiceControl().OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  EXPECT_EQ(ServiceControl().LockServiceDatabase(connectOnly), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  ServiceControl().CloseServiceHandle(connectOnly);
  EXPECT_TRUE(ServiceControl().UnlockServiceDatabase(lock));
  EXPECT_FALSE(ServiceControl().UnlockServiceDatabase(lock));
  lock = ServiceControl().LockServiceDatabase(m_manager);
  EXPECT_NE(lock, nullptr);
  ServiceControl().UnlockServiceDatabase(lock);
}

TEST_F(ManagerTest, EnumerationAndConfigurationListTheServices) {
  // Handles are closed at once; the services themselves remain in the database for the
  // enumeration.
  for (const wchar_t* name : {L"One", L"Two"}) ServiceControl().CloseServiceHandle(Create(name, L"/opt/q/svc -x"));
  DWORD needed = 0;
  DWORD count = 0;
  // A null buffer of size zero probes for the byte count the records and their strings need.
  EXPECT_FALSE(ServiceControl().EnumServicesStatusW(m_manager, SERVICE_WIN32, SERVICE_STATE_ALL, nullptr, 0, &needed,
                                                    &count, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_MORE_DATA);
  // Rounds the element count up so that needed bytes fit. For example, if needed were 2.5 records'
  // worth of bytes, the division gives 2 and the + 1 makes 3.
  std::vector<ENUM_SERVICE_STATUSW> buffer(needed / sizeof(ENUM_SERVICE_STATUSW) + 1);
  ASSERT_TRUE(ServiceControl().EnumServicesStatusW(m_manager, SERVICE_WIN32, SERVICE_STATE_ALL, buffer.data(),
                                                   static_cast<DWORD>(buffer.size() * sizeof buffer[0]), &needed,
                                                   &count, nullptr));
  ASSERT_EQ(count, 2u);
  // Services come back in name order, and a service that was never started reports
  // SERVICE_STOPPED.
  EXPECT_EQ(std::wstring(buffer[0].lpServiceName) + L"," + buffer[1].lpServiceName, L"One,Two");
  EXPECT_EQ(buffer[1].ServiceStatus.dwCurrentState, SERVICE_STOPPED);
  // With only active services requested, the count is zero because nothing was started.
  ASSERT_TRUE(ServiceControl().EnumServicesStatusW(m_manager, SERVICE_WIN32, SERVICE_ACTIVE, buffer.data(),
                                                   static_cast<DWORD>(buffer.size() * sizeof buffer[0]), &needed,
                                                   &count, nullptr));
  EXPECT_EQ(count, 0u);
}

TEST(SecurityTest, LogonRightIsRecordedForTheAccount) {
  testsupport::TempStateDir state;
  const passwd* user = ::getpwuid(::getuid());
  ASSERT_NE(user, nullptr);
  const std::wstring name(user->pw_name, user->pw_name + std::strlen(user->pw_name));
  DWORD sidSize = 0;
  DWORD domainSize = 0;
  SID_NAME_USE use{};
  // A size probe with null buffers fails with ERROR_INSUFFICIENT_BUFFER and fills sidSize and
  // domainSize.
  EXPECT_FALSE(Security().LookupAccountNameW(nullptr, name.c_str(), nullptr, &sidSize, nullptr, &domainSize, &use));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  std::vector<BYTE> sid(sidSize);
  std::vector<wchar_t> domain(domainSize);
  // The ".\" prefix for the local machine resolves to the same account, using the sizes from the
  // bare-name probe.
  ASSERT_TRUE(Security().LookupAccountNameW(nullptr, (L".\\" + name).c_str(), sid.data(), &sidSize, domain.data(),
                                            &domainSize, &use));
  EXPECT_FALSE(Security().LookupAccountNameW(nullptr, L"no-such-user-here", nullptr, &sidSize, nullptr, &domainSize,
                                             &use));
  EXPECT_EQ(GetLastError(), ERROR_NONE_MAPPED);

  LSA_OBJECT_ATTRIBUTES attributes{};
  LSA_HANDLE policy = nullptr;
  ASSERT_EQ(Security().LsaOpenPolicy(nullptr, &attributes, POLICY_CREATE_ACCOUNT | POLICY_LOOKUP_NAMES, &policy),
            STATUS_SUCCESS);
  std::wstring right = SE_SERVICE_LOGON_NAME;
  // Length counts bytes without a terminator; MaximumLength leaves room for one more character.
  LSA_UNICODE_STRING rights{static_cast<std::uint16_t>(right.size() * 2), static_cast<std::uint16_t>(right.size() * 2 + 2),
                            right.data()};
  // Adding the same right twice succeeds both times. The stored value checked below still holds it
  // only once.
  EXPECT_EQ(Security().LsaAddAccountRights(policy, sid.data(), &rights, 1), STATUS_SUCCESS);
  EXPECT_EQ(Security().LsaAddAccountRights(policy, sid.data(), &rights, 1), STATUS_SUCCESS);  // once only
  std::wstring other = L"SeDebugPrivilege";
  LSA_UNICODE_STRING refused{static_cast<std::uint16_t>(other.size() * 2), 0, other.data()};
  // A right other than the service logon right is refused. The test checks the Win32 code the
  // status maps to.
  EXPECT_EQ(LsaNtStatusToWinError(Security().LsaAddAccountRights(policy, sid.data(), &refused, 1)), 1313u);
  EXPECT_EQ(Security().LsaClose(policy), STATUS_SUCCESS);
  // Closing the policy handle a second time maps to ERROR_INVALID_HANDLE.
  EXPECT_EQ(LsaNtStatusToWinError(Security().LsaClose(policy)), ERROR_INVALID_HANDLE);

  HKEY key = nullptr;
  // The granted right is stored under an account key named by the fixed prefix followed by this
  // process's uid.
  const std::wstring path = L"SECURITY\\Policy\\Accounts\\S-1-22-1-" + std::to_wstring(::getuid());
  ASSERT_EQ(Registry().RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key), ERROR_SUCCESS);
  wchar_t stored[64] = {};
  DWORD size = sizeof stored / 2;
  ASSERT_EQ(Registry().RegQueryValueExW(key, L"Rights", nullptr, nullptr, reinterpret_cast<BYTE*>(stored), &size),
            ERROR_SUCCESS);
  // The value is a multi-string: the right's 19 characters, then its terminator and the list's
  // terminator, 21 characters in all.
  EXPECT_EQ(std::wstring(stored, size / 2), std::wstring(L"SeServiceLogonRight\0\0", 21));
  Registry().RegCloseKey(key);
}
