// The connect step's address text and fixed waits, and the seam through which tests shorten
// them instead of waiting the real minutes.
#pragma once

#include <string>

#include "platform/socket_types.h"

// The address in dotted decimal, as inet_ntoa writes it.
std::string Ipv4AddressText(const in_addr& address);

// Seconds each wait for the TCP connection, and each wait of the TLS
// handshake, may last.
int ConnectWaitSeconds();

namespace smtp_testing {

// Sets the connection and handshake wait; returns the previous value.
int SetConnectWaitSeconds(int seconds);
// Puts the shipped 180 seconds back.
void RestoreConnectWait();

}  // namespace smtp_testing
