/*
 * Routes Security() to a backend set with SetSecurity or to DefaultSecurity(), and converts
 * NTSTATUS codes to Win32 errors through a fixed table.
 */
#include "platform/security.h"

#include "platform/backend_slot.h"

namespace platform {

ISecurity& DefaultSecurity();  // provided by the backend

namespace {
BackendSlot<ISecurity> s_security;

struct StatusMapping {
  NTSTATUS status;
  DWORD error;
};

// Any status missing from this table, including other failure codes, maps to 317.
constexpr StatusMapping kStatusMappings[] = {
    {STATUS_SUCCESS, ERROR_SUCCESS},
    {STATUS_INVALID_HANDLE, ERROR_INVALID_HANDLE},
    {STATUS_INVALID_PARAMETER, ERROR_INVALID_PARAMETER},
    {STATUS_NO_MEMORY, ERROR_NOT_ENOUGH_MEMORY},
    {STATUS_ACCESS_DENIED, ERROR_ACCESS_DENIED},
    {STATUS_OBJECT_NAME_NOT_FOUND, ERROR_FILE_NOT_FOUND},
    {STATUS_NONE_MAPPED, ERROR_NONE_MAPPED},
    {STATUS_NO_SUCH_PRIVILEGE, ERROR_NO_SUCH_PRIVILEGE},
};

constexpr DWORD kNoMapping = 317;  // ERROR_MR_MID_NOT_FOUND
}  // namespace

ISecurity& Security() { return s_security.Get(DefaultSecurity()); }

void SetSecurity(ISecurity* backend) { s_security.Set(backend); }

// Scans the table in order and returns the first match. For example, STATUS_ACCESS_DENIED
// (0xC0000022) gives ERROR_ACCESS_DENIED, 5.
DWORD LsaNtStatusToWinError(NTSTATUS status) {
  for (const StatusMapping& mapping : kStatusMappings) {
    if (mapping.status == status) return mapping.error;
  }
  return kNoMapping;
}

}  // namespace platform
