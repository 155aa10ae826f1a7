/*
 * Converts between REG_MULTI_SZ registry values and vectors of strings. Reading first queries the
 * size, then reads the data into a buffer of at least two characters and rejects any value that is
 * not a NUL-terminated multi-string. Writing joins the entries with NULs and stores them only up
 * to the first empty entry.
 */
#include "service/multi_string.h"

#include <algorithm>

using namespace platform;

bool ReadMultiString(HKEY key, const wchar_t* valueName, std::vector<std::wstring>& list) {
  list.clear();
  DWORD size = 0;
  DWORD type = REG_NONE;
  if (Registry().RegQueryValueExW(key, valueName, nullptr, &type, nullptr, &size) != ERROR_SUCCESS) return false;
  // At least two characters, so even an empty value has room for its terminators.
  std::vector<WCHAR> buffer(std::max<size_t>(size / 2, 2), L'\0');
  size = static_cast<DWORD>(buffer.size() * 2);
  if (Registry().RegQueryValueExW(key, valueName, nullptr, &type, reinterpret_cast<BYTE*>(buffer.data()), &size) !=
      ERROR_SUCCESS) {
    return false;
  }
  if (type != REG_MULTI_SZ || size % 2 != 0 || size < 2) return false;
  const size_t units = size / 2;
  // A 2-byte value needs one NUL; a longer one must end in two, e.g. a\0\0 of 6 bytes.
  if (buffer[units - 1] != L'\0' || (size > 3 && buffer[units - 2] != L'\0')) return false;
  // An empty entry ends the list even when more data follows it.
  for (size_t start = 0; start < units && buffer[start] != L'\0';) {
    const std::wstring entry(buffer.data() + start);
    list.push_back(entry);
    start += entry.size() + 1;
  }
  return true;
}

bool WriteMultiString(HKEY key, const wchar_t* valueName, const std::vector<std::wstring>& list) {
  std::vector<WCHAR> buffer;
  for (const std::wstring& entry : list) {
    buffer.insert(buffer.end(), entry.begin(), entry.end());
    buffer.push_back(L'\0');
  }
  buffer.push_back(L'\0');
  // The stored length runs to the first empty string, whose NUL ends the list.
  size_t units = 0;
  while (buffer[units] != L'\0') units += std::wstring(buffer.data() + units).size() + 1;
  // For {a, "", b} the buffer is a\0\0b\0\0 and the count stops at 3 units (6 bytes), so b is not
  // stored; an empty list stores 1 unit.
  ++units;
  return Registry().RegSetValueExW(key, valueName, 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(buffer.data()),
                                   static_cast<DWORD>(units * 2)) == ERROR_SUCCESS;
}
