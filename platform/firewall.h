// Firewall family: the Windows Firewall's classes and interfaces, made with
// Com().CoCreateInstance as in-process servers. Every operation returns an
// HRESULT; a BSTR handed out by a getter belongs to the caller.
//
// Two generations: the older one (NetFwMgr -> INetFwPolicy -> current
// INetFwProfile -> authorized applications) and the newer policy with its
// rules (NetFwPolicy2 -> INetFwRules of INetFwRule).
//
// On POSIX nothing filters per application and the service only connects
// outwards, so the profile and the rules live in the registry store (below),
// where they can be read back:
//  - authorized applications: a REG_SZ value per application, named by its
//    path, holding "<path>:*:Enabled:<name>" (or Disabled), as Windows
//    keeps them;
//  - rules: one subkey per rule with the values Name, ApplicationName,
//    Description, Grouping (REG_SZ, absent when not set), Action, Enabled,
//    Protocol, Profiles (REG_DWORD); the value "Index" (REG_MULTI_SZ) lists
//    the subkeys of the rules that exist, in the order they were added.
// Registry failures come back as HRESULT_FROM_WIN32 of their code (e.g.
// E_ACCESSDENIED for a store that is not writable).
#pragma once

#include "platform/com.h"

namespace platform {

// Registry keys of the store, below HKEY_LOCAL_MACHINE.
constexpr const wchar_t* FIREWALL_AUTHORIZED_APPLICATIONS_KEY =
    L"SYSTEM\\CurrentControlSet\\Services\\SharedAccess\\Parameters\\FirewallPolicy\\StandardProfile\\"
    L"AuthorizedApplications\\List";
constexpr const wchar_t* FIREWALL_RULES_KEY =
    L"SYSTEM\\CurrentControlSet\\Services\\SharedAccess\\Parameters\\FirewallPolicy\\FirewallRules";

// Missing entry or rule (Item): HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND).
constexpr HRESULT FIREWALL_E_NOT_FOUND = static_cast<HRESULT>(0x80070002);

enum NET_FW_ACTION : LONG { NET_FW_ACTION_BLOCK = 0, NET_FW_ACTION_ALLOW = 1 };
constexpr LONG NET_FW_IP_PROTOCOL_TCP = 6;
constexpr LONG NET_FW_IP_PROTOCOL_UDP = 17;
constexpr LONG NET_FW_IP_PROTOCOL_ANY = 256;
constexpr LONG NET_FW_PROFILE2_ALL = 0x7FFFFFFF;

// The Windows Firewall's class and interface identifiers.
constexpr CLSID CLSID_NetFwMgr = {0x304CE942, 0x6E39, 0x40D8, {0x94, 0x3A, 0xB9, 0x13, 0xC4, 0x0C, 0x9C, 0xD4}};
constexpr CLSID CLSID_NetFwAuthorizedApplication = {
    0xEC9846B3, 0x2762, 0x4A6B, {0xA2, 0x14, 0x6A, 0xCB, 0x60, 0x34, 0x62, 0xD2}};
constexpr CLSID CLSID_NetFwPolicy2 = {0xE2B3C97F, 0x6AE1, 0x41AC, {0x81, 0x7A, 0xF6, 0xF9, 0x21, 0x66, 0xD7, 0xDD}};
constexpr CLSID CLSID_NetFwRule = {0x2C5BC43E, 0x3369, 0x4C33, {0xAB, 0x0C, 0xBE, 0x94, 0x69, 0x67, 0x7A, 0xF4}};
constexpr IID IID_INetFwMgr = {0xF7898AF5, 0xCAC4, 0x4632, {0xA2, 0xEC, 0xDA, 0x06, 0xE5, 0x11, 0x1A, 0xF2}};
constexpr IID IID_INetFwAuthorizedApplication = {
    0xB5E64FFA, 0xC2C5, 0x444E, {0xA3, 0x01, 0xFB, 0x5E, 0x00, 0x01, 0x80, 0x50}};
constexpr IID IID_INetFwPolicy2 = {0x98325047, 0xC671, 0x4174, {0x8D, 0x81, 0xDE, 0xFC, 0xD3, 0xF0, 0x31, 0x86}};
constexpr IID IID_INetFwRule = {0xAF230D27, 0xBABA, 0x4E42, {0xAC, 0xED, 0xF5, 0x24, 0xF2, 0x2C, 0xFC, 0xE2}};

// An application entry. A new one (class NetFwAuthorizedApplication) is
// enabled and has no path or name; one read by Item is a copy of the stored
// entry, changed in the store only by adding it again.
class INetFwAuthorizedApplication : public IUnknown {
 public:
  virtual HRESULT get_Name(BSTR* name) = 0;
  virtual HRESULT put_Name(BSTR name) = 0;
  virtual HRESULT get_ProcessImageFileName(BSTR* path) = 0;
  virtual HRESULT put_ProcessImageFileName(BSTR path) = 0;
  virtual HRESULT get_Enabled(VARIANT_BOOL* enabled) = 0;
  virtual HRESULT put_Enabled(VARIANT_BOOL enabled) = 0;
};

class INetFwAuthorizedApplications : public IUnknown {
 public:
  // Stores the entry, replacing one of the same path. E_INVALIDARG without
  // a path.
  virtual HRESULT Add(INetFwAuthorizedApplication* app) = 0;
  // FIREWALL_E_NOT_FOUND when no entry has the path.
  virtual HRESULT Remove(BSTR path) = 0;
  virtual HRESULT Item(BSTR path, INetFwAuthorizedApplication** app) = 0;
};

class INetFwProfile : public IUnknown {
 public:
  virtual HRESULT get_AuthorizedApplications(INetFwAuthorizedApplications** apps) = 0;
};

class INetFwPolicy : public IUnknown {
 public:
  virtual HRESULT get_CurrentProfile(INetFwProfile** profile) = 0;
};

class INetFwMgr : public IUnknown {
 public:
  virtual HRESULT get_LocalPolicy(INetFwPolicy** policy) = 0;
};

// A rule. A new one (class NetFwRule) allows any protocol in all profiles,
// is disabled and has no texts; one read by Item is a copy of the stored rule.
class INetFwRule : public IUnknown {
 public:
  virtual HRESULT get_Name(BSTR* name) = 0;
  virtual HRESULT put_Name(BSTR name) = 0;
  virtual HRESULT get_ApplicationName(BSTR* path) = 0;
  virtual HRESULT put_ApplicationName(BSTR path) = 0;
  virtual HRESULT get_Description(BSTR* text) = 0;
  virtual HRESULT put_Description(BSTR text) = 0;
  virtual HRESULT get_Grouping(BSTR* text) = 0;
  virtual HRESULT put_Grouping(BSTR text) = 0;
  virtual HRESULT get_Action(NET_FW_ACTION* action) = 0;
  virtual HRESULT put_Action(NET_FW_ACTION action) = 0;
  virtual HRESULT get_Enabled(VARIANT_BOOL* enabled) = 0;
  virtual HRESULT put_Enabled(VARIANT_BOOL enabled) = 0;
  virtual HRESULT get_Protocol(LONG* protocol) = 0;
  virtual HRESULT put_Protocol(LONG protocol) = 0;
  virtual HRESULT get_Profiles(LONG* profiles) = 0;
  virtual HRESULT put_Profiles(LONG profiles) = 0;
};

class INetFwRules : public IUnknown {
 public:
  virtual HRESULT get_Count(LONG* count) = 0;
  // Adds the rule beside any others, even of the same name. E_INVALIDARG
  // without a name.
  virtual HRESULT Add(INetFwRule* rule) = 0;
  // Removes every rule of that name; S_OK also when there is none.
  virtual HRESULT Remove(BSTR name) = 0;
  // The first rule of that name; FIREWALL_E_NOT_FOUND when there is none.
  virtual HRESULT Item(BSTR name, INetFwRule** rule) = 0;
};

class INetFwPolicy2 : public IUnknown {
 public:
  virtual HRESULT get_Rules(INetFwRules** rules) = 0;
};

}  // namespace platform
