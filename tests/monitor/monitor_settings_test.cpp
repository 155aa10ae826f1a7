/*
 * Tests loading quorvane.ini: every key of section quorvane, the derived cycleTime and
 * securityValue, and the checks that reject a file with exactly one line on stderr. It also covers
 * finding the file beside the executable, the TrimSpaces helper and the starting MonitorState.
 * SettingsText builds each file from kValidSettings with a few keys changed or left out, so a case
 * differs from a valid file only where it means to. Load writes the file into a temporary
 * directory and captures stderr around LoadMonitorSettingsFrom. FakeKernel, installed for one
 * scope by InstalledKernel, supplies the module path and the tick count.
 */
#include "monitor/monitor_settings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/kernel.h"
#include "tests/support/test_paths.h"

using namespace monitor;

namespace {

// A key of section quorvane and its value; nullopt leaves the line out.
using Change = std::pair<std::string, std::optional<std::string>>;

// Every value here is accepted. The password expects p;w back, so the surrounding quotes are
// removed and a semicolon inside quotes does not start a comment. The two echo hosts are absent,
// so their defaults apply.
const std::vector<std::pair<std::string, std::string>> kValidSettings = {
    {"smtpservername", "mail.example.net"},
    {"smtpserverport", "587"},
    {"sleeptime", "60"},
    {"securitytype", "TLS"},
    {"account", "watcher@example.net"},
    {"password", "\"p;w\""},
    {"sendermail", "watcher@example.net"},
    {"recipient", "me@example.org"},
    {"mailtitle", "Address change"},
    {"appendallnetcardip", "1"},
    {"useipify4", "1"},
    {"useipify6", "0"},
};

// Returns nullptr when the key is not changed. It returns a pointer to nullopt when the key's line
// must be left out.
const std::optional<std::string>* FindChange(const std::vector<Change>& changes, const std::string& key) {
  for (const Change& change : changes) {
    if (change.first == key) return &change.second;
  }
  return nullptr;
}

// The valid settings with changes applied; keys not among them are appended.
std::string SettingsText(const std::vector<Change>& changes, const std::string& sectionLine = "[quorvane]") {
  // With an empty sectionLine, the file starts with a blank line and has no section header at all.
  std::string text = sectionLine + "\n";
  for (const auto& [key, value] : kValidSettings) {
    const std::optional<std::string>* change = FindChange(changes, key);
    // Unchanged keys keep their valid value, and a nullopt change drops the line.
    const std::optional<std::string> line = change != nullptr ? *change : std::optional<std::string>(value);
    if (line) text += key + " = " + *line + "\n";
  }
  // Keys outside kValidSettings, such as ipify4host, are appended only when they have a value, so
  // nullopt leaves them out entirely.
  for (const auto& [key, value] : changes) {
    const bool known = std::any_of(kValidSettings.begin(), kValidSettings.end(),
                                   [&](const auto& setting) { return setting.first == key; });
    if (!known && value) text += key + " = " + *value + "\n";
  }
  return text;
}

struct Loaded {
  std::optional<MonitorSettings> settings;
  std::string path;
  std::string errors;
};

class MonitorSettingsTest : public testing::Test {
 protected:
  // Only the loader's output is captured, so errors holds everything it printed for this one file.
  Loaded Load(const std::string& text) {
    const std::string path = m_dir.WriteFile("quorvane.ini", text);
    testing::internal::CaptureStderr();
    std::optional<MonitorSettings> settings = LoadMonitorSettingsFrom(path.c_str());
    return {std::move(settings), path, testing::internal::GetCapturedStderr()};
  }
  Loaded LoadWith(const std::vector<Change>& changes) { return Load(SettingsText(changes)); }

  // Rejected, with exactly one line: "settings: <reason> in <path>".
  void ExpectRejected(const Loaded& loaded, const std::string& reason, const std::string& name) {
    EXPECT_FALSE(loaded.settings.has_value()) << name;
    // Exact equality also checks that no other line was printed.
    EXPECT_EQ(loaded.errors, "settings: " + reason + " in " + loaded.path + "\n") << name;
  }

  testsupport::TempDir m_dir;
};

// A kernel whose module path and clock the test chooses.
class FakeKernel final : public platform::IKernel {
 public:
  std::string modulePath;
  platform::DWORD tick = 0;

  // Returns 0 when no path is set or when the path plus its terminator does not fit size.
  // Otherwise it copies the terminator too and returns the length without it.
  platform::DWORD GetModuleFileNameA(char* buffer, platform::DWORD size) override {
    if (modulePath.empty() || modulePath.size() >= size) return 0;
    std::memcpy(buffer, modulePath.c_str(), modulePath.size() + 1);
    return static_cast<platform::DWORD>(modulePath.size());
  }
  platform::DWORD GetTickCount() override { return tick; }
  // Returns at once, so nothing under test really waits.
  void Sleep(platform::DWORD) override {}
};

// Restores the default kernel on scope exit, even when an ASSERT leaves the test early.
class InstalledKernel {
 public:
  explicit InstalledKernel(platform::IKernel& kernel) { platform::SetKernel(&kernel); }
  ~InstalledKernel() { platform::SetKernel(nullptr); }
};

}  // namespace

