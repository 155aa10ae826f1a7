// Local security authority family: account lookup and account rights, with
// the contracts of their Win32 namesakes. Product code calls them through
// Security(); a test may install its own backend with SetSecurity.
//
// On POSIX accounts come from the password database: the SID of user uid is
// S-1-22-1-uid (the "Unix User" authority), and a right granted with
// LsaAddAccountRights is recorded in the registry store under
// SECURITY\Policy\Accounts\<SID> (value "Rights", a multi-string).
#pragma once

#include <cstdint>

#include "platform/types.h"

namespace platform {

using NTSTATUS = LONG;
using PSID = void*;
using LSA_HANDLE = void*;
using ACCESS_MASK = DWORD;

enum SID_NAME_USE : DWORD { SidTypeUser = 1, SidTypeGroup = 2, SidTypeDomain = 3 };

constexpr NTSTATUS STATUS_SUCCESS = 0;
constexpr NTSTATUS STATUS_INVALID_HANDLE = static_cast<NTSTATUS>(0xC0000008);
constexpr NTSTATUS STATUS_INVALID_PARAMETER = static_cast<NTSTATUS>(0xC000000D);
constexpr NTSTATUS STATUS_NO_MEMORY = static_cast<NTSTATUS>(0xC0000017);
constexpr NTSTATUS STATUS_ACCESS_DENIED = static_cast<NTSTATUS>(0xC0000022);
constexpr NTSTATUS STATUS_OBJECT_NAME_NOT_FOUND = static_cast<NTSTATUS>(0xC0000034);
constexpr NTSTATUS STATUS_NONE_MAPPED = static_cast<NTSTATUS>(0xC0000073);
constexpr NTSTATUS STATUS_NO_SUCH_PRIVILEGE = static_cast<NTSTATUS>(0xC0000060);

constexpr DWORD ERROR_NO_SUCH_PRIVILEGE = 1313;
constexpr DWORD ERROR_NONE_MAPPED = 1332;

constexpr ACCESS_MASK POLICY_CREATE_ACCOUNT = 0x00000010;
constexpr ACCESS_MASK POLICY_LOOKUP_NAMES = 0x00000800;

struct LSA_UNICODE_STRING {
  std::uint16_t Length;         // bytes, without a NUL
  std::uint16_t MaximumLength;  // bytes
  LPWSTR Buffer;
};

struct LSA_OBJECT_ATTRIBUTES {
  DWORD Length;
  HANDLE RootDirectory;
  LSA_UNICODE_STRING* ObjectName;
  DWORD Attributes;
  void* SecurityDescriptor;
  void* SecurityQualityOfService;
};

constexpr const wchar_t* SE_SERVICE_LOGON_NAME = L"SeServiceLogonRight";

class ISecurity {
 public:
  virtual ~ISecurity() = default;

  // The SID and domain of accountName ("name" or "domain\name"; system
  // null or empty is this machine). With buffers too small (or null),
  // FALSE with 122 and the sizes needed in *sidSize (bytes) and
  // *domainSize (characters, NUL included). FALSE with 1332 for an unknown
  // account, 50 for another system.
  virtual BOOL LookupAccountNameW(LPCWSTR systemName, LPCWSTR accountName, PSID sid, DWORD* sidSize,
                                  LPWSTR referencedDomainName, DWORD* domainSize, SID_NAME_USE* use) = 0;

  // STATUS_ACCESS_DENIED when access asks to change the policy and the
  // store is not writable for this user.
  virtual NTSTATUS LsaOpenPolicy(LSA_UNICODE_STRING* systemName, LSA_OBJECT_ATTRIBUTES* attributes,
                                 ACCESS_MASK access, LSA_HANDLE* policy) = 0;

  // Adds the rights to the account's recorded ones. STATUS_INVALID_HANDLE,
  // STATUS_INVALID_PARAMETER for a SID not made by LookupAccountNameW,
  // STATUS_NO_SUCH_PRIVILEGE for a right other than the logon rights,
  // STATUS_ACCESS_DENIED without POLICY_CREATE_ACCOUNT.
  virtual NTSTATUS LsaAddAccountRights(LSA_HANDLE policy, PSID sid, LSA_UNICODE_STRING* rights,
                                       DWORD count) = 0;

  virtual NTSTATUS LsaClose(LSA_HANDLE handle) = 0;
};

ISecurity& Security();
void SetSecurity(ISecurity* backend);

// The Win32 error code of an NTSTATUS (317 for one without a mapping).
DWORD LsaNtStatusToWinError(NTSTATUS status);

}  // namespace platform
