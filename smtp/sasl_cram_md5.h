// SASL CRAM-MD5 (RFC 2195): the password keys an HMAC-MD5 of the server's
// challenge; the password itself never travels.
#pragma once

#include <string>
#include <string_view>

// The account, one blank, and the HMAC-MD5 of challenge (the decoded bytes
// of the server's 334 text, see SaslChallengeFromReply) keyed with the
// password's bytes, in 32 lowercase hexadecimal digits.
std::string CramMd5Response(std::string_view account, std::string_view password, std::string_view challenge);

// The Base64 encoding of CramMd5Response and "\r\n" (sent under
// CmdLoginPassword). Raises ECSmtp ErrLineOutOfRange (412) when the line
// would not fit the send buffer.
std::string CramMd5ResponseLine(std::string_view account, std::string_view password, std::string_view challenge);
