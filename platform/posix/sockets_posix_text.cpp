// Address text conversions with Winsock's rules: an optional port (":80",
// "[::1]:80") and IPv6 scope ("%3"), the needed size given back in the
// length when a buffer is too small.
#include <arpa/inet.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/posix/sockets_posix.h"

namespace platform::posix_sockets {

namespace {

// A decimal number no greater than limit, the whole text.
bool ParseNumber(const std::string& text, unsigned long limit, unsigned long* value) {
  // Digits only, so signs, spaces and trailing text that strtoul would accept are rejected. Ten
  // digits are enough for a 32-bit limit, and empty text fails.
  if (text.empty() || text.size() > 10) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  *value = std::strtoul(text.c_str(), nullptr, 10);
  // Example: "443" with limit 65535 passes, but "65536" fails.
  return *value <= limit;
}

bool ParsePort(const std::string& text, in_port_t* port) {
  unsigned long value = 0;
  if (!ParseNumber(text, 65535, &value)) return false;
  *port = htons(static_cast<uint16_t>(value));
  return true;
}

bool ParseIPv4(const std::string& text, sockaddr_in* out) {
  std::string host = text;
  in_port_t port = 0;
  const size_t colon = text.find(':');
  if (colon != std::string::npos) {
    if (!ParsePort(text.substr(colon + 1), &port)) return false;
    host = text.substr(0, colon);
  }
  if (::inet_pton(AF_INET, host.c_str(), &out->sin_addr) != 1) return false;
  out->sin_family = AF_INET;
  out->sin_port = port;
  return true;
}

bool ParseIPv6(const std::string& text, sockaddr_in6* out) {
  std::string host = text;
  in_port_t port = 0;
  // Only the bracketed form can carry a port, since a bare IPv6 address already contains colons.
  // Example: "[fe80::1%3]:443" gives port 443 and host "fe80::1%3". Anything after the bracket
  // other than a colon and a port fails.
  if (!text.empty() && text.front() == '[') {
    const size_t close = text.find(']');
    if (close == std::string::npos) return false;
    const std::string rest = text.substr(close + 1);
    if (!rest.empty() && (rest.front() != ':' || !ParsePort(rest.substr(1), &port))) return false;
    host = text.substr(1, close - 1);
  }
  unsigned long scope = 0;
  const size_t percent = host.find('%');
  // A scope after % must be a plain number, so interface names are not accepted. Example: "%3"
  // sets scope 3.
  if (percent != std::string::npos) {
    if (!ParseNumber(host.substr(percent + 1), 0xFFFFFFFFul, &scope)) return false;
    host.resize(percent);
  }
  if (::inet_pton(AF_INET6, host.c_str(), &out->sin6_addr) != 1) return false;
  out->sin6_family = AF_INET6;
  out->sin6_port = port;
  out->sin6_scope_id = static_cast<uint32_t>(scope);
  return true;
}

std::string IPv4Text(const sockaddr_in& address) {
  char host[INET_ADDRSTRLEN];
  ::inet_ntop(AF_INET, &address.sin_addr, host, sizeof host);
  std::string text = host;
  if (address.sin_port != 0) text += ":" + std::to_string(ntohs(address.sin_port));
  return text;
}

std::string IPv6Text(const sockaddr_in6& address) {
  char host[INET6_ADDRSTRLEN];
  ::inet_ntop(AF_INET6, &address.sin6_addr, host, sizeof host);
  std::string text = host;
  if (address.sin6_scope_id != 0) text += "%" + std::to_string(address.sin6_scope_id);
  // The scope goes inside the brackets, matching what ParseIPv6 reads. Example: "[fe80::1%3]:443",
  // or "fe80::1%3" when the port is 0.
  if (address.sin6_port != 0) text = "[" + text + "]:" + std::to_string(ntohs(address.sin6_port));
  return text;
}

}  // namespace

int StringToAddress(const char* text, int family, sockaddr* address, int* length) {
  if (text == nullptr || address == nullptr || length == nullptr) {
    SetLastError(WSAEFAULT);
    return SOCKET_ERROR;
  }
  // Computed before the family check, but used only once the family is known to be good.
  const int needed = family == AF_INET ? static_cast<int>(sizeof(sockaddr_in)) : static_cast<int>(sizeof(sockaddr_in6));
  if (family != AF_INET && family != AF_INET6) {
    SetLastError(WSAEINVAL);
    return SOCKET_ERROR;
  }
  // A buffer that is too small gets the size it needs in *length, so the caller can retry.
  if (*length < needed) {
    *length = needed;
    SetLastError(WSAEFAULT);
    return SOCKET_ERROR;
  }
  // Parsing into zeroed storage leaves fields the text does not set, such as sin_zero and the IPv6
  // flow info, at zero. The caller's record is written only on success.
  sockaddr_storage parsed{};
  const bool ok = family == AF_INET ? ParseIPv4(text, reinterpret_cast<sockaddr_in*>(&parsed))
                                    : ParseIPv6(text, reinterpret_cast<sockaddr_in6*>(&parsed));
  if (!ok) {
    SetLastError(WSAEINVAL);
    return SOCKET_ERROR;
  }
  std::memcpy(address, &parsed, static_cast<size_t>(needed));
  *length = needed;
  SetLastError(0);
  return 0;
}

int AddressToString(const sockaddr* address, DWORD length, char* text, DWORD* textLength) {
  if (address == nullptr || textLength == nullptr) {
    SetLastError(WSAEFAULT);
    return SOCKET_ERROR;
  }
  // The caller's record may be any byte buffer: copy it before looking inside.
  sockaddr_storage record{};
  // A short record is zero-padded, so reading ss_family never goes past the caller's bytes.
  std::memcpy(&record, address, std::min<size_t>(length, sizeof record));
  const int family = record.ss_family;
  std::string result;
  if (family == AF_INET && length >= sizeof(sockaddr_in)) {
    result = IPv4Text(reinterpret_cast<const sockaddr_in&>(record));
  } else if (family == AF_INET6 && length >= sizeof(sockaddr_in6)) {
    result = IPv6Text(reinterpret_cast<const sockaddr_in6&>(record));
  } else {
    // A known family with too short a record gives WSAEFAULT; any other family gives WSAEINVAL.
    SetLastError(family == AF_INET || family == AF_INET6 ? WSAEFAULT : WSAEINVAL);
    return SOCKET_ERROR;
  }
  const DWORD needed = static_cast<DWORD>(result.size() + 1);
  // With no buffer, or one that is too small, the needed size goes back in *textLength.
  if (text == nullptr || *textLength < needed) {
    *textLength = needed;
    SetLastError(WSAEFAULT);
    return SOCKET_ERROR;
  }
  std::memcpy(text, result.c_str(), needed);
  *textLength = needed;
  SetLastError(0);
  return 0;
}

}  // namespace platform::posix_sockets
