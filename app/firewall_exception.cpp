/*
 * Adds a firewall exception for one executable path. AddFirewallException first checks whether the
 * older-style profile already lists an enabled entry for the path. It returns at once if that
 * entry exists or if the check fails. Otherwise it tries a named rule through the newer policy
 * object, and only when that attempt reports failure does it add an authorized application entry
 * to the profile. Every COM object is created in process through Com(), and each BSTR is checked
 * for allocation failure before use.
 */
#include "app/firewall_exception.h"

using namespace platform;

namespace {

template <class Interface>
HRESULT CreateInProcess(REFCLSID clsid, REFIID iid, ComPtr<Interface>& object) {
  // ReceiveVoid gives CoCreateInstance the slot for the new pointer; every caller tests the
  // returned HRESULT before touching object.
  return Com().CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, iid, object.ReceiveVoid());
}

// The rule properties are set in a fixed order; their results do not count,
// only that of Add does.
void DescribeRule(INetFwRule& rule, BSTR name, BSTR path) {
  rule.put_Name(name);
  rule.put_ApplicationName(path);
  rule.put_Description(name);
  rule.put_Grouping(name);
  rule.put_Action(NET_FW_ACTION_ALLOW);
  rule.put_Enabled(VARIANT_TRUE);
  rule.put_Protocol(NET_FW_IP_PROTOCOL_ANY);
  rule.put_Profiles(NET_FW_PROFILE2_ALL);
}

// Replaces any rule of the same name, so repeated starts leave one rule.
HRESULT AddRuleThroughPolicy2(const wchar_t* path) {
  ComPtr<INetFwPolicy2> policy;
  HRESULT result = CreateInProcess(CLSID_NetFwPolicy2, IID_INetFwPolicy2, policy);
  if (FAILED(result)) return result;
  ComPtr<INetFwRules> rules;
  result = policy->get_Rules(rules.Receive());
  if (FAILED(result)) return result;
  ComPtr<INetFwRule> rule;
  result = CreateInProcess(CLSID_NetFwRule, IID_INetFwRule, rule);
  if (FAILED(result)) return result;
  const BStr name(FIREWALL_EXCEPTION_NAME);
  const BStr image(path);
  if (!name || !image) return E_OUTOFMEMORY;
  // The result of Remove is ignored, so a name with no rule yet does not stop the Add.
  rules->Remove(name.Get());
  DescribeRule(*rule.Get(), name.Get(), image.Get());
  return rules->Add(rule.Get());
}

// Fallback path: unlike the rule setters, every step here is checked and the first failing HRESULT
// is returned before Add is reached.
HRESULT AddAuthorizedApplication(INetFwProfile& profile, const wchar_t* path) {
  ComPtr<INetFwAuthorizedApplications> apps;
  HRESULT result = profile.get_AuthorizedApplications(apps.Receive());
  if (FAILED(result)) return result;
  ComPtr<INetFwAuthorizedApplication> app;
  result = CreateInProcess(CLSID_NetFwAuthorizedApplication, IID_INetFwAuthorizedApplication, app);
  if (FAILED(result)) return result;
  const BStr image(path);
  if (!image) return E_OUTOFMEMORY;
  result = app->put_ProcessImageFileName(image.Get());
  if (FAILED(result)) return result;
  const BStr name(FIREWALL_EXCEPTION_NAME);
  if (!name) return E_OUTOFMEMORY;
  result = app->put_Name(name.Get());
  if (FAILED(result)) return result;
  return apps->Add(app.Get());
}

}  // namespace

HRESULT IsApplicationAuthorized(INetFwProfile* profile, const wchar_t* path, bool& found) {
  // found is cleared before any check, so every early return, E_POINTER included, leaves it false.
  found = false;
  if (profile == nullptr || path == nullptr) return E_POINTER;
  ComPtr<INetFwAuthorizedApplications> apps;
  HRESULT result = profile->get_AuthorizedApplications(apps.Receive());
  if (FAILED(result)) return result;
  const BStr image(path);
  if (!image) return E_OUTOFMEMORY;
  ComPtr<INetFwAuthorizedApplication> app;
  // A failed Item leaves found false and still reports success, so the caller goes on to add the
  // exception.
  if (FAILED(apps->Item(image.Get(), app.Receive()))) return S_OK;
  VARIANT_BOOL enabled = VARIANT_FALSE;
  result = app->get_Enabled(&enabled);
  if (FAILED(result)) return result;
  found = enabled != VARIANT_FALSE;
  return S_OK;
}

HRESULT AddFirewallException(INetFwProfile* profile, const wchar_t* path) {
  bool found = false;
  const HRESULT result = IsApplicationAuthorized(profile, path, found);
  // A failed check is passed back without trying either addition; an enabled entry returns the
  // check's S_OK and adds nothing.
  if (FAILED(result) || found) return result;
  const HRESULT ruleResult = AddRuleThroughPolicy2(path);
  if (SUCCEEDED(ruleResult)) return ruleResult;
  // profile is non-null here, since a null one makes the check return E_POINTER above.
  return AddAuthorizedApplication(*profile, path);
}
