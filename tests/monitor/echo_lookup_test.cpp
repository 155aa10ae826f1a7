/*
 * Tests how the public address is fetched from an HTTP echo host: building the request, connecting
 * to one of the host's addresses, sending the request and reading a single answer, then parsing
 * the answer text and the address inside it. Query repeats the sequence the monitor uses:
 * ConnectToHost, then QueryPublicIPv4 or QueryPublicIPv6 on that socket, then closesocket. It runs
 * against a scripted EchoServer that records every request and replies with a chosen status line
 * and body. Tests that need chosen name resolution install FakeResolverSockets with
 * platform::SetSockets and remove it before they assert.
 */
#include "monitor/echo_lookup.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/sockets.h"
#include "tests/support/echo_server.h"
#include "tests/support/echo_server_sockets.h"

using namespace monitor;
using testsupport::EchoServer;

namespace {

// Replaces ECHO_TRANSFER_TIMEOUT_MS in the silent-host case, so the test ends quickly.
constexpr int SHORT_WAIT_MS = 300;  // for the cases that must time out

// 65 characters that make an address (with scope and port), and one more
// character that spoils it.
constexpr const char* LONG_IPV6_TEXT = "[0000:0000:0000:0000:0000:ffff:203.0.113.7%4294967295]:00000000801";
// Keeps the text at 66 characters, so that looking at only the first 65 is what turns it into a
// valid address.
static_assert(std::char_traits<char>::length(LONG_IPV6_TEXT) == 66);

// answer is empty unless result is ECHO_OK.
struct Outcome {
  int result;
  std::string answer;
};

// Connects to the server and runs one query of the given family.
Outcome Query(EchoServer& server, const char* host, int family, int transferTimeoutMs = ECHO_TRANSFER_TIMEOUT_MS) {
  // If the connection fails, Query reports ECHO_FAILED and sends no query.
  const platform::SOCKET s = ConnectToHost(host, family, server.Port().c_str());
  EXPECT_NE(s, platform::INVALID_SOCKET) << "connect to " << host;
  if (s == platform::INVALID_SOCKET) return {ECHO_FAILED, ""};
  Outcome outcome{};
  if (family == AF_INET) {
    // The prefill would show up if a success left the buffer unwritten. On any other result the
    // buffer is not read at all.
    char answer[IPV4_ANSWER_BYTES] = "stale";
    outcome.result = QueryPublicIPv4(s, host, answer, transferTimeoutMs);
    outcome.answer = outcome.result == ECHO_OK ? answer : "";
  } else {
    char answer[IPV6_ANSWER_BYTES] = "stale";
    outcome.result = QueryPublicIPv6(s, host, answer, transferTimeoutMs);
    outcome.answer = outcome.result == ECHO_OK ? answer : "";
  }
  // Query owns the socket and closes it here, whatever the result.
  platform::Sockets().closesocket(s);
  return outcome;
}

}  // namespace

TEST(EchoLookupTest, RequestIsByteForByte) {
  char request[ECHO_REQUEST_BYTES];
  // The request is 199 bytes plus the host text, so a 127-byte host gives 326 bytes. For "host" it
  // is 203 bytes, which does not fit 202, so the function returns 0 instead of cutting the
  // request.
  EXPECT_EQ(BuildEchoRequest("", request, sizeof request), 199u);
  EXPECT_EQ(BuildEchoRequest(std::string(127, 'h').c_str(), request, sizeof request), 199u + 127u);
  EXPECT_EQ(BuildEchoRequest("host", request, 202), 0u);  // never cut
  EchoServer server;
  server.SetScript(EchoServer::Answer("203.0.113.7"));
  ASSERT_EQ(Query(server, "127.0.0.1", AF_INET).result, ECHO_OK);
  ASSERT_EQ(server.Requests().size(), 1u);
  // The whole request is compared byte for byte, and the Host line carries the host text exactly
  // as given.
  EXPECT_EQ(server.Requests()[0],
            "GET / HTTP/1.0\r\nHost: 127.0.0.1\r\nUser-Agent: Mozilla/5.0 (Macintosh; Intel Mac OS X 10_12_6) "
            "AppleWebKit/537.36 (KHTML,like Gecko) Chrome/62.0.3202.94 Safari/537.36\r\n"
            "Accept: application/json charset=utf-8\r\n\r\n");
  EXPECT_EQ(server.Requests()[0].size(), 199u + std::strlen("127.0.0.1"));
}

