// The settings dictionary: storing, looking up and releasing entries.
#include <climits>
#include <cstdlib>
#include <cstring>

#include "monitor/settings_file.h"

namespace monitor {

namespace {

// Copies text with its NUL; returns nullptr when malloc fails, which every caller treats as out of
// memory.
char* CopyText(const char* text) {
  const std::size_t bytes = std::strlen(text) + 1;
  char* copy = static_cast<char*>(std::malloc(bytes));
  if (copy != nullptr) std::memcpy(copy, text, bytes);
  return copy;
}

// "section:key", or the section alone for a section entry.
char* BuildEntryKey(const char* section, const char* key) {
  // Example: section "mail" and key "port" take 4 + 1 + 4 + 1 = 10 bytes and give "mail:port". An
  // empty key still gets the colon ("mail:"), so it stays distinct from the section entry "mail".
  if (key == nullptr) return CopyText(section);
  const std::size_t sectionLength = std::strlen(section);
  const std::size_t keyLength = std::strlen(key);
  char* entryKey = static_cast<char*>(std::malloc(sectionLength + 1 + keyLength + 1));
  if (entryKey == nullptr) return nullptr;
  std::memcpy(entryKey, section, sectionLength);
  entryKey[sectionLength] = ':';
  std::memcpy(entryKey + sectionLength + 1, key, keyLength + 1);
  return entryKey;
}

// Compares the stored hash first, so strcmp runs only on a hash match. Returns -1 when absent. At
// most one slot matches, because SetSettingEntry replaces the value of an existing key instead of
// adding a second slot.
int FindSlot(const SettingsDictionary* dictionary, const char* key, std::uint32_t hash) {
  // Slots from count up are empty, so the search can stop there.
  for (std::int32_t slot = 0; slot < dictionary->count; ++slot) {
    if (dictionary->hashes[slot] == hash && std::strcmp(dictionary->keys[slot], key) == 0) return slot;
  }
  return -1;
}

const char* FindValue(const SettingsDictionary* dictionary, const char* key, bool* found) {
  *found = false;
  if (dictionary == nullptr || key == nullptr) return nullptr;
  // A section entry is found with a null value; the found flag is what tells it apart from an
  // absent key.
  const int slot = FindSlot(dictionary, key, HashSettingKey(key));
  if (slot < 0) return nullptr;
  *found = true;
  return dictionary->values[slot];
}

// Doubles the three arrays, keeping every entry in its slot. False, with the
// dictionary unchanged, when memory runs out.
bool Grow(SettingsDictionary* dictionary) {
  // Doubling a capacity above INT32_MAX / 2 would not fit the 32-bit field. Example: 128 becomes
  // 256.
  if (dictionary->capacity > INT32_MAX / 2) return false;
  const std::size_t capacity = static_cast<std::size_t>(dictionary->capacity) * 2;
  char** keys = static_cast<char**>(std::calloc(capacity, sizeof(char*)));
  char** values = static_cast<char**>(std::calloc(capacity, sizeof(char*)));
  auto* hashes = static_cast<std::uint32_t*>(std::calloc(capacity, sizeof(std::uint32_t)));
  if (keys == nullptr || values == nullptr || hashes == nullptr) {
    std::free(keys);
    std::free(values);
    std::free(hashes);
    return false;
  }
  // Only the count used slots are copied; calloc leaves the new tail nullptr, as the empty-slot
  // rule requires.
  const std::size_t used = static_cast<std::size_t>(dictionary->count);
  std::memcpy(keys, dictionary->keys, used * sizeof(char*));
  std::memcpy(values, dictionary->values, used * sizeof(char*));
  std::memcpy(hashes, dictionary->hashes, used * sizeof(std::uint32_t));
  std::free(dictionary->keys);
  std::free(dictionary->values);
  std::free(dictionary->hashes);
  dictionary->keys = keys;
  dictionary->values = values;
  dictionary->hashes = hashes;
  dictionary->capacity = static_cast<std::int32_t>(capacity);
  return true;
}

int ReplaceValue(SettingsDictionary* dictionary, int slot, const char* value) {
  char* copy = nullptr;
  // The new copy is made before the old value is freed, so a failed copy leaves the entry
  // unchanged. A null value stores nullptr.
  if (value != nullptr && (copy = CopyText(value)) == nullptr) return -1;
  std::free(dictionary->values[slot]);
  dictionary->values[slot] = copy;
  return 0;
}

int AppendEntry(SettingsDictionary* dictionary, char* entryKey, std::uint32_t hash, const char* value) {
  char* copy = nullptr;
  // If the value copy fails, Grow is not tried. On either failure both the copy and entryKey are
  // freed, because AppendEntry owns entryKey from the call on.
  if ((value != nullptr && (copy = CopyText(value)) == nullptr) ||
      (dictionary->count == dictionary->capacity && !Grow(dictionary))) {
    std::free(copy);
    std::free(entryKey);
    return -1;
  }
  // The new entry takes slot count, and count grows only after every allocation has succeeded.
  const std::int32_t slot = dictionary->count++;
  dictionary->keys[slot] = entryKey;
  dictionary->values[slot] = copy;
  dictionary->hashes[slot] = hash;
  return 0;
}

}  // namespace

std::uint32_t HashSettingKey(const char* text) {
  if (text == nullptr) return 0;
  std::uint32_t hash = 0;
  for (const char* p = text; *p != '\0'; ++p) {
    // A byte of 0x80 or more adds a negative amount, as a signed char does.
    hash += static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<signed char>(*p)));
    hash += hash << 10;
    hash ^= hash >> 6;
  }
  // The final shifts mix the last bytes into every bit. An empty text skips the loop and all of
  // these, so it stays 0.
  hash += hash << 3;
  hash ^= hash >> 11;
  hash += hash << 15;
  return hash;
}

