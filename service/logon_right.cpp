// CNTService: the right of the service's account to log on as a service.
#include <vector>

#include "platform/last_error.h"
#include "platform/security.h"
#include "service/nt_service.h"

using namespace platform;

namespace {

// The local security policy, closed with the object.
class PolicyHandle {
 public:
  // Closes only a policy that was opened, so nothing is closed when a return comes before
  // LsaOpenPolicy succeeds.
  ~PolicyHandle() {
    if (m_handle != nullptr) Security().LsaClose(m_handle);
  }
  LSA_HANDLE* Out() { return &m_handle; }
  LSA_HANDLE Get() const { return m_handle; }

 private:
  LSA_HANDLE m_handle = nullptr;
};

}  // namespace

// Looks up the SID of m_accountName, opens the local policy and adds the logon-as-a-service right;
// each step reports its own message id on failure.
bool CNTService::GrantLogonRight(std::wstring& errorText, DWORD& errorCode) {
  errorCode = 0;
  const auto fail = [&](UINT messageId, DWORD code) {
    return ReportFailure(messageId, code, errorCode, errorText, 0, nullptr, false);
  };
  DWORD sidSize = 0;
  DWORD domainSize = 0;
  SID_NAME_USE use = SidTypeUser;
  // The first lookup only asks for the buffer sizes and its result is ignored; a SID size still at
  // 0 means the account could not be looked up.
  Security().LookupAccountNameW(nullptr, m_accountName.c_str(), nullptr, &sidSize, nullptr, &domainSize, &use);
  if (sidSize == 0) return fail(IDS_LOGON_RIGHT_LOOKUP_ACCOUNT, GetLastError());
  std::vector<BYTE> sid(sidSize, 0);
  std::vector<wchar_t> domain(domainSize, L'\0');
  if (!Security().LookupAccountNameW(nullptr, m_accountName.c_str(), sid.data(), &sidSize, domain.data(), &domainSize,
                                     &use)) {
    return fail(IDS_LOGON_RIGHT_LOOKUP_ACCOUNT, GetLastError());
  }
  LSA_OBJECT_ATTRIBUTES attributes{};
  PolicyHandle policy;
  // A null system name means the local policy; the attributes must be zeroed.
  const NTSTATUS opened =
      Security().LsaOpenPolicy(nullptr, &attributes, POLICY_CREATE_ACCOUNT | POLICY_LOOKUP_NAMES, policy.Out());
  // The NTSTATUS is turned into a Win32 code so that every failure is reported the same way.
  if (opened != STATUS_SUCCESS) return fail(IDS_LOGON_RIGHT_OPEN_POLICY, LsaNtStatusToWinError(opened));
  std::wstring rightName = SE_SERVICE_LOGON_NAME;
  // Length counts bytes without the NUL and the maximum includes it: SeServiceLogonRight has 19
  // characters, giving 38 and 40.
  const auto bytes = static_cast<std::uint16_t>(rightName.size() * 2);
  LSA_UNICODE_STRING right{bytes, static_cast<std::uint16_t>(bytes + 2), rightName.data()};
  const NTSTATUS added = Security().LsaAddAccountRights(policy.Get(), sid.data(), &right, 1);
  if (added != STATUS_SUCCESS) return fail(IDS_LOGON_RIGHT_ADD, LsaNtStatusToWinError(added));
  return true;
}
