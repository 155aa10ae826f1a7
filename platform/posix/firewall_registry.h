// The firewall's records in the registry store (layout in platform/firewall.h).
// Every operation returns a registry error code; 2 when a record is missing,
// 13 when a stored entry cannot be read back.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/firewall.h"

namespace platform {

struct AuthorizedApplicationRecord {
  std::wstring path;
  std::wstring name;
  bool enabled = true;
};

struct FirewallRuleRecord {
  std::optional<std::wstring> name;
  std::optional<std::wstring> applicationName;
  std::optional<std::wstring> description;
  std::optional<std::wstring> grouping;
  NET_FW_ACTION action = NET_FW_ACTION_ALLOW;
  bool enabled = false;
  LONG protocol = NET_FW_IP_PROTOCOL_ANY;
  LONG profiles = NET_FW_PROFILE2_ALL;
};

LONG ReadAuthorizedApplication(const std::wstring& path, AuthorizedApplicationRecord& record);
LONG WriteAuthorizedApplication(const AuthorizedApplicationRecord& record);
LONG DeleteAuthorizedApplication(const std::wstring& path);

// The stored rules in the order they were added.
LONG ReadRules(std::vector<FirewallRuleRecord>& rules);
LONG AddRule(const FirewallRuleRecord& rule);
LONG RemoveRulesNamed(const std::wstring& name);

// A registry error code as the HRESULT the firewall calls return.
inline HRESULT HresultFromRegistry(LONG error) { return HRESULT_FROM_WIN32(static_cast<DWORD>(error)); }

}  // namespace platform
