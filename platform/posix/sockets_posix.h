// Pieces of the POSIX sockets backend shared between its source files.
#pragma once

#include "platform/sockets.h"

namespace platform::posix_sockets {

// The calling thread's WSAGetLastError value.
int LastError();
// Records the Winsock code for a failure and gives it back.
int SetLastError(int wsaCode);

// Translates a failure into its Winsock code: a resolver code (EAI_*) when
// one is given, otherwise (or for EAI_SYSTEM) the errno value.
int WsaErrorFrom(int errnoValue, int resolverCode = 0);

// Resolver results are always our own copies, so freeaddrinfo needs to know
// only one kind of list.
int Resolve(const char* node, const char* service, const addrinfo* hints, addrinfo** result);
void FreeResults(addrinfo* result);

// Winsock's address text conversions.
int StringToAddress(const char* text, int family, sockaddr* address, int* length);
int AddressToString(const sockaddr* address, DWORD length, char* text, DWORD* textLength);

}  // namespace platform::posix_sockets
