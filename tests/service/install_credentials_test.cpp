// The service's copies of the account and password are blanked after every
// install attempt, also one that fails before the service is created.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "service/nt_service.h"
#include "tests/support/temp_state_dir.h"

using namespace platform;

namespace {

class PlainService final : public CNTService {
 public:
  PlainService() { m_serviceName = L"QuorvaneCredentials"; }
  using CNTService::Install;
};

}  // namespace

TEST(InstallCredentialsTest, FailedOpenOfTheManagerStillBlanksThem) {
  testsupport::TempStateDir state;
  // A state directory that cannot be made: the manager does not open.
  const std::string unusable = state.File("not-a-directory");
  std::FILE* file = std::fopen(unusable.c_str(), "w");
  ASSERT_NE(file, nullptr);
  std::fclose(file);
  ::setenv("QUORVANE_STATE_DIR", (unusable + "/state").c_str(), 1);

  PlainService service;
  service.m_accountName = L"svc";
  service.m_accountPassword = L"pw12";
  std::wstring text;
  DWORD code = 0;
  EXPECT_FALSE(service.Install(text, code));
  EXPECT_NE(code, 0u);
  EXPECT_EQ(service.m_accountName, std::wstring(3, L'\0'));
  EXPECT_EQ(service.m_accountPassword, std::wstring(4, L'\0'));
  ::setenv("QUORVANE_STATE_DIR", state.path().c_str(), 1);
}
