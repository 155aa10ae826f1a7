/*
 * Translates errno values and getaddrinfo EAI codes into Winsock error codes, and keeps each
 * thread's last error so the POSIX sockets code can answer WSAGetLastError. Failures are recorded
 * through SetLastError, which hands the code back so a caller can record and return it in one
 * step.
 */
#include <netdb.h>

#include <cerrno>

#include "platform/posix/sockets_posix.h"

namespace platform::posix_sockets {

namespace {

// Thread-local, so each thread's WSAGetLastError sees only its own calls.
thread_local int t_lastError = 0;

int FromResolver(int code) {
  switch (code) {
    case EAI_NONAME: return WSAHOST_NOT_FOUND;
    case EAI_AGAIN: return WSATRY_AGAIN;
    case EAI_FAIL: return WSANO_RECOVERY;
#ifdef EAI_NODATA
    case EAI_NODATA: return WSANO_DATA;
#endif
#ifdef EAI_ADDRFAMILY
    case EAI_ADDRFAMILY: return WSANO_DATA;
#endif
    case EAI_FAMILY: return WSAEAFNOSUPPORT;
    case EAI_SOCKTYPE: return WSAESOCKTNOSUPPORT;
    case EAI_SERVICE: return WSATYPE_NOT_FOUND;
    case EAI_MEMORY: return WSAENOBUFS;
    case EAI_OVERFLOW: return WSAEFAULT;
    // Example: EAI_BADFLAGS becomes WSAEINVAL.
    default: return WSAEINVAL;  // EAI_BADFLAGS and anything unforeseen
  }
}

int FromErrno(int err) {
  switch (err) {
    case 0: return 0;
    case EINTR: return WSAEINTR;
    case EBADF:
    case ENOTSOCK: return WSAENOTSOCK;
    case EACCES:
    case EPERM: return WSAEACCES;
    case EFAULT: return WSAEFAULT;
    case EINVAL: return WSAEINVAL;
    case EMFILE:
    case ENFILE: return WSAEMFILE;
    case EAGAIN:
    case EINPROGRESS: return WSAEWOULDBLOCK;  // Winsock reports a pending connect this way
    case EALREADY: return WSAEALREADY;
    case EMSGSIZE: return WSAEMSGSIZE;
    case EPROTONOSUPPORT: return WSAEPROTONOSUPPORT;
    case ESOCKTNOSUPPORT: return WSAESOCKTNOSUPPORT;
    case EOPNOTSUPP: return WSAEOPNOTSUPP;
    case EAFNOSUPPORT: return WSAEAFNOSUPPORT;
    case EADDRINUSE: return WSAEADDRINUSE;
    case EADDRNOTAVAIL: return WSAEADDRNOTAVAIL;
    case ENETDOWN: return WSAENETDOWN;
    case ENETUNREACH: return WSAENETUNREACH;
    case ECONNABORTED: return WSAECONNABORTED;
    case ECONNRESET:
    case EPIPE: return WSAECONNRESET;  // a write to a closed peer
    case ENOBUFS:
    case ENOMEM: return WSAENOBUFS;
    case EISCONN: return WSAEISCONN;
    case ENOTCONN: return WSAENOTCONN;
    case ETIMEDOUT: return WSAETIMEDOUT;
    case ECONNREFUSED: return WSAECONNREFUSED;
    case EHOSTDOWN:
    case EHOSTUNREACH: return WSAEHOSTUNREACH;
    // Any errno not listed also becomes WSAEINVAL.
    default: return WSAEINVAL;
  }
}

}  // namespace

int LastError() { return t_lastError; }

int SetLastError(int wsaCode) {
  t_lastError = wsaCode;
  return wsaCode;
}

int WsaErrorFrom(int errnoValue, int resolverCode) {
  // A resolver code takes precedence, except EAI_SYSTEM, which means the cause is in errno.
  // Example: (any errno, EAI_NONAME) gives WSAHOST_NOT_FOUND, while (ECONNREFUSED, EAI_SYSTEM)
  // gives WSAECONNREFUSED.
  if (resolverCode != 0 && resolverCode != EAI_SYSTEM) return FromResolver(resolverCode);
  return FromErrno(errnoValue);
}

}  // namespace platform::posix_sockets
