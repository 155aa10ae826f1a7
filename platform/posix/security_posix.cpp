// Account lookup through the password database and account rights recorded
// in the registry store.
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/last_error.h"
#include "platform/posix/scm_store.h"
#include "platform/posix/wide_text.h"
#include "platform/registry.h"
#include "platform/security.h"
#include "platform/state_dir.h"

namespace platform {

namespace {

// S-1-22-1-uid: revision 1, two sub-authorities, authority 22.
constexpr BYTE kSidRevision = 1;
// Byte values of the S-1-22-1-uid form; the SID is 8 header bytes, the class DWORD and the uid
// DWORD, 16 bytes in all.
constexpr BYTE kSidAuthority = 22;
constexpr DWORD kSidUserClass = 1;
constexpr DWORD kSidBytes = 16;
// Returned by LookupAccountNameW as the domain of every account it finds.
constexpr const wchar_t* kDomainName = L"Unix User";
// Each account's rights sit in a subkey named by its SID string.
constexpr const wchar_t* kAccountsKey = L"SECURITY\\Policy\\Accounts";
constexpr const wchar_t* kRightsValue = L"Rights";
// Asking for this access at open requires a writable registry store.
constexpr ACCESS_MASK kPolicyWriteAccess = POLICY_CREATE_ACCOUNT;

// The object behind an LSA_HANDLE; the handle is its address and is valid only while it is in
// m_policies.
struct Policy {
  ACCESS_MASK access;
};

void PutDword(BYTE* out, DWORD value) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<BYTE>(value >> (8 * i));
}

DWORD GetDword(const BYTE* in) {
  return static_cast<DWORD>(in[0]) | static_cast<DWORD>(in[1]) << 8 | static_cast<DWORD>(in[2]) << 16 |
         static_cast<DWORD>(in[3]) << 24;
}

// Accepts only the shape that LookupAccountNameW writes; it reads 16 bytes, so sid must point at
// least that far.
bool SidUid(const BYTE* sid, DWORD& uid) {
  static const BYTE kHeader[8] = {kSidRevision, 2, 0, 0, 0, 0, 0, kSidAuthority};
  if (std::memcmp(sid, kHeader, sizeof kHeader) != 0 || GetDword(sid + 8) != kSidUserClass) return false;
  uid = GetDword(sid + 12);
  return true;
}

// The account part of "domain\name".
std::string AccountPart(LPCWSTR accountName) {
  std::wstring name = accountName;
  const size_t slash = name.rfind(L'\\');
  if (slash != std::wstring::npos) name.erase(0, slash + 1);
  return ToUtf8(name);
}

// Any lookup error or a missing entry counts as not found.
bool FindUser(const std::string& name, DWORD& uid) {
  if (name.empty()) return false;
  passwd entry{};
  passwd* found = nullptr;
  std::vector<char> buffer(16384);
  if (::getpwnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) return false;
  uid = static_cast<DWORD>(found->pw_uid);
  return true;
}


NTSTATUS StatusOfRegistryError(LONG error) {
  return error == ERROR_ACCESS_DENIED ? STATUS_ACCESS_DENIED : STATUS_INVALID_PARAMETER;
}

// The first query only gets the size in bytes. The buffer adds a zero unit, so parsing stops even
// if the stored list lacks its final NULs. The loop splits at each NUL and stops at the first
// empty string.
std::vector<std::wstring> ReadRights(HKEY key) {
  DWORD size = 0;
  DWORD type = REG_NONE;
  if (Registry().RegQueryValueExW(key, kRightsValue, nullptr, &type, nullptr, &size) != ERROR_SUCCESS ||
      type != REG_MULTI_SZ) {
    return {};
  }
  std::vector<wchar_t> units((size + 1) / 2 + 1, L'\0');
  if (Registry().RegQueryValueExW(key, kRightsValue, nullptr, &type, reinterpret_cast<BYTE*>(units.data()), &size) !=
      ERROR_SUCCESS) {
    return {};
  }
  std::vector<std::wstring> rights;
  for (size_t at = 0; at < units.size() && units[at] != L'\0'; at += rights.back().size() + 1) {
    rights.emplace_back(units.data() + at);
  }
  return rights;
}

// Each right is followed by a NUL, and one more NUL ends the list; an empty list writes that
// single NUL.
LONG WriteRights(HKEY key, const std::vector<std::wstring>& rights) {
  std::wstring list;
  for (const std::wstring& right : rights) list += right + L'\0';
  list += L'\0';
  return Registry().RegSetValueExW(key, kRightsValue, 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(list.data()),
                                   static_cast<DWORD>(list.size() * 2));
}

// Only these four rights are stored; any other makes LsaAddAccountRights fail before anything is
// written.
bool IsLogonRight(const std::wstring& right) {
  return right == L"SeServiceLogonRight" || right == L"SeBatchLogonRight" || right == L"SeInteractiveLogonRight" ||
         right == L"SeNetworkLogonRight";
}

class PosixSecurity final : public ISecurity {
 public:
  // Follows the size-query pattern: a missing or short buffer reports 16 bytes and the domain
  // length plus its NUL, then fails. On success domainSize holds the length without the NUL, 9 for
  // "Unix User" against 10 required.
  BOOL LookupAccountNameW(LPCWSTR systemName, LPCWSTR accountName, PSID sid, DWORD* sidSize,
                          LPWSTR referencedDomainName, DWORD* domainSize, SID_NAME_USE* use) override {
    if (systemName != nullptr && systemName[0] != L'\0') return Fail(ERROR_NOT_SUPPORTED);
    if (accountName == nullptr || sidSize == nullptr || domainSize == nullptr) return Fail(ERROR_INVALID_PARAMETER);
    DWORD uid = 0;
    if (!FindUser(AccountPart(accountName), uid)) return Fail(ERROR_NONE_MAPPED);
    const DWORD domainChars = static_cast<DWORD>(std::wcslen(kDomainName)) + 1;
    const bool fits = sid != nullptr && *sidSize >= kSidBytes && referencedDomainName != nullptr &&
                      *domainSize >= domainChars;
    if (!fits) {
      *sidSize = kSidBytes;
      *domainSize = domainChars;
      return Fail(ERROR_INSUFFICIENT_BUFFER);
    }
    auto* bytes = static_cast<BYTE*>(sid);
    const BYTE header[8] = {kSidRevision, 2, 0, 0, 0, 0, 0, kSidAuthority};
    std::memcpy(bytes, header, sizeof header);
    PutDword(bytes + 8, kSidUserClass);
    PutDword(bytes + 12, uid);
    std::wcscpy(referencedDomainName, kDomainName);
    *sidSize = kSidBytes;
    *domainSize = domainChars - 1;
    if (use != nullptr) *use = SidTypeUser;
    return 1;
  }

