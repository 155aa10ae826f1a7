/*
 * Finds the machine's public address by asking an HTTP echo host over one TCP connection.
 * ConnectToHost resolves the host and tries each resolved address in turn, starting a non-blocking
 * connect, watching it with select and switching the socket back to blocking once it connects.
 * QueryPublicIPv4 and QueryPublicIPv6 build a fixed request, send it once, read once, and pass the
 * NUL-terminated reply to ParseEchoAnswer. ParseEchoAnswer takes the body after the headers,
 * parses it into address bytes and writes those back as the platform's canonical text, so the
 * stored answer is normalized rather than the body as received. The caller connects, queries on
 * that socket, then closes it.
 */
#include "monitor/echo_lookup.h"

#include <cstring>

#include "platform/sockets.h"

namespace monitor {

namespace {

using platform::INVALID_SOCKET;
using platform::SOCKET;

// The request is head, host name and tail laid end to end, so the Host header carries whatever
// name the caller passes.
constexpr const char* REQUEST_HEAD = "GET / HTTP/1.0\r\nHost: ";
constexpr const char* REQUEST_TAIL =
    "\r\nUser-Agent: Mozilla/5.0 (Macintosh; Intel Mac OS X 10_12_6) AppleWebKit/537.36 (KHTML,like Gecko) "
    "Chrome/62.0.3202.94 Safari/537.36\r\nAccept: application/json charset=utf-8\r\n\r\n";

// FIONBIO turns non-blocking mode on for a nonzero value, so blocking=true passes 0; success only
// when the ioctl returns 0.
bool SetBlocking(SOCKET s, bool blocking) {
  unsigned long nonBlocking = blocking ? 0 : 1;
  return platform::Sockets().ioctlsocket(s, platform::FIONBIO_REQUEST, &nonBlocking) == 0;
}

// Splits milliseconds for select, e.g. 10000 gives 10 s and 0 µs, and 1500 gives 1 s and 500000
// µs.
timeval Milliseconds(int ms) {
  timeval wait{};
  wait.tv_sec = ms / 1000;
  wait.tv_usec = (ms % 1000) * 1000;
  return wait;
}

enum class Readiness { Readable, Writable };

// True when s becomes ready within timeoutMs; a failed connect is never ready.
bool WaitUntil(SOCKET s, Readiness wanted, int timeoutMs) {
  // The socket sits in both the wanted set and the exception set; Winsock reports a failed
  // non-blocking connect through the exception set, so FD_ISSET on ready stays false and the wait
  // counts as a failure. Winsock ignores select's first argument, hence 0.
  fd_set ready;
  fd_set failed;
  FD_ZERO(&ready);
  FD_ZERO(&failed);
  FD_SET(s, &ready);
  FD_SET(s, &failed);
  const timeval wait = Milliseconds(timeoutMs);
  fd_set* readSet = wanted == Readiness::Readable ? &ready : nullptr;
  fd_set* writeSet = wanted == Readiness::Writable ? &ready : nullptr;
  return platform::Sockets().select(0, readSet, writeSet, &failed, &wait) > 0 && FD_ISSET(s, &ready);
}

// error starts at -1, so the connection counts only when getsockopt itself succeeds and the
// pending error it reports is 0.
bool ConnectionSucceeded(SOCKET s) {
  int error = -1;
  int length = sizeof error;
  return platform::Sockets().getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length) == 0 &&
         error == 0;
}

// A connected socket in blocking mode, or INVALID_SOCKET after closing it.
SOCKET TryAddress(const addrinfo& result, int timeoutMs) {
  platform::ISockets& sockets = platform::Sockets();
  const SOCKET s = sockets.socket(result.ai_family, result.ai_socktype, 0);
  if (s == INVALID_SOCKET) return INVALID_SOCKET;
  bool connected = false;
  // If non-blocking mode cannot be set, or connect fails with anything but WSAEWOULDBLOCK,
  // connected stays false and this address is given up.
  if (SetBlocking(s, false)) {
    if (sockets.connect(s, result.ai_addr, static_cast<int>(result.ai_addrlen)) == 0) {
      connected = true;
    } else if (sockets.WSAGetLastError() == platform::WSAEWOULDBLOCK) {
      connected = WaitUntil(s, Readiness::Writable, timeoutMs) && ConnectionSucceeded(s);
    }
  }
  // A failure to return to blocking mode also closes the socket, so a returned socket is always
  // blocking and connected.
  if (connected && SetBlocking(s, true)) return s;
  sockets.closesocket(s);
  return INVALID_SOCKET;
}

int QueryPublicAddress(SOCKET s, const char* hostName, int family, char* answer, std::size_t capacity,
                       int transferTimeoutMs) {
  platform::ISockets& sockets = platform::Sockets();
  // A host name too long for the 512-byte buffer makes BuildEchoRequest return 0, and the query
  // fails before the socket is touched.
  char request[ECHO_REQUEST_BYTES];
  const int requestLength = static_cast<int>(BuildEchoRequest(hostName, request, sizeof request));
  if (requestLength == 0) return ECHO_FAILED;
  if (!WaitUntil(s, Readiness::Writable, transferTimeoutMs)) return ECHO_FAILED;
  // One send; a short one leaves the host with half a request, so it fails too.
  if (sockets.send(s, request, requestLength, 0) != requestLength) return ECHO_FAILED;
  if (!WaitUntil(s, Readiness::Readable, transferTimeoutMs)) return ECHO_FAILED;
  char received[ECHO_RECEIVE_BYTES];
  // One recv of at most 1023 bytes keeps the last byte for the NUL; only what this single read
  // delivers is parsed. A closed peer gives length 0, an empty text, and so ECHO_NO_ADDRESS rather
  // than ECHO_FAILED.
  const int length = sockets.recv(s, received, static_cast<int>(sizeof received - 1), 0);
  if (length < 0) return ECHO_FAILED;
  received[length] = '\0';
  return ParseEchoAnswer(received, family, answer, capacity);
}

// The canonical text of address, as the platform writes it.
bool CanonicalText(int family, const AddressBytes& address, char* answer, std::size_t capacity) {
  // The zeroed 128-byte record is large enough for either sockaddr; only the family and the
  // address bytes are set, and everything else stays zero.
  unsigned char record[ADDRESS_RECORD_BYTES] = {};
  if (family == AF_INET) {
    sockaddr_in ipv4{};
    ipv4.sin_family = AF_INET;
    std::memcpy(&ipv4.sin_addr, address.bytes, 4);
    std::memcpy(record, &ipv4, sizeof ipv4);
  } else {
    sockaddr_in6 ipv6{};
    ipv6.sin6_family = AF_INET6;
    std::memcpy(&ipv6.sin6_addr, address.bytes, 16);
    std::memcpy(record, &ipv6, sizeof ipv6);
  }
  // length carries the capacity in; a text that does not fit makes the call fail, which gives
  // ECHO_NO_ADDRESS.
  platform::DWORD length = static_cast<platform::DWORD>(capacity);
  return platform::Sockets().WSAAddressToStringA(reinterpret_cast<const sockaddr*>(record), sizeof record, answer,
                                                 &length) == 0;
}

}  // namespace

