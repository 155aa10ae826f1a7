// The older firewall interfaces: the manager, its local policy, the current
// profile and the profile's authorized applications, kept in the registry
// store. There is one profile: Linux knows no domain profile.
#include <new>
#include <optional>
#include <string>

#include "platform/posix/firewall_posix.h"
#include "platform/posix/firewall_registry.h"

namespace platform {

namespace {

// A detached copy of one entry: its setters change only this object, and only passing it to
// AuthorizedApplications::Add stores it. A new one has no path or name and is enabled.
class AuthorizedApplication final : public ComObject<INetFwAuthorizedApplication> {
 public:
  AuthorizedApplication() = default;
  explicit AuthorizedApplication(const AuthorizedApplicationRecord& record)
      : m_path(record.path), m_name(record.name), m_enabled(record.enabled) {}

  HRESULT get_Name(BSTR* name) override { return CopyText(m_name, name); }
  HRESULT put_Name(BSTR name) override { return StoreText(name, m_name); }
  HRESULT get_ProcessImageFileName(BSTR* path) override { return CopyText(m_path, path); }
  HRESULT put_ProcessImageFileName(BSTR path) override { return StoreText(path, m_path); }
  HRESULT get_Enabled(VARIANT_BOOL* enabled) override {
    return CopyValue<VARIANT_BOOL>(m_enabled ? VARIANT_TRUE : VARIANT_FALSE, enabled);
  }
  HRESULT put_Enabled(VARIANT_BOOL enabled) override {
    // Any value other than VARIANT_FALSE counts as enabled.
    m_enabled = enabled != VARIANT_FALSE;
    return S_OK;
  }

 private:
  std::optional<std::wstring> m_path;
  std::optional<std::wstring> m_name;
  bool m_enabled = true;
};

// No list is held in memory; every call reads or writes the store directly.
class AuthorizedApplications final : public ComObject<INetFwAuthorizedApplications> {
 public:
  HRESULT Add(INetFwAuthorizedApplication* app) override {
    if (app == nullptr) return E_POINTER;
    AuthorizedApplicationRecord record;
    const HRESULT result = RecordOf(*app, record);
    if (FAILED(result)) return result;
    // The stored value is named by the path, so adding a path that is already present replaces its
    // entry.
    return HresultFromRegistry(WriteAuthorizedApplication(record));
  }

  HRESULT Remove(BSTR path) override {
    if (path == nullptr) return E_POINTER;
    // A path with no entry returns the store's not-found code as an HRESULT.
    return HresultFromRegistry(DeleteAuthorizedApplication(path));
  }

  HRESULT Item(BSTR path, INetFwAuthorizedApplication** app) override {
    if (path == nullptr || app == nullptr) return E_POINTER;
    *app = nullptr;
    AuthorizedApplicationRecord record;
    // A missing path, or an entry that does not parse, returns the store's error instead of an
    // object.
    if (const LONG error = ReadAuthorizedApplication(path, record)) return HresultFromRegistry(error);
    return HandOut<AuthorizedApplication>(app, record);
  }

 private:
  // Read through the interface, so an entry of any implementation can be added.
  static HRESULT RecordOf(INetFwAuthorizedApplication& app, AuthorizedApplicationRecord& record) {
    BStr path;
    BStr name;
    VARIANT_BOOL enabled = VARIANT_TRUE;
    HRESULT result = app.get_ProcessImageFileName(path.Receive());
    if (SUCCEEDED(result)) result = app.get_Name(name.Receive());
    if (SUCCEEDED(result)) result = app.get_Enabled(&enabled);
    if (FAILED(result)) return result;
    // A path is required. A null name is stored as empty. A failure from any getter is passed
    // through unchanged.
    if (!path || path.Get()[0] == L'\0') return E_INVALIDARG;
    record = {path.Get(), name ? name.Get() : L"", enabled != VARIANT_FALSE};
    return S_OK;
  }
};

// Profile, Policy and FirewallManager hold no state. Each getter hands out a fresh object, so two
// calls yield separate objects over the same store.
class Profile final : public ComObject<INetFwProfile> {
 public:
  HRESULT get_AuthorizedApplications(INetFwAuthorizedApplications** apps) override {
    return HandOut<AuthorizedApplications>(apps);
  }
};

class Policy final : public ComObject<INetFwPolicy> {
 public:
  HRESULT get_CurrentProfile(INetFwProfile** profile) override { return HandOut<Profile>(profile); }
};

class FirewallManager final : public ComObject<INetFwMgr> {
 public:
  HRESULT get_LocalPolicy(INetFwPolicy** policy) override { return HandOut<Policy>(policy); }
};

}  // namespace

// Null when the allocation fails.
INetFwMgr* NewFirewallManager() { return new (std::nothrow) FirewallManager(); }

INetFwAuthorizedApplication* NewAuthorizedApplication() { return new (std::nothrow) AuthorizedApplication(); }

}  // namespace platform
