// Reading and checking the monitor's settings, and its initial state.
#include "monitor/monitor_settings.h"

#include <cstdio>
#include <cstring>

#include "monitor/settings_file.h"
#include "monitor/settings_problem.h"
#include "platform/kernel.h"

namespace monitor {

namespace {

// The echo lookup runs at most this often; the state starts this far back so
// the first cycle asks at once.
constexpr platform::DWORD LOOKUP_INTERVAL_MS = 360000;

// 2147483 seconds: times 1000 gives 2147483000, which still fits a signed 32-bit value.
constexpr std::int32_t MAXIMUM_SLEEP_SECONDS = INT32_MAX / 1000;
constexpr std::int32_t MAXIMUM_PORT = 65535;

// One key of the settings table: a text field of capacity bytes, or an integer.
struct SettingField {
  // A text field has number null, and a number field has text null with capacity 0; ReadField
  // tells them apart by number.
  const char* key;
  char* text;
  std::size_t capacity;
  std::int32_t* number;
};

struct SecurityWord {
  const char* word;
  int value;
};

// "TLS" maps to the STARTTLS value and "SSL" to implicit TLS; matching ignores ASCII case.
constexpr SecurityWord SECURITY_WORDS[] = {
    {"None", SECURITY_VALUE_NONE},
    {"TLS", SECURITY_VALUE_STARTTLS},
    {"SSL", SECURITY_VALUE_IMPLICIT},
};

template <std::size_t N>
SettingField Text(const char* key, char (&field)[N]) {
  return {key, field, N, nullptr};
}

// Number fields read an absent key as 0, so a missing port or flag looks the same as 0.
SettingField Number(const char* key, std::int32_t& field) { return {key, nullptr, 0, &field}; }

// The twelve keys, in the order they are read.
std::array<SettingField, 12> SettingFields(MonitorSettings& settings) {
  return {{
      Text("quorvane:smtpservername", settings.smtpservername),
      Number("quorvane:smtpserverport", settings.smtpserverport),
      Number("quorvane:sleeptime", settings.sleeptime),
      Text("quorvane:securitytype", settings.securitytype),
      Text("quorvane:account", settings.account),
      Text("quorvane:password", settings.password),
      Text("quorvane:sendermail", settings.sendermail),
      Text("quorvane:recipient", settings.recipient),
      Text("quorvane:mailtitle", settings.mailtitle),
      Number("quorvane:appendallnetcardip", settings.appendallnetcardip),
      Number("quorvane:useipify4", settings.useipify4),
      Number("quorvane:useipify6", settings.useipify6),
  }};
}

// capacity - 1 is the longest text the field holds, e.g. 63 for a 64-byte field.
void ReportTooLong(const SettingField& field, const char* path) {
  ReportSettingsProblem("%s is longer than %zu bytes in %s", field.key, field.capacity - 1, path);
}

// A text that is too long leaves its field empty and stops the read.
bool ReadField(const SettingsDictionary* dictionary, const SettingField& field, const char* path) {
  if (field.number != nullptr) {
    *field.number = GetSettingInt(dictionary, field.key, 0);
    return true;
  }
  // A server name or an address cut short would be silently wrong: refuse it.
  if (TrimSpaces(field.text, field.capacity, GetSettingString(dictionary, field.key, nullptr))) return true;
  ReportTooLong(field, path);
  return false;
}

// Reading stops at the first field that is too long; the fields after it keep their zero values
// and the load fails.
bool ReadFields(const SettingsDictionary* dictionary, MonitorSettings& settings, const char* path) {
  for (const SettingField& field : SettingFields(settings)) {
    if (!ReadField(dictionary, field, path)) return false;
  }
  return true;
}

// An optional echo host: absent, empty or too long keeps the default.
void ReadEchoHost(const SettingsDictionary* dictionary, const SettingField& field, const char* fallback,
                  const char* path) {
  // When the text does not fit, TrimSpaces has left the field empty, so the check below writes the
  // default in.
  const bool fits = TrimSpaces(field.text, field.capacity, GetSettingString(dictionary, field.key, nullptr));
  if (!fits) {
    ReportTooLong(field, path);
    ReportSettingsProblem("using %s for %s", fallback, field.key);
  }
  if (field.text[0] == '\0') std::snprintf(field.text, field.capacity, "%s", fallback);
}

void ReadEchoHosts(const SettingsDictionary* dictionary, MonitorSettings& settings, const char* path) {
  ReadEchoHost(dictionary, Text("quorvane:ipify4host", settings.ipify4host), DEFAULT_IPIFY4_HOST, path);
  ReadEchoHost(dictionary, Text("quorvane:ipify6host", settings.ipify6host), DEFAULT_IPIFY6_HOST, path);
}

// Only emptiness is checked: an absent key, or one holding nothing but spaces, trims to the empty
// text.
bool RequireText(const char* key, const char* text, const char* path) {
  if (text[0] != '\0') return true;
  ReportSettingsProblem("%s is missing or empty in %s", key, path);
  return false;
}

// The port reaches here after ReadField, where an absent key already became 0.
bool CheckPort(std::int32_t port, const char* path) {
  if (port == 0) {
    ReportSettingsProblem("quorvane:smtpserverport is missing or 0 in %s", path);
    return false;
  }
  // The SMTP client keeps 16 bits; anything else would reach another port.
  if (port < 0 || port > MAXIMUM_PORT) {
    ReportSettingsProblem("quorvane:smtpserverport %d is not a port number (1 to %d) in %s", port, MAXIMUM_PORT,
                          path);
    return false;
  }
  return true;
}

// && stops at the first failing check, so only one problem is reported per load.
bool CheckRequired(const MonitorSettings& settings, const char* path) {
  return RequireText("quorvane:smtpservername", settings.smtpservername, path) &&
         CheckPort(settings.smtpserverport, path) &&
         RequireText("quorvane:sendermail", settings.sendermail, path) &&
         RequireText("quorvane:recipient", settings.recipient, path);
}

bool DeriveCycleTime(MonitorSettings& settings, const char* path) {
  // A sleeptime of 0, a negative one, or anything up to 30 becomes 30, giving a cycleTime of 30000
  // ms.
  const std::int32_t seconds = settings.sleeptime > MINIMUM_SLEEP_SECONDS ? settings.sleeptime : MINIMUM_SLEEP_SECONDS;
  if (seconds > MAXIMUM_SLEEP_SECONDS) {
    ReportSettingsProblem("quorvane:sleeptime %d is too large (at most %d seconds) in %s", seconds,
                          MAXIMUM_SLEEP_SECONDS, path);
    return false;
  }
  settings.cycleTime = static_cast<platform::DWORD>(seconds) * 1000u;
  return true;
}

// Only 'a' to 'z' are folded. "tls" matches "TLS", but "TLSX" does not, because the loop ends with
// left not at its NUL.
bool EqualIgnoringCase(const char* left, const char* right) {
  auto fold = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; };
  for (; *left != '\0' && *right != '\0'; ++left, ++right) {
    if (fold(*left) != fold(*right)) return false;
  }
  return *left == *right;
}

bool DeriveSecurityValue(MonitorSettings& settings, const char* path) {
  for (const SecurityWord& word : SECURITY_WORDS) {
    if (EqualIgnoringCase(settings.securitytype, word.word)) {
      settings.securityValue = word.value;
      return true;
    }
  }
  ReportSettingsProblem("quorvane:securitytype \"%s\" is not None, TLS or SSL in %s", settings.securitytype, path);
  return false;
}

// The executable's directory, the platform's separator and the file name.
bool BuildSettingsPath(char (&path)[SETTINGS_PATH_BYTES]) {
  // GetModuleFileNameA fills module; a length reaching the buffer size is treated as a cut-short
  // path and refused.
  char module[SETTINGS_PATH_BYTES];
  const platform::DWORD length = platform::Kernel().GetModuleFileNameA(module, sizeof module);
  if (length == 0 || length >= sizeof module) {
    ReportSettingsProblem("cannot find the directory of the executable");
    return false;
  }
  // Removing the file name leaves the directory, to which the separator and "quorvane.ini" are
  // appended.
  platform::PathRemoveFileSpecA(module);
  const int written =
      std::snprintf(path, sizeof path, "%s%c%s", module, platform::PathSeparator(), SETTINGS_FILE_NAME);
  // snprintf returns the length it would have written, so a value of sizeof path or more means the
  // path was cut.
  if (written < 0 || static_cast<std::size_t>(written) >= sizeof path) {
    ReportSettingsProblem("the path of %s in %s is too long", SETTINGS_FILE_NAME, module);
    return false;
  }
  return true;
}

}  // namespace

