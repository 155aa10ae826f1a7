/*
 * Keeps one atomic override pointer. SetSockets stores it, and Sockets() returns it when it is
 * non-null, else the backend's DefaultSockets().
 */
#include "platform/sockets.h"

#include <atomic>

namespace platform {

ISockets& DefaultSockets();  // provided by the backend

namespace {
std::atomic<ISockets*> s_socketsOverride{nullptr};
}

ISockets& Sockets() {
  ISockets* installed = s_socketsOverride.load();
  return installed != nullptr ? *installed : DefaultSockets();
}

void SetSockets(ISockets* backend) { s_socketsOverride.store(backend); }

}  // namespace platform
