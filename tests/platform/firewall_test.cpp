/*
 * Tests the firewall COM objects and the registry store beneath them. SetUp initialises COM
 * apartment-threaded, opens the profile and rule collection, and fetches the
 * authorized-application collection. TearDown releases both collections before uninitialising COM.
 * Authorized applications are checked through COM and through the raw registry value that
 * StoredEntry reads; rules are checked through the collection only. ReadOnlyRegistry, installed
 * with SetRegistry, makes every write fail, so the tests can see failures surface as
 * E_ACCESSDENIED without changing stored rules.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/com.h"
#include "platform/firewall.h"
#include "platform/registry.h"
#include "tests/support/firewall_objects.h"
#include "tests/support/temp_state_dir.h"

using namespace platform;
using testsupport::CreateInProcess;
using testsupport::OpenFirewall;
using testsupport::TempStateDir;

namespace {

// The colon in the path matters: stored entries use colons as field separators, so this checks
// that a path containing one still round-trips.
constexpr const wchar_t* kPath = L"/opt/odd:dir/quorvane";
constexpr const wchar_t* kRuleName = L"Kelvaris Quorvane Service";

// Maps a null BSTR to a marker so a missing string and an empty one compare differently in
// assertions.
std::wstring Text(BSTR text) { return text == nullptr ? L"<null>" : std::wstring(text); }

// Passes everything to the real registry but refuses to write.
class ReadOnlyRegistry final : public IRegistry {
 public:
  LONG RegCreateKeyExW(HKEY key, LPCWSTR subKey, DWORD reserved, LPWSTR keyClass, DWORD options, REGSAM desired,
                       const void* security, PHKEY result, DWORD* disposition) override {
    return m_real.RegCreateKeyExW(key, subKey, reserved, keyClass, options, desired, security, result, disposition);
  }
  LONG RegOpenKeyExW(HKEY key, LPCWSTR subKey, DWORD options, REGSAM desired, PHKEY result) override {
    return m_real.RegOpenKeyExW(key, subKey, options, desired, result);
  }
  LONG RegSetValueExW(HKEY, LPCWSTR, DWORD, DWORD, const BYTE*, DWORD) override { return ERROR_ACCESS_DENIED; }
  LONG RegQueryValueExW(HKEY key, LPCWSTR name, DWORD* reserved, DWORD* type, BYTE* data, DWORD* size) override {
    return m_real.RegQueryValueExW(key, name, reserved, type, data, size);
  }
  LONG RegDeleteValueW(HKEY, LPCWSTR) override { return ERROR_ACCESS_DENIED; }
  LONG RegDeleteKeyW(HKEY, LPCWSTR) override { return ERROR_ACCESS_DENIED; }
  LONG RegDeleteKeyExW(HKEY, LPCWSTR, REGSAM, DWORD) override { return ERROR_ACCESS_DENIED; }
  LONG RegFlushKey(HKEY key) override { return m_real.RegFlushKey(key); }
  LONG RegCloseKey(HKEY key) override { return m_real.RegCloseKey(key); }

 private:
  // Bound when the object is constructed, which the tests do before installing it with
  // SetRegistry, so it holds the backend in force at that moment and not this wrapper.
  IRegistry& m_real = Registry();
};

class FirewallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each test gets its own COM initialisation, balanced by the CoUninitialize in TearDown.
    ASSERT_EQ(Com().CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE), S_OK);
    ComPtr<INetFwProfile> profile;
    ASSERT_EQ(OpenFirewall(profile, m_rules), S_OK);
    ASSERT_EQ(profile->get_AuthorizedApplications(m_apps.Receive()), S_OK);
  }
  void TearDown() override {
    // Removes any backend a test installed, so a test that stops early cannot leave the read-only
    // registry in place for the next one.
    SetRegistry(nullptr);
    // The interface pointers are released while COM is still initialised; reversing this order
    // would release them after CoUninitialize.
    m_apps.Reset();
    m_rules.Reset();
    Com().CoUninitialize();
  }

  // Builds an application object and adds it, returning the first failing HRESULT. A null path
  // skips put_ProcessImageFileName, so Add receives an object with no image name, which
  // AuthorizedApplicationFailures expects to be refused with E_INVALIDARG.
  HRESULT AddApp(LPCWSTR path, LPCWSTR name, VARIANT_BOOL enabled) {
    ComPtr<INetFwAuthorizedApplication> app;
    HRESULT result = CreateInProcess(CLSID_NetFwAuthorizedApplication, IID_INetFwAuthorizedApplication, app);
    const BStr image(path);
    const BStr label(name);
    if (SUCCEEDED(result) && path != nullptr) result = app->put_ProcessImageFileName(image.Get());
    if (SUCCEEDED(result)) result = app->put_Name(label.Get());
    if (SUCCEEDED(result)) result = app->put_Enabled(enabled);
    return SUCCEEDED(result) ? m_apps->Add(app.Get()) : result;
  }

  // Unlike AddApp, the path is always passed on, so a null path reaches put_ApplicationName and
  // the rule is stored without an application name.
  HRESULT AddRule(LPCWSTR name, LPCWSTR path) {
    ComPtr<INetFwRule> rule;
    HRESULT result = CreateInProcess(CLSID_NetFwRule, IID_INetFwRule, rule);
    const BStr label(name);
    const BStr image(path);
    if (SUCCEEDED(result)) result = rule->put_Name(label.Get());
    if (SUCCEEDED(result)) result = rule->put_ApplicationName(image.Get());
    return SUCCEEDED(result) ? m_rules->Add(rule.Get()) : result;
  }

  LONG RuleCount() {
    // Starts at -1 so a failed get_Count yields an impossible count as well as the recorded
    // expectation failure.
    LONG count = -1;
    EXPECT_EQ(m_rules->get_Count(&count), S_OK);
    return count;
  }

  // Reads the raw text stored for one application, returning an empty string if the key or the
  // value is missing.
  std::wstring StoredEntry(LPCWSTR path) {
    HKEY key = nullptr;
    if (Registry().RegOpenKeyExW(HKEY_LOCAL_MACHINE, FIREWALL_AUTHORIZED_APPLICATIONS_KEY, 0, KEY_READ, &key)) return {};
    std::vector<WCHAR> units(512, L'\0');
    // 512 units hold 1024 bytes; offering 1022 keeps the last unit as the zero it was filled with,
    // so the text is terminated even if the stored value has no NUL.
    DWORD size = static_cast<DWORD>(units.size() * 2 - 2);
    const LONG error = Registry().RegQueryValueExW(key, path, nullptr, nullptr, reinterpret_cast<BYTE*>(units.data()),
                                                   &size);
    Registry().RegCloseKey(key);
    return error == ERROR_SUCCESS ? std::wstring(units.data()) : std::wstring();
  }

  TempStateDir m_state;
  ComPtr<INetFwAuthorizedApplications> m_apps;
  ComPtr<INetFwRules> m_rules;
};

}  // namespace

// BSTR helpers: the length excludes the terminator, and a null BSTR has length 0 and may be freed.
TEST(ComTest, BstrKeepsTextAndLength) {
  BSTR text = SysAllocString(L"Kelvaris");
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(std::wstring(text), L"Kelvaris");
  EXPECT_EQ(SysStringLen(text), 8u);
  SysFreeString(text);
  EXPECT_EQ(SysAllocString(nullptr), nullptr);
  EXPECT_EQ(SysStringLen(nullptr), 0u);
  SysFreeString(nullptr);
}

TEST(ComTest, InitialisationIsCountedPerThreadAndMode) {
  // A fresh thread starts with COM uninitialised, independent of any fixture on the main thread.
  std::thread([] {
    void* object = nullptr;
    EXPECT_EQ(Com().CoCreateInstance(CLSID_NetFwMgr, nullptr, CLSCTX_INPROC_SERVER, IID_INetFwMgr, &object),
              CO_E_NOTINITIALIZED);
    EXPECT_EQ(object, nullptr);
    EXPECT_EQ(Com().CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE), S_OK);
    // A second initialisation in the same apartment mode is counted and reports S_FALSE; a
    // different mode is refused. Two CoUninitialize calls then suffice to reach zero, which shows
    // the refused call added no count.
    EXPECT_EQ(Com().CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_FALSE);
    EXPECT_EQ(Com().CoInitializeEx(nullptr, COINIT_MULTITHREADED), RPC_E_CHANGED_MODE);
    Com().CoUninitialize();
    Com().CoUninitialize();
    // Fully uninitialised: another mode is welcome again.
    EXPECT_EQ(Com().CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    Com().CoUninitialize();
  }).join();
}

TEST_F(FirewallTest, CreationRefusals) {
  struct Case {
    const char* what;
    CLSID clsid;
    IUnknown* outer;
    DWORD context;
    IID iid;
    HRESULT expected;
  };
  // Any live interface pointer serves as an outer object, since aggregation must be refused before
  // it is used.
  IUnknown* someOuter = m_rules.Get();
  const Case cases[] = {
      {"unknown class", IID_INetFwRule, nullptr, CLSCTX_INPROC_SERVER, IID_INetFwRule, REGDB_E_CLASSNOTREG},
      {"class without that interface", CLSID_NetFwRule, nullptr, CLSCTX_INPROC_SERVER, IID_INetFwMgr, E_NOINTERFACE},
      {"aggregation", CLSID_NetFwRule, someOuter, CLSCTX_INPROC_SERVER, IID_INetFwRule, CLASS_E_NOAGGREGATION},
      {"not in process", CLSID_NetFwRule, nullptr, 0x4, IID_INetFwRule, REGDB_E_CLASSNOTREG},
  };
  for (const Case& c : cases) {
    // Preset to a non-null value so the next check proves every refusal clears the output pointer.
    void* object = reinterpret_cast<void*>(1);
    EXPECT_EQ(Com().CoCreateInstance(c.clsid, c.outer, c.context, c.iid, &object), c.expected) << c.what;
    EXPECT_EQ(object, nullptr) << c.what;
  }
}

TEST_F(FirewallTest, AuthorizedApplicationIsStoredAsWindowsKeepsIt) {
  ASSERT_EQ(AddApp(kPath, L"Name: with colon", VARIANT_TRUE), S_OK);
  // Stored layout is path, scope, state and name separated by colons; the colons inside both path
  // and name must survive a read back.
  EXPECT_EQ(StoredEntry(kPath), std::wstring(kPath) + L":*:Enabled:Name: with colon");

  ComPtr<INetFwAuthorizedApplication> app;
  const BStr path(kPath);
  ASSERT_EQ(m_apps->Item(path.Get(), app.Receive()), S_OK);
  BStr name;
  BStr image;
  VARIANT_BOOL enabled = VARIANT_FALSE;
  ASSERT_EQ(app->get_Name(name.Receive()), S_OK);
  ASSERT_EQ(app->get_ProcessImageFileName(image.Receive()), S_OK);
  ASSERT_EQ(app->get_Enabled(&enabled), S_OK);
  EXPECT_EQ(Text(name.Get()), L"Name: with colon");
  EXPECT_EQ(Text(image.Get()), kPath);
  EXPECT_EQ(enabled, VARIANT_TRUE);
}

TEST_F(FirewallTest, AuthorizedApplicationAddedAgainReplacesTheEntry) {
  ASSERT_EQ(AddApp(kPath, L"first", VARIANT_TRUE), S_OK);
  // Adding the same path again overwrites the value: the stored state and name are those of the
  // second call.
  ASSERT_EQ(AddApp(kPath, L"second", VARIANT_FALSE), S_OK);
  EXPECT_EQ(StoredEntry(kPath), std::wstring(kPath) + L":*:Disabled:second");
  const BStr path(kPath);
  ASSERT_EQ(m_apps->Remove(path.Get()), S_OK);
  ComPtr<INetFwAuthorizedApplication> app;
  EXPECT_EQ(m_apps->Item(path.Get(), app.Receive()), FIREWALL_E_NOT_FOUND);
  EXPECT_FALSE(app);
  // Removing an entry that is no longer there is an error, unlike removing a rule name that has no
  // rules.
  EXPECT_EQ(m_apps->Remove(path.Get()), FIREWALL_E_NOT_FOUND);
}

TEST_F(FirewallTest, AuthorizedApplicationFailures) {
  EXPECT_EQ(AddApp(nullptr, L"no path", VARIANT_TRUE), E_INVALIDARG);
  EXPECT_EQ(m_apps->Add(nullptr), E_POINTER);

  // An entry whose text does not begin with its own path is not ours to read.
  HKEY key = nullptr;
  // Writes straight to the registry a value for kPath whose text starts with a different path, so
  // Item must detect that the data does not belong to this entry.
  ASSERT_EQ(Registry().RegCreateKeyExW(HKEY_LOCAL_MACHINE, FIREWALL_AUTHORIZED_APPLICATIONS_KEY, 0, nullptr,
                                       REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  const std::wstring garbled = L"/elsewhere:*:Enabled:x";
  ASSERT_EQ(Registry().RegSetValueExW(key, kPath, 0, REG_SZ, reinterpret_cast<const BYTE*>(garbled.c_str()),
                                      static_cast<DWORD>((garbled.size() + 1) * 2)),
            ERROR_SUCCESS);
  Registry().RegCloseKey(key);
  ComPtr<INetFwAuthorizedApplication> app;
  const BStr path(kPath);
  EXPECT_EQ(m_apps->Item(path.Get(), app.Receive()), HRESULT_FROM_WIN32(ERROR_INVALID_DATA));

  ReadOnlyRegistry readOnly;
  SetRegistry(&readOnly);
  // With writes refused by the registry, the Win32 access-denied error is reported to the COM
  // caller as E_ACCESSDENIED.
  EXPECT_EQ(AddApp(L"/usr/bin/other", L"x", VARIANT_TRUE), E_ACCESSDENIED);
}

TEST_F(FirewallTest, RuleKeepsItsProperties) {
  ComPtr<INetFwRule> rule;
  ASSERT_EQ(CreateInProcess(CLSID_NetFwRule, IID_INetFwRule, rule), S_OK);
  const BStr name(kRuleName);
  const BStr path(kPath);
  const BStr description(L"described");
  rule->put_Name(name.Get());
  rule->put_ApplicationName(path.Get());
  rule->put_Description(description.Get());
  rule->put_Action(NET_FW_ACTION_BLOCK);
  rule->put_Enabled(VARIANT_TRUE);
  rule->put_Protocol(NET_FW_IP_PROTOCOL_TCP);
  // put results are not checked here; the reads after Add show whether each property was kept.
  rule->put_Profiles(2);
  ASSERT_EQ(m_rules->Add(rule.Get()), S_OK);

  ComPtr<INetFwRule> stored;
  ASSERT_EQ(m_rules->Item(name.Get(), stored.Receive()), S_OK);
  BStr texts[4];
  ASSERT_EQ(stored->get_Name(texts[0].Receive()), S_OK);
  ASSERT_EQ(stored->get_ApplicationName(texts[1].Receive()), S_OK);
  ASSERT_EQ(stored->get_Description(texts[2].Receive()), S_OK);
  ASSERT_EQ(stored->get_Grouping(texts[3].Receive()), S_OK);
  EXPECT_EQ(Text(texts[0].Get()), kRuleName);
  EXPECT_EQ(Text(texts[1].Get()), kPath);
  EXPECT_EQ(Text(texts[2].Get()), L"described");
  // Grouping was never set, so the stored rule returns a null BSTR rather than an empty one.
  EXPECT_EQ(Text(texts[3].Get()), L"<null>");
  NET_FW_ACTION action = NET_FW_ACTION_ALLOW;
  VARIANT_BOOL enabled = VARIANT_FALSE;
  LONG protocol = 0;
  LONG profiles = 0;
  ASSERT_EQ(stored->get_Action(&action), S_OK);
  ASSERT_EQ(stored->get_Enabled(&enabled), S_OK);
  ASSERT_EQ(stored->get_Protocol(&protocol), S_OK);
  ASSERT_EQ(stored->get_Profiles(&profiles), S_OK);
  EXPECT_EQ(action, NET_FW_ACTION_BLOCK);
  EXPECT_EQ(enabled, VARIANT_TRUE);
  EXPECT_EQ(protocol, NET_FW_IP_PROTOCOL_TCP);
  EXPECT_EQ(profiles, 2);
}

TEST_F(FirewallTest, RulesOfOneNameAreAddedBesideEachOtherAndRemovedTogether) {
  ASSERT_EQ(AddRule(kRuleName, L"/old/quorvane"), S_OK);
  ASSERT_EQ(AddRule(L"another", L"/usr/bin/other"), S_OK);
  ASSERT_EQ(AddRule(kRuleName, kPath), S_OK);
  // A second rule with an existing name does not replace the first; all three are counted.
  EXPECT_EQ(RuleCount(), 3);

  const BStr name(kRuleName);
  // Removal by name takes both rules called kRuleName at once, leaving only "another".
  ASSERT_EQ(m_rules->Remove(name.Get()), S_OK);
  EXPECT_EQ(RuleCount(), 1);
  ComPtr<INetFwRule> rule;
  EXPECT_EQ(m_rules->Item(name.Get(), rule.Receive()), FIREWALL_E_NOT_FOUND);
  // Removing a name with no rules succeeds, unlike Remove on authorized applications.
  EXPECT_EQ(m_rules->Remove(name.Get()), S_OK);

  // A freed slot is used again and shows nothing of the rule that had it.
  ASSERT_EQ(AddRule(kRuleName, nullptr), S_OK);
  ASSERT_EQ(m_rules->Item(name.Get(), rule.Receive()), S_OK);
  BStr path;
  ASSERT_EQ(rule->get_ApplicationName(path.Receive()), S_OK);
  EXPECT_EQ(Text(path.Get()), L"<null>");
  // One surviving rule plus the one just added.
  EXPECT_EQ(RuleCount(), 2);
}

TEST_F(FirewallTest, RuleFailures) {
  EXPECT_EQ(AddRule(nullptr, kPath), E_INVALIDARG);
  EXPECT_EQ(m_rules->Add(nullptr), E_POINTER);
  ComPtr<INetFwRule> rule;
  ASSERT_EQ(CreateInProcess(CLSID_NetFwRule, IID_INetFwRule, rule), S_OK);
  // Both values are outside what the setters accept: 7 is not a defined action and 257 is beyond
  // one-byte IP protocol numbers.
  EXPECT_EQ(rule->put_Action(static_cast<NET_FW_ACTION>(7)), E_INVALIDARG);
  EXPECT_EQ(rule->put_Protocol(257), E_INVALIDARG);

  ASSERT_EQ(AddRule(kRuleName, kPath), S_OK);
  ReadOnlyRegistry readOnly;
  SetRegistry(&readOnly);
  const BStr name(kRuleName);
  EXPECT_EQ(AddRule(kRuleName, kPath), E_ACCESSDENIED);
  EXPECT_EQ(m_rules->Remove(name.Get()), E_ACCESSDENIED);
  SetRegistry(nullptr);
  // The refused Add and Remove left the one rule added before the read-only backend was installed.
  EXPECT_EQ(RuleCount(), 1);
}
