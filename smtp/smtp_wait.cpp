/*
 * Blocks on select for one socket with a whole-second timeout and turns each outcome into a
 * readiness pair or an ECSmtp error. A descriptor outside the fd_set range, a failing select and a
 * timeout are all raised, never returned.
 */
#include "smtp/smtp_wait.h"

#include "platform/sockets.h"
#include "smtp/smtp_errors.h"

SocketReadiness WaitForSocket(platform::SOCKET socket, bool wantRead, bool wantWrite, int seconds) {
  // An fd_set has room for FD_SETSIZE descriptors only; beyond it select
  // can't be asked at all.
  if (socket < 0 || socket >= FD_SETSIZE) throw ECSmtp(ECSmtp::ErrSelectFailed);
  fd_set readSet;
  fd_set writeSet;
  FD_ZERO(&readSet);
  FD_ZERO(&writeSet);
  if (wantRead) FD_SET(socket, &readSet);
  if (wantWrite) FD_SET(socket, &writeSet);
  timeval timeout{};
  timeout.tv_sec = seconds;
  timeout.tv_usec = 0;
  // The first argument is the highest descriptor plus one; a set that wasn't asked for goes as
  // null, so select ignores it.
  int ready = platform::Sockets().select(socket + 1, wantRead ? &readSet : nullptr, wantWrite ? &writeSet : nullptr,
                                         nullptr, &timeout);
  if (ready == platform::SOCKET_ERROR) throw ECSmtp(ECSmtp::ErrSelectFailed);
  if (ready == 0) throw ECSmtp(ECSmtp::ErrNoResponse);
  SocketReadiness readiness;
  readiness.readable = wantRead && FD_ISSET(socket, &readSet);
  readiness.writable = wantWrite && FD_ISSET(socket, &writeSet);
  return readiness;
}
