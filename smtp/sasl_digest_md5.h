// SASL DIGEST-MD5 (RFC 2831) with qop "auth" and no authorization identity:
// parsing the server's challenge and computing the client's response.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// What the client takes from the server's challenge.
struct DigestMd5Challenge {
  std::string nonce;
  std::string realm;  // empty when the challenge names none
};

// Finds the nonce and realm directives in the decoded challenge. A value is
// the text between the quote that follows "name=" and the next quote (no
// unescaping). A name counts only where a directive begins: at the start or
// after a comma (and blanks), never inside another directive or a value.
// Raises ECSmtp ErrBadDigestReply (207) without a nonce directive, for a
// nonce or realm that is not quoted or whose closing quote is missing.
// Reads nothing outside challenge.
DigestMd5Challenge ParseDigestMd5Challenge(std::string_view challenge);

// Everything the response is computed from.
struct DigestMd5Values {
  std::string account;
  std::string password;
  std::string realm;
  std::string nonce;
  std::string cnonce;
  std::string nc = "00000001";  // the first and only use of the nonce
  std::string qop = "auth";
  std::string digestUri;
};

// The client nonce: seconds (the low 32 bits of the current time) in
// lowercase hexadecimal without leading zeros.
std::string DigestMd5Cnonce(std::uint32_t seconds);
// DigestMd5Cnonce of the current time.
std::string DigestMd5CnonceNow();
// "smtp/" and the server's IPv4 address in dotted decimal.
std::string DigestMd5Uri(std::string_view serverAddress);

// The 32 lowercase hexadecimal digits of the response directive:
//   H1  = raw MD5(account ":" realm ":" password)
//   HA1 = hex MD5(H1 ":" nonce ":" cnonce)
//   HA2 = hex MD5("AUTHENTICATE:" digest-uri)
//   response = hex MD5(HA1 ":" nonce ":" nc ":" cnonce ":" qop ":" HA2)
std::string DigestMd5ResponseDigest(const DigestMd5Values& values);

// The response text, without blanks: charset, username, realm (only when not
// empty), nonce, nc, cnonce, digest-uri, response, qop.
std::string DigestMd5ResponseText(const DigestMd5Values& values);

// The Base64 encoding of DigestMd5ResponseText and "\r\n" (sent under
// CmdMd5Digest). Raises ECSmtp ErrLineOutOfRange (412) when the line would
// not fit the send buffer, for example after an over-long nonce or realm.
std::string DigestMd5ResponseLine(const DigestMd5Values& values);

// The empty line that answers the server's rspauth (sent under
// CmdLoginPassword); the rspauth value itself is not examined.
std::string DigestMd5FinalLine();
