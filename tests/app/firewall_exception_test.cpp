/*
 * Exercises AddFirewallException and IsApplicationAuthorized against in-process firewall objects.
 * The fixture opens a profile and a rule store for each test, and its helpers seed the profile's
 * authorized-application list, read an entry back and count rules. For the fault cases, the COM
 * backend is swapped for a FaultyCom and the profile is wrapped in a FaultyProfile. This lets each
 * injected failure, and the sequence of calls reached, be checked. Together the tests show that a
 * working rule store gets one named rule (replacing a stale one), that an enabled listing needs no
 * rule, and that the profile list gets the entry when the newer interface can't be created.
 */
#include "app/firewall_exception.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/app/firewall_faults.h"
#include "tests/support/firewall_objects.h"
#include "tests/support/temp_state_dir.h"

using namespace platform;
using namespace firewalltest;
using testsupport::CreateInProcess;
using testsupport::OpenFirewall;
using testsupport::TempStateDir;

namespace {

constexpr const wchar_t* kPath = L"/opt/quorvane/quorvane";
constexpr HRESULT kRefused = static_cast<HRESULT>(0x8007001F);  // a failure no step makes by itself

// What StoredEntry finds for kPath: nothing, or an entry whose Enabled is true or false.
enum class Entry { None, Enabled, Disabled };

// A null BStr becomes a visible marker, so a missing value fails the comparison with readable
// output instead of building a wstring from null.
std::wstring Text(const BStr& text) { return text ? std::wstring(text.Get()) : L"<null>"; }

class FirewallExceptionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Every test's COM calls need an initialized apartment; TearDown releases the objects before
    // undoing it.
    ASSERT_EQ(Com().CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE), S_OK);
    ASSERT_EQ(OpenFirewall(m_profile, m_rules), S_OK);
  }
  void TearDown() override {
    // Clears any backend a test installed, so the calls below go past a FaultyCom whose test has
    // already ended.
    SetCom(nullptr);
    m_profile.Reset();
    m_rules.Reset();
    Com().CoUninitialize();
  }

  // Adds an entry for kPath to the profile's authorized applications through the real objects,
  // with the given name and Enabled, so later checks meet a pre-existing listing.
  void List(LPCWSTR name, VARIANT_BOOL enabled) {
    ComPtr<INetFwAuthorizedApplications> apps;
    ASSERT_EQ(m_profile->get_AuthorizedApplications(apps.Receive()), S_OK);
    ComPtr<INetFwAuthorizedApplication> app;
    ASSERT_EQ(CreateInProcess(CLSID_NetFwAuthorizedApplication, IID_INetFwAuthorizedApplication, app), S_OK);
    const BStr path(kPath);
    const BStr label(name);
    app->put_ProcessImageFileName(path.Get());
    app->put_Name(label.Get());
    app->put_Enabled(enabled);
    ASSERT_EQ(apps->Add(app.Get()), S_OK);
  }

  // The stored entry for kPath, and its name when there is one.
  Entry StoredEntry(std::wstring* name = nullptr) {
    ComPtr<INetFwAuthorizedApplications> apps;
    EXPECT_EQ(m_profile->get_AuthorizedApplications(apps.Receive()), S_OK);
    ComPtr<INetFwAuthorizedApplication> app;
    const BStr path(kPath);
    // Any failure of the lookup counts as no entry.
    if (FAILED(apps->Item(path.Get(), app.Receive()))) return Entry::None;
    VARIANT_BOOL enabled = VARIANT_FALSE;
    EXPECT_EQ(app->get_Enabled(&enabled), S_OK);
    BStr label;
    EXPECT_EQ(app->get_Name(label.Receive()), S_OK);
    if (name != nullptr) *name = Text(label);
    return enabled != VARIANT_FALSE ? Entry::Enabled : Entry::Disabled;
  }

  // The real profile behind a wrapper that fails as faults says.
  void WrapProfile(Faults& faults, ComPtr<INetFwProfile>& faulty) {
    // The wrapper adopts one reference without an AddRef of its own, so this AddRef keeps
    // m_profile's reference intact.
    m_profile->AddRef();
    *faulty.Receive() = new FaultyProfile(m_profile.Get(), faults);
  }

  LONG RuleCount() {
    // Starts at -1, so a failed get_Count shows as a count no store can have.
    LONG count = -1;
    EXPECT_EQ(m_rules->get_Count(&count), S_OK);
    return count;
  }

  // A rule that already carries the exception's name but points at another path, which
  // AddFirewallException has to replace rather than add beside.
  void AddStaleRule() {
    ComPtr<INetFwRule> rule;
    ASSERT_EQ(CreateInProcess(CLSID_NetFwRule, IID_INetFwRule, rule), S_OK);
    const BStr name(FIREWALL_EXCEPTION_NAME);
    const BStr path(L"/old/place/quorvane");
    rule->put_Name(name.Get());
    rule->put_ApplicationName(path.Get());
    ASSERT_EQ(m_rules->Add(rule.Get()), S_OK);
  }

  TempStateDir m_state;
  ComPtr<INetFwProfile> m_profile;
  ComPtr<INetFwRules> m_rules;
};

}  // namespace

