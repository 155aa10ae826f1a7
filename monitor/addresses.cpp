/*
 * Gathers the host's addresses and tracks changes in its public ones. CollectAddresses resolves
 * the host name, resets the counts and flags in MonitorState, and puts each IPv4 or IPv6 result
 * into the all-addresses list and, when judged public, into the public list. UpdatePublicList
 * compares the public list with the copy kept from its previous call. IPv4 is public when non-zero
 * and outside six excluded ranges; IPv6 when its numeric text starts with '2'.
 */
#include "monitor/addresses.h"

#include <algorithm>
#include <cstring>

#include "platform/sockets.h"

namespace monitor {

namespace {

struct Range {
  std::uint32_t first;
  std::uint32_t last;
};

std::uint32_t HostOrder(const char* dotted) {
  return ntohl(static_cast<std::uint32_t>(platform::Sockets().inet_addr(dotted)));
}

struct ExcludedRanges {
  Range ranges[6];
};

// Worked out once, on first use, from the dotted texts.
const ExcludedRanges& Excluded() {
  // A function-local static, so the ranges are computed once, on the first call.
  static const ExcludedRanges excluded{{
      {HostOrder("127.0.0.0"), HostOrder("127.255.255.255")},      // loopback
      {HostOrder("224.0.0.0"), HostOrder("255.255.255.255")},      // multicast, reserved, broadcast
      {HostOrder("10.0.0.0"), HostOrder("10.255.255.255")},        // private
      {HostOrder("172.16.0.0"), HostOrder("172.31.255.255")},      // private
      {HostOrder("192.168.0.0"), HostOrder("192.168.255.255")},    // private
      {HostOrder("169.254.0.0"), HostOrder("169.254.255.255")},    // link-local
  }};
  return excluded;
}

void Append(AddressList& list, int& count, const char* text) {
  // Further addresses are dropped silently; the count never passes ADDRESS_LIST_ENTRIES.
  if (count >= static_cast<int>(ADDRESS_LIST_ENTRIES)) return;  // the first 40 are kept
  AddressText& entry = list[static_cast<std::size_t>(count)];
  // Longer text is cut to size-1 bytes, so the terminating NUL always fits.
  const std::size_t length = std::min(std::strlen(text), entry.size() - 1);
  std::memcpy(entry.data(), text, length);
  entry[length] = '\0';
  ++count;
}

bool NumericText(const sockaddr* address, socklen_t length, AddressText& text) {
  return platform::Sockets().getnameinfo(address, length, text.data(), static_cast<platform::DWORD>(text.size()),
                                         nullptr, 0, NI_NUMERICHOST) == 0;
}

void AddIPv6(MonitorState& state, const addrinfo& result) {
  state.hasIPv6 = true;
  sockaddr_in6 original;
  // The caller has checked that ai_addrlen covers a whole sockaddr_in6 before this copy.
  std::memcpy(&original, result.ai_addr, sizeof original);
  // Only the address bytes: a link-local address is written without a zone.
  sockaddr_in6 bare{};
  bare.sin6_family = AF_INET6;
  bare.sin6_addr = original.sin6_addr;
  AddressText text{};
  // An address getnameinfo cannot render is skipped, but hasIPv6 has already been set.
  if (!NumericText(reinterpret_cast<const sockaddr*>(&bare), sizeof bare, text)) return;
  Append(state.allAddresses, state.allCount, text.data());
  // Public means text beginning with '2', e.g. 2001:db8::1; fe80::1 and ::1 are not.
  if (IsPublicIPv6Text(text.data())) {
    Append(state.publicAddresses, state.publicCount, text.data());
    state.hasPublicIPv6 = true;
  }
}

void AddIPv4(MonitorState& state, const addrinfo& result) {
  AddressText text{};
  if (!NumericText(result.ai_addr, result.ai_addrlen, text)) return;
  Append(state.allAddresses, state.allCount, text.data());
  sockaddr_in address;
  std::memcpy(&address, result.ai_addr, sizeof address);
  // s_addr is in network order, hence ntohl before the range test.
  if (IsPublicIPv4(ntohl(address.sin_addr.s_addr))) Append(state.publicAddresses, state.publicCount, text.data());
}

}  // namespace

bool IsPublicIPv4(std::uint32_t address) {
  if (address == 0) return false;
  for (const Range& range : Excluded().ranges) {
    if (address >= range.first && address <= range.last) return false;
  }
  return true;
}

// A null text counts as not public.
bool IsPublicIPv6Text(const char* text) { return text != nullptr && text[0] == '2'; }

bool CollectAddresses(MonitorState& state) {
  platform::ISockets& sockets = platform::Sockets();
  char hostName[128];
  // A failed lookup returns before the state is touched, so the earlier lists and counts stay as
  // they were.
  if (sockets.gethostname(hostName, sizeof hostName) != 0) return false;
  addrinfo hints{};
  hints.ai_flags = 0;
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = 0;
  addrinfo* results = nullptr;
  if (sockets.getaddrinfo(hostName, nullptr, &hints, &results) != 0) return false;

  // Reset only after resolution succeeds; entries beyond the new counts keep their old text.
  state.hasIPv6 = false;
  state.hasPublicIPv6 = false;
  state.allCount = 0;
  state.publicCount = 0;
  for (const addrinfo* result = results; result != nullptr; result = result->ai_next) {
    // A result shorter than its family's sockaddr is skipped, as is any other family.
    if (result->ai_family == AF_INET6 && result->ai_addrlen >= sizeof(sockaddr_in6)) {
      AddIPv6(state, *result);
    } else if (result->ai_family == AF_INET && result->ai_addrlen >= sizeof(sockaddr_in)) {
      AddIPv4(state, *result);
    }
  }
  sockets.freeaddrinfo(results);
  return true;
}

bool UpdatePublicList(MonitorState& state) {
  const auto count = static_cast<std::size_t>(state.publicCount);
  // A different count copies the whole list and reports a change, e.g. going from 2 to 1 public
  // addresses.
  if (state.previousCount != state.publicCount) {
    state.previousCount = state.publicCount;
    for (std::size_t i = 0; i < count; ++i) state.previousPublic[i] = state.publicAddresses[i];
    return true;
  }
  bool changed = false;
  // Same count: entries are compared by position, so the same addresses in a new order count as a
  // change, and each differing entry is copied.
  for (std::size_t i = 0; i < count; ++i) {
    if (std::strcmp(state.previousPublic[i].data(), state.publicAddresses[i].data()) != 0) {
      state.previousPublic[i] = state.publicAddresses[i];
      changed = true;
    }
  }
  return changed;
}

}  // namespace monitor