TEST_F(MonitorSettingsTest, ReadsEveryKey) {
  const Loaded loaded = LoadWith({});
  ASSERT_TRUE(loaded.settings.has_value()) << loaded.errors;
  EXPECT_EQ(loaded.errors, "");
  const MonitorSettings& s = *loaded.settings;
  EXPECT_STREQ(s.smtpservername, "mail.example.net");
  EXPECT_EQ(s.smtpserverport, 587);
  EXPECT_EQ(s.sleeptime, 60);
  EXPECT_STREQ(s.securitytype, "TLS");
  EXPECT_STREQ(s.account, "watcher@example.net");
  EXPECT_STREQ(s.password, "p;w");
  EXPECT_STREQ(s.sendermail, "watcher@example.net");
  EXPECT_STREQ(s.recipient, "me@example.org");
  EXPECT_STREQ(s.mailtitle, "Address change");
  EXPECT_EQ(s.appendallnetcardip, 1);
  EXPECT_EQ(s.useipify4, 1);
  EXPECT_EQ(s.useipify6, 0);
  // With the host keys absent, the defaults are used. sleeptime 60 becomes 60000 ms, and TLS maps
  // to the STARTTLS value.
  EXPECT_STREQ(s.ipify4host, "api.ipify.org");
  EXPECT_STREQ(s.ipify6host, "api6.ipify.org");
  EXPECT_EQ(s.cycleTime, 60000u);
  EXPECT_EQ(s.securityValue, SECURITY_VALUE_STARTTLS);
}

TEST_F(MonitorSettingsTest, SleepTimeGivesCycleTime) {
  const struct {
    std::optional<std::string> sleeptime;
    platform::DWORD cycleTime;
  } cases[] = {
      {std::nullopt, 30000}, {"0", 30000},   {"-5", 30000},   {"30", 30000},
      {"31", 31000},         {"0x3C", 60000}, {"abc", 30000}, {"2147483", 2147483000u},
  };
  for (const auto& c : cases) {
    const Loaded loaded = LoadWith({{"sleeptime", c.sleeptime}});
    const std::string name = c.sleeptime.value_or("absent");
    ASSERT_TRUE(loaded.settings.has_value()) << name << ": " << loaded.errors;
    EXPECT_EQ(loaded.settings->cycleTime, c.cycleTime) << name;
  }
  // 1000 times these no longer fits a signed 32-bit number of milliseconds.
  ExpectRejected(LoadWith({{"sleeptime", "2147484"}}),
                 "quorvane:sleeptime 2147484 is too large (at most 2147483 seconds)", "2147484");
  // The oversized value is reported as 2147483647, so the parse saturates before the range check.
  ExpectRejected(LoadWith({{"sleeptime", "99999999999"}}),
                 "quorvane:sleeptime 2147483647 is too large (at most 2147483 seconds)", "99999999999");
}

TEST_F(MonitorSettingsTest, SecurityTypeGivesSecurityValue) {
  const struct {
    const char* word;
    int value;
  } accepted[] = {
      {"None", SECURITY_VALUE_NONE},     {"none", SECURITY_VALUE_NONE},     {"NONE", SECURITY_VALUE_NONE},
      {"TLS", SECURITY_VALUE_STARTTLS},  {"tls", SECURITY_VALUE_STARTTLS},  {"Tls", SECURITY_VALUE_STARTTLS},
      {"SSL", SECURITY_VALUE_IMPLICIT},  {"sSl", SECURITY_VALUE_IMPLICIT},
  };
  for (const auto& c : accepted) {
    const Loaded loaded = LoadWith({{"securitytype", c.word}});
    ASSERT_TRUE(loaded.settings.has_value()) << c.word << ": " << loaded.errors;
    EXPECT_EQ(loaded.settings->securityValue, c.value) << c.word;
  }
  const struct {
    std::optional<std::string> word;
    const char* shown;
  } rejected[] = {{"STARTTLS", "STARTTLS"}, {"TSL", "TSL"}, {"TLS1", "TLS1"}, {"''", ""}, {std::nullopt, ""}};
  for (const auto& c : rejected) {
    ExpectRejected(LoadWith({{"securitytype", c.word}}),
                   std::string("quorvane:securitytype \"") + c.shown + "\" is not None, TLS or SSL",
                   c.word.value_or("absent"));
  }
}

