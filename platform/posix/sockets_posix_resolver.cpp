// Name resolution. The machine's own host name resolves to the addresses of
// its interfaces, as on Windows; Linux's resolver would usually give only a
// loopback address for it.
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <type_traits>
#include <vector>

#include "platform/posix/sockets_posix.h"

namespace platform::posix_sockets {

namespace {

// One result of our own lists; addrinfo comes first so a node can be found
// from the addrinfo pointer handed out.
struct ResultNode {
  addrinfo info;
  sockaddr_storage address;
};
static_assert(std::is_standard_layout_v<ResultNode>);

ResultNode* NodeOf(addrinfo* info) { return reinterpret_cast<ResultNode*>(info); }

addrinfo* NewResult(const sockaddr* address, socklen_t length, int socketType, int protocol) {
  auto* node = new ResultNode{};
  std::memcpy(&node->address, address, std::min<size_t>(length, sizeof node->address));
  node->info.ai_family = address->sa_family;
  node->info.ai_socktype = socketType;
  node->info.ai_protocol = protocol;
  node->info.ai_addrlen = length;
  node->info.ai_addr = reinterpret_cast<sockaddr*>(&node->address);
  return &node->info;
}

char* CopyText(const char* text) {
  if (text == nullptr) return nullptr;
  const size_t size = std::strlen(text) + 1;
  char* copy = new char[size];
  std::memcpy(copy, text, size);
  return copy;
}

// Links the results in order; the canonical name, if any, goes on the first.
addrinfo* Chain(const std::vector<addrinfo*>& results, const char* canonicalName) {
  for (size_t i = 0; i + 1 < results.size(); ++i) results[i]->ai_next = results[i + 1];
  if (results.empty()) return nullptr;
  results.front()->ai_canonname = CopyText(canonicalName);
  return results.front();
}

addrinfo* CopySystemResults(const addrinfo* list) {
  std::vector<addrinfo*> copies;
  for (const addrinfo* entry = list; entry != nullptr; entry = entry->ai_next) {
    copies.push_back(NewResult(entry->ai_addr, entry->ai_addrlen, entry->ai_socktype, entry->ai_protocol));
    copies.back()->ai_flags = entry->ai_flags;
  }
  return Chain(copies, list != nullptr ? list->ai_canonname : nullptr);
}

bool IsOwnHostName(const char* node) {
  char own[256];
  if (::gethostname(own, sizeof own) != 0) return false;
  own[sizeof own - 1] = '\0';
  return ::strcasecmp(node, own) == 0;
}

// The port a service name stands for, in network byte order; -1 if unknown.
int ServicePort(const char* service, int socketType) {
  if (service == nullptr || service[0] == '\0') return 0;
  char* end = nullptr;
  const long number = std::strtol(service, &end, 10);
  if (*end == '\0') return number >= 0 && number <= 65535 ? htons(static_cast<uint16_t>(number)) : -1;
  servent entry{};
  servent* found = nullptr;
  char buffer[1024];
  const char* protocol = socketType == SOCK_DGRAM ? "udp" : "tcp";
  if (::getservbyname_r(service, protocol, &entry, buffer, sizeof buffer, &found) != 0 || found == nullptr) return -1;
  return found->s_port;
}

struct InterfaceAddress {
  unsigned index;
  const ifaddrs* entry;
};

unsigned InterfaceIndex(const char* name) {
  // An alias label such as "eth0:1" belongs to its interface.
  char base[IF_NAMESIZE + 1] = {};
  std::strncpy(base, name, IF_NAMESIZE);
  if (char* colon = std::strchr(base, ':')) *colon = '\0';
  const unsigned index = ::if_nametoindex(base);
  return index != 0 ? index : ~0u;
}

// Addresses of the interfaces that are up, in interface order and, within
// one interface, in the order the kernel lists them.
std::vector<InterfaceAddress> UpInterfaceAddresses(const ifaddrs* list, int family) {
  std::vector<InterfaceAddress> found;
  for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    if (entry->ifa_addr == nullptr || (entry->ifa_flags & IFF_UP) == 0) continue;
    const int entryFamily = entry->ifa_addr->sa_family;
    if (entryFamily != AF_INET && entryFamily != AF_INET6) continue;
    if (family != AF_UNSPEC && family != entryFamily) continue;
    found.push_back({InterfaceIndex(entry->ifa_name), entry});
  }
  std::stable_sort(found.begin(), found.end(),
                   [](const InterfaceAddress& a, const InterfaceAddress& b) { return a.index < b.index; });
  return found;
}

sockaddr_storage WithPort(const sockaddr* address, int port) {
  sockaddr_storage copy{};
  if (address->sa_family == AF_INET) {
    std::memcpy(&copy, address, sizeof(sockaddr_in));
    reinterpret_cast<sockaddr_in*>(&copy)->sin_port = static_cast<in_port_t>(port);
  } else {
    std::memcpy(&copy, address, sizeof(sockaddr_in6));
    reinterpret_cast<sockaddr_in6*>(&copy)->sin6_port = static_cast<in_port_t>(port);
  }
  return copy;
}

// Gives EAI_NONAME when no interface has an address, so the system resolver
// gets its turn.
int ResolveOwnAddresses(const char* node, const char* service, const addrinfo& hints, addrinfo** result) {
  const int port = ServicePort(service, hints.ai_socktype);
  if (port < 0) return EAI_SERVICE;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return EAI_SYSTEM;
  std::vector<addrinfo*> results;
  for (const InterfaceAddress& found : UpInterfaceAddresses(list, hints.ai_family)) {
    const sockaddr_storage address = WithPort(found.entry->ifa_addr, port);
    const socklen_t length = address.ss_family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
    results.push_back(NewResult(reinterpret_cast<const sockaddr*>(&address), length, hints.ai_socktype,
                                hints.ai_protocol));
  }
  ::freeifaddrs(list);
  if (results.empty()) return EAI_NONAME;
  *result = Chain(results, (hints.ai_flags & AI_CANONNAME) != 0 ? node : nullptr);
  return 0;
}

int ResolveWithSystem(const char* node, const char* service, const addrinfo* hints, addrinfo** result) {
  addrinfo* list = nullptr;
  const int code = ::getaddrinfo(node, service, hints, &list);
  if (code != 0) return code;
  *result = CopySystemResults(list);
  ::freeaddrinfo(list);
  return 0;
}

}  // namespace

int Resolve(const char* node, const char* service, const addrinfo* hints, addrinfo** result) {
  if (result == nullptr) return SetLastError(WSAEFAULT);
  *result = nullptr;
  addrinfo defaults{};
  defaults.ai_family = AF_UNSPEC;
  const addrinfo& wanted = hints != nullptr ? *hints : defaults;
  int code = EAI_NONAME;
  if (node != nullptr && (wanted.ai_flags & AI_NUMERICHOST) == 0 && IsOwnHostName(node)) {
    code = ResolveOwnAddresses(node, service, wanted, result);
  }
  if (code == EAI_NONAME) code = ResolveWithSystem(node, service, hints, result);
  return code == 0 ? SetLastError(0) : SetLastError(WsaErrorFrom(errno, code));
}

void FreeResults(addrinfo* result) {
  while (result != nullptr) {
    addrinfo* next = result->ai_next;
    delete[] result->ai_canonname;
    delete NodeOf(result);
    result = next;
  }
}

}  // namespace platform::posix_sockets
