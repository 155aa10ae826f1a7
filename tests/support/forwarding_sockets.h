// A sockets backend that passes every call to the backend in place when it
// was made (normally the real one). Test backends derive from it and
// override only the calls they change or count.
#pragma once

#include "platform/sockets.h"

namespace testsupport {

// Forwards every ISockets call unchanged to m_real, so a derived class changes behaviour only by
// overriding. Its overrides reach the underlying backend through Real(), the backend captured at
// construction, rather than through whatever backend is installed later.
class ForwardingSocketsBase : public platform::ISockets {
 public:
  // Captures the backend in place at construction, so this object must be built before it is
  // installed. Only a reference is kept, so the earlier backend has to outlive it.
  ForwardingSocketsBase() : m_real(platform::Sockets()) {}
  ForwardingSocketsBase(const ForwardingSocketsBase&) = delete;
  ForwardingSocketsBase& operator=(const ForwardingSocketsBase&) = delete;

  int WSAStartup(platform::WORD version) override { return m_real.WSAStartup(version); }
  int WSACleanup() override { return m_real.WSACleanup(); }
  int WSAGetLastError() override { return m_real.WSAGetLastError(); }
  // Calls made through Real() bypass this override. For example,
  // FakeResolverSockets::SetOwnAddresses reads the host name from the underlying backend even if a
  // subclass overrides gethostname.
  int gethostname(char* name, int length) override { return m_real.gethostname(name, length); }
  int getaddrinfo(const char* node, const char* service, const addrinfo* hints, addrinfo** result) override {
    return m_real.getaddrinfo(node, service, hints, result);
  }
  // Lists from getaddrinfo must be freed through the same object, so a derived class can tell its
  // own lists from the real backend's.
  void freeaddrinfo(addrinfo* result) override { m_real.freeaddrinfo(result); }
  int getnameinfo(const sockaddr* address, socklen_t length, char* host, platform::DWORD hostLength, char* service,
                  platform::DWORD serviceLength, int flags) override {
    return m_real.getnameinfo(address, length, host, hostLength, service, serviceLength, flags);
  }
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
  int setsockopt(platform::SOCKET s, int level, int name, const char* value, int length) override {
    return m_real.setsockopt(s, level, name, value, length);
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

 protected:
  // Protected, so only derived classes reach the underlying backend directly, past their own
  // overrides.
  platform::ISockets& Real() { return m_real; }

 private:
  // A reference, not an owner: the captured backend is never freed or replaced here.
  platform::ISockets& m_real;
};

}  // namespace testsupport