bool TrimSpaces(char* destination, std::size_t capacity, const char* source) {
  // destination is emptied first, so every false return past this point also leaves it empty.
  if (capacity == 0) return false;
  destination[0] = '\0';
  if (source == nullptr) return true;
  while (*source == ' ') ++source;
  std::size_t length = std::strlen(source);
  while (length > 0 && source[length - 1] == ' ') --length;
  // The NUL needs one byte: 63 characters fit 64 bytes, but 64 do not.
  if (length >= capacity) return false;
  std::memcpy(destination, source, length);
  destination[length] = '\0';
  return true;
}

std::optional<MonitorSettings> LoadMonitorSettingsFrom(const char* path) {
  // A null dictionary fails the load; any report of why is left to LoadSettingsFile.
  SettingsDictionary* dictionary = LoadSettingsFile(path);
  if (dictionary == nullptr) return std::nullopt;
  MonitorSettings settings{};
  const bool read = ReadFields(dictionary, settings, path);
  // The echo hosts are read only when the required fields were, and they never fail the load.
  if (read) ReadEchoHosts(dictionary, settings, path);
  FreeSettingsDictionary(dictionary);  // nothing of it outlives the load
  // Every value has already been copied into settings, so the dictionary can go before the checks.
  if (!read || !CheckRequired(settings, path) || !DeriveCycleTime(settings, path) ||
      !DeriveSecurityValue(settings, path)) {
    return std::nullopt;
  }
  return settings;
}

std::optional<MonitorSettings> LoadMonitorSettings() {
  char path[SETTINGS_PATH_BYTES];
  if (!BuildSettingsPath(path)) return std::nullopt;
  return LoadMonitorSettingsFrom(path);
}

void InitMonitorState(MonitorState& state) {
  state = MonitorState{};
  // DWORD subtraction wraps: at tick 1000 the result is 1000 - 360000 modulo 2^32, and tick minus
  // lastLookupTick is still 360000, so the lookup is due on the first cycle.
  state.lastLookupTick = platform::Kernel().GetTickCount() - LOOKUP_INTERVAL_MS;
}

}  // namespace monitor
