// Firewall objects that pass every call to the real ones, log the calls
// that can fail in AddFirewallException, and fail those the test names.
#pragma once

#include <string>
#include <vector>

#include "platform/com.h"
#include "platform/firewall.h"

namespace firewalltest {

using namespace platform;

// One Faults is shared by every wrapper and the FaultyCom of a test. A field left at S_OK lets its
// step run; any other value is returned instead of calling the real object. calls records the
// sequence in which the logged steps were reached.
struct Faults {
  HRESULT checkApplications = S_OK;     // first get_AuthorizedApplications (the check)
  HRESULT fallbackApplications = S_OK;  // second one (the older interface)
  HRESULT getEnabled = S_OK;
  HRESULT createPolicy2 = S_OK;
  HRESULT createRule = S_OK;
  HRESULT rulesAdd = S_OK;
  HRESULT createApplication = S_OK;
  HRESULT putImage = S_OK;
  HRESULT putName = S_OK;
  HRESULT applicationsAdd = S_OK;
  std::vector<std::string> calls;
  // Counts get_AuthorizedApplications calls, so FaultyProfile can tell the check (the first call)
  // from the fallback (every later call).
  int applicationsCalls = 0;

  // Logs the call and gives its injected failure (S_OK: none).
  HRESULT Enter(const char* call, HRESULT fault) {
    // The call is logged even when it is refused, so calls.back() names the step that refused.
    calls.emplace_back(call);
    return fault;
  }
};

// Base of the wrappers. It holds the real object and a reference to the shared Faults, so that
// Faults must outlive every wrapper.
template <class Interface>
class Wrapper : public ComObject<Interface> {
 public:
  // Adopts the reference the caller already holds on real, without adding one.
  Wrapper(Interface* real, Faults& faults) : m_faults(faults) { *m_real.Receive() = real; }

