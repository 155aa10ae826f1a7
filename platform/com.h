// COM family: HRESULTs, BSTRs, reference-counted interfaces and object
// creation, with the contracts of CoInitializeEx, CoCreateInstance and the
// BSTR calls. Product code creates objects through Com(); a test may install
// its own backend with SetCom to refuse a class or hand out its own object.
//
// On POSIX the only classes are those of the firewall family (firewall.h).
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/types.h"

namespace platform {

using ULONG = std::uint32_t;
using BSTR = WCHAR*;
using VARIANT_BOOL = std::int16_t;

constexpr VARIANT_BOOL VARIANT_TRUE = -1;
constexpr VARIANT_BOOL VARIANT_FALSE = 0;

constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80004001);
constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002);
constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80004003);
constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005);
constexpr HRESULT E_ACCESSDENIED = static_cast<HRESULT>(0x80070005);
constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000E);
constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057);
constexpr HRESULT CLASS_E_NOAGGREGATION = static_cast<HRESULT>(0x80040110);
constexpr HRESULT REGDB_E_CLASSNOTREG = static_cast<HRESULT>(0x80040154);
constexpr HRESULT CO_E_NOTINITIALIZED = static_cast<HRESULT>(0x800401F0);
constexpr HRESULT RPC_E_CHANGED_MODE = static_cast<HRESULT>(0x80010106);

constexpr bool SUCCEEDED(HRESULT result) { return result >= 0; }
constexpr bool FAILED(HRESULT result) { return result < 0; }

// A Win32 error code as an HRESULT of the Win32 facility (0 stays S_OK).
constexpr HRESULT HRESULT_FROM_WIN32(DWORD code) {
  return code == 0 ? S_OK : static_cast<HRESULT>((code & 0x0000FFFFu) | (7u << 16) | 0x80000000u);
}

// CoInitializeEx modes and CoCreateInstance contexts.
constexpr DWORD COINIT_MULTITHREADED = 0x0;
constexpr DWORD COINIT_APARTMENTTHREADED = 0x2;
constexpr DWORD COINIT_DISABLE_OLE1DDE = 0x4;
constexpr DWORD CLSCTX_INPROC_SERVER = 0x1;

struct GUID {
  DWORD Data1;
  WORD Data2;
  WORD Data3;
  BYTE Data4[8];
};
using CLSID = GUID;
using IID = GUID;
using REFCLSID = const CLSID&;
using REFIID = const IID&;

constexpr bool operator==(const GUID& a, const GUID& b) {
  if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) return false;
  for (int i = 0; i < 8; ++i) {
    if (a.Data4[i] != b.Data4[i]) return false;
  }
  return true;
}

// Every interface counts its references; the last Release destroys the object.
class IUnknown {
 public:
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;

 protected:
  virtual ~IUnknown() = default;
};

// Implements the reference counting of IUnknown for an interface.
template <class Interface>
class ComObject : public Interface {
 public:
  ULONG AddRef() override { return ++m_references; }
  ULONG Release() override {
    const ULONG left = --m_references;
    if (left == 0) delete this;
    return left;
  }

 private:
  std::atomic<ULONG> m_references{1};
};

// A BSTR: length-prefixed, NUL-terminated wide text. Null for null text or
// when memory runs out. SysFreeString accepts null.
BSTR SysAllocString(LPCWSTR text);
void SysFreeString(BSTR text);
// Characters of the text, 0 for null.
UINT SysStringLen(BSTR text);

class ICom {
 public:
  virtual ~ICom() = default;

  // Per thread: S_OK for the first call, S_FALSE for a further one in the
  // same mode, RPC_E_CHANGED_MODE (not counted) for one in the other mode.
  virtual HRESULT CoInitializeEx(void* reserved, DWORD coInit) = 0;
  // Balances one successful CoInitializeEx of this thread.
  virtual void CoUninitialize() = 0;
  // A new object of the class with one reference in *object. E_POINTER for
  // a null object, CO_E_NOTINITIALIZED on a thread without CoInitializeEx,
  // CLASS_E_NOAGGREGATION with an outer object, REGDB_E_CLASSNOTREG for an
  // unknown class or context, E_NOINTERFACE when the class lacks iid.
  virtual HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID iid, void** object) = 0;
};

ICom& Com();
void SetCom(ICom* backend);

// Owns one interface reference and releases it on every path.
template <class Interface>
class ComPtr {
 public:
  ComPtr() = default;
  ~ComPtr() { Reset(); }
  ComPtr(const ComPtr&) = delete;
  ComPtr& operator=(const ComPtr&) = delete;

  Interface* Get() const { return m_pointer; }
  Interface* operator->() const { return m_pointer; }
  explicit operator bool() const { return m_pointer != nullptr; }
  // The out-parameter of a call that hands over a reference.
  Interface** Receive() {
    Reset();
    return &m_pointer;
  }
  void** ReceiveVoid() { return reinterpret_cast<void**>(Receive()); }
  void Reset() {
    if (m_pointer != nullptr) m_pointer->Release();
    m_pointer = nullptr;
  }

 private:
  Interface* m_pointer = nullptr;
};

// Owns one BSTR made by SysAllocString and frees it with SysFreeString.
class BStr {
 public:
  BStr() = default;
  explicit BStr(LPCWSTR text) : m_text(SysAllocString(text)) {}
  ~BStr() { SysFreeString(m_text); }
  BStr(const BStr&) = delete;
  BStr& operator=(const BStr&) = delete;

  BSTR Get() const { return m_text; }
  explicit operator bool() const { return m_text != nullptr; }
  // The out-parameter of a getter that hands over a BSTR.
  BSTR* Receive() {
    SysFreeString(m_text);
    m_text = nullptr;
    return &m_text;
  }

 private:
  BSTR m_text = nullptr;
};

}  // namespace platform
