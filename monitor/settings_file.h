// Reader of the INI-style settings file: sections, key = value lines,
// comments and continuation lines, read whole into a dictionary whose entries
// are looked up by the section name and the key joined with a colon.
#pragma once

#include <cstddef>
#include <cstdint>

namespace monitor {

// Every working buffer of the loader (line, section, key, value) has this size;
// a line may therefore hold at most 8191 bytes including its line feed.
constexpr std::size_t SETTINGS_LINE_BYTES = 8192;
constexpr std::int32_t SETTINGS_INITIAL_CAPACITY = 128;

// Owns copies of all its texts. Slots 0 to count - 1 are in use, in the order
// in which their keys were first stored; nothing is ever removed.
struct SettingsDictionary {
  std::int32_t count;
  std::int32_t capacity;
  char** keys;             // capacity entries; an empty slot holds nullptr
  char** values;           // capacity entries; a section entry has no value
  std::uint32_t* hashes;   // HashSettingKey of each key
};

// Jenkins' one-at-a-time hash, each byte taken as a signed char. nullptr and
// the empty text give 0.
std::uint32_t HashSettingKey(const char* text);

// An empty dictionary of SETTINGS_INITIAL_CAPACITY slots; nullptr when no
// memory is left.
SettingsDictionary* NewSettingsDictionary();

// Reads the file at path whole and parses it. nullptr when the file cannot be
// opened or read ("settings: cannot open <path>" on standard error, after
// "settings: malloc fail" or "read inifile fail" on standard output when the
// file opened) or when no memory is left for the dictionary.
SettingsDictionary* LoadSettingsFile(const char* path);

// Parses size bytes of settings text; sourceName names it in the message of a
// line too long. nullptr only when no memory is left for the dictionary.
SettingsDictionary* ParseSettingsText(const char* text, std::size_t size, const char* sourceName);

// The value of the entry whose key equals key byte for byte, owned by the
// dictionary; nullptr when that entry has no value (a section entry);
// fallback when there is no such entry or dictionary or key is nullptr.
const char* GetSettingString(const SettingsDictionary* dictionary, const char* key, const char* fallback);

// The entry's value converted like strtol with base 0 ("0x" hexadecimal, a
// leading 0 octal, no number gives 0), clamped to the 32-bit range as a
// 32-bit long would be; fallback when there is no such entry or it has no value.
std::int32_t GetSettingInt(const SettingsDictionary* dictionary, const char* key, std::int32_t fallback);

// Stores value (copied, may be nullptr) under "section:key", or under section
// alone when key is nullptr; a later value for the same key replaces the
// earlier one. 0 on success; -1 when dictionary or section is nullptr or
// memory ran out, in which case nothing changed.
int SetSettingEntry(SettingsDictionary* dictionary, const char* section, const char* key, const char* value);

// Releases every key, value and array and the dictionary itself; nullptr is ignored.
void FreeSettingsDictionary(SettingsDictionary* dictionary);

}  // namespace monitor
