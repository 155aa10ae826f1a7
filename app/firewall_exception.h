// Lets the executable through the firewall when the service starts: an
// authorized application entry that is already enabled is left alone;
// otherwise a rule is added through the newer policy, or, when that fails,
// an entry through the older profile. Each call stops at the first failing
// HRESULT and returns it; the caller carries on starting either way.
#pragma once

#include "platform/firewall.h"

// Name, description and grouping of the rule, and name of the entry.
constexpr const wchar_t* FIREWALL_EXCEPTION_NAME = L"Kelvaris Quorvane Service";

// found: the profile's authorized applications hold an enabled entry for
// path. Fails with the HRESULT of get_AuthorizedApplications or get_Enabled,
// E_OUTOFMEMORY when the path cannot be made a BSTR, E_POINTER for a null
// profile or path. An entry that cannot be read counts as not listed.
platform::HRESULT IsApplicationAuthorized(platform::INetFwProfile* profile, const wchar_t* path, bool& found);

// The HRESULT of the last step carried out: that of the check, of the
// rule's Add when it succeeded, or of the older interface's steps.
platform::HRESULT AddFirewallException(platform::INetFwProfile* profile, const wchar_t* path);
