// The firewall's records kept through the registry family, so a test's
// registry backend sees (and may refuse) every access.
#include "platform/posix/firewall_registry.h"

#include <algorithm>
#include <string_view>

#include "platform/registry.h"

namespace platform {

namespace {

// Value names inside each rule's key, plus Index under the rules key, which lists the ids of the
// rules that exist.
constexpr const wchar_t* kIndexValue = L"Index";
constexpr const wchar_t* kNameValue = L"Name";
constexpr const wchar_t* kApplicationNameValue = L"ApplicationName";
constexpr const wchar_t* kDescriptionValue = L"Description";
constexpr const wchar_t* kGroupingValue = L"Grouping";
constexpr const wchar_t* kActionValue = L"Action";
constexpr const wchar_t* kEnabledValue = L"Enabled";
constexpr const wchar_t* kProtocolValue = L"Protocol";
constexpr const wchar_t* kProfilesValue = L"Profiles";

// Parts of an authorized-application entry after its path. Only the "*" scope is written or
// accepted.
constexpr std::wstring_view kAnyScope = L"*:";
constexpr std::wstring_view kEnabledState = L"Enabled:";
constexpr std::wstring_view kDisabledState = L"Disabled:";

// One open key of the store; closed with the object.
class StoreKey {
 public:
  StoreKey() = default;
  ~StoreKey() {
    if (m_key != nullptr) Registry().RegCloseKey(m_key);
  }
  StoreKey(const StoreKey&) = delete;
  StoreKey& operator=(const StoreKey&) = delete;

  // Open is read-only and used for lookups. Create opens the key or makes it, with full access for
  // writes.
  LONG Open(const std::wstring& path) {
    return Registry().RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &m_key);
  }
  LONG Create(const std::wstring& path) {
    return Registry().RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                      KEY_ALL_ACCESS, nullptr, &m_key, nullptr);
  }

  // The units of a string value of that type, terminators included.
  LONG ReadUnits(LPCWSTR name, DWORD wantedType, std::wstring& units) const {
    DWORD type = REG_NONE;
    DWORD size = 0;
    // The first query asks only for the size in bytes. A value of any other type gives
    // ERROR_INVALID_DATA.
    if (const LONG error = Registry().RegQueryValueExW(m_key, name, nullptr, &type, nullptr, &size)) return error;
    if (type != wantedType) return ERROR_INVALID_DATA;
    // An odd byte count is rounded up, so a size of 7 gives 4 units. A zero size returns an empty
    // string with success and no second query.
    units.assign((size + 1) / 2, L'\0');
    if (units.empty()) return ERROR_SUCCESS;
    return Registry().RegQueryValueExW(m_key, name, nullptr, &type, reinterpret_cast<BYTE*>(units.data()), &size);
  }

  // A REG_SZ value; absent (not an error) when the value is missing.
  LONG ReadOptionalText(LPCWSTR name, std::optional<std::wstring>& text) const {
    std::wstring units;
    const LONG error = ReadUnits(name, REG_SZ, units);
    text.reset();
    if (error == ERROR_FILE_NOT_FOUND) return ERROR_SUCCESS;
    // Cut at the first terminator, so a value stored with or without its null reads the same.
    if (error == ERROR_SUCCESS) text = units.substr(0, units.find(L'\0'));
    return error;
  }

