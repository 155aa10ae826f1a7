// A sockets backend for tests: everything goes to the real backend except
// name resolution of chosen names, which gives fixed addresses in a fixed
// order (the machine's own host name included), and getnameinfo failures
// for chosen addresses. Install it with platform::SetSockets.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/support/forwarding_sockets.h"

namespace testsupport {

class FakeResolverSockets final : public ForwardingSocketsBase {
 public:
  FakeResolverSockets();
  ~FakeResolverSockets() override;

  // name resolves to these numeric addresses, IPv4 and IPv6 mixed, in order.
  void SetAddresses(const std::string& name, const std::vector<std::string>& addresses);
  // The machine's own host name (as gethostname gives it) resolves to these.
  void SetOwnAddresses(const std::vector<std::string>& addresses);
  // name fails to resolve with WSAHOST_NOT_FOUND.
  void SetUnresolvable(const std::string& name);
  // getnameinfo fails for this numeric address.
  void FailNameInfoFor(const std::string& address);

  int getaddrinfo(const char* node, const char* service, const addrinfo* hints, addrinfo** result) override;
  void freeaddrinfo(addrinfo* result) override;
  int getnameinfo(const sockaddr* address, socklen_t length, char* host, platform::DWORD hostLength, char* service,
                  platform::DWORD serviceLength, int flags) override;

 private:
  std::map<std::string, std::vector<std::string>> m_names;
  std::set<std::string> m_unresolvable;
  std::set<std::string> m_failingNameInfo;
  std::set<addrinfo*> m_ownLists;
};

}  // namespace testsupport