SettingsDictionary* NewSettingsDictionary() {
  auto* dictionary = static_cast<SettingsDictionary*>(std::calloc(1, sizeof(SettingsDictionary)));
  if (dictionary == nullptr) return nullptr;
  // The arrays come from calloc with count 0, so on a failed array FreeSettingsDictionary frees
  // just the arrays that were made and the struct.
  dictionary->capacity = SETTINGS_INITIAL_CAPACITY;
  dictionary->keys = static_cast<char**>(std::calloc(SETTINGS_INITIAL_CAPACITY, sizeof(char*)));
  dictionary->values = static_cast<char**>(std::calloc(SETTINGS_INITIAL_CAPACITY, sizeof(char*)));
  dictionary->hashes = static_cast<std::uint32_t*>(std::calloc(SETTINGS_INITIAL_CAPACITY, sizeof(std::uint32_t)));
  if (dictionary->keys == nullptr || dictionary->values == nullptr || dictionary->hashes == nullptr) {
    FreeSettingsDictionary(dictionary);
    return nullptr;
  }
  return dictionary;
}

int SetSettingEntry(SettingsDictionary* dictionary, const char* section, const char* key, const char* value) {
  if (dictionary == nullptr || section == nullptr) return -1;
  char* entryKey = BuildEntryKey(section, key);
  if (entryKey == nullptr) return -1;
  const std::uint32_t hash = HashSettingKey(entryKey);
  // On a match the existing key string is kept and this copy is freed; otherwise ownership of
  // entryKey passes to AppendEntry.
  const int slot = FindSlot(dictionary, entryKey, hash);
  if (slot >= 0) {
    std::free(entryKey);
    return ReplaceValue(dictionary, slot, value);
  }
  return AppendEntry(dictionary, entryKey, hash, value);
}

const char* GetSettingString(const SettingsDictionary* dictionary, const char* key, const char* fallback) {
  bool found = false;
  const char* value = FindValue(dictionary, key, &found);
  return found ? value : fallback;
}

std::int32_t GetSettingInt(const SettingsDictionary* dictionary, const char* key, std::int32_t fallback) {
  bool found = false;
  const char* value = FindValue(dictionary, key, &found);
  // value is nullptr both for an absent key and for a section entry, so found is not needed here.
  if (value == nullptr) return fallback;
  // long may be 64 bits here; the fields are 32-bit, so clamp as a 32-bit strtol would.
  const long number = std::strtol(value, nullptr, 0);
  if (number > INT32_MAX) return INT32_MAX;
  if (number < INT32_MIN) return INT32_MIN;
  return static_cast<std::int32_t>(number);
}

void FreeSettingsDictionary(SettingsDictionary* dictionary) {
  if (dictionary == nullptr) return;
  for (std::int32_t slot = 0; slot < dictionary->count; ++slot) {
    std::free(dictionary->keys[slot]);
    std::free(dictionary->values[slot]);
  }
  std::free(dictionary->keys);
  std::free(dictionary->values);
  std::free(dictionary->hashes);
  std::free(dictionary);
}

}  // namespace monitor
