// A sockets backend for tests: everything goes to the real backend except
// name resolution of chosen names, which gives fixed addresses in a fixed
// order (the machine's own host name included), and getnameinfo failures
// for chosen addresses. Install it with platform::SetSockets.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/sockets.h"

namespace testsupport {

class FakeResolverSockets final : public platform::ISockets {
 public:
  FakeResolverSockets();
  ~FakeResolverSockets() override;

  // name resolves to these numeric addresses, IPv4 and IPv6 mixed, in order.
  void SetAddresses(const std::string& name, const std::vector<std::string>& addresses);
  // The machine's own host name (as gethostname gives it) resolves to these.
  void SetOwnAddresses(const std::vector<std::string>& addresses);
  // name fails to resolve with WSAHOST_NOT_FOUND.
  void SetUnresolvable(const std::string& name);
  // getnameinfo fails for this numeric address.
  void FailNameInfoFor(const std::string& address);

  int WSAStartup(platform::WORD version) override { return m_real.WSAStartup(version); }
  int WSACleanup() override { return m_real.WSACleanup(); }
  int WSAGetLastError() override { return m_real.WSAGetLastError(); }
  int gethostname(char* name, int length) override { return m_real.gethostname(name, length); }
  int getaddrinfo(const char* node, const char* service, const addrinfo* hints, addrinfo** result) override;
  void freeaddrinfo(addrinfo* result) override;
  int getnameinfo(const sockaddr* address, socklen_t length, char* host, platform::DWORD hostLength, char* service,
                  platform::DWORD serviceLength, int flags) override;
  const hostent* gethostbyname(const char* name) override { return m_real.gethostbyname(name); }
  const servent* getservbyname(const char* name, const char* protocol) override {
    return m_real.getservbyname(name, protocol);
  }
  unsigned long inet_addr(const char* text) override { return m_real.inet_addr(text); }
  int WSAStringToAddressA(const char* text, int family, sockaddr* address, int* length) override {
    return m_real.WSAStringToAddressA(text, family, address, length);
  }
  int WSAAddressToStringA(const sockaddr* address, platform::DWORD length, char* text,
                          platform::DWORD* textLength) override {
    return m_real.WSAAddressToStringA(address, length, text, textLength);
  }
  platform::SOCKET socket(int family, int type, int protocol) override { return m_real.socket(family, type, protocol); }
  int ioctlsocket(platform::SOCKET s, long command, unsigned long* argument) override {
    return m_real.ioctlsocket(s, command, argument);
  }
  int connect(platform::SOCKET s, const sockaddr* address, int length) override {
    return m_real.connect(s, address, length);
  }
  int select(int nfds, fd_set* readSet, fd_set* writeSet, fd_set* exceptSet, const timeval* timeout) override {
    return m_real.select(nfds, readSet, writeSet, exceptSet, timeout);
  }
  int getsockopt(platform::SOCKET s, int level, int name, char* value, int* length) override {
    return m_real.getsockopt(s, level, name, value, length);
  }
  int getpeername(platform::SOCKET s, sockaddr* address, int* length) override {
    return m_real.getpeername(s, address, length);
  }
  int send(platform::SOCKET s, const char* data, int length, int flags) override {
    return m_real.send(s, data, length, flags);
  }
  int recv(platform::SOCKET s, char* data, int length, int flags) override {
    return m_real.recv(s, data, length, flags);
  }
  int shutdown(platform::SOCKET s, int how) override { return m_real.shutdown(s, how); }
  int closesocket(platform::SOCKET s) override { return m_real.closesocket(s); }

 private:
  platform::ISockets& m_real;
  std::map<std::string, std::vector<std::string>> m_names;
  std::set<std::string> m_unresolvable;
  std::set<std::string> m_failingNameInfo;
  std::set<addrinfo*> m_ownLists;
};

}  // namespace testsupport
