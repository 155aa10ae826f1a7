// HMAC-MD5 per RFC 2104 (Keyed-Hashing for Message Authentication), built on
// the MD5 class, plus the two MD5 forms the SASL mechanisms hash with.
#pragma once

#include <string>
#include <string_view>

// The 16 raw digest bytes of bytes.
std::string Md5Raw(std::string_view bytes);
// The digest of bytes as 32 lowercase hexadecimal digits.
std::string Md5Hex(std::string_view bytes);

// HMAC-MD5 of text under key, as 32 lowercase hexadecimal digits. A key
// longer than MD5's 64-byte block is first replaced by its raw digest; a key
// of exactly 64 bytes is used as it is.
std::string HmacMd5Hex(std::string_view key, std::string_view text);