TEST_F(MonitorSettingsTest, ServerPort) {
  const struct {
    const char* text;
    int port;
  } accepted[] = {{"0x19", 25}, {"025", 21}, {"25", 25}, {"65535", 65535}};
  for (const auto& c : accepted) {
    const Loaded loaded = LoadWith({{"smtpserverport", c.text}});
    ASSERT_TRUE(loaded.settings.has_value()) << c.text << ": " << loaded.errors;
    EXPECT_EQ(loaded.settings->smtpserverport, c.port) << c.text;
  }
  const struct {
    std::optional<std::string> text;
    const char* reason;
  } rejected[] = {
      {"0", "quorvane:smtpserverport is missing or 0"},
      {"smtp", "quorvane:smtpserverport is missing or 0"},
      {std::nullopt, "quorvane:smtpserverport is missing or 0"},
      // Cut to 16 bits these would reach some other port.
      {"65561", "quorvane:smtpserverport 65561 is not a port number (1 to 65535)"},
      {"-25", "quorvane:smtpserverport -25 is not a port number (1 to 65535)"},
  };
  for (const auto& c : rejected) ExpectRejected(LoadWith({{"smtpserverport", c.text}}), c.reason, c.text.value_or("absent"));
}

TEST_F(MonitorSettingsTest, RequiredTexts) {
  const struct {
    const char* key;
    std::optional<std::string> value;
  } cases[] = {
      {"smtpservername", std::nullopt}, {"smtpservername", "\"  \""}, {"sendermail", std::nullopt},
      {"sendermail", ""},               {"recipient", std::nullopt},  {"recipient", "; none"},
  };
  for (const auto& c : cases) {
    ExpectRejected(LoadWith({{c.key, c.value}}), std::string("quorvane:") + c.key + " is missing or empty", c.key);
  }
}

TEST_F(MonitorSettingsTest, SectionMustBeNamedExactly) {
  // Only the exact line [quorvane] works: no section, another case, inner spaces or a UTF-8 byte
  // order mark all hide every key. The first required key is then the one reported.
  for (const char* sectionLine : {"", "[Quorvane]", "[ quorvane ]", "\xEF\xBB\xBF[quorvane]"}) {
    ExpectRejected(Load(SettingsText({}, sectionLine)), "quorvane:smtpservername is missing or empty", sectionLine);
  }
}

TEST_F(MonitorSettingsTest, TextsLongerThanTheirFieldAreRejected) {
  const struct {
    const char* key;
    std::size_t capacity;
  } fields[] = {
      {"smtpservername", 64}, {"securitytype", 64}, {"account", 128}, {"password", 64},
      {"sendermail", 128},    {"recipient", 128},   {"mailtitle", 1024},
  };
  for (const auto& f : fields) {
    // Each capacity includes the terminator: a value of capacity characters is rejected, and the
    // message names capacity minus 1.
    ExpectRejected(LoadWith({{f.key, std::string(f.capacity, 'n')}}),
                   std::string("quorvane:") + f.key + " is longer than " + std::to_string(f.capacity - 1) + " bytes",
                   f.key);
    // Only None, TLS and SSL are accepted, so securitytype cannot be tested at full length.
    if (std::strcmp(f.key, "securitytype") == 0) continue;  // no word of 63 letters to fill it with
    const Loaded full = LoadWith({{f.key, std::string(f.capacity - 1, 'n')}});
    EXPECT_TRUE(full.settings.has_value()) << f.key << ": " << full.errors;
  }
  // Spaces around the value do not count.
  const Loaded padded = LoadWith({{"password", "\"  " + std::string(63, 'p') + "  \""}});
  ASSERT_TRUE(padded.settings.has_value()) << padded.errors;
  EXPECT_EQ(std::strlen(padded.settings->password), 63u);
}

TEST_F(MonitorSettingsTest, EchoHostsAreOptional) {
  const struct {
    std::optional<std::string> host4;
    std::optional<std::string> host6;
    const char* expected4;
    const char* expected6;
  } cases[] = {
      {std::nullopt, std::nullopt, "api.ipify.org", "api6.ipify.org"},
      {"echo4.example.net", "echo6.example.net", "echo4.example.net", "echo6.example.net"},
      {"", "''", "api.ipify.org", "api6.ipify.org"},
  };
  for (const auto& c : cases) {
    const Loaded loaded = LoadWith({{"ipify4host", c.host4}, {"ipify6host", c.host6}});
    ASSERT_TRUE(loaded.settings.has_value()) << loaded.errors;
    EXPECT_EQ(loaded.errors, "");
    EXPECT_STREQ(loaded.settings->ipify4host, c.expected4);
    EXPECT_STREQ(loaded.settings->ipify6host, c.expected6);
  }
  // Too long: the default stays, with a warning, and the settings still hold.
  const Loaded loaded = LoadWith({{"ipify6host", std::string(128, 'h')}});
  ASSERT_TRUE(loaded.settings.has_value());
  EXPECT_STREQ(loaded.settings->ipify6host, "api6.ipify.org");
  EXPECT_EQ(loaded.errors, "settings: quorvane:ipify6host is longer than 127 bytes in " + loaded.path +
                               "\nsettings: using api6.ipify.org for quorvane:ipify6host\n");
}