TEST(EchoLookupTest, AnswersOverIPv4) {
  struct Case {
    const char* name;
    EchoServer::Script script;
    int result;
    const char* answer;
  };
  const std::string seventy(70, '7');
  // The status line must say 200 OK, and the body must be exactly one IPv4 address: a trailing
  // newline, padding to 70 characters or 70 digits all spoil it. Only the data of the first
  // receive is parsed, so a body sent later, after the header, is not waited for. A close before
  // any byte, or a header without its blank line, gives ECHO_NO_ADDRESS.
  const Case cases[] = {
      {"good answer", EchoServer::Answer("203.0.113.7"), ECHO_OK, "203.0.113.7"},
      {"HTTP/1.1", EchoServer::Answer("198.51.100.1", "HTTP/1.1 200 OK"), ECHO_OK, "198.51.100.1"},
      {"not found", EchoServer::Answer("203.0.113.7", "HTTP/1.0 404 Not Found"), ECHO_NO_ADDRESS, ""},
      {"IPv6 body", EchoServer::Answer("2001:db8::7"), ECHO_NO_ADDRESS, ""},
      {"body with newline", EchoServer::Answer("203.0.113.7\n"), ECHO_NO_ADDRESS, ""},
      {"70 characters", EchoServer::Answer("203.0.113.7" + std::string(59, ' ')), ECHO_NO_ADDRESS, ""},
      {"70 digits", EchoServer::Answer(seventy), ECHO_NO_ADDRESS, ""},
      {"closed before any byte", EchoServer::Script{}, ECHO_NO_ADDRESS, ""},
      {"header without blank line", {{"HTTP/1.0 200 OK\r\nContent-Length: 11\r\n"}}, ECHO_NO_ADDRESS, ""},
      {"body after the first receive", {{"HTTP/1.0 200 OK\r\n\r\n", "203.0.113.7"}, 300}, ECHO_NO_ADDRESS, ""},
  };
  // One server serves every case, and each SetScript sets the reply for the next connection.
  EchoServer server;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server.SetScript(c.script);
    const Outcome outcome = Query(server, "127.0.0.1", AF_INET);
    EXPECT_EQ(outcome.result, c.result);
    EXPECT_EQ(outcome.answer, c.answer);
  }
}

TEST(EchoLookupTest, AnswersOverIPv6AreGivenInCanonicalText) {
  struct Case {
    const char* body;
    int result;
    const char* answer;
  };
  // The answer is returned in canonical text: the full uppercase form becomes 2001:db8::7. The
  // long text parses only when cut to 65 characters, and it loses its brackets, scope and port,
  // leaving ::ffff:203.0.113.7.
  const Case cases[] = {
      {"2001:0DB8:0000:0000:0000:0000:0000:0007", ECHO_OK, "2001:db8::7"},
      {"2001:db8::7", ECHO_OK, "2001:db8::7"},
      {LONG_IPV6_TEXT, ECHO_OK, "::ffff:203.0.113.7"},  // cut to its first 65 characters
      {"203.0.113.7", ECHO_NO_ADDRESS, ""},
      {"not an address", ECHO_NO_ADDRESS, ""},
  };
  // Listening on ::1 lets the AF_INET6 query connect over loopback.
  EchoServer server("::1");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    server.SetScript(EchoServer::Answer(c.body));
    const Outcome outcome = Query(server, "::1", AF_INET6);
    EXPECT_EQ(outcome.result, c.result);
    EXPECT_EQ(outcome.answer, c.answer);
  }
}

// A server that accepts but never answers gives ECHO_FAILED once the 300 ms wait ends, not
// ECHO_NO_ADDRESS, which is kept for bad answers.
TEST(EchoLookupTest, SilentHostGivesUpWithinTheWait) {
  EchoServer server;
  EchoServer::Script silent;
  silent.silent = true;
  server.SetScript(silent);
  EXPECT_EQ(Query(server, "127.0.0.1", AF_INET, SHORT_WAIT_MS).result, ECHO_FAILED);
}

// The first resolved address refuses the connection and ConnectToHost goes on to the second. The
// Host line carries the name, not the address it connected to.
TEST(EchoLookupTest, NextAddressIsTriedWhenTheFirstRefuses) {
  EchoServer server("127.0.0.2");
  server.SetScript(EchoServer::Answer("203.0.113.7"));
  testsupport::FakeResolverSockets sockets;
  // Nothing listens on 127.0.0.1 at the server's port.
  sockets.SetAddresses("echo.example", {"127.0.0.1", "127.0.0.2"});
  platform::SetSockets(&sockets);
  const Outcome outcome = Query(server, "echo.example", AF_INET);
  // The real sockets are restored before the assertions, so an ASSERT that returns early cannot
  // leave the fake installed.
  platform::SetSockets(nullptr);
  EXPECT_EQ(outcome.result, ECHO_OK);
  EXPECT_EQ(outcome.answer, "203.0.113.7");
  ASSERT_EQ(server.Requests().size(), 1u);
  EXPECT_NE(server.Requests()[0].find("Host: echo.example\r\n"), std::string::npos);
}

