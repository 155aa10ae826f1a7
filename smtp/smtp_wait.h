// The one wait of the transport: select on the session's socket.
#pragma once

#include "platform/socket_types.h"

struct SocketReadiness {
  bool readable = false;
  bool writable = false;
};

// Waits up to seconds for the socket to become readable (when wantRead)
// and/or writable (when wantWrite). Raises ECSmtp ErrSelectFailed (109) when
// select fails or the socket can't be waited on, ErrNoResponse (402) when the
// wait runs out.
SocketReadiness WaitForSocket(platform::SOCKET socket, bool wantRead, bool wantWrite, int seconds);
