// BSD sockets behind the Winsock contracts. Two differences need work: a
// refused non-blocking connect shows up as writable on Linux but in the
// exception set on Windows, and a write to a closed peer must not raise
// SIGPIPE.
#include "platform/posix/sockets_posix.h"

#include <fcntl.h>
#include <netdb.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace platform {

namespace {

using posix_sockets::LastError;
using posix_sockets::SetLastError;
using posix_sockets::WsaErrorFrom;

// Turns the current errno into the thread's Winsock last error and returns SOCKET_ERROR, so it
// must run before anything else can change errno. Example: ECONNREFUSED becomes WSAECONNREFUSED.
int FailWithErrno() {
  SetLastError(WsaErrorFrom(errno));
  return SOCKET_ERROR;
}

// Clears the thread's last error on success, so a later WSAGetLastError does not report an earlier
// failure.
int Succeed(int result) {
  SetLastError(0);
  return result;
}

// Connects started without blocking, and the outcome of those that failed,
// until the caller reads it through SO_ERROR.
class ConnectTracker {
 public:
  // Descriptor numbers are reused, so the record is dropped whenever a number is handed out again,
  // a connect restarts or the socket closes; otherwise a new socket would be given an old socket's
  // connect outcome.
  void Forget(SOCKET s) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_states.erase(s);
  }
  void Started(SOCKET s) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // A map value of kPending (0) marks a connect in flight. Any other value is the errno it
    // failed with, and a failure is never stored as 0.
    m_states[s] = kPending;
  }
  // Returns the in-flight connects the caller watches in either set, skipping a null set. The list
  // is returned by value so select can wait without holding the lock.
  std::vector<SOCKET> PendingAmong(const fd_set* a, const fd_set* b) {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<SOCKET> found;
    for (const auto& [s, state] : m_states) {
      if (state == kPending && ((a != nullptr && FD_ISSET(s, a)) || (b != nullptr && FD_ISSET(s, b)))) {
        found.push_back(s);
      }
    }
    return found;
  }
  // Reads the outcome of a connect that select found finished; keeps a
  // failure for the caller's SO_ERROR query, since reading clears it.
  int Settle(SOCKET s) {
    int error = 0;
    socklen_t length = sizeof error;
    // If SO_ERROR itself cannot be read, the errno of that failed query stands as the outcome.
    if (::getsockopt(s, SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
    std::lock_guard<std::mutex> lock(m_mutex);
    // Reading SO_ERROR cleared the kernel's copy, so only a failure needs keeping; a success
    // simply ends tracking.
    if (error == 0) {
      m_states.erase(s);
    } else {
      m_states[s] = error;
    }
    return error;
  }
  // The stored failure (an errno value), or -1 if none is stored.
  int TakeFailure(SOCKET s) {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto found = m_states.find(s);
    // The -1 tells ReadSocketError to ask the kernel instead.
    if (found == m_states.end() || found->second == kPending) return -1;
    const int error = found->second;
    // Erasing makes the stored failure readable once, as the kernel's own SO_ERROR is.
    m_states.erase(found);
    return error;
  }

 private:
  static constexpr int kPending = 0;
  std::mutex m_mutex;
  std::unordered_map<SOCKET, int> m_states;
};

// Scans down from FD_SETSIZE - 1 and gives -1 for an empty set, so three empty sets give select an
// nfds of 0.
int HighestIn(const fd_set& set) {
  for (int fd = FD_SETSIZE - 1; fd >= 0; --fd) {
    if (FD_ISSET(fd, &set)) return fd;
  }
  return -1;
}

int CountIn(const fd_set& set) {
  int count = 0;
  for (int fd = 0; fd < FD_SETSIZE; ++fd) count += FD_ISSET(fd, &set) ? 1 : 0;
  return count;
}

// Null stands for an empty set, so select can always pass three real sets and write results back
// only to those the caller supplied.
fd_set CopyOrEmpty(const fd_set* set) {
  fd_set copy;
  FD_ZERO(&copy);
  if (set != nullptr) copy = *set;
  return copy;
}

// Backing storage for the hostent that gethostbyname returns. h_name and h_addr_list point into
// these vectors, so the entry stays valid until the same thread calls gethostbyname again.
struct HostEntryStore {
  hostent entry{};
  std::vector<char> name;
  std::vector<in_addr> addresses;
  std::vector<char*> addressList;
  char* noAliases[1] = {nullptr};
};

class PosixSockets final : public ISockets {
 public:
  int WSAStartup(WORD) override {
    // Only counts calls, since POSIX needs no setup; the count lets WSACleanup reject an unmatched
    // call with WSANOTINITIALISED.
    std::lock_guard<std::mutex> lock(m_startMutex);
    ++m_startCount;
    return 0;
  }

  int WSACleanup() override {
    std::lock_guard<std::mutex> lock(m_startMutex);
    if (m_startCount == 0) {
      SetLastError(WSANOTINITIALISED);
      return SOCKET_ERROR;
    }
    --m_startCount;
    return Succeed(0);
  }

  int WSAGetLastError() override { return LastError(); }

  int gethostname(char* name, int length) override {
    // The name is read into a local buffer first, so the caller's buffer is written only when the
    // whole name and its terminator fit. Example: the name "box" needs a length of at least 4.
    char own[256];
    if (name == nullptr || ::gethostname(own, sizeof own) != 0) {
      SetLastError(WSAEFAULT);
      return SOCKET_ERROR;
    }
    own[sizeof own - 1] = '\0';
    const size_t size = std::strlen(own) + 1;
    if (length < 0 || static_cast<size_t>(length) < size) {
      SetLastError(WSAEFAULT);
      return SOCKET_ERROR;
    }
    std::memcpy(name, own, size);
    return Succeed(0);
  }

  int getaddrinfo(const char* node, const char* service, const addrinfo* hints, addrinfo** result) override {
    return posix_sockets::Resolve(node, service, hints, result);
  }

  void freeaddrinfo(addrinfo* result) override { posix_sockets::FreeResults(result); }

  int getnameinfo(const sockaddr* address, socklen_t length, char* host, DWORD hostLength, char* service,
                  DWORD serviceLength, int flags) override {
    // Returns 0 or the Winsock code, not SOCKET_ERROR. errno only decides the code when
    // getnameinfo reports EAI_SYSTEM.
    const int code = ::getnameinfo(address, length, host, hostLength, service, serviceLength, flags);
    return code == 0 ? SetLastError(0) : SetLastError(WsaErrorFrom(errno, code));
  }

  const hostent* gethostbyname(const char* name) override {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_CANONNAME;
    addrinfo* list = nullptr;
    // Goes through this object's getaddrinfo, so the resolver's own-host-name handling applies and
    // a failure leaves its Winsock code as the last error. Each result adds one IPv4 address.
    if (name == nullptr || getaddrinfo(name, nullptr, &hints, &list) != 0) return nullptr;
    thread_local HostEntryStore store;
    // Without a canonical name from the resolver, the queried name is used.
    const char* canonical = list->ai_canonname != nullptr ? list->ai_canonname : name;
    store.name.assign(canonical, canonical + std::strlen(canonical) + 1);
    store.addresses.clear();
    for (const addrinfo* entry = list; entry != nullptr; entry = entry->ai_next) {
      sockaddr_in address;
      std::memcpy(&address, entry->ai_addr, sizeof address);
      store.addresses.push_back(address.sin_addr);
    }
    freeaddrinfo(list);
    // addressList is built only after addresses is complete, because growing addresses later would
    // leave these pointers dangling. The trailing null ends the list, as hostent requires.
    store.addressList.clear();
    for (in_addr& address : store.addresses) store.addressList.push_back(reinterpret_cast<char*>(&address));
    store.addressList.push_back(nullptr);
    store.entry.h_name = store.name.data();
    store.entry.h_aliases = store.noAliases;
    store.entry.h_addrtype = AF_INET;
    store.entry.h_length = sizeof(in_addr);
    store.entry.h_addr_list = store.addressList.data();
    SetLastError(0);
    return &store.entry;
  }

  const servent* getservbyname(const char* name, const char* protocol) override {
    // Thread-local storage keeps the returned entry valid until this thread's next call. Any
    // failure, including an unknown name, reports WSANO_DATA.
    thread_local servent entry;
    thread_local char buffer[1024];
    servent* found = nullptr;
    if (name == nullptr || ::getservbyname_r(name, protocol, &entry, buffer, sizeof buffer, &found) != 0 ||
        found == nullptr) {
      SetLastError(WSANO_DATA);
      return nullptr;
    }
    SetLastError(0);
    return found;
  }

  unsigned long inet_addr(const char* text) override {
    // Null text gives INADDR_NONE rather than reaching the C library.
    return text == nullptr ? INADDR_NONE : ::inet_addr(text);
  }

  int WSAStringToAddressA(const char* text, int family, sockaddr* address, int* length) override {
    return posix_sockets::StringToAddress(text, family, address, length);
  }

  int WSAAddressToStringA(const sockaddr* address, DWORD length, char* text, DWORD* textLength) override {
    return posix_sockets::AddressToString(address, length, text, textLength);
  }

  SOCKET socket(int family, int type, int protocol) override {
    // SOCK_CLOEXEC keeps the descriptor from passing into programs started with exec.
    const int s = ::socket(family, type | SOCK_CLOEXEC, protocol);
    if (s < 0) {
      FailWithErrno();
      return INVALID_SOCKET;
    }
    // Enforcing the limit at creation means every SOCKET handed out fits an fd_set, which
    // HighestIn, CountIn and the FD_ macros in select rely on.
    if (s >= FD_SETSIZE) {
      // select could not watch it.
      ::close(s);
      SetLastError(WSAEMFILE);
      return INVALID_SOCKET;
    }
    // A reused descriptor number must not inherit an earlier socket's connect record.
    m_connects.Forget(s);
    return Succeed(s);
  }

  int ioctlsocket(SOCKET s, long command, unsigned long* argument) override {
    if (command != FIONBIO_REQUEST) {
      SetLastError(WSAEINVAL);
      return SOCKET_ERROR;
    }
    if (argument == nullptr) {
      SetLastError(WSAEFAULT);
      return SOCKET_ERROR;
    }
    const int flags = ::fcntl(s, F_GETFL);
    if (flags < 0) return FailWithErrno();
    // A nonzero *argument sets O_NONBLOCK and zero clears it. The other status flags are read
    // first, so they are kept.
    const int wanted = *argument != 0 ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
    if (::fcntl(s, F_SETFL, wanted) != 0) return FailWithErrno();
    return Succeed(0);
  }

  int connect(SOCKET s, const sockaddr* address, int length) override {
    // A new attempt discards any earlier outcome for this socket.
    m_connects.Forget(s);
    if (length < 0) {
      SetLastError(WSAEFAULT);
      return SOCKET_ERROR;
    }
    if (::connect(s, address, static_cast<socklen_t>(length)) == 0) return Succeed(0);
    // A non-blocking connect under way is tracked so that select and SO_ERROR can report its
    // outcome Winsock's way. The call still fails, and EINPROGRESS maps to WSAEWOULDBLOCK.
    if (errno == EINPROGRESS) m_connects.Started(s);
    return FailWithErrno();
  }

  // The first argument is unused; nfds is derived from the highest descriptor in the copied sets.
  int select(int, fd_set* readSet, fd_set* writeSet, fd_set* exceptSet, const timeval* timeout) override {
    fd_set readable = CopyOrEmpty(readSet);
    fd_set writable = CopyOrEmpty(writeSet);
    fd_set exceptional = CopyOrEmpty(exceptSet);
    // Linux reports a finished connect, failed or not, as writable.
    const std::vector<SOCKET> pending = m_connects.PendingAmong(writeSet, exceptSet);
    for (SOCKET s : pending) FD_SET(s, &writable);
    const int highest = std::max({HighestIn(readable), HighestIn(writable), HighestIn(exceptional)});
    // The caller's timeout is const, so a copy is passed. Linux writes the time left into that
    // copy, so a retry after EINTR waits only for the remainder.
    timeval wait{};
    if (timeout != nullptr) wait = *timeout;
    int ready;
    do {
      ready = ::select(highest + 1, &readable, &writable, &exceptional, timeout != nullptr ? &wait : nullptr);
    } while (ready < 0 && errno == EINTR);
    if (ready < 0) return FailWithErrno();
    // Example: a refused connect watched in both sets comes back writable. Settle reads
    // ECONNREFUSED, so the socket leaves the write set and enters the exception set, and a later
    // SO_ERROR query returns WSAECONNREFUSED.
    for (SOCKET s : pending) SortConnectOutcome(s, writeSet, exceptSet, &writable, &exceptional);
    if (readSet != nullptr) *readSet = readable;
    if (writeSet != nullptr) *writeSet = writable;
    if (exceptSet != nullptr) *exceptSet = exceptional;
    // Counted after sorting, so the total matches the sets the caller gets back.
    return Succeed(CountIn(readable) + CountIn(writable) + CountIn(exceptional));
  }

  int getsockopt(SOCKET s, int level, int name, char* value, int* length) override {
    if (value == nullptr || length == nullptr || *length < 0) {
      SetLastError(WSAEFAULT);
      return SOCKET_ERROR;
    }
    // SO_ERROR goes through the tracker, so a connect failure that select already consumed from
    // the kernel is still reported.
    if (level == SOL_SOCKET && name == SO_ERROR) return ReadSocketError(s, value, length);
    socklen_t size = static_cast<socklen_t>(*length);
    if (::getsockopt(s, level, name, value, &size) != 0) return FailWithErrno();
    *length = static_cast<int>(size);
    return Succeed(0);
  }

  int setsockopt(SOCKET s, int level, int name, const char* value, int length) override {
    if (value == nullptr || length < 0) {
      SetLastError(WSAEFAULT);
      return SOCKET_ERROR;
    }
    if (::setsockopt(s, level, name, value, static_cast<socklen_t>(length)) != 0) return FailWithErrno();
    return Succeed(0);
  }

  int getpeername(SOCKET s, sockaddr* address, int* length) override {
    if (length == nullptr || *length < 0) {
      SetLastError(WSAEFAULT);
      return SOCKET_ERROR;
    }
    socklen_t size = static_cast<socklen_t>(*length);
    if (::getpeername(s, address, &size) != 0) return FailWithErrno();
    *length = static_cast<int>(size);
    return Succeed(0);
  }

  int send(SOCKET s, const char* data, int length, int flags) override {
    if (length < 0) {
      SetLastError(WSAEINVAL);
      return SOCKET_ERROR;
    }
    ssize_t sent;
    do {
      // MSG_NOSIGNAL makes a send to a closed peer fail with EPIPE, reported as WSAECONNRESET,
      // instead of raising SIGPIPE. Interrupted sends are retried, so WSAEINTR never reaches the
      // caller.
      sent = ::send(s, data, static_cast<size_t>(length), flags | MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    return sent < 0 ? FailWithErrno() : Succeed(static_cast<int>(sent));
  }

  int recv(SOCKET s, char* data, int length, int flags) override {
    if (length < 0) {
      SetLastError(WSAEINVAL);
      return SOCKET_ERROR;
    }
    ssize_t received;
    do {
      received = ::recv(s, data, static_cast<size_t>(length), flags);
    } while (received < 0 && errno == EINTR);
    return received < 0 ? FailWithErrno() : Succeed(static_cast<int>(received));
  }

  int shutdown(SOCKET s, int how) override { return ::shutdown(s, how) != 0 ? FailWithErrno() : Succeed(0); }

  int closesocket(SOCKET s) override {
    m_connects.Forget(s);
    // An interrupted close counts as success. The tracker record is dropped before closing in
    // every case.
    if (::close(s) != 0 && errno != EINTR) return FailWithErrno();
    return Succeed(0);
  }

 private:
  // A failed connect belongs in the exception set, a successful one in the
  // write set, each only where the caller asked for it.
  void SortConnectOutcome(SOCKET s, const fd_set* callerWrite, const fd_set* callerExcept, fd_set* writable,
                          fd_set* exceptional) {
    // A socket that select did not report as finished stays pending and untouched.
    if (!FD_ISSET(s, writable)) return;
    FD_CLR(s, writable);
    // Settle consumes the kernel's SO_ERROR and keeps a failure for a later ReadSocketError.
    const int error = m_connects.Settle(s);
    if (error == 0 && callerWrite != nullptr && FD_ISSET(s, callerWrite)) FD_SET(s, writable);
    if (error != 0 && callerExcept != nullptr && FD_ISSET(s, callerExcept)) FD_SET(s, exceptional);
  }

  int ReadSocketError(SOCKET s, char* value, int* length) {
    // The Winsock code is written as an int, so a smaller buffer gives WSAEFAULT.
    if (*length < static_cast<int>(sizeof(int))) {
      SetLastError(WSAEFAULT);
      return SOCKET_ERROR;
    }
    int error = m_connects.TakeFailure(s);
    if (error < 0) {
      socklen_t size = sizeof error;
      if (::getsockopt(s, SOL_SOCKET, SO_ERROR, &error, &size) != 0) return FailWithErrno();
    }
    // Both sources hold errno values; the caller gets the Winsock code, which is 0 when the
    // connect succeeded.
    const int code = WsaErrorFrom(error);
    std::memcpy(value, &code, sizeof code);
    *length = sizeof code;
    return Succeed(0);
  }

  ConnectTracker m_connects;
  std::mutex m_startMutex;
  int m_startCount = 0;
};

}  // namespace

ISockets& DefaultSockets() {
  // One instance per process, created on the first call; C++ makes that initialization
  // thread-safe.
  static PosixSockets sockets;
  return sockets;
}

}  // namespace platform
