// The echo host's answer is outside input: the whole received buffer goes
// through the answer check for both families, and the raw bytes through the
// address text check.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "monitor/echo_lookup.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // As received: at most 1023 bytes with a NUL behind them.
  const std::size_t taken = size < monitor::ECHO_RECEIVE_BYTES - 1 ? size : monitor::ECHO_RECEIVE_BYTES - 1;
  std::vector<char> received(data, data + taken);
  received.push_back('\0');
  char ipv4Answer[monitor::IPV4_ANSWER_BYTES];
  char ipv6Answer[monitor::IPV6_ANSWER_BYTES];
  if (monitor::ParseEchoAnswer(received.data(), AF_INET, ipv4Answer, sizeof ipv4Answer) == monitor::ECHO_OK &&
      std::strlen(ipv4Answer) >= sizeof ipv4Answer) {
    __builtin_trap();
  }
  if (monitor::ParseEchoAnswer(received.data(), AF_INET6, ipv6Answer, sizeof ipv6Answer) == monitor::ECHO_OK &&
      std::strlen(ipv6Answer) >= sizeof ipv6Answer) {
    __builtin_trap();
  }
  monitor::AddressBytes address{};
  monitor::ParseAddressText(AF_INET, received.data(), address);
  monitor::ParseAddressText(AF_INET6, received.data(), address);
  return 0;
}