  LONG ReadDword(LPCWSTR name, DWORD& value) const {
    DWORD type = REG_NONE;
    DWORD size = sizeof value;
    const LONG error =
        Registry().RegQueryValueExW(m_key, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
    // A wrong type, or a size other than that of a DWORD, gives ERROR_INVALID_DATA. A missing
    // value returns the store's own error, so these values are required.
    if (error == ERROR_SUCCESS && (type != REG_DWORD || size != sizeof value)) return ERROR_INVALID_DATA;
    return error;
  }

  // The strings of a REG_MULTI_SZ value; none when the value is missing.
  LONG ReadList(LPCWSTR name, std::vector<std::wstring>& list) const {
    list.clear();
    std::wstring units;
    const LONG error = ReadUnits(name, REG_MULTI_SZ, units);
    if (error == ERROR_FILE_NOT_FOUND) return ERROR_SUCCESS;
    // "a\0b\0\0" gives {"a","b"}. Reading stops at the first empty string or at the end of units,
    // so "a\0b" with no terminators still yields both items.
    for (size_t at = 0; error == ERROR_SUCCESS && at < units.size() && units[at] != L'\0';) {
      const size_t end = std::min(units.find(L'\0', at), units.size());
      list.push_back(units.substr(at, end - at));
      at = end + 1;
    }
    return error;
  }

  LONG WriteUnits(LPCWSTR name, DWORD type, const std::wstring& units) {
    return Registry().RegSetValueExW(m_key, name, 0, type, reinterpret_cast<const BYTE*>(units.data()),
                                     static_cast<DWORD>(units.size() * 2));
  }

  LONG WriteOptionalText(LPCWSTR name, const std::optional<std::wstring>& text) {
    // An unset property writes nothing. WriteRule clears the key first, so the property reads back
    // as unset.
    return text ? WriteUnits(name, REG_SZ, *text + L'\0') : ERROR_SUCCESS;
  }

  LONG WriteDword(LPCWSTR name, DWORD value) {
    return Registry().RegSetValueExW(m_key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                                     sizeof value);
  }

  LONG WriteList(LPCWSTR name, const std::vector<std::wstring>& list) {
    std::wstring units;
    for (const std::wstring& item : list) units += item + L'\0';
    // The extra terminator closes the list: {"a","b"} is stored as "a\0b\0\0", and an empty list
    // as a single terminator.
    units += L'\0';
    return WriteUnits(name, REG_MULTI_SZ, units);
  }

  LONG DeleteValue(LPCWSTR name) { return Registry().RegDeleteValueW(m_key, name); }

 private:
  HKEY m_key = nullptr;
};

// "<path>:*:Enabled:<name>": the value's name is the path, so its length
// tells where the path ends even when it holds a colon.
bool ParseApplicationEntry(const std::wstring& path, std::wstring_view text, AuthorizedApplicationRecord& record) {
  // For path "C:\app.exe" and text "C:\app.exe:*:Disabled:Tool", the path is taken by its length
  // and "*:" is stripped. "Disabled:" then gives enabled false and name "Tool". Text that is only
  // the path, or lacks ':' right after it, fails.
  if (text.size() <= path.size() || text[path.size()] != L':') return false;
  record.path = std::wstring(text.substr(0, path.size()));
  text.remove_prefix(path.size() + 1);
  if (!text.starts_with(kAnyScope)) return false;
  text.remove_prefix(kAnyScope.size());
  // If the text starts with neither state, the check against the chosen state fails, so unknown
  // states are rejected.
  record.enabled = text.starts_with(kEnabledState);
  const std::wstring_view state = record.enabled ? kEnabledState : kDisabledState;
  if (!text.starts_with(state)) return false;
  record.name = std::wstring(text.substr(state.size()));
  return true;
}

std::wstring RuleKeyPath(const std::wstring& id) { return std::wstring(FIREWALL_RULES_KEY) + L"\\" + id; }

LONG ReadRule(const std::wstring& id, FirewallRuleRecord& rule) {
  StoreKey key;
  // An id in the index whose key is gone means a damaged store, so not-found becomes
  // ERROR_INVALID_DATA rather than the missing-record code.
  if (const LONG error = key.Open(RuleKeyPath(id))) return error == ERROR_FILE_NOT_FOUND ? ERROR_INVALID_DATA : error;
  DWORD action = 0;
  DWORD enabled = 0;
  DWORD protocol = 0;
  DWORD profiles = 0;
  // The first failure skips the remaining reads and is returned. The fields are still set, with
  // zero for numbers not read and any stored action other than allow read as block.
  LONG error = key.ReadOptionalText(kNameValue, rule.name);
  if (!error) error = key.ReadOptionalText(kApplicationNameValue, rule.applicationName);
  if (!error) error = key.ReadOptionalText(kDescriptionValue, rule.description);
  if (!error) error = key.ReadOptionalText(kGroupingValue, rule.grouping);
  if (!error) error = key.ReadDword(kActionValue, action);
  if (!error) error = key.ReadDword(kEnabledValue, enabled);
  if (!error) error = key.ReadDword(kProtocolValue, protocol);
  if (!error) error = key.ReadDword(kProfilesValue, profiles);
  rule.action = action == NET_FW_ACTION_ALLOW ? NET_FW_ACTION_ALLOW : NET_FW_ACTION_BLOCK;
  rule.enabled = enabled != 0;
  rule.protocol = static_cast<LONG>(protocol);
  rule.profiles = static_cast<LONG>(profiles);
  return error;
}

LONG WriteRule(const std::wstring& id, const FirewallRuleRecord& rule) {
  // A key left by an interrupted add must not lend this rule its values.
  const LONG stale = Registry().RegDeleteKeyW(HKEY_LOCAL_MACHINE, RuleKeyPath(id).c_str());
  if (stale != ERROR_SUCCESS && stale != ERROR_FILE_NOT_FOUND) return stale;
  StoreKey key;
  LONG error = key.Create(RuleKeyPath(id));
  if (!error) error = key.WriteOptionalText(kNameValue, rule.name);
  if (!error) error = key.WriteOptionalText(kApplicationNameValue, rule.applicationName);
  if (!error) error = key.WriteOptionalText(kDescriptionValue, rule.description);
  if (!error) error = key.WriteOptionalText(kGroupingValue, rule.grouping);
  if (!error) error = key.WriteDword(kActionValue, static_cast<DWORD>(rule.action));
  if (!error) error = key.WriteDword(kEnabledValue, rule.enabled ? 1 : 0);
  if (!error) error = key.WriteDword(kProtocolValue, static_cast<DWORD>(rule.protocol));
  if (!error) error = key.WriteDword(kProfilesValue, static_cast<DWORD>(rule.profiles));
  return error;
}

// A missing rules key means there are no rules: the list is empty and the call succeeds.
LONG ReadRuleIndex(std::vector<std::wstring>& ids) {
  ids.clear();
  StoreKey rules;
  const LONG error = rules.Open(FIREWALL_RULES_KEY);
  if (error == ERROR_FILE_NOT_FOUND) return ERROR_SUCCESS;
  return error ? error : rules.ReadList(kIndexValue, ids);
}

// The index is what makes a rule exist: it is written after a new rule's
// key and before a removed rule's key goes.
LONG WriteRuleIndex(const std::vector<std::wstring>& ids) {
  StoreKey rules;
  const LONG error = rules.Create(FIREWALL_RULES_KEY);
  return error ? error : rules.WriteList(kIndexValue, ids);
}

std::wstring FreeRuleId(const std::vector<std::wstring>& ids) {
  // The lowest positive number not in use, so ids {"1","3"} give "2". Ids freed by removal are
  // reused.
  for (unsigned number = 1;; ++number) {
    std::wstring id = std::to_wstring(number);
    if (std::find(ids.begin(), ids.end(), id) == ids.end()) return id;
  }
}

}  // namespace

