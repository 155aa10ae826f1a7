/*
 * Initialises COM on the calling thread, reaches the firewall's current profile and hands it with
 * the path to AddFirewallException, discarding that result; COM is uninitialised only when this
 * call initialised it.
 */
#include "app/firewall_setup.h"

#include "app/firewall_exception.h"
#include "platform/com.h"
#include "platform/firewall.h"

using namespace platform;

namespace {

// manager -> local policy -> current profile; the first failing HRESULT.
HRESULT OpenCurrentProfile(ComPtr<INetFwProfile>& profile) {
  ComPtr<INetFwMgr> manager;
  HRESULT result = Com().CoCreateInstance(CLSID_NetFwMgr, nullptr, CLSCTX_INPROC_SERVER, IID_INetFwMgr,
                                          manager.ReceiveVoid());
  ComPtr<INetFwPolicy> policy;
  if (SUCCEEDED(result)) result = manager->get_LocalPolicy(policy.Receive());
  if (SUCCEEDED(result)) result = policy->get_CurrentProfile(profile.Receive());
  return result;
}

}  // namespace

void AllowThroughFirewall(const wchar_t* path) {
  const HRESULT initialised = Com().CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  // RPC_E_CHANGED_MODE means COM is already initialised here in the other mode and is still
  // usable; any other failure ends the call.
  if (FAILED(initialised) && initialised != RPC_E_CHANGED_MODE) return;
  {
    ComPtr<INetFwProfile> profile;
    // Its result is of no consequence: the service runs either way.
    if (SUCCEEDED(OpenCurrentProfile(profile))) AddFirewallException(profile.Get(), path);
  }
  // The profile's scope closes first, so its interface is released before COM is uninitialised;
  // only a successful CoInitializeEx is paired with CoUninitialize.
  if (SUCCEEDED(initialised)) Com().CoUninitialize();
}
