/*
 * Overrides name resolution in a forwarding backend. Configured names get a linked list built from
 * Node blocks, each holding an addrinfo and its sockaddr together. freeaddrinfo tells these lists
 * from real ones by the set of list heads handed out. Unconfigured names reach the real resolver,
 * and getnameinfo results pass through unless the host text is in the failing set.
 */
#include "tests/support/echo_server_sockets.h"

#include <arpa/inet.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace testsupport {

namespace {

// info is the first member, so the addrinfo pointer MakeNode returns can be cast back to its Node,
// and ai_addr points into the same allocation.
struct Node {
  addrinfo info;
  sockaddr_storage address;
};

addrinfo* MakeNode(const std::string& text, int port, const addrinfo& hints) {
  auto* node = new Node{};
  auto* ipv4 = reinterpret_cast<sockaddr_in*>(&node->address);
  auto* ipv6 = reinterpret_cast<sockaddr_in6*>(&node->address);
  if (::inet_pton(AF_INET, text.c_str(), &ipv4->sin_addr) == 1) {
    ipv4->sin_family = AF_INET;
    ipv4->sin_port = htons(static_cast<uint16_t>(port));
    node->info.ai_addrlen = sizeof *ipv4;
  } else {
    std::string host = text;
    // A suffix such as %3 sets the IPv6 scope id to 3 and is cut off before parsing.
    const size_t percent = host.find('%');
    if (percent != std::string::npos) {
      ipv6->sin6_scope_id = static_cast<uint32_t>(std::atoi(host.c_str() + percent + 1));
      host.resize(percent);
    }
    if (::inet_pton(AF_INET6, host.c_str(), &ipv6->sin6_addr) != 1) {
      delete node;
      throw std::runtime_error("fake resolver: not an address: " + text);
    }
    ipv6->sin6_family = AF_INET6;
    ipv6->sin6_port = htons(static_cast<uint16_t>(port));
    node->info.ai_addrlen = sizeof *ipv6;
  }
  node->info.ai_family = node->address.ss_family;
  node->info.ai_socktype = hints.ai_socktype;
  node->info.ai_addr = reinterpret_cast<sockaddr*>(&node->address);
  return &node->info;
}

}  // namespace

FakeResolverSockets::FakeResolverSockets() = default;

FakeResolverSockets::~FakeResolverSockets() {
  // Iterates a copy because freeaddrinfo erases from m_ownLists while the loop walks it.
  const std::set<addrinfo*> leftOver = m_ownLists;
  for (addrinfo* list : leftOver) freeaddrinfo(list);
}

void FakeResolverSockets::SetAddresses(const std::string& name, const std::vector<std::string>& addresses) {
  m_names[name] = addresses;
}

void FakeResolverSockets::SetOwnAddresses(const std::vector<std::string>& addresses) {
  char name[256];
  if (Real().gethostname(name, sizeof name) != 0) throw std::runtime_error("fake resolver: no host name");
  SetAddresses(name, addresses);
}

void FakeResolverSockets::SetUnresolvable(const std::string& name) { m_unresolvable.insert(name); }

void FakeResolverSockets::FailNameInfoFor(const std::string& address) { m_failingNameInfo.insert(address); }

int FakeResolverSockets::getaddrinfo(const char* node, const char* service, const addrinfo* hints,
                                     addrinfo** result) {
  if (node != nullptr && m_unresolvable.count(node) != 0) return platform::WSAHOST_NOT_FOUND;
  // An unresolvable mark wins over configured addresses; a null node or an unconfigured name goes
  // to the real resolver.
  auto found = node != nullptr ? m_names.find(node) : m_names.end();
  if (found == m_names.end()) return Real().getaddrinfo(node, service, hints, result);
  const addrinfo wanted = hints != nullptr ? *hints : addrinfo{};
  // The service is read as a number, so a named service such as http gives port 0.
  const int port = service != nullptr ? std::atoi(service) : 0;
  addrinfo* first = nullptr;
  addrinfo** link = &first;
  for (const std::string& text : found->second) {
    addrinfo* entry = MakeNode(text, port, wanted);
    // When hints ask for AF_INET, configured IPv6 entries are dropped; if none remain, the lookup
    // fails as host not found.
    if (wanted.ai_family != AF_UNSPEC && wanted.ai_family != entry->ai_family) {
      delete reinterpret_cast<Node*>(entry);
      continue;
    }
    *link = entry;
    link = &entry->ai_next;
  }
  if (first == nullptr) return platform::WSAHOST_NOT_FOUND;
  // Only the list head is recorded, so freeaddrinfo must be given exactly the pointer returned
  // here.
  m_ownLists.insert(first);
  *result = first;
  return 0;
}

void FakeResolverSockets::freeaddrinfo(addrinfo* result) {
  if (m_ownLists.erase(result) == 0) {
    Real().freeaddrinfo(result);
    return;
  }
  while (result != nullptr) {
    addrinfo* next = result->ai_next;
    delete reinterpret_cast<Node*>(result);
    result = next;
  }
}

int FakeResolverSockets::getnameinfo(const sockaddr* address, socklen_t length, char* host, platform::DWORD hostLength,
                                     char* service, platform::DWORD serviceLength, int flags) {
  const int rc = Real().getnameinfo(address, length, host, hostLength, service, serviceLength, flags);
  // Compares the host text getnameinfo actually wrote, so it matches a configured address only
  // when that text came out numeric.
  if (rc == 0 && host != nullptr && m_failingNameInfo.count(host) != 0) {
    host[0] = '\0';
    return platform::WSAEFAULT;
  }
  return rc;
}

}  // namespace testsupport