// Without a file, nothing is parsed, and the message gives the path it tried.
TEST_F(MonitorSettingsTest, MissingFileIsReported) {
  const std::string path = m_dir.path() + "/quorvane.ini";
  testing::internal::CaptureStderr();
  EXPECT_FALSE(LoadMonitorSettingsFrom(path.c_str()).has_value());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "settings: cannot open " + path + "\n");
}

TEST_F(MonitorSettingsTest, FileIsFoundBesideTheExecutable) {
  FakeKernel kernel;
  // The settings path is the module path's directory followed by /quorvane.ini.
  kernel.modulePath = m_dir.path() + "/quorvane";
  InstalledKernel installed(kernel);
  m_dir.WriteFile("quorvane.ini", SettingsText({{"mailtitle", "beside"}}));
  const std::optional<MonitorSettings> settings = LoadMonitorSettings();
  ASSERT_TRUE(settings.has_value());
  EXPECT_STREQ(settings->mailtitle, "beside");

  // GetModuleFileNameA returns 0 when modulePath is empty.
  kernel.modulePath.clear();  // the module path cannot be taken
  testing::internal::CaptureStderr();
  EXPECT_FALSE(LoadMonitorSettings().has_value());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "settings: cannot find the directory of the executable\n");

  // The module path is 1 + 505 + 2 = 508 characters. Its directory plus /quorvane.ini is 506 + 13
  // = 519 characters, which exceeds 512.
  kernel.modulePath = "/" + std::string(505, 'd') + "/q";  // fits 512 bytes, the settings path does not
  testing::internal::CaptureStderr();
  EXPECT_FALSE(LoadMonitorSettings().has_value());
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "settings: the path of quorvane.ini in /" + std::string(505, 'd') + " is too long\n");
}

TEST(TrimSpacesTest, DropsSpacesOnlyAndRefusesWhatDoesNotFit) {
  const struct {
    const char* source;
    std::size_t capacity;
    bool fits;
    const char* expected;
  } cases[] = {
      {"  a b  ", 8, true, "a b"},   {"\ta\t", 8, true, "\ta\t"}, {nullptr, 8, true, ""},
      {"    ", 8, true, ""},         {"1234567", 8, true, "1234567"}, {"  1234567  ", 8, true, "1234567"},
      {"12345678", 8, false, ""},
  };
  for (const auto& c : cases) {
    char field[16];
    // The 'z' fill shows any write at index capacity or beyond.
    std::memset(field, 'z', sizeof field);
    EXPECT_EQ(TrimSpaces(field, c.capacity, c.source), c.fits) << (c.source ? c.source : "null");
    EXPECT_STREQ(field, c.expected) << (c.source ? c.source : "null");
    EXPECT_EQ(field[c.capacity], 'z') << "wrote past the capacity";
  }
}

TEST(MonitorStateTest, StartsEmptyWithTheLookupDue) {
  FakeKernel kernel;
  // With the tick at 1000, subtracting 360000 wraps around the unsigned DWORD. The modular
  // difference is still exactly 360000, so the first lookup is due at once.
  kernel.tick = 1000;  // soon after boot: the start lies before the counter's zero
  InstalledKernel installed(kernel);
  auto state = std::make_unique<MonitorState>();
  // Filling with 0x5A proves InitMonitorState itself writes every field checked below, down to the
  // last byte of the last address slot.
  std::memset(state.get(), 0x5A, sizeof *state);
  InitMonitorState(*state);
  EXPECT_EQ(state->lastLookupTick, 1000u - 360000u);
  EXPECT_EQ(kernel.tick - state->lastLookupTick, 360000u);
  EXPECT_EQ(state->allCount, 0);
  EXPECT_EQ(state->publicCount, 0);
  EXPECT_EQ(state->previousCount, 0);
  EXPECT_EQ(state->allAddresses[39][127], '\0');
  EXPECT_EQ(state->previousPublic[0][0], '\0');
  EXPECT_STREQ(state->ipv4Answer, "");
  EXPECT_STREQ(state->previousIPv4Answer, "");
  EXPECT_STREQ(state->ipv6Answer, "");
  EXPECT_STREQ(state->previousIPv6Answer, "");
  EXPECT_FALSE(state->hasIPv6);
  EXPECT_FALSE(state->hasPublicIPv6);
  EXPECT_FALSE(state->changed);
}
