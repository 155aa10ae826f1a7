// The public address lookup: a plain HTTP/1.0 request to the ipify echo
// service, which answers with the caller's address as bare text.
#pragma once

#include <cstddef>
#include <cstdint>

#include "monitor/monitor_settings.h"
#include "platform/socket_types.h"

namespace monitor {

constexpr const char* ECHO_SERVICE = "http";
constexpr int ECHO_CONNECT_TIMEOUT_MS = 10000;   // per address of the echo host
constexpr int ECHO_TRANSFER_TIMEOUT_MS = 10000;  // for the send and for the receive
constexpr std::size_t ECHO_RECEIVE_BYTES = 1024;
constexpr std::size_t ADDRESS_PARSE_BYTES = 66;  // at most 65 characters are looked at
constexpr std::size_t ADDRESS_RECORD_BYTES = 128;

// Query results.
constexpr int ECHO_OK = 0;
constexpr int ECHO_NO_ADDRESS = 1;  // the host answered without a valid address
constexpr int ECHO_FAILED = -1;     // sending or receiving failed

// The 4 or 16 bytes of an address, in network order.
struct AddressBytes {
  std::uint8_t bytes[16];
};

// A connected TCP socket in blocking mode to the first address of hostName
// (of the given family) that accepts within connectTimeoutMs, or
// INVALID_SOCKET. service is a service name or port number. The caller
// closes the socket.
platform::SOCKET ConnectToHost(const char* hostName, int family, const char* service = ECHO_SERVICE,
                               int connectTimeoutMs = ECHO_CONNECT_TIMEOUT_MS);

// The request to the echo host named hostName, written into request without a
// NUL; its length, or 0 when it would not fit capacity. No allocation: the
// monitor sends it in every lookup.
std::size_t BuildEchoRequest(const char* hostName, char* request, std::size_t capacity);

// Room for the request to any host name the settings allow (127 bytes).
constexpr std::size_t ECHO_REQUEST_BYTES = 512;

// Sends the request for hostName over s and receives the answer once; the
// canonical text of the address received goes into answer. ECHO_OK,
// ECHO_NO_ADDRESS or ECHO_FAILED; each wait lasts at most transferTimeoutMs.
int QueryPublicIPv4(platform::SOCKET s, const char* hostName, char (&answer)[IPV4_ANSWER_BYTES],
                    int transferTimeoutMs = ECHO_TRANSFER_TIMEOUT_MS);
int QueryPublicIPv6(platform::SOCKET s, const char* hostName, char (&answer)[IPV6_ANSWER_BYTES],
                    int transferTimeoutMs = ECHO_TRANSFER_TIMEOUT_MS);

// Checks a received buffer (NUL-terminated): "200 OK", then the blank line,
// then an address of family. ECHO_OK with the canonical text in answer
// (capacity bytes), else ECHO_NO_ADDRESS.
int ParseEchoAnswer(const char* received, int family, char* answer, std::size_t capacity);

// True when text (of which at most 65 characters are looked at) is an
// address of family, with its bytes in address.
bool ParseAddressText(int family, const char* text, AddressBytes& address);

}  // namespace monitor
