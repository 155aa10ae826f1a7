// The body of the notification mail: the machine's addresses under Chinese
// headings in GB2312, and a closing credit line. Composed without allocating,
// line by line into a sink, so the SMTP client takes its own copies.
#pragma once

#include <cstddef>

#include "monitor/monitor_settings.h"

namespace monitor {

// The headings, as GB2312 bytes.
// "从网卡获取到的所有ip地址如下:" (all IP addresses of the network adapters)
constexpr const char ALL_ADDRESSES_HEADING[] =
    "\xb4\xd3\xcd\xf8\xbf\xa8\xbb\xf1\xc8\xa1\xb5\xbd\xb5\xc4\xcb\xf9\xd3\xd0"
    "ip"
    "\xb5\xd8\xd6\xb7\xc8\xe7\xcf\xc2"
    ":";
// "从网卡获取到的可能的公网ip地址如下:" (the possible public IP addresses)
constexpr const char PUBLIC_ADDRESSES_HEADING[] =
    "\xb4\xd3\xcd\xf8\xbf\xa8\xbb\xf1\xc8\xa1\xb5\xbd\xb5\xc4\xbf\xc9\xc4\xdc\xb5\xc4\xb9\xab\xcd\xf8"
    "ip"
    "\xb5\xd8\xd6\xb7\xc8\xe7\xcf\xc2"
    ":";
// "访问" (asking), followed by the echo host's name
constexpr const char ANSWER_HEADING_LEAD[] = "\xb7\xc3\xce\xca";
// "得到的本机公网ipv4地址是:" (gave this machine's public IPv4 address)
constexpr const char IPV4_ANSWER_HEADING_TAIL[] =
    "\xb5\xc3\xb5\xbd\xb5\xc4\xb1\xbe\xbb\xfa\xb9\xab\xcd\xf8"
    "ipv4"
    "\xb5\xd8\xd6\xb7\xca\xc7"
    ":";
// "得到的本机公网ipv6地址是:" (gave this machine's public IPv6 address)
constexpr const char IPV6_ANSWER_HEADING_TAIL[] =
    "\xb5\xc3\xb5\xbd\xb5\xc4\xb1\xbe\xbb\xfa\xb9\xab\xcd\xf8"
    "ipv6"
    "\xb5\xd8\xd6\xb7\xca\xc7"
    ":";

constexpr const char NOTIFICATION_CREDIT_LINE[] = "-- sent by the Quorvane address monitor";

// Lead, the longest echo host name the settings hold, tail and the NUL.
constexpr std::size_t ANSWER_HEADING_BYTES =
    sizeof ANSWER_HEADING_LEAD - 1 + sizeof(MonitorSettings::ipify4host) - 1 + sizeof IPV4_ANSWER_HEADING_TAIL;

// Takes the body lines in order; each text lives only for the call.
class BodyLineSink {
 public:
  virtual void AddBodyLine(const char* line) = 0;

 protected:
  ~BodyLineSink() = default;
};

// The body for the addresses and echo answers of this cycle: all addresses
// (when appendallnetcardip is set), public addresses, the IPv4 and the IPv6
// echo answer, each section only when it has something, separated by empty
// lines; then an empty line and the credit line.
void ComposeNotificationBody(const MonitorSettings& settings, const MonitorState& state, BodyLineSink& sink);

}  // namespace monitor
