// A sockets backend that passes every call to the real one, counting the
// transport's calls and letting a test cap send sizes or make one call fail.
#pragma once

#include <atomic>

#include "tests/support/forwarding_sockets.h"

// Becomes the process's sockets backend while it exists. Because the counters are atomic, reading
// them while another thread makes socket calls is not a data race.
class ForwardingSockets : public testsupport::ForwardingSocketsBase {
 public:
  ForwardingSockets() { platform::SetSockets(this); }
  ~ForwardingSockets() override { platform::SetSockets(nullptr); }

  int maxSendBytes = 0;  // 0: no cap
  bool failGethostname = false;
  bool failSelect = false;
  bool failRecv = false;
  bool sendReturnsZero = false;
  std::atomic<int> sendCalls{0};
  std::atomic<int> recvCalls{0};
  std::atomic<int> selectCalls{0};
  std::atomic<int> closeCalls{0};

  // When set, the call fails without reaching the real backend.
  int gethostname(char* name, int length) override {
    return failGethostname ? platform::SOCKET_ERROR : ForwardingSocketsBase::gethostname(name, length);
  }
  int select(int nfds, fd_set* readSet, fd_set* writeSet, fd_set* exceptSet, const timeval* timeout) override {
    ++selectCalls;
    if (failSelect) return platform::SOCKET_ERROR;
    return ForwardingSocketsBase::select(nfds, readSet, writeSet, exceptSet, timeout);
  }
  int send(platform::SOCKET s, const char* data, int length, int flags) override {
    ++sendCalls;
    // Counted but not passed on: the call reports 0 bytes sent.
    if (sendReturnsZero) return 0;
    // A longer request is cut to the cap before it is passed on, so the real send writes at most
    // maxSendBytes and reports that count, a short write the caller has to resume.
    if (maxSendBytes > 0 && length > maxSendBytes) length = maxSendBytes;
    return ForwardingSocketsBase::send(s, data, length, flags);
  }
  int recv(platform::SOCKET s, char* data, int length, int flags) override {
    ++recvCalls;
    if (failRecv) return platform::SOCKET_ERROR;
    return ForwardingSocketsBase::recv(s, data, length, flags);
  }
  int closesocket(platform::SOCKET s) override {
    ++closeCalls;
    return ForwardingSocketsBase::closesocket(s);
  }
};
