/*
 * Gives POSIX socket descriptors the Winsock type, sentinel values and ioctl request, so shared
 * socket code compiles here unchanged.
 */
#pragma once

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/time.h>

#include "platform/types.h"

namespace platform {

using SOCKET = int;
constexpr SOCKET INVALID_SOCKET = -1;
constexpr int SOCKET_ERROR = -1;
constexpr long FIONBIO_REQUEST = 0x8004667E;  // the value Winsock gives FIONBIO

}  // namespace platform
