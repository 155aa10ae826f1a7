// Wide text of the UTF-8 messages that the monitor writes, for the event log.
#pragma once

#include <string>
#include <string_view>

// Malformed or overlong sequences, surrogates and values past U+10FFFF each
// become U+FFFD, so the text is always complete and valid.
std::wstring WideFromUtf8(std::string_view text);
