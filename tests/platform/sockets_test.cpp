/*
 * Drives the Winsock-style layer returned by Sockets() against real loopback sockets and the
 * host's own interfaces. Listener binds an ephemeral loopback port and reads back the port it was
 * given. StartConnect and WaitForConnect split a non-blocking connect into its start and its
 * completion through select, and SocketError reads the pending error. The tests cover refused and
 * accepted connects, sending to a closed peer, option round trips, Winsock error codes, the
 * per-thread last error, host-name resolution compared with getifaddrs, and conversions between
 * address text and records.
 */
#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/sockets.h"

using namespace platform;

namespace {

// A listening TCP socket on an ephemeral loopback port.
struct Listener {
  SOCKET s = INVALID_SOCKET;
  sockaddr_in address{};

  Listener() {
    s = Sockets().socket(AF_INET, SOCK_STREAM, 0);
    // sin_port stays zero from value-initialisation, so bind lets the kernel pick a free port.
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    EXPECT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(::listen(s, 4), 0);
    // getsockname writes the chosen port back into address, which callers then connect to.
    EXPECT_EQ(::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length), 0);
  }
  ~Listener() { Close(); }
  // Safe to call more than once: the handle is reset, so the destructor after an explicit Close
  // does nothing.
  void Close() {
    if (s != INVALID_SOCKET) Sockets().closesocket(s);
    s = INVALID_SOCKET;
  }
};

SOCKET StartConnect(const sockaddr_in& address) {
  ISockets& api = Sockets();
  SOCKET s = api.socket(AF_INET, SOCK_STREAM, 0);
  unsigned long nonBlocking = 1;
  // Non-blocking mode makes connect return at once. An unfinished connect must then report
  // WSAEWOULDBLOCK, while an immediate success (rc 0) is also accepted.
  EXPECT_EQ(api.ioctlsocket(s, FIONBIO_REQUEST, &nonBlocking), 0);
  const int rc = api.connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  if (rc != 0) {
    EXPECT_EQ(api.WSAGetLastError(), WSAEWOULDBLOCK);
  }
  return s;
}

struct SelectOutcome {
  int ready;
  bool writable;
  bool exceptional;
};

SelectOutcome WaitForConnect(SOCKET s) {
  fd_set writeSet, exceptSet;
  FD_ZERO(&writeSet);
  FD_ZERO(&exceptSet);
  FD_SET(s, &writeSet);
  FD_SET(s, &exceptSet);
  // A ten-second ceiling; a ready count of 0 would mean the connect never finished.
  timeval timeout{10, 0};
  // The count argument is 0, as Winsock callers pass it, so the layer has to cover the descriptors
  // in the sets itself.
  const int ready = Sockets().select(0, nullptr, &writeSet, &exceptSet, &timeout);
  // A refused connect must show in the exception set and not the write set, as the first test
  // below requires.
  return {ready, FD_ISSET(s, &writeSet) != 0, FD_ISSET(s, &exceptSet) != 0};
}

int SocketError(SOCKET s) {
  // Starts at -1 so a failed getsockopt cannot pass for "no error".
  int error = -1;
  int length = sizeof error;
  EXPECT_EQ(Sockets().getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length), 0);
  return error;
}

}  // namespace

TEST(SocketsTest, RefusedConnectIsReportedInTheExceptionSet) {
  Listener closed;
  // The address is copied first because Close ends the listener's use of that port.
  const sockaddr_in address = closed.address;
  closed.Close();  // nothing listens on that port now

  SOCKET s = StartConnect(address);
  const SelectOutcome outcome = WaitForConnect(s);
  EXPECT_EQ(outcome.ready, 1);
  EXPECT_FALSE(outcome.writable);
  EXPECT_TRUE(outcome.exceptional);
  EXPECT_EQ(SocketError(s), WSAECONNREFUSED);
  Sockets().closesocket(s);
}

TEST(SocketsTest, AcceptedConnectIsWritableWithoutError) {
  Listener listener;
  SOCKET s = StartConnect(listener.address);
  const SelectOutcome outcome = WaitForConnect(s);
  EXPECT_EQ(outcome.ready, 1);
  EXPECT_TRUE(outcome.writable);
  EXPECT_FALSE(outcome.exceptional);
  EXPECT_EQ(SocketError(s), 0);
  Sockets().closesocket(s);
}

