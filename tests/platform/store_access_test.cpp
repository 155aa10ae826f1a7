// Write access to the store decides whether the manager and the LSA policy
// open for changes: an unprivileged process (this test program again, after
// dropping to nobody) is refused with 5 and leaves the state directory as it
// was. Needs root to change users; skipped otherwise.
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "platform/last_error.h"
#include "platform/security.h"
#include "platform/service_control.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_state_dir.h"

using namespace platform;

namespace {

constexpr char kChildRole[] = "QUORVANE_STORE_ACCESS_CHILD";
constexpr uid_t kNobody = 65534;
constexpr int kCannotDropPrivileges = 100;
// A service the parent installs, so a store exists for the child to read.
constexpr wchar_t kSeededService[] = L"Existing";

// ---- child side: counts the checks that failed, each named on stderr ----

int s_failures = 0;

void Check(bool ok, const char* what, DWORD lastError) {
  if (ok) return;
  std::fprintf(stderr, "store access child: %s (last error %u)\n", what, static_cast<unsigned>(lastError));
  ++s_failures;
}

void ExpectManagerRefused(DWORD access, const char* what) {
  SetLastError(0);
  SC_HANDLE manager = ServiceControl().OpenSCManagerW(nullptr, nullptr, access);
  const DWORD error = GetLastError();
  Check(manager == nullptr && error == ERROR_ACCESS_DENIED, what, error);
  if (manager != nullptr) ServiceControl().CloseServiceHandle(manager);
}

// Returns the status of opening the policy with access; a success is closed.
NTSTATUS OpenPolicy(ACCESS_MASK access) {
  LSA_OBJECT_ATTRIBUTES attributes{};
  LSA_HANDLE policy = nullptr;
  const NTSTATUS status = Security().LsaOpenPolicy(nullptr, &attributes, access, &policy);
  if (status == STATUS_SUCCESS) Security().LsaClose(policy);
  return status;
}

void ExpectChangesRefused() {
  ExpectManagerRefused(SC_MANAGER_ALL_ACCESS, "manager with all access opened");
  ExpectManagerRefused(SC_MANAGER_CREATE_SERVICE, "manager for creating services opened");
  ExpectManagerRefused(SC_MANAGER_LOCK, "manager for locking opened");
  const NTSTATUS status = OpenPolicy(POLICY_CREATE_ACCOUNT | POLICY_LOOKUP_NAMES);
  Check(status == STATUS_ACCESS_DENIED && LsaNtStatusToWinError(status) == ERROR_ACCESS_DENIED,
        "policy for adding account rights opened", LsaNtStatusToWinError(status));
  Check(OpenPolicy(POLICY_LOOKUP_NAMES) == STATUS_SUCCESS, "policy for lookups refused", 0);
}

// The store can be read: connecting and opening a service for its
// configuration still work.
void ExpectReadsAllowed() {
  SC_HANDLE manager =
      ServiceControl().OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT | SC_MANAGER_ENUMERATE_SERVICE);
  Check(manager != nullptr, "manager for reading refused", GetLastError());
  if (manager == nullptr) return;
  SC_HANDLE service = ServiceControl().OpenServiceW(manager, kSeededService, SERVICE_QUERY_CONFIG);
  Check(service != nullptr, "installed service not found", GetLastError());
  if (service != nullptr) ServiceControl().CloseServiceHandle(service);
  ServiceControl().CloseServiceHandle(manager);
}

// No state directory can be made: connecting fails with the same code.
void ExpectConnectRefused() { ExpectManagerRefused(SC_MANAGER_CONNECT, "manager opened without a state directory"); }

bool DropToNobody() {
  return ::setgroups(0, nullptr) == 0 && ::setresgid(kNobody, kNobody, kNobody) == 0 &&
         ::setresuid(kNobody, kNobody, kNobody) == 0;
}

[[noreturn]] void RunChild(const std::string& role) {
  if (!DropToNobody()) ::_exit(kCannotDropPrivileges);
  ExpectChangesRefused();
  if (role == "readable") ExpectReadsAllowed();
  if (role == "missing") ExpectConnectRefused();
  ::_exit(s_failures);
}

const bool s_childRole = [] {
  if (const char* role = std::getenv(kChildRole)) RunChild(role);
  return false;
}();

// ---- parent side ----

// Every entry below dir with its mode and, for files, its content.
using Snapshot = std::map<std::string, std::string>;

Snapshot Take(const std::string& dir) {
  Snapshot snapshot;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
    struct stat info {};
    ::lstat(entry.path().c_str(), &info);
    std::ostringstream description;
    description << std::oct << info.st_mode << ' ' << info.st_uid << ' ';
    if (entry.is_regular_file()) description << std::ifstream(entry.path(), std::ios::binary).rdbuf();
    snapshot[entry.path().string()] = description.str();
  }
  return snapshot;
}

class StoreAccessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a child as an unprivileged user";
    SC_HANDLE manager = ServiceControl().OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    ASSERT_NE(manager, nullptr);
    SC_HANDLE service =
        ServiceControl().CreateServiceW(manager, kSeededService, nullptr, SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                                        SERVICE_DEMAND_START, 0, L"/bin/true", nullptr, nullptr, nullptr, nullptr,
                                        nullptr);
    ASSERT_NE(service, nullptr);
    ServiceControl().CloseServiceHandle(service);
    ServiceControl().CloseServiceHandle(manager);
  }

  // Gives every file in the state directory the mode filesMode and the
  // directory dirMode.
  void SetModes(mode_t dirMode, mode_t filesMode) {
    for (const auto& entry : std::filesystem::directory_iterator(m_state.path())) {
      ASSERT_EQ(::chmod(entry.path().c_str(), filesMode), 0);
    }
    ASSERT_EQ(::chmod(m_state.path().c_str(), dirMode), 0);
  }

  // Runs the child in role with the state directory stateDir; the snapshot
  // of watched is the same afterwards.
  void ExpectChildPasses(const std::string& role, const std::string& stateDir, const std::string& watched) {
    const Snapshot before = Take(watched);
    const pid_t child = testsupport::SpawnSelf({{kChildRole, role}, {"QUORVANE_STATE_DIR", stateDir}});
    const int exitCode = testsupport::ExitCodeOf(testsupport::WaitForChild(child, 60000));
    ASSERT_NE(exitCode, kCannotDropPrivileges) << "the child could not become uid " << kNobody;
    EXPECT_EQ(exitCode, 0) << "checks that failed in the child are on stderr";
    EXPECT_EQ(Take(watched), before) << "the refused child changed " << watched;
  }

  testsupport::TempStateDir m_state;
};

}  // namespace

TEST_F(StoreAccessTest, ReadOnlyStateDirectoryRefusesChangesButNotReads) {
  SetModes(0755, 0644);
  ExpectChildPasses("readable", m_state.path(), m_state.path());
}

// The directory would let the child create files, but the store is not its
// own: still refused, and nothing appears beside the store.
TEST_F(StoreAccessTest, ReadOnlyStoreInWritableDirectoryRefusesChanges) {
  SetModes(0777, 0644);
  ExpectChildPasses("refused", m_state.path(), m_state.path());
}

TEST_F(StoreAccessTest, StateDirectoryThatCannotBeMadeRefusesEverything) {
  const std::string parent = m_state.File("locked");
  ASSERT_EQ(::mkdir(parent.c_str(), 0755), 0);
  SetModes(0755, 0755);
  ExpectChildPasses("missing", parent + "/state", parent);
}
