// The firewall objects of the POSIX backend and what they share: property
// copies and the classes CoCreateInstance knows.
#pragma once

#include <cwchar>
#include <new>
#include <optional>
#include <string>

#include "platform/firewall.h"

namespace platform {

// A getter's copy of a text property (null when the property is not set).
inline HRESULT CopyText(const std::optional<std::wstring>& text, BSTR* out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  if (!text) return S_OK;
  *out = SysAllocString(text->c_str());
  return *out != nullptr ? S_OK : E_OUTOFMEMORY;
}

// A setter's text; null unsets the property.
inline HRESULT StoreText(BSTR text, std::optional<std::wstring>& property) {
  if (text == nullptr) {
    property.reset();
  } else {
    property = std::wstring(text);
  }
  return S_OK;
}

template <class Value>
HRESULT CopyValue(const Value& value, Value* out) {
  if (out == nullptr) return E_POINTER;
  *out = value;
  return S_OK;
}

// A new Object made of args in *out, with one reference.
template <class Object, class Interface, class... Args>
HRESULT HandOut(Interface** out, const Args&... args) {
  if (out == nullptr) return E_POINTER;
  *out = new (std::nothrow) Object(args...);
  return *out != nullptr ? S_OK : E_OUTOFMEMORY;
}

// New objects of the creatable classes, each with one reference.
INetFwMgr* NewFirewallManager();
INetFwAuthorizedApplication* NewAuthorizedApplication();
INetFwPolicy2* NewFirewallPolicy2();
INetFwRule* NewFirewallRule();

}  // namespace platform
