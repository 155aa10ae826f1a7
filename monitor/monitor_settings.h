// The monitor's settings, read once from "quorvane.ini" beside the
// executable, and the state the monitor keeps from one cycle to the next.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "platform/types.h"

namespace monitor {

constexpr const char* SETTINGS_FILE_NAME = "quorvane.ini";
constexpr std::size_t SETTINGS_PATH_BYTES = 512;

// Defaults of the echo hosts, used when the settings name none.
constexpr const char* DEFAULT_IPIFY4_HOST = "api.ipify.org";
constexpr const char* DEFAULT_IPIFY6_HOST = "api6.ipify.org";

// Every pause between cycles lasts at least this long.
constexpr std::int32_t MINIMUM_SLEEP_SECONDS = 30;

// securityValue: the numbers the SMTP client takes as its security type.
constexpr int SECURITY_VALUE_NONE = 0;       // plain connection
constexpr int SECURITY_VALUE_STARTTLS = 1;   // "TLS": upgraded by STARTTLS
constexpr int SECURITY_VALUE_IMPLICIT = 2;   // "SSL": TLS from the first byte

// One field per key of section "quorvane", named after the key; a text field
// holds at most its size - 1 bytes.
struct MonitorSettings {
  char smtpservername[64];
  std::int32_t smtpserverport;
  std::int32_t sleeptime;
  char securitytype[64];
  char account[128];
  char password[64];
  char sendermail[128];
  char recipient[128];
  char mailtitle[1024];
  std::int32_t appendallnetcardip;
  std::int32_t useipify4;
  std::int32_t useipify6;
  // Optional overrides of the echo hosts; never empty once loaded.
  char ipify4host[128];
  char ipify6host[128];
  // Derived.
  platform::DWORD cycleTime;  // milliseconds between cycles
  int securityValue;          // SECURITY_VALUE_*
};

constexpr std::size_t ADDRESS_LIST_ENTRIES = 40;
constexpr std::size_t ADDRESS_TEXT_BYTES = 128;
constexpr std::size_t IPV4_ANSWER_BYTES = 32;
constexpr std::size_t IPV6_ANSWER_BYTES = 128;

// NUL-terminated numeric address texts; a count kept beside the list says how
// many, from the first, are valid. Entries past the count are stale.
using AddressText = std::array<char, ADDRESS_TEXT_BYTES>;
using AddressList = std::array<AddressText, ADDRESS_LIST_ENTRIES>;

// What the monitor keeps between cycles; owned by the worker thread alone.
struct MonitorState {
  AddressList allAddresses;
  int allCount;
  AddressList publicAddresses;
  int publicCount;
  AddressList previousPublic;
  int previousCount;
  char ipv4Answer[IPV4_ANSWER_BYTES];
  char previousIPv4Answer[IPV4_ANSWER_BYTES];
  char ipv6Answer[IPV6_ANSWER_BYTES];
  char previousIPv6Answer[IPV6_ANSWER_BYTES];
  platform::DWORD lastLookupTick;  // GetTickCount() of the last scheduled echo lookup
  bool hasIPv6;
  bool hasPublicIPv6;
  bool changed;
};

// Reads and checks the settings file beside the executable. std::nullopt when
// the settings are unusable; the reason has been written on standard error
// (the file cannot be read, a required key is missing or 0, a text longer
// than its field, a port outside 1..65535, a sleeptime whose milliseconds
// exceed the signed 32-bit range, or a securitytype other than None, TLS, SSL).
std::optional<MonitorSettings> LoadMonitorSettings();

// The same for the settings file at path.
std::optional<MonitorSettings> LoadMonitorSettingsFrom(const char* path);

// Copies source without its leading and trailing spaces (0x20 only) into
// destination of capacity bytes; nullptr gives the empty text. False, with
// destination empty, when the trimmed text does not fit.
bool TrimSpaces(char* destination, std::size_t capacity, const char* source);

// Every field its initial value; the echo lookup is due at once.
void InitMonitorState(MonitorState& state);

}  // namespace monitor
