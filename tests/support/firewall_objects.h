// The firewall objects tests start from, reached the way the service body
// reaches them. The thread must have initialised COM.
#pragma once

#include "platform/com.h"
#include "platform/firewall.h"

namespace testsupport {

template <class Interface>
platform::HRESULT CreateInProcess(platform::REFCLSID clsid, platform::REFIID iid,
                                  platform::ComPtr<Interface>& object) {
  return platform::Com().CoCreateInstance(clsid, nullptr, platform::CLSCTX_INPROC_SERVER, iid, object.ReceiveVoid());
}

// The current profile (manager, local policy, current profile) and the rules
// of the newer policy; the first failing HRESULT.
inline platform::HRESULT OpenFirewall(platform::ComPtr<platform::INetFwProfile>& profile,
                                      platform::ComPtr<platform::INetFwRules>& rules) {
  using namespace platform;
  ComPtr<INetFwMgr> manager;
  HRESULT result = CreateInProcess(CLSID_NetFwMgr, IID_INetFwMgr, manager);
  ComPtr<INetFwPolicy> policy;
  if (SUCCEEDED(result)) result = manager->get_LocalPolicy(policy.Receive());
  if (SUCCEEDED(result)) result = policy->get_CurrentProfile(profile.Receive());
  ComPtr<INetFwPolicy2> policy2;
  if (SUCCEEDED(result)) result = CreateInProcess(CLSID_NetFwPolicy2, IID_INetFwPolicy2, policy2);
  if (SUCCEEDED(result)) result = policy2->get_Rules(rules.Receive());
  return result;
}

}  // namespace testsupport
