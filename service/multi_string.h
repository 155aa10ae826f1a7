// REG_MULTI_SZ values read and written by the rules the event source list
// and the parameter settings share.
#pragma once

#include <string>
#include <vector>

#include "platform/registry.h"

// Clears list, then reads value of key. False when the value cannot be read
// or is malformed: not REG_MULTI_SZ, an odd or too small byte count, or not
// ended by NUL (two NULs when longer than 3 bytes). Entries are taken up to
// the first empty one.
bool ReadMultiString(platform::HKEY key, const wchar_t* valueName, std::vector<std::wstring>& list);

// Writes list as REG_MULTI_SZ: each entry and its NUL, then a final NUL; an
// empty entry ends the stored list there. True when the write succeeded.
bool WriteMultiString(platform::HKEY key, const wchar_t* valueName, const std::vector<std::wstring>& list);