// Each resolved address gets its own connectTimeoutMs, so a host resolving to three silent
// addresses can take three times the timeout. The result list is freed whether or not any address
// connected.
SOCKET ConnectToHost(const char* hostName, int family, const char* service, int connectTimeoutMs) {
  platform::ISockets& sockets = platform::Sockets();
  addrinfo hints{};
  hints.ai_flags = 0;
  hints.ai_family = family;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = 0;
  addrinfo* results = nullptr;
  if (sockets.getaddrinfo(hostName, service, &hints, &results) != 0) return INVALID_SOCKET;
  SOCKET connected = INVALID_SOCKET;
  for (const addrinfo* result = results; result != nullptr && connected == INVALID_SOCKET; result = result->ai_next) {
    connected = TryAddress(*result, connectTimeoutMs);
  }
  sockets.freeaddrinfo(results);
  return connected;
}

// The head is 22 bytes, so "api.ipify.org" adds 13. A total exactly equal to capacity still fits,
// because no NUL is written.
std::size_t BuildEchoRequest(const char* hostName, char* request, std::size_t capacity) {
  const std::size_t head = std::strlen(REQUEST_HEAD);
  const std::size_t host = std::strlen(hostName);
  const std::size_t tail = std::strlen(REQUEST_TAIL);
  if (head + host + tail > capacity) return 0;
  std::memcpy(request, REQUEST_HEAD, head);
  std::memcpy(request + head, hostName, host);
  std::memcpy(request + head + host, REQUEST_TAIL, tail);
  return head + host + tail;
}

int QueryPublicIPv4(SOCKET s, const char* hostName, char (&answer)[IPV4_ANSWER_BYTES], int transferTimeoutMs) {
  return QueryPublicAddress(s, hostName, AF_INET, answer, sizeof answer, transferTimeoutMs);
}

int QueryPublicIPv6(SOCKET s, const char* hostName, char (&answer)[IPV6_ANSWER_BYTES], int transferTimeoutMs) {
  return QueryPublicAddress(s, hostName, AF_INET6, answer, sizeof answer, transferTimeoutMs);
}

int ParseEchoAnswer(const char* received, int family, char* answer, std::size_t capacity) {
  const char* status = std::strstr(received, "200 OK");
  if (status == nullptr) return ECHO_NO_ADDRESS;
  const char* headerEnd = std::strstr(status, "\r\n\r\n");
  if (headerEnd == nullptr) return ECHO_NO_ADDRESS;
  AddressBytes address{};
  if (!ParseAddressText(family, headerEnd + 4, address)) return ECHO_NO_ADDRESS;
  return CanonicalText(family, address, answer, capacity) ? ECHO_OK : ECHO_NO_ADDRESS;
}

bool ParseAddressText(int family, const char* text, AddressBytes& address) {
  // Only these two families have a layout to copy out of the record below.
  if (family != AF_INET && family != AF_INET6) return false;
  char limited[ADDRESS_PARSE_BYTES] = {};
  // strncpy pads with NULs; forcing the last of the 66 bytes to NUL caps the text at 65 characters
  // even when the body is longer.
  std::strncpy(limited, text, sizeof limited);  // stops at the NUL
  limited[sizeof limited - 1] = '\0';
  unsigned char record[ADDRESS_RECORD_BYTES] = {};
  int length = sizeof record;
  if (platform::Sockets().WSAStringToAddressA(limited, family, reinterpret_cast<sockaddr*>(record), &length) != 0) {
    return false;
  }
  // The record is copied into a typed sockaddr with memcpy before the address bytes are read out,
  // instead of reading the byte buffer through a cast.
  if (family == AF_INET) {
    sockaddr_in ipv4;
    std::memcpy(&ipv4, record, sizeof ipv4);
    std::memcpy(address.bytes, &ipv4.sin_addr, 4);
  } else {
    sockaddr_in6 ipv6;
    std::memcpy(&ipv6, record, sizeof ipv6);
    std::memcpy(address.bytes, &ipv6.sin6_addr, 16);
  }
  return true;
}

}  // namespace monitor
