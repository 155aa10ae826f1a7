// COM on POSIX: BSTRs in the Windows layout (a byte count before the text),
// the per-thread initialisation count, and creation of the firewall classes.
#include <cstring>
#include <cwchar>
#include <new>

#include "platform/com.h"
#include "platform/posix/firewall_posix.h"

namespace platform {

BSTR SysAllocString(LPCWSTR text) {
  if (text == nullptr) return nullptr;
  const size_t length = std::wcslen(text);
  // One leading unit holds the byte count; a wchar_t is as wide as a UINT.
  static_assert(sizeof(WCHAR) >= sizeof(UINT));
  auto* block = new (std::nothrow) WCHAR[length + 2];
  if (block == nullptr) return nullptr;
  const auto bytes = static_cast<UINT>(length * sizeof(WCHAR));
  std::memcpy(block, &bytes, sizeof bytes);
  std::wmemcpy(block + 1, text, length + 1);
  return block + 1;
}

void SysFreeString(BSTR text) {
  if (text != nullptr) delete[] (text - 1);
}

UINT SysStringLen(BSTR text) {
  if (text == nullptr) return 0;
  UINT bytes = 0;
  std::memcpy(&bytes, text - 1, sizeof bytes);
  return bytes / sizeof(WCHAR);
}

namespace {

struct Apartment {
  unsigned count = 0;
  DWORD mode = 0;
};

thread_local Apartment t_apartment;

constexpr DWORD kApartmentModeMask = COINIT_APARTMENTTHREADED;

// Hands out obj under iid, or releases it when the class lacks iid.
template <class Interface>
HRESULT Deliver(Interface* obj, REFIID expected, REFIID iid, void** object) {
  if (obj == nullptr) return E_OUTOFMEMORY;
  if (!(iid == expected)) {
    obj->Release();
    return E_NOINTERFACE;
  }
  *object = obj;
  return S_OK;
}

class PosixCom final : public ICom {
 public:
  HRESULT CoInitializeEx(void*, DWORD coInit) override {
    const DWORD mode = coInit & kApartmentModeMask;
    if (t_apartment.count > 0 && t_apartment.mode != mode) return RPC_E_CHANGED_MODE;
    t_apartment.mode = mode;
    return t_apartment.count++ == 0 ? S_OK : S_FALSE;
  }

  void CoUninitialize() override {
    if (t_apartment.count > 0) --t_apartment.count;
  }

  HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (t_apartment.count == 0) return CO_E_NOTINITIALIZED;
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    if ((context & CLSCTX_INPROC_SERVER) == 0) return REGDB_E_CLASSNOTREG;
    if (clsid == CLSID_NetFwMgr) return Deliver(NewFirewallManager(), IID_INetFwMgr, iid, object);
    if (clsid == CLSID_NetFwAuthorizedApplication) {
      return Deliver(NewAuthorizedApplication(), IID_INetFwAuthorizedApplication, iid, object);
    }
    if (clsid == CLSID_NetFwPolicy2) return Deliver(NewFirewallPolicy2(), IID_INetFwPolicy2, iid, object);
    if (clsid == CLSID_NetFwRule) return Deliver(NewFirewallRule(), IID_INetFwRule, iid, object);
    return REGDB_E_CLASSNOTREG;
  }
};

}  // namespace

ICom& DefaultCom() {
  static PosixCom com;
  return com;
}

}  // namespace platform
