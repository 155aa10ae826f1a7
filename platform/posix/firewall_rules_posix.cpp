// The newer firewall interfaces: the policy and its rules, kept in the
// registry store.
#include <new>
#include <string>
#include <vector>

#include "platform/posix/firewall_posix.h"
#include "platform/posix/firewall_registry.h"

namespace platform {

namespace {

// A standalone rule that owns its own copy of a record. Its setters change only that copy. Nothing
// reaches the store until Rules::Add reads the rule back through the interface. A
// default-constructed rule starts from a default FirewallRuleRecord.
class Rule final : public ComObject<INetFwRule> {
 public:
  Rule() = default;
  explicit Rule(const FirewallRuleRecord& record) : m_record(record) {}

  HRESULT get_Name(BSTR* name) override { return CopyText(m_record.name, name); }
  HRESULT put_Name(BSTR name) override { return StoreText(name, m_record.name); }
  HRESULT get_ApplicationName(BSTR* path) override { return CopyText(m_record.applicationName, path); }
  HRESULT put_ApplicationName(BSTR path) override { return StoreText(path, m_record.applicationName); }
  HRESULT get_Description(BSTR* text) override { return CopyText(m_record.description, text); }
  HRESULT put_Description(BSTR text) override { return StoreText(text, m_record.description); }
  HRESULT get_Grouping(BSTR* text) override { return CopyText(m_record.grouping, text); }
  HRESULT put_Grouping(BSTR text) override { return StoreText(text, m_record.grouping); }
  HRESULT get_Action(NET_FW_ACTION* action) override { return CopyValue(m_record.action, action); }
  HRESULT put_Action(NET_FW_ACTION action) override {
    // Only allow and block are accepted. Any other value fails with E_INVALIDARG and leaves the
    // stored action as it was.
    if (action != NET_FW_ACTION_ALLOW && action != NET_FW_ACTION_BLOCK) return E_INVALIDARG;
    m_record.action = action;
    return S_OK;
  }
  HRESULT get_Enabled(VARIANT_BOOL* enabled) override {
    return CopyValue<VARIANT_BOOL>(m_record.enabled ? VARIANT_TRUE : VARIANT_FALSE, enabled);
  }
  HRESULT put_Enabled(VARIANT_BOOL enabled) override {
    // Any nonzero VARIANT_BOOL counts as enabled, not only VARIANT_TRUE.
    m_record.enabled = enabled != VARIANT_FALSE;
    return S_OK;
  }
  HRESULT get_Protocol(LONG* protocol) override { return CopyValue(m_record.protocol, protocol); }
  HRESULT put_Protocol(LONG protocol) override {
    // Accepts 0 through NET_FW_IP_PROTOCOL_ANY inclusive. A negative value or anything larger is
    // rejected before the record changes.
    if (protocol < 0 || protocol > NET_FW_IP_PROTOCOL_ANY) return E_INVALIDARG;
    m_record.protocol = protocol;
    return S_OK;
  }
  HRESULT get_Profiles(LONG* profiles) override { return CopyValue(m_record.profiles, profiles); }
  HRESULT put_Profiles(LONG profiles) override {
    // The profile bits are stored as given, without any check.
    m_record.profiles = profiles;
    return S_OK;
  }

 private:
  FirewallRuleRecord m_record;
};

// Reads a text property through the interface into the record.
HRESULT ReadText(INetFwRule& rule, HRESULT (INetFwRule::*getter)(BSTR*), std::optional<std::wstring>& text) {
  BStr value;
  // When the getter fails, the record field is left untouched and the getter's error is passed
  // back.
  const HRESULT result = (rule.*getter)(value.Receive());
  if (SUCCEEDED(result)) StoreText(value.Get(), text);
  return result;
}

// Read through the interface, so a rule of any implementation can be added.
HRESULT RecordOf(INetFwRule& rule, FirewallRuleRecord& record) {
  VARIANT_BOOL enabled = VARIANT_FALSE;
  // Each getter runs only while every earlier one succeeded. The first failure's HRESULT is
  // returned, and fields read before it stay filled.
  HRESULT result = ReadText(rule, &INetFwRule::get_Name, record.name);
  if (SUCCEEDED(result)) result = ReadText(rule, &INetFwRule::get_ApplicationName, record.applicationName);
  if (SUCCEEDED(result)) result = ReadText(rule, &INetFwRule::get_Description, record.description);
  if (SUCCEEDED(result)) result = ReadText(rule, &INetFwRule::get_Grouping, record.grouping);
  if (SUCCEEDED(result)) result = rule.get_Action(&record.action);
  if (SUCCEEDED(result)) result = rule.get_Enabled(&enabled);
  if (SUCCEEDED(result)) result = rule.get_Protocol(&record.protocol);
  if (SUCCEEDED(result)) result = rule.get_Profiles(&record.profiles);
  record.enabled = enabled != VARIANT_FALSE;
  return result;
}

// Keeps no rules of its own. Every call reads or writes the registry store afresh, so the count
// and lookups reflect rules added through any other Rules object.
class Rules final : public ComObject<INetFwRules> {
 public:
  HRESULT get_Count(LONG* count) override {
    if (count == nullptr) return E_POINTER;
    std::vector<FirewallRuleRecord> rules;
    // A store error becomes an HRESULT, and *count is not written.
    if (const LONG error = ReadRules(rules)) return HresultFromRegistry(error);
    *count = static_cast<LONG>(rules.size());
    return S_OK;
  }

  HRESULT Add(INetFwRule* rule) override {
    if (rule == nullptr) return E_POINTER;
    FirewallRuleRecord record;
    const HRESULT result = RecordOf(*rule, record);
    if (FAILED(result)) return result;
    // A rule with no name, or an empty one, is never stored.
    if (!record.name || record.name->empty()) return E_INVALIDARG;
    return HresultFromRegistry(AddRule(record));
  }

  HRESULT Remove(BSTR name) override {
    if (name == nullptr) return E_POINTER;
    return HresultFromRegistry(RemoveRulesNamed(name));
  }

  HRESULT Item(BSTR name, INetFwRule** rule) override {
    if (name == nullptr || rule == nullptr) return E_POINTER;
    *rule = nullptr;
    std::vector<FirewallRuleRecord> rules;
    if (const LONG error = ReadRules(rules)) return HresultFromRegistry(error);
    for (const FirewallRuleRecord& record : rules) {
      // An unset name never equals the argument, so unnamed records are skipped. Names compare
      // exactly, with case, and the first match wins.
      if (record.name != std::wstring(name)) continue;
      // Hands out a fresh Rule built from a copy of the record. Changing it later does not touch
      // the store.
      return HandOut<Rule>(rule, record);
    }
    return FIREWALL_E_NOT_FOUND;
  }
};

class Policy2 final : public ComObject<INetFwPolicy2> {
 public:
  // Each call creates a new, stateless Rules object.
  HRESULT get_Rules(INetFwRules** rules) override { return HandOut<Rules>(rules); }
};

}  // namespace

// Uses nothrow, so allocation failure gives null instead of throwing.
INetFwPolicy2* NewFirewallPolicy2() { return new (std::nothrow) Policy2(); }

INetFwRule* NewFirewallRule() { return new (std::nothrow) Rule(); }

}  // namespace platform
