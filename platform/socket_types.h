// Socket address records, constants and Winsock error codes. The records are
// the system's own (sockaddr_in, addrinfo, fd_set, timeval), chosen here so
// that no code outside the platform layer includes an operating-system header.
#pragma once

#ifdef _WIN32
#include "platform/win32/socket_types_win32.h"
#else
#include "platform/posix/socket_types_posix.h"
#endif