LONG ReadAuthorizedApplication(const std::wstring& path, AuthorizedApplicationRecord& record) {
  StoreKey list;
  // Each entry is a REG_SZ value of this one key, named by its path.
  if (const LONG error = list.Open(FIREWALL_AUTHORIZED_APPLICATIONS_KEY)) return error;
  std::wstring units;
  if (const LONG error = list.ReadUnits(path.c_str(), REG_SZ, units)) return error;
  const std::wstring text = units.substr(0, units.find(L'\0'));
  // ERROR_INVALID_DATA when the text does not begin with its value name and a colon, or its scope
  // or state is not recognized.
  return ParseApplicationEntry(path, text, record) ? ERROR_SUCCESS : ERROR_INVALID_DATA;
}

LONG WriteAuthorizedApplication(const AuthorizedApplicationRecord& record) {
  StoreKey list;
  if (const LONG error = list.Create(FIREWALL_AUTHORIZED_APPLICATIONS_KEY)) return error;
  const std::wstring text = record.path + L':' + std::wstring(kAnyScope) +
                            std::wstring(record.enabled ? kEnabledState : kDisabledState) + record.name + L'\0';
  return list.WriteUnits(record.path.c_str(), REG_SZ, text);
}

LONG DeleteAuthorizedApplication(const std::wstring& path) {
  StoreKey list;
  // Create makes sure the key exists. A path with no value returns whatever error the store gives
  // for DeleteValue.
  const LONG error = list.Create(FIREWALL_AUTHORIZED_APPLICATIONS_KEY);
  return error ? error : list.DeleteValue(path.c_str());
}

LONG ReadRules(std::vector<FirewallRuleRecord>& rules) {
  // Rules come in index order, which is the order they were added because AddRule appends. On
  // error, rules keeps what was read so far, with the failing record last.
  rules.clear();
  std::vector<std::wstring> ids;
  if (const LONG error = ReadRuleIndex(ids)) return error;
  for (const std::wstring& id : ids) {
    rules.emplace_back();
    if (const LONG error = ReadRule(id, rules.back())) return error;
  }
  return ERROR_SUCCESS;
}

LONG AddRule(const FirewallRuleRecord& rule) {
  std::vector<std::wstring> ids;
  if (const LONG error = ReadRuleIndex(ids)) return error;
  const std::wstring id = FreeRuleId(ids);
  // The key is written before the index. A failure here leaves the index unchanged, so the rule
  // does not exist, and WriteRule clears its leftover key when the id is reused.
  if (const LONG error = WriteRule(id, rule)) return error;
  ids.push_back(id);
  return WriteRuleIndex(ids);
}

LONG RemoveRulesNamed(const std::wstring& name) {
  std::vector<std::wstring> ids;
  if (const LONG error = ReadRuleIndex(ids)) return error;
  std::vector<std::wstring> kept;
  std::vector<std::wstring> removed;
  // Every rule is read before anything changes, so one unreadable rule fails the call and removes
  // nothing. Names are compared exactly, and a rule without a name never matches.
  for (const std::wstring& id : ids) {
    FirewallRuleRecord rule;
    if (const LONG error = ReadRule(id, rule)) return error;
    (rule.name == name ? removed : kept).push_back(id);
  }
  // When nothing matches, the store is left untouched.
  if (removed.empty()) return ERROR_SUCCESS;
  if (const LONG error = WriteRuleIndex(kept)) return error;
  // A key that stays behind is no rule any more and is cleared when its id is reused.
  for (const std::wstring& id : removed) Registry().RegDeleteKeyW(HKEY_LOCAL_MACHINE, RuleKeyPath(id).c_str());
  return ERROR_SUCCESS;
}

}  // namespace platform
