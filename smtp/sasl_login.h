// SASL LOGIN: the account and then the password, each Base64-encoded on a
// line of its own, in answer to the server's two 334 prompts (whose texts
// are not examined).
#pragma once

#include <string>
#include <string_view>

// The Base64 encoding of credential's bytes and "\r\n"; used for the
// account (under CmdLoginUser) and the password (under CmdLoginPassword).
// Raises ECSmtp ErrLineOutOfRange (412) when the line would not fit the send
// buffer.
std::string LoginCredentialLine(std::string_view credential);