 protected:
  ComPtr<Interface> m_real;
  Faults& m_faults;
};

// Wraps a freshly received real object, or passes a failure on.
template <class Fake, class Interface>
HRESULT WrapResult(HRESULT result, Interface** object, Faults& faults) {
  // Replaces the out pointer in place: the wrapper adopts the real object's reference, so the
  // caller ends up holding the wrapper. Failed or null results pass through untouched.
  if (SUCCEEDED(result) && *object != nullptr) *object = new Fake(*object, faults);
  return result;
}

class FaultyApplication final : public Wrapper<INetFwAuthorizedApplication> {
 public:
  using Wrapper::Wrapper;
  HRESULT get_Name(BSTR* name) override { return m_real->get_Name(name); }
  HRESULT put_Name(BSTR name) override {
    // A nonzero injected result returns before the real setter runs, so the real entry never
    // receives the value.
    if (const HRESULT fault = m_faults.Enter("put_Name", m_faults.putName)) return fault;
    return m_real->put_Name(name);
  }
  HRESULT get_ProcessImageFileName(BSTR* path) override { return m_real->get_ProcessImageFileName(path); }
  HRESULT put_ProcessImageFileName(BSTR path) override {
    if (const HRESULT fault = m_faults.Enter("put_ProcessImageFileName", m_faults.putImage)) return fault;
    return m_real->put_ProcessImageFileName(path);
  }
  HRESULT get_Enabled(VARIANT_BOOL* enabled) override {
    if (const HRESULT fault = m_faults.Enter("get_Enabled", m_faults.getEnabled)) return fault;
    return m_real->get_Enabled(enabled);
  }
  HRESULT put_Enabled(VARIANT_BOOL enabled) override { return m_real->put_Enabled(enabled); }
};

class FaultyApplications final : public Wrapper<INetFwAuthorizedApplications> {
 public:
  using Wrapper::Wrapper;
  HRESULT Add(INetFwAuthorizedApplication* app) override {
    // Logged as "Add application", which is the last call both the fallback cases and the
    // failed-rule cases expect.
    if (const HRESULT fault = m_faults.Enter("Add application", m_faults.applicationsAdd)) return fault;
    // The store reads the entry back through its getters; those are not our calls.
    const size_t mark = m_faults.calls.size();
    const HRESULT result = m_real->Add(app);
    m_faults.calls.resize(mark);
    return result;
  }
  HRESULT Remove(BSTR path) override { return m_real->Remove(path); }
  HRESULT Item(BSTR path, INetFwAuthorizedApplication** app) override {
    // Item is logged but never refused; the entry it finds is wrapped, so its get_Enabled can be
    // refused.
    m_faults.Enter("Item", S_OK);
    return WrapResult<FaultyApplication>(m_real->Item(path, app), app, m_faults);
  }
};

class FaultyProfile final : public Wrapper<INetFwProfile> {
 public:
  using Wrapper::Wrapper;
  HRESULT get_AuthorizedApplications(INetFwAuthorizedApplications** apps) override {
    // Post-increment: the very first call sees 0 and takes checkApplications, and every later call
    // takes fallbackApplications.
    const bool first = m_faults.applicationsCalls++ == 0;
    const HRESULT fault = first ? m_faults.checkApplications : m_faults.fallbackApplications;
    // Enter returns the fault itself, so a nonzero result means refuse.
    if (m_faults.Enter("get_AuthorizedApplications", fault)) return fault;
    return WrapResult<FaultyApplications>(m_real->get_AuthorizedApplications(apps), apps, m_faults);
  }
};

class FaultyRules final : public Wrapper<INetFwRules> {
 public:
  using Wrapper::Wrapper;
  // Only Add can be refused here; Remove is logged, while Count and Item are neither logged nor
  // refused.
  HRESULT get_Count(LONG* count) override { return m_real->get_Count(count); }
  HRESULT Add(INetFwRule* rule) override {
    if (const HRESULT fault = m_faults.Enter("Add rule", m_faults.rulesAdd)) return fault;
    return m_real->Add(rule);
  }
  HRESULT Remove(BSTR name) override {
    m_faults.Enter("Remove rule", S_OK);
    return m_real->Remove(name);
  }
  HRESULT Item(BSTR name, INetFwRule** rule) override { return m_real->Item(name, rule); }
};

class FaultyPolicy2 final : public Wrapper<INetFwPolicy2> {
 public:
  using Wrapper::Wrapper;
  // get_Rules is never refused; the store it yields is wrapped so that its Add can be.
  HRESULT get_Rules(INetFwRules** rules) override {
    m_faults.Enter("get_Rules", S_OK);
    return WrapResult<FaultyRules>(m_real->get_Rules(rules), rules, m_faults);
  }
};

// Creates the real objects, wrapped, unless the class is to be refused.
class FaultyCom final : public ICom {
 public:
  explicit FaultyCom(Faults& faults) : m_faults(faults) {}
  HRESULT CoInitializeEx(void* reserved, DWORD coInit) override { return m_real.CoInitializeEx(reserved, coInit); }
  void CoUninitialize() override { m_real.CoUninitialize(); }
  HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID iid, void** object) override {
    // NetFwPolicy2 is logged and may be refused. When created, it is wrapped, so its rule store
    // and that store's Add are reached through wrappers.
    if (clsid == CLSID_NetFwPolicy2) {
      if (const HRESULT fault = m_faults.Enter("create NetFwPolicy2", m_faults.createPolicy2)) return fault;
      return Create<FaultyPolicy2, INetFwPolicy2>(clsid, outer, context, iid, object);
    }
    // NetFwRule is only logged and possibly refused; when allowed, it falls through to the real,
    // unwrapped creation at the end.
    if (clsid == CLSID_NetFwRule) {
      if (const HRESULT fault = m_faults.Enter("create NetFwRule", m_faults.createRule)) return fault;
    }
    if (clsid == CLSID_NetFwAuthorizedApplication) {
      const HRESULT fault = m_faults.Enter("create NetFwAuthorizedApplication", m_faults.createApplication);
      if (fault) return fault;
      return Create<FaultyApplication, INetFwAuthorizedApplication>(clsid, outer, context, iid, object);
    }
    return m_real.CoCreateInstance(clsid, outer, context, iid, object);
  }

 private:
  template <class Fake, class Interface>
  HRESULT Create(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID iid, void** object) {
    const HRESULT result = m_real.CoCreateInstance(clsid, outer, context, iid, object);
    // The void** slot is treated as the requested interface's pointer, which holds because iid
    // asks for exactly Interface.
    return WrapResult<Fake>(result, reinterpret_cast<Interface**>(object), m_faults);
  }

  Faults& m_faults;
  // Captures the backend that is current while FaultyCom is built, before the test installs this
  // one, so forwarding never loops back into itself.
  ICom& m_real = Com();
};

}  // namespace firewalltest