  NTSTATUS LsaOpenPolicy(LSA_UNICODE_STRING* systemName, LSA_OBJECT_ATTRIBUTES*, ACCESS_MASK access,
                         LSA_HANDLE* policy) override {
    // Only the local system is supported, so a non-empty system name is rejected.
    if (policy == nullptr) return STATUS_INVALID_PARAMETER;
    if (systemName != nullptr && systemName->Length != 0) return STATUS_INVALID_PARAMETER;
    if ((access & kPolicyWriteAccess) != 0 && !RegistryStoreWritable()) return STATUS_ACCESS_DENIED;
    std::lock_guard<std::mutex> guard(m_mutex);
    // Owned by m_policies until LsaClose deletes it.
    auto* opened = new Policy{access};
    m_policies.insert(opened);
    *policy = opened;
    return STATUS_SUCCESS;
  }

  NTSTATUS LsaAddAccountRights(LSA_HANDLE policy, PSID sid, LSA_UNICODE_STRING* rights, DWORD count) override {
    ACCESS_MASK access = 0;
    if (!PolicyAccess(policy, access)) return STATUS_INVALID_HANDLE;
    if ((access & POLICY_CREATE_ACCOUNT) == 0) return STATUS_ACCESS_DENIED;
    DWORD uid = 0;
    // Only SIDs of the S-1-22-1 user form are accepted.
    if (sid == nullptr || !SidUid(static_cast<const BYTE*>(sid), uid) || rights == nullptr || count == 0) {
      return STATUS_INVALID_PARAMETER;
    }
    std::vector<std::wstring> added;
    // Every right is checked before the key is created, so one bad entry leaves the store
    // untouched; Length is in bytes, so it is halved to get units.
    for (DWORD i = 0; i < count; ++i) {
      if (rights[i].Buffer == nullptr || rights[i].Length % 2 != 0) return STATUS_INVALID_PARAMETER;
      added.emplace_back(rights[i].Buffer, rights[i].Length / 2);
      if (!IsLogonRight(added.back())) return STATUS_NO_SUCH_PRIVILEGE;
    }
    // For uid 1000 this is SECURITY\Policy\Accounts\S-1-22-1-1000.
    const std::wstring path = std::wstring(kAccountsKey) + L"\\S-1-22-1-" + std::to_wstring(uid);
    HKEY key = nullptr;
    LONG error = Registry().RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                            KEY_ALL_ACCESS, nullptr, &key, nullptr);
    if (error != ERROR_SUCCESS) return StatusOfRegistryError(error);
    std::vector<std::wstring> held = ReadRights(key);
    // Rights already held are kept, and duplicates are not added again.
    for (const std::wstring& right : added) {
      if (std::find(held.begin(), held.end(), right) == held.end()) held.push_back(right);
    }
    error = WriteRights(key, held);
    Registry().RegCloseKey(key);
    return error == ERROR_SUCCESS ? STATUS_SUCCESS : StatusOfRegistryError(error);
  }

  NTSTATUS LsaClose(LSA_HANDLE handle) override {
    std::lock_guard<std::mutex> guard(m_mutex);
    auto* policy = static_cast<Policy*>(handle);
    // Only handles still registered are deleted, so a second close of the same handle returns
    // invalid handle.
    if (m_policies.erase(policy) == 0) return STATUS_INVALID_HANDLE;
    delete policy;
    return STATUS_SUCCESS;
  }

 private:
  static BOOL Fail(DWORD error) {
    SetLastError(error);
    return 0;
  }

  // Copies the access under the mutex, so a concurrent LsaClose cannot free the policy while it is
  // read.
  bool PolicyAccess(LSA_HANDLE handle, ACCESS_MASK& access) {
    std::lock_guard<std::mutex> guard(m_mutex);
    auto* policy = static_cast<Policy*>(handle);
    if (m_policies.count(policy) == 0) return false;
    access = policy->access;
    return true;
  }

  std::mutex m_mutex;
  std::set<Policy*> m_policies;
};

}  // namespace

// One function-local instance, made on first call and shared by every caller.
ISecurity& DefaultSecurity() {
  static PosixSecurity security;
  return security;
}

}  // namespace platform
