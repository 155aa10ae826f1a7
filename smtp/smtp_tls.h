// TLS set-up for the SMTP session: the verifying client context, and the
// binding of an OpenSSL session to the session's socket. The session's bytes
// go through the platform sockets family (never raising SIGPIPE, mapping
// would-block to OpenSSL's retry), instead of OpenSSL's own descriptor BIO.
#pragma once

#include <string>

#include "platform/socket_types.h"

struct ssl_st;

// Use instead of SSL_set_fd. False when the BIO can't be made.
bool BindTlsSessionToSocket(ssl_st* session, platform::SOCKET socket);

struct ssl_ctx_st;

// A client context that requires the server's certificate to chain to the
// default trust store (SSL_CERT_FILE / SSL_CERT_DIR honoured) and to match
// peerName: a host name, or a dotted IPv4 address checked as an address.
// Null when the context can't be made.
ssl_ctx_st* NewVerifyingTlsContext(const std::string& peerName);