TEST(SocketsTest, SendToClosedPeerFailsWithoutSignal) {
  Listener listener;
  SOCKET s = StartConnect(listener.address);
  ASSERT_TRUE(WaitForConnect(s).writable);
  // The connection is accepted and closed at once, so the client's writes soon draw a reset from
  // the peer.
  const int accepted = ::accept(listener.s, nullptr, nullptr);
  ASSERT_GE(accepted, 0);
  ::close(accepted);
  const std::string data(65536, 'x');
  int rc = 0;
  // The first sends may still succeed into the buffer. Up to 100 writes of 64 KiB run until one
  // fails, and that failure must arrive as an error code rather than a signal ending the test
  // program.
  for (int i = 0; i < 100 && rc >= 0; ++i) rc = Sockets().send(s, data.data(), static_cast<int>(data.size()), 0);
  EXPECT_EQ(rc, SOCKET_ERROR);
  EXPECT_EQ(Sockets().WSAGetLastError(), WSAECONNRESET);
  Sockets().closesocket(s);
}

TEST(SocketsTest, OptionSetIsReadBackAndBadArgumentsGiveWinsockCodes) {
  ISockets& api = Sockets();
  SOCKET s = api.socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_NE(s, INVALID_SOCKET);
  const int on = 1;
  ASSERT_EQ(api.setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on), 0);
  int value = 0;
  int length = sizeof value;
  ASSERT_EQ(api.getsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<char*>(&value), &length), 0);
  EXPECT_NE(value, 0);

  // A null option value with a nonzero length is reported as WSAEFAULT.
  EXPECT_EQ(api.setsockopt(s, IPPROTO_TCP, TCP_NODELAY, nullptr, sizeof on), SOCKET_ERROR);
  EXPECT_EQ(api.WSAGetLastError(), WSAEFAULT);
  api.closesocket(s);
  // Once closed, the same handle value is no longer a socket, giving WSAENOTSOCK.
  EXPECT_EQ(api.setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on),
            SOCKET_ERROR);
  EXPECT_EQ(api.WSAGetLastError(), WSAENOTSOCK);
}

TEST(SocketsTest, FailuresGiveWinsockCodes) {
  ISockets& api = Sockets();
  addrinfo hints{};
  hints.ai_flags = AI_NUMERICHOST;
  addrinfo* result = nullptr;
  // AI_NUMERICHOST forbids name lookup, so non-numeric text fails. The Winsock code is both
  // returned and set as the last error.
  EXPECT_EQ(api.getaddrinfo("not an address", nullptr, &hints, &result), WSAHOST_NOT_FOUND);
  EXPECT_EQ(api.WSAGetLastError(), WSAHOST_NOT_FOUND);
  // A service name unknown to the service database is reported as WSATYPE_NOT_FOUND.
  EXPECT_EQ(api.getaddrinfo("127.0.0.1", "no-such-service-here", nullptr, &result), WSATYPE_NOT_FOUND);

  char byte = 0;
  EXPECT_EQ(api.recv(-1, &byte, 1, 0), SOCKET_ERROR);
  EXPECT_EQ(api.WSAGetLastError(), WSAENOTSOCK);
  unsigned long value = 1;
  // This request code on descriptor 0 must fail with WSAEINVAL.
  EXPECT_EQ(api.ioctlsocket(0, 0x4004667F, &value), SOCKET_ERROR);
  EXPECT_EQ(api.WSAGetLastError(), WSAEINVAL);
  EXPECT_EQ(api.getservbyname("no-such-service-here", "tcp"), nullptr);
  EXPECT_EQ(api.WSAGetLastError(), WSANO_DATA);

  // One byte cannot hold any host name and its terminator, so the call fails with WSAEFAULT.
  char shortName[1];
  EXPECT_EQ(api.gethostname(shortName, sizeof shortName), SOCKET_ERROR);
  EXPECT_EQ(api.WSAGetLastError(), WSAEFAULT);
}

