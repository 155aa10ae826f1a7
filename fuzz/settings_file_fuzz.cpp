// Feeds arbitrary bytes to the settings file parser and checks that every
// stored entry can be found again, with its own value, by its key.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "monitor/settings_file.h"

namespace {
const char kAbsent[] = "absent";
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace monitor;
  SettingsDictionary* dictionary = ParseSettingsText(reinterpret_cast<const char*>(data), size, "fuzz input");
  if (dictionary == nullptr) return 0;
  if (dictionary->count > dictionary->capacity) std::abort();
  for (std::int32_t slot = 0; slot < dictionary->count; ++slot) {
    const char* key = dictionary->keys[slot];
    if (key == nullptr || dictionary->hashes[slot] != HashSettingKey(key)) std::abort();
    // Keys are unique, so the lookup must land on this very slot.
    if (GetSettingString(dictionary, key, kAbsent) != dictionary->values[slot]) std::abort();
    const char* value = dictionary->values[slot];
    if (value != nullptr && std::strlen(value) >= SETTINGS_LINE_BYTES) std::abort();
    (void)GetSettingInt(dictionary, key, 0);
  }
  FreeSettingsDictionary(dictionary);
  return 0;
}