// Three ways to get no socket: the name does not resolve, the port refuses, or the family has no
// address.
TEST(EchoLookupTest, NoConnection) {
  testsupport::FakeResolverSockets sockets;
  sockets.SetUnresolvable("unknown.example");
  sockets.SetAddresses("refusing.example", {"127.0.0.1"});
  platform::SetSockets(&sockets);
  EchoServer closed;
  const std::string port = closed.Port();
  EXPECT_EQ(ConnectToHost("unknown.example", AF_INET, port.c_str()), platform::INVALID_SOCKET);
  EXPECT_EQ(ConnectToHost("refusing.example", AF_INET, "1"), platform::INVALID_SOCKET);
  EXPECT_EQ(ConnectToHost("refusing.example", AF_INET6, port.c_str()), platform::INVALID_SOCKET) << "no IPv6 address";
  platform::SetSockets(nullptr);
}

TEST(EchoLookupTest, AnswerTextChecks) {
  struct Case {
    const char* received;
    int family;
    size_t capacity;
    int result;
    const char* answer;
  };
  // ParseEchoAnswer only needs "200 OK" somewhere in the header before the blank line, so a blank
  // line in front of the status line fails. A port after an IPv4 address, brackets with a port
  // around IPv6 and an IPv6 scope are all dropped. With a capacity of 8 the canonical text does
  // not fit, which gives ECHO_NO_ADDRESS.
  const Case cases[] = {
      {"HTTP/1.0 200 OK\r\n\r\n203.0.113.7", AF_INET, IPV4_ANSWER_BYTES, ECHO_OK, "203.0.113.7"},
      {"junk 200 OK junk\r\n\r\n203.0.113.7", AF_INET, IPV4_ANSWER_BYTES, ECHO_OK, "203.0.113.7"},
      {"\r\n\r\nHTTP/1.0 200 OK\r\n203.0.113.7", AF_INET, IPV4_ANSWER_BYTES, ECHO_NO_ADDRESS, ""},
      {"HTTP/1.0 200 OK\r\n\r\n203.0.113.7:8080", AF_INET, IPV4_ANSWER_BYTES, ECHO_OK, "203.0.113.7"},
      {"HTTP/1.0 200 OK\r\n\r\n[2001:db8::7]:80", AF_INET6, IPV6_ANSWER_BYTES, ECHO_OK, "2001:db8::7"},
      {"HTTP/1.0 200 OK\r\n\r\nfe80::1%4", AF_INET6, IPV6_ANSWER_BYTES, ECHO_OK, "fe80::1"},
      // The canonical text must fit the answer field.
      {"HTTP/1.0 200 OK\r\n\r\n2001:db8:1:2:3:4:5:6", AF_INET6, 8, ECHO_NO_ADDRESS, ""},
      {"", AF_INET, IPV4_ANSWER_BYTES, ECHO_NO_ADDRESS, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.received);
    // The buffer is sized for the larger IPv6 answer and zeroed, and the capacity passed may be
    // smaller than the buffer.
    char answer[IPV6_ANSWER_BYTES] = {};
    EXPECT_EQ(ParseEchoAnswer(c.received, c.family, answer, c.capacity), c.result);
    if (c.result == ECHO_OK) {
      EXPECT_STREQ(answer, c.answer);
    }
  }
}

TEST(EchoLookupTest, AtMostSixtyFiveCharactersAreLookedAt) {
  AddressBytes address{};
  char record[ADDRESS_RECORD_BYTES];
  int length = sizeof record;
  // The platform parser rejects all 66 characters, so what follows depends on ParseAddressText
  // stopping at 65.
  ASSERT_NE(platform::Sockets().WSAStringToAddressA(LONG_IPV6_TEXT, AF_INET6, reinterpret_cast<sockaddr*>(record),
                                                    &length),
            0)
      << "the whole text is not an address";
  // Anything past the first 65 characters, even appended junk, is never looked at. Byte 10 being
  // 0xff and byte 12 being 203 show the mapped IPv4 form.
  EXPECT_TRUE(ParseAddressText(AF_INET6, (std::string(LONG_IPV6_TEXT) + "junk").c_str(), address));
  EXPECT_EQ(address.bytes[10], 0xff);
  EXPECT_EQ(address.bytes[12], 203);
  EXPECT_TRUE(ParseAddressText(AF_INET, "203.0.113.7", address));
  EXPECT_EQ(address.bytes[0], 203);
  EXPECT_EQ(address.bytes[3], 7);
  // A family other than AF_INET or AF_INET6 is refused.
  EXPECT_FALSE(ParseAddressText(AF_UNIX, "203.0.113.7", address));
}
