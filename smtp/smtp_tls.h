// Binding an OpenSSL session to the session's socket. The session's bytes go
// through the platform sockets family (never raising SIGPIPE, mapping
// would-block to OpenSSL's retry), instead of OpenSSL's own descriptor BIO.
#pragma once

#include "platform/socket_types.h"

struct ssl_st;

// Use instead of SSL_set_fd. False when the BIO can't be made.
bool BindTlsSessionToSocket(ssl_st* session, platform::SOCKET socket);
