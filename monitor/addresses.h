// Address collection, classification and change detection: once per cycle
// the machine's own host name is resolved, every address turned into its
// numeric text, the public ones sorted out and compared with the last cycle's.
#pragma once

#include <cstdint>

#include "monitor/monitor_settings.h"

namespace monitor {

// Resolves the host name and rebuilds this cycle's lists and flags. False,
// with the state untouched, when the host name does not resolve. Past 40
// addresses the rest are dropped; an address whose text cannot be made is
// left out of the lists.
bool CollectAddresses(MonitorState& state);

// address in host byte order: true unless it is 0.0.0.0 or lies in the
// loopback, multicast/reserved/broadcast, private or link-local ranges.
bool IsPublicIPv4(std::uint32_t address);

// An IPv6 address counts as public when its numeric text begins with "2".
bool IsPublicIPv6Text(const char* text);

// True when publicAddresses differs from previousPublic, position by
// position; previousPublic is brought up to date either way.
bool UpdatePublicList(MonitorState& state);

}  // namespace monitor
