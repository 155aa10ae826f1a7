// SASL PLAIN (RFC 4616): the credentials travel with the AUTH command itself.
#pragma once

#include <string>
#include <string_view>

// account, NUL, account, NUL, password: the authorization identity and the
// authentication identity are both the account. Every byte goes unchanged.
std::string PlainMessage(std::string_view account, std::string_view password);

// "AUTH PLAIN " with the Base64 encoding of PlainMessage and "\r\n" (sent
// under CmdAuthPlain). Raises ECSmtp ErrLineOutOfRange (412) when the line
// would not fit the send buffer.
std::string PlainCommandLine(std::string_view account, std::string_view password);