// Each case seeds the profile list, checks IsApplicationAuthorized, and then adds the exception:
// only an enabled listing counts as authorized and makes the rule unnecessary.
TEST_F(FirewallExceptionTest, AuthorizedOnlyWhenListedAndEnabled) {
  struct Case {
    const char* what;
    Entry listed;
    bool found;
    LONG rulesAfterAdd;
  } cases[] = {
      {"absent", Entry::None, false, 1},
      {"listed and enabled", Entry::Enabled, true, 0},
      {"listed but disabled", Entry::Disabled, false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case runs with its own state directory; the counts below expect no rule or entry left
    // over from an earlier case.
    TempStateDir state;
    if (c.listed != Entry::None) List(L"listed before", c.listed == Entry::Enabled ? VARIANT_TRUE : VARIANT_FALSE);
    // Starts at the opposite of the expected value, so the check proves that the call wrote it.
    bool found = !c.found;
    EXPECT_EQ(IsApplicationAuthorized(m_profile.Get(), kPath, found), S_OK);
    EXPECT_EQ(found, c.found);

    EXPECT_EQ(AddFirewallException(m_profile.Get(), kPath), S_OK);
    EXPECT_EQ(RuleCount(), c.rulesAfterAdd);
    // A listed entry stays as it was; none is added while the rule works.
    std::wstring name;
    EXPECT_EQ(StoredEntry(&name), c.listed);
    if (c.listed != Entry::None) {
      EXPECT_EQ(name, L"listed before");
    }
  }
}

// Reads back each field of the rule that AddFirewallException creates and compares it with fixed
// expectations.
TEST_F(FirewallExceptionTest, RuleCarriesTheExceptionsValues) {
  ASSERT_EQ(AddFirewallException(m_profile.Get(), kPath), S_OK);
  ComPtr<INetFwRule> rule;
  const BStr name(FIREWALL_EXCEPTION_NAME);
  ASSERT_EQ(m_rules->Item(name.Get(), rule.Receive()), S_OK);
  BStr texts[4];
  rule->get_Name(texts[0].Receive());
  rule->get_ApplicationName(texts[1].Receive());
  rule->get_Description(texts[2].Receive());
  rule->get_Grouping(texts[3].Receive());
  EXPECT_EQ(Text(texts[0]), L"Kelvaris Quorvane Service");
  EXPECT_EQ(Text(texts[1]), kPath);
  EXPECT_EQ(Text(texts[2]), L"Kelvaris Quorvane Service");
  EXPECT_EQ(Text(texts[3]), L"Kelvaris Quorvane Service");
  // Each variable starts at a value other than the expected one, so every check proves its getter
  // wrote.
  NET_FW_ACTION action = NET_FW_ACTION_BLOCK;
  VARIANT_BOOL enabled = VARIANT_FALSE;
  LONG protocol = 0;
  LONG profiles = 0;
  rule->get_Action(&action);
  rule->get_Enabled(&enabled);
  rule->get_Protocol(&protocol);
  rule->get_Profiles(&profiles);
  EXPECT_EQ(action, NET_FW_ACTION_ALLOW);
  EXPECT_EQ(enabled, VARIANT_TRUE);
  EXPECT_EQ(protocol, 256);
  EXPECT_EQ(profiles, 0x7FFFFFFF);
}

// A stale rule and then two runs: one rule with the exception's name remains, it points at kPath,
// and the profile list stays untouched.
TEST_F(FirewallExceptionTest, RepeatedStartsLeaveOneRule) {
  AddStaleRule();
  ASSERT_EQ(AddFirewallException(m_profile.Get(), kPath), S_OK);
  ASSERT_EQ(AddFirewallException(m_profile.Get(), kPath), S_OK);
  EXPECT_EQ(RuleCount(), 1);
  ComPtr<INetFwRule> rule;
  const BStr name(FIREWALL_EXCEPTION_NAME);
  ASSERT_EQ(m_rules->Item(name.Get(), rule.Receive()), S_OK);
  BStr path;
  rule->get_ApplicationName(path.Receive());
  EXPECT_EQ(Text(path), kPath);
  EXPECT_EQ(StoredEntry(), Entry::None);
}

// With NetFwPolicy2 refused as unregistered, the entry must go into the profile's list instead,
// enabled and under the exception's name.
TEST_F(FirewallExceptionTest, WithoutTheNewerInterfaceTheProfileGetsAnEntry) {
  Faults faults;
  faults.createPolicy2 = REGDB_E_CLASSNOTREG;
  FaultyCom com(faults);
  SetCom(&com);
  ComPtr<INetFwProfile> faulty;
  WrapProfile(faults, faulty);

  ASSERT_EQ(AddFirewallException(faulty.Get(), kPath), S_OK);
  std::wstring name;
  EXPECT_EQ(StoredEntry(&name), Entry::Enabled);
  EXPECT_EQ(name, L"Kelvaris Quorvane Service");
  EXPECT_EQ(RuleCount(), 0);

  // The next start finds it authorized and changes nothing.
  faults.calls.clear();
  ASSERT_EQ(AddFirewallException(faulty.Get(), kPath), S_OK);
  // No NetFwPolicy2 creation appears: the enabled listing ends the operation before it.
  EXPECT_EQ(faults.calls, (std::vector<std::string>{"get_AuthorizedApplications", "Item", "get_Enabled"}));
}

// Each case refuses one step with kRefused, then checks the result, the last logged call and what
// ended up stored.
TEST_F(FirewallExceptionTest, FirstFailingResultStopsTheOperation) {
  struct Case {
    const char* what;
    HRESULT Faults::*fault;
    bool newerRefused;  // the older interface's steps are reached only so
    bool listedDisabled;
    HRESULT expected;
    const char* lastCall;
    LONG rules;
    Entry entry;
  };
  // Failures on the rule side (rule class, rule Add) are not returned: the operation goes on to
  // the profile list, which works, giving S_OK and an enabled entry. Each other refusal comes back
  // unchanged.
  const Case cases[] = {
      {"profile's applications", &Faults::checkApplications, false, false, kRefused, "get_AuthorizedApplications", 0,
       Entry::None},
      {"Enabled of a listed entry", &Faults::getEnabled, false, true, kRefused, "get_Enabled", 0, Entry::Disabled},
      {"rule class", &Faults::createRule, false, false, S_OK, "Add application", 0, Entry::Enabled},
      {"rule Add", &Faults::rulesAdd, false, false, S_OK, "Add application", 0, Entry::Enabled},
      {"fallback: profile's applications", &Faults::fallbackApplications, true, false, kRefused,
       "get_AuthorizedApplications", 0, Entry::None},
      {"fallback: entry class", &Faults::createApplication, true, false, kRefused, "create NetFwAuthorizedApplication", 0,
       Entry::None},
      {"fallback: path", &Faults::putImage, true, false, kRefused, "put_ProcessImageFileName", 0, Entry::None},
      {"fallback: name", &Faults::putName, true, false, kRefused, "put_Name", 0, Entry::None},
      {"fallback: Add", &Faults::applicationsAdd, true, false, kRefused, "Add application", 0, Entry::None},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempStateDir state;
    if (c.listedDisabled) List(L"listed before", VARIANT_FALSE);
    Faults faults;
    // The pointer to member picks which Faults field this case refuses.
    faults.*c.fault = kRefused;
    // Refusing the newer interface as unregistered is how the fallback steps get reached at all.
    if (c.newerRefused) faults.createPolicy2 = REGDB_E_CLASSNOTREG;
    FaultyCom com(faults);
    SetCom(&com);
    ComPtr<INetFwProfile> faulty;
    WrapProfile(faults, faulty);

    EXPECT_EQ(AddFirewallException(faulty.Get(), kPath), c.expected);
    // Cleared before the checks and before com goes out of scope at the end of the iteration.
    SetCom(nullptr);
    // Guards back() against an empty log.
    ASSERT_FALSE(faults.calls.empty());
    EXPECT_EQ(faults.calls.back(), c.lastCall);
    EXPECT_EQ(RuleCount(), c.rules);
    EXPECT_EQ(StoredEntry(), c.entry);
  }
}

// A null profile gives E_POINTER and found cleared to false; a null path gives E_POINTER with no
// rule added.
TEST_F(FirewallExceptionTest, NoProfileIsRefused) {
  bool found = true;
  EXPECT_EQ(IsApplicationAuthorized(nullptr, kPath, found), E_POINTER);
  EXPECT_FALSE(found);
  EXPECT_EQ(AddFirewallException(m_profile.Get(), nullptr), E_POINTER);
  EXPECT_EQ(RuleCount(), 0);
}