TEST(SocketsTest, LastErrorIsPerThread) {
  char byte = 0;
  Sockets().recv(-1, &byte, 1, 0);
  int other = -1;
  // A new thread starts with a last error of 0. Its read does not disturb the WSAENOTSOCK set on
  // the main thread by the recv above.
  std::thread([&] { other = Sockets().WSAGetLastError(); }).join();
  EXPECT_EQ(other, 0);
  EXPECT_EQ(Sockets().WSAGetLastError(), WSAENOTSOCK);
}

namespace {

// NI_NUMERICHOST yields dotted or colon text without reverse lookups, and no service text is
// requested.
std::string NumericText(const sockaddr* address, socklen_t length) {
  char host[128];
  EXPECT_EQ(Sockets().getnameinfo(address, length, host, sizeof host, nullptr, 0, NI_NUMERICHOST), 0);
  return host;
}

// What getifaddrs lists for interfaces that are up, in interface order.
std::vector<std::string> InterfaceAddressTexts() {
  ifaddrs* list = nullptr;
  EXPECT_EQ(::getifaddrs(&list), 0);
  // Pairs each address with its interface index. The stable sort groups them by index while
  // keeping getifaddrs order within each interface.
  std::vector<std::pair<unsigned, std::string>> found;
  for (ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    // Entries without an address or on interfaces that are down are skipped, as are families other
    // than IPv4 and IPv6.
    if (entry->ifa_addr == nullptr || (entry->ifa_flags & IFF_UP) == 0) continue;
    const int family = entry->ifa_addr->sa_family;
    if (family != AF_INET && family != AF_INET6) continue;
    const socklen_t length = family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
    found.emplace_back(::if_nametoindex(entry->ifa_name), NumericText(entry->ifa_addr, length));
  }
  ::freeifaddrs(list);
  std::stable_sort(found.begin(), found.end(), [](auto& a, auto& b) { return a.first < b.first; });
  std::vector<std::string> texts;
  for (auto& [index, text] : found) texts.push_back(text);
  return texts;
}

}  // namespace

TEST(SocketsTest, OwnHostNameResolvesToEveryInterfaceAddress) {
  ISockets& api = Sockets();
  char name[128];
  ASSERT_EQ(api.gethostname(name, sizeof name), 0);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* result = nullptr;
  // "http" resolves to port 80, and the hint's stream type must be carried into every returned
  // entry.
  ASSERT_EQ(api.getaddrinfo(name, "http", &hints, &result), 0);
  std::vector<std::string> texts;
  for (addrinfo* entry = result; entry != nullptr; entry = entry->ai_next) {
    EXPECT_EQ(entry->ai_socktype, SOCK_STREAM);
    in_port_t port;
    // Both sockaddr_in and sockaddr_in6 place the port right after the family field, which is
    // where sa_data begins.
    std::memcpy(&port, entry->ai_addr->sa_data, sizeof port);  // same place for both families
    EXPECT_EQ(ntohs(port), 80);
    texts.push_back(NumericText(entry->ai_addr, entry->ai_addrlen));
  }
  api.freeaddrinfo(result);
  // Resolving the own host name must list exactly the up interfaces' addresses, in interface
  // order, loopback included.
  EXPECT_EQ(texts, InterfaceAddressTexts());
  EXPECT_NE(std::find(texts.begin(), texts.end(), "127.0.0.1"), texts.end()) << "loopback is included";

  const hostent* entry = api.gethostbyname(name);
  ASSERT_NE(entry, nullptr);
  // gethostbyname returns IPv4 addresses only, and at least one of them.
  EXPECT_EQ(entry->h_addrtype, AF_INET);
  ASSERT_NE(entry->h_addr_list[0], nullptr);
}

TEST(SocketsTest, OtherNamesGoToTheSystemResolver) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* result = nullptr;
  ASSERT_EQ(Sockets().getaddrinfo("localhost", "25", &hints, &result), 0);
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(NumericText(result->ai_addr, result->ai_addrlen), "127.0.0.1");
  Sockets().freeaddrinfo(result);
  const servent* mail = Sockets().getservbyname("smtp", "tcp");
  ASSERT_NE(mail, nullptr);
  EXPECT_EQ(ntohs(static_cast<uint16_t>(mail->s_port)), 25);
  EXPECT_EQ(Sockets().inet_addr("10.1.2.3"), htonl(0x0A010203));
  EXPECT_EQ(Sockets().inet_addr("not dotted"), INADDR_NONE);
}

