// Conversions between the wide strings of the Win32 interfaces (WCHAR is
// wchar_t here) and the byte forms that leave the process: UTF-8 for file
// names, syslog and text files; UTF-16LE for registry data.
#pragma once

#include <string>
#include <string_view>

#include "platform/types.h"

namespace platform {

// UTF-8 of a wide string. A wchar_t may hold a code point or one half of a
// UTF-16 surrogate pair; a lone surrogate or invalid value becomes U+FFFD.
std::string ToUtf8(std::wstring_view text);

// Wide string of UTF-8; malformed sequences become U+FFFD.
std::wstring FromUtf8(std::string_view text);

}  // namespace platform
