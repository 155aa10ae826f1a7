// Base64 per RFC 4648 (basic alphabet, '=' padding, no line breaks). Used for
// SASL messages, server challenges and attachment content.
#pragma once

#include <cstdint>
#include <string>

// Encodes length bytes; the result's length is always a multiple of 4.
std::string Base64Encode(const unsigned char* data, std::uint32_t length);

// Decodes up to the first character outside the alphabet (CR, LF, a blank,
// '=', anything else) and ignores the rest. Never fails; the result may hold
// NUL bytes and carries its exact length.
std::string Base64Decode(const std::string& text);