TEST(SocketsTest, AddressTextConversions) {
  struct Case {
    const char* text;
    int family;
    const char* canonical;  // nullptr: rejected
  };
  // Accepted forms keep ports, brackets, scope ids and mapped IPv4 text, and IPv6 comes back
  // lowercased and compressed. A family mismatch, a trailing newline, an octet of 256, a port
  // above 65535, empty text or an unclosed bracket are each refused with WSAEINVAL.
  const Case cases[] = {
      {"203.0.113.7", AF_INET, "203.0.113.7"},
      {"203.0.113.7:8080", AF_INET, "203.0.113.7:8080"},
      {"2001:DB8:0:0::7", AF_INET6, "2001:db8::7"},
      {"[2001:db8::7]:80", AF_INET6, "[2001:db8::7]:80"},
      {"fe80::1%3", AF_INET6, "fe80::1%3"},
      {"::ffff:192.0.2.1", AF_INET6, "::ffff:192.0.2.1"},
      {"2001:db8::7", AF_INET, nullptr},
      {"203.0.113.7", AF_INET6, nullptr},
      {"203.0.113.7\n", AF_INET, nullptr},
      {"203.0.113.256", AF_INET, nullptr},
      {"203.0.113.7:99999", AF_INET, nullptr},
      {"", AF_INET, nullptr},
      {"[2001:db8::7", AF_INET6, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    char record[128] = {};
    int length = sizeof record;
    const int rc = Sockets().WSAStringToAddressA(c.text, c.family, reinterpret_cast<sockaddr*>(record), &length);
    if (c.canonical == nullptr) {
      EXPECT_EQ(rc, SOCKET_ERROR);
      EXPECT_EQ(Sockets().WSAGetLastError(), WSAEINVAL);
      continue;
    }
    ASSERT_EQ(rc, 0);
    // The record length must be sizeof(sockaddr_in), 16, or sizeof(sockaddr_in6), 28.
    EXPECT_EQ(length, c.family == AF_INET ? 16 : 28);
    char text[128];
    DWORD textLength = sizeof text;
    ASSERT_EQ(Sockets().WSAAddressToStringA(reinterpret_cast<sockaddr*>(record), sizeof record, text, &textLength), 0);
    EXPECT_STREQ(text, c.canonical);
    // The reported text length counts the terminator.
    EXPECT_EQ(textLength, std::strlen(c.canonical) + 1);
  }
}

TEST(SocketsTest, AddressToStringReportsTheSizeItNeeds) {
  char record[128] = {};
  int length = sizeof record;
  ASSERT_EQ(Sockets().WSAStringToAddressA("2001:db8::7", AF_INET6, reinterpret_cast<sockaddr*>(record), &length), 0);
  char text[8];
  DWORD textLength = sizeof text;
  // "2001:db8::7" needs 12 bytes with its terminator, so an 8-byte buffer fails with WSAEFAULT and
  // the needed 12 is written back.
  EXPECT_EQ(Sockets().WSAAddressToStringA(reinterpret_cast<sockaddr*>(record), sizeof record, text, &textLength),
            SOCKET_ERROR);
  EXPECT_EQ(Sockets().WSAGetLastError(), WSAEFAULT);
  EXPECT_EQ(textLength, sizeof "2001:db8::7");

  int shortLength = 8;
  // An 8-byte record is shorter than the 16 a sockaddr_in needs; the call fails and reports 16.
  EXPECT_EQ(Sockets().WSAStringToAddressA("10.0.0.1", AF_INET, reinterpret_cast<sockaddr*>(record), &shortLength),
            SOCKET_ERROR);
  EXPECT_EQ(Sockets().WSAGetLastError(), WSAEFAULT);
  EXPECT_EQ(shortLength, 16);
}
