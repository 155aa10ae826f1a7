// Sockets family: the Windows Sockets 2 calls the monitor and the SMTP client
// make, with Winsock's contracts (SOCKET_ERROR plus WSAGetLastError, the
// WSAE* codes below). Product code reaches them through Sockets(); a test
// may install its own backend with SetSockets to inject failures or a fixed
// set of machine addresses.
#pragma once

#include "platform/socket_types.h"

namespace platform {

// Winsock error codes (WSAGetLastError).
constexpr int WSAEINTR = 10004;
constexpr int WSAEBADF = 10009;
constexpr int WSAEACCES = 10013;
constexpr int WSAEFAULT = 10014;
constexpr int WSAEINVAL = 10022;
constexpr int WSAEMFILE = 10024;
constexpr int WSAEWOULDBLOCK = 10035;
constexpr int WSAEINPROGRESS = 10036;
constexpr int WSAEALREADY = 10037;
constexpr int WSAENOTSOCK = 10038;
constexpr int WSAEMSGSIZE = 10040;
constexpr int WSAEPROTONOSUPPORT = 10043;
constexpr int WSAESOCKTNOSUPPORT = 10044;
constexpr int WSAEOPNOTSUPP = 10045;
constexpr int WSAEAFNOSUPPORT = 10047;
constexpr int WSAEADDRINUSE = 10048;
constexpr int WSAEADDRNOTAVAIL = 10049;
constexpr int WSAENETDOWN = 10050;
constexpr int WSAENETUNREACH = 10051;
constexpr int WSAECONNABORTED = 10053;
constexpr int WSAECONNRESET = 10054;
constexpr int WSAENOBUFS = 10055;
constexpr int WSAEISCONN = 10056;
constexpr int WSAENOTCONN = 10057;
constexpr int WSAETIMEDOUT = 10060;
constexpr int WSAECONNREFUSED = 10061;
constexpr int WSAEHOSTUNREACH = 10065;
constexpr int WSANOTINITIALISED = 10093;
constexpr int WSATYPE_NOT_FOUND = 10109;
constexpr int WSAHOST_NOT_FOUND = 11001;
constexpr int WSATRY_AGAIN = 11002;
constexpr int WSANO_RECOVERY = 11003;
constexpr int WSANO_DATA = 11004;

class ISockets {
 public:
  virtual ~ISockets() = default;

  virtual int WSAStartup(WORD version) = 0;  // 0 on success
  virtual int WSACleanup() = 0;
  virtual int WSAGetLastError() = 0;

  // Names and addresses.
  virtual int gethostname(char* name, int length) = 0;
  // Resolving the machine's own host name yields every address of every
  // interface, as Windows does, in interface order then address order.
  virtual int getaddrinfo(const char* node, const char* service, const addrinfo* hints, addrinfo** result) = 0;
  virtual void freeaddrinfo(addrinfo* result) = 0;
  virtual int getnameinfo(const sockaddr* address, socklen_t length, char* host, DWORD hostLength, char* service,
                          DWORD serviceLength, int flags) = 0;
  // Thread-local result, as Winsock's; null with WSAGetLastError set on failure.
  virtual const hostent* gethostbyname(const char* name) = 0;
  virtual const servent* getservbyname(const char* name, const char* protocol) = 0;
  virtual unsigned long inet_addr(const char* text) = 0;  // INADDR_NONE when not a dotted address
  virtual int WSAStringToAddressA(const char* text, int family, sockaddr* address, int* length) = 0;
  virtual int WSAAddressToStringA(const sockaddr* address, DWORD length, char* text, DWORD* textLength) = 0;

  // Sockets.
  virtual SOCKET socket(int family, int type, int protocol) = 0;
  virtual int ioctlsocket(SOCKET s, long command, unsigned long* argument) = 0;  // FIONBIO_REQUEST only
  // A non-blocking connect in progress fails with WSAEWOULDBLOCK; a refused
  // one is then reported by select in the exception set.
  virtual int connect(SOCKET s, const sockaddr* address, int length) = 0;
  virtual int select(int nfds, fd_set* readSet, fd_set* writeSet, fd_set* exceptSet, const timeval* timeout) = 0;
  virtual int getsockopt(SOCKET s, int level, int name, char* value, int* length) = 0;
  virtual int setsockopt(SOCKET s, int level, int name, const char* value, int length) = 0;
  virtual int getpeername(SOCKET s, sockaddr* address, int* length) = 0;
  // Never raises SIGPIPE; a closed peer gives SOCKET_ERROR with WSAECONNRESET.
  virtual int send(SOCKET s, const char* data, int length, int flags) = 0;
  virtual int recv(SOCKET s, char* data, int length, int flags) = 0;
  virtual int shutdown(SOCKET s, int how) = 0;
  virtual int closesocket(SOCKET s) = 0;
};

ISockets& Sockets();

// Installs a backend for the current process; nullptr restores the real one.
void SetSockets(ISockets* backend);

}  // namespace platform
