/*
 * Tests the settings file parser: line endings, continuation lines, quoting and comments,
 * sections, overlong lines, the key hash, typed lookups and dictionary growth. Most cases write
 * text to a real file in a temporary directory, load it with LoadSettingsFile while capturing
 * standard error, and compare each dictionary slot in order with an expected list. Keys are stored
 * as "section:key", and a section header takes a slot of its own with no value. Each slot's stored
 * hash must equal HashSettingKey of its key, and every loaded dictionary is released with
 * FreeSettingsDictionary.
 */
#include "monitor/settings_file.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/test_paths.h"

using namespace monitor;

namespace {

// One expected slot: the full stored key and its value, where nullopt marks a slot made by a
// section header.
struct Entry {
  std::string key;
  std::optional<std::string> value;  // nullopt: a section entry
};

// A named file body and the exact slots it must yield; the count is compared too, so an extra or
// missing slot fails the case.
struct FileCase {
  const char* name;
  std::string contents;
  std::vector<Entry> entries;  // every slot in use, in order
};

// Compares every slot of the dictionary with the expected entries.
void ExpectEntries(const SettingsDictionary* dictionary, const FileCase& c) {
  // ASSERT returns only from this helper; RunCases then frees the null dictionary, which
  // FreeSettingsDictionary accepts as shown further down.
  ASSERT_NE(dictionary, nullptr) << c.name;
  // The count is checked first, so the loop below never reads slots beyond the filled ones.
  ASSERT_EQ(dictionary->count, static_cast<std::int32_t>(c.entries.size())) << c.name;
  for (std::size_t slot = 0; slot < c.entries.size(); ++slot) {
    EXPECT_EQ(dictionary->keys[slot], c.entries[slot].key) << c.name << " slot " << slot;
    const char* value = dictionary->values[slot];
    // A null value pointer becomes nullopt, so a section slot compares equal to kSection.
    EXPECT_EQ(value == nullptr ? std::nullopt : std::optional<std::string>(value), c.entries[slot].value)
        << c.name << " slot " << slot;
    // The stored hash is recomputed from the stored key, so any slot whose key and hash disagree
    // fails.
    EXPECT_EQ(dictionary->hashes[slot], HashSettingKey(dictionary->keys[slot])) << c.name;
  }
}

// Loads contents through a real file and returns the dictionary with what
// was written on standard error.
struct Loaded {
  // Owned by the caller and freed with FreeSettingsDictionary; it may be null when loading fails.
  SettingsDictionary* dictionary;
  // Kept because error messages embed the file's path.
  std::string path;
  std::string errors;
};

// Standard error is captured only around LoadSettingsFile, so the text returned holds the loader's
// messages alone.
Loaded LoadText(const testsupport::TempDir& dir, const std::string& contents) {
  const std::string path = dir.WriteFile("quorvane.ini", contents);
  testing::internal::CaptureStderr();
  SettingsDictionary* dictionary = LoadSettingsFile(path.c_str());
  return {dictionary, path, testing::internal::GetCapturedStderr()};
}

// All cases share one temporary directory and one file name. Each case must produce its slots and
// write nothing to standard error.
void RunCases(const std::vector<FileCase>& cases) {
  testsupport::TempDir dir;
  for (const FileCase& c : cases) {
    Loaded loaded = LoadText(dir, c.contents);
    ExpectEntries(loaded.dictionary, c);
    EXPECT_EQ(loaded.errors, "") << c.name;
    FreeSettingsDictionary(loaded.dictionary);
  }
}

// Names the expected value of a slot made by a section header.
const std::optional<std::string> kSection = std::nullopt;

}  // namespace

// The NUL cases build the string with an explicit length, because a plain literal converted to
// std::string would end at the first NUL.
TEST(SettingsFileTest, LineEndings) {
  RunCases({
      {"line feeds", "[quorvane]\nkey = value\n", {{"quorvane", kSection}, {"quorvane:key", "value"}}},
      {"carriage return and line feed", "[quorvane]\r\nkey = value\r\n",
       {{"quorvane", kSection}, {"quorvane:key", "value"}}},
      // Carriage returns alone make one line; what follows the section is ignored.
      {"carriage returns alone", "[quorvane]\rkey = value\rother = 1\r", {{"quorvane", kSection}}},
      {"several line ends", "[s]\r\r\n\n\r\nk = v\n\r\n", {{"s", kSection}, {"s:k", "v"}}},
      {"last line without line feed", "[s]\nk = v", {{"s", kSection}, {"s:k", "v"}}},
      {"last line of a single byte", "[s]\nk", {{"s", kSection}}},
      {"last line of two bytes", "[s]\nkk", {{"s", kSection}, {"s:kk", ""}}},
      {"empty file", "", {}},
      // A NUL ends its line; one at the start of a line ends the contents.
      {"NUL inside a line", std::string("[s]\nk = v\0junk\nk2 = w\n", 21),
       {{"s", kSection}, {"s:k", "v"}, {"s:junk", ""}, {"s:k2", "w"}}},
      {"NUL at the start of a line", std::string("[s]\n\0k = v\n", 11), {{"s", kSection}}},
  });
}

// A trailing backslash joins the next line with no separator, even across key lines: "a = 1\" then
// "b = 2" gives key a, in the empty section, the value "1b = 2". A backslash on the last line
// leaves its pending text unstored.
TEST(SettingsFileTest, ContinuationLines) {
  RunCases({
      {"joined without separator", "[s]\nk = ab\\\ncd\n", {{"s", kSection}, {"s:k", "abcd"}}},
      {"joined over three lines", "[s]\nk = a\\\nb\\\nc\n", {{"s", kSection}, {"s:k", "abc"}}},
      {"joined with the next key line", "a = 1\\\nb = 2\n", {{":a", "1b = 2"}}},
      {"joined with an empty line", "[s]\nk = a\\\n\nx = y\n", {{"s", kSection}, {"s:k", "a"}, {"s:x", "y"}}},
      {"with carriage return and line feed", "[s]\r\nk = a\\\r\nb\r\n", {{"s", kSection}, {"s:k", "ab"}}},
      {"backslash on the last line", "[s]\nk = v\\", {{"s", kSection}}},
      {"backslash on the last line with line feed", "[s]\nk = v\\\n", {{"s", kSection}}},
  });
}

// A semicolon ends the value unless it is inside quotes, while a number sign starts a comment only
// at the beginning of a line. A key repeated in the same section replaces the value in its
// existing slot.
TEST(SettingsFileTest, ValuesQuotesAndComments) {
  RunCases({
      {"comment lines", "# one\n  ; two\n\t# three\n[s]\n", {{"s", kSection}}},
      {"semicolon after the value", "[s]\nk = value ; comment\n", {{"s", kSection}, {"s:k", "value"}}},
      {"semicolon right after the value", "[s]\nk = value;comment\n", {{"s", kSection}, {"s:k", "value"}}},
      {"semicolon right after the equals sign", "[s]\nk = ;comment\n", {{"s", kSection}, {"s:k", ""}}},
      {"semicolon inside double quotes", "[s]\nk = \"a;b\" ; c\n", {{"s", kSection}, {"s:k", "a;b"}}},
      {"semicolon inside single quotes", "[s]\nk = 'a;b'\n", {{"s", kSection}, {"s:k", "a;b"}}},
      {"number sign inside a value", "[s]\nk = a#b # c\n", {{"s", kSection}, {"s:k", "a#b # c"}}},
      {"spaces inside quotes are dropped", "[s]\nk = \"  a b  \"\n", {{"s", kSection}, {"s:k", "a b"}}},
      {"two double quotes", "[s]\nk = \"\"\n", {{"s", kSection}, {"s:k", ""}}},
      {"two single quotes", "[s]\nk = ''\n", {{"s", kSection}, {"s:k", ""}}},
      {"two double quotes and spaces", "[s]\nk = \"\"  \n", {{"s", kSection}, {"s:k", "\"\""}}},
      {"unclosed double quote", "[s]\nk = \"abc;d\n", {{"s", kSection}, {"s:k", "abc;d"}}},
      {"unclosed single quote", "[s]\nk = 'abc\n", {{"s", kSection}, {"s:k", "abc"}}},
      {"nothing after the equals sign", "[s]\nk =\n", {{"s", kSection}, {"s:k", ""}}},
      {"no equals sign", "[s]\n  just a key \t\n", {{"s", kSection}, {"s:just a key", ""}}},
      {"line beginning with equals sign", "[s]\n= value\n", {{"s", kSection}}},
      {"spaces and tabs around key and value", "[s]\n\t key \t=\t value \t\n", {{"s", kSection}, {"s:key", "value"}}},
      {"second equals sign in the value", "[s]\nk = a=b\n", {{"s", kSection}, {"s:k", "a=b"}}},
      {"later line wins", "[s]\nk = 1\nk = 2\n", {{"s", kSection}, {"s:k", "2"}}},
  });
}

// Section names are taken between the brackets without trimming, and keys before any section get
// an empty section prefix, as in ":k". A byte-order mark is not skipped, so the first line is read
// as a key. Naming a section again adds no new slot.
TEST(SettingsFileTest, Sections) {
  RunCases({
      {"spaces inside the brackets", "[ quorvane ]\nk = v\n", {{" quorvane ", kSection}, {" quorvane :k", "v"}}},
      {"no closing bracket", "[quorvane\nk = v\n", {{"quorvane", kSection}, {"quorvane:k", "v"}}},
      {"text after the bracket", "[quorvane] ; note\nk = v\n", {{"quorvane", kSection}, {"quorvane:k", "v"}}},
      {"letter case kept", "[Quorvane]\nKey = v\n", {{"Quorvane", kSection}, {"Quorvane:Key", "v"}}},
      {"key before any section", "k = v\n[s]\n", {{":k", "v"}, {"s", kSection}}},
      {"empty brackets are a key", "[]\n", {{":[]", ""}}},
      {"byte-order mark", "\xEF\xBB\xBF[quorvane]\nk = v\n", {{":\xEF\xBB\xBF[quorvane]", ""}, {":k", "v"}}},
      {"section named again", "[a]\nk = 1\n[b]\nk = 2\n[a]\n",
       {{"a", kSection}, {"a:k", "1"}, {"b", kSection}, {"b:k", "2"}}},
  });
}

// 2 bytes of "k=" plus 8188 give 8190 bytes before the line feed, which is the longest line
// accepted; one more byte is rejected. An overlong line yields no slot, but reading goes on with
// the next line.
TEST(SettingsFileTest, LongLines) {
  const std::string fits(8188, 'x');    // "k=" + 8188 bytes = 8190 bytes before the line feed
  const std::string tooLong(8189, 'y');  // 8191 bytes before the line feed
  testsupport::TempDir dir;

  Loaded loaded = LoadText(dir, "[s]\nk=" + fits + "\nnext = 1\n");
  ExpectEntries(loaded.dictionary, {"8190 bytes", "", {{"s", kSection}, {"s:k", fits}, {"s:next", "1"}}});
  EXPECT_EQ(loaded.errors, "");
  FreeSettingsDictionary(loaded.dictionary);

  struct TooLongCase {
    const char* name;
    std::string contents;
    int lineNumber;
    std::string reported;  // the 8191 bytes taken
  } cases[] = {
      {"8191 bytes", "[s]\nk=" + tooLong + "\nnext = 1\n", 2, "k=" + tooLong},
      {"8191 bytes at the end", "[s]\nk=" + tooLong, 2, "k=" + tooLong},
      {"much longer", "[s]\nk=" + tooLong + tooLong + "\nnext = 1\n", 2, "k=" + tooLong},
      // The carriage return counts: 8190 bytes and CR LF do not fit.
      {"8190 bytes and CR LF", "[s]\nk=" + fits + "\r\nnext = 1\n", 2, "k=" + fits + "\r"},
      // The pending text of a continuation counts too, and is dropped with the
      // line; the continued line has a number of its own.
      {"continued past the limit",
       "[s]\nk=" + std::string(4000, 'a') + "\\\n" + std::string(4200, 'b') + "\nnext = 1\n", 3,
       "k=" + std::string(4000, 'a') + std::string(4189, 'b')},
  };
  // Every case keeps the section slot, and the "next" line only where the contents have one; "8191
  // bytes at the end" has none.
  for (const TooLongCase& c : cases) {
    loaded = LoadText(dir, c.contents);
    const bool hasNext = c.contents.find("next") != std::string::npos;
    std::vector<Entry> expected{{"s", kSection}};
    if (hasNext) expected.push_back({"s:next", "1"});
    ExpectEntries(loaded.dictionary, {c.name, "", expected});
    EXPECT_EQ(c.reported.size(), 8191u) << c.name;
    const std::string expectedError = "settings: input line too long in " + loaded.path + " (" +
                                      std::to_string(c.lineNumber) + "):" + c.reported + "\n";
    // Uses EXPECT_TRUE instead of EXPECT_EQ so that a failure prints only the first 120 bytes, not
    // the whole multi-kilobyte message.
    EXPECT_TRUE(loaded.errors == expectedError) << c.name << ": " << loaded.errors.substr(0, 120);
    FreeSettingsDictionary(loaded.dictionary);
  }
}

// When an overlong line's key is password, in any letter case and with blanks around it, the
// message shows the text up to the equals sign and then "(hidden)". Another key, such as
// "passwords", is shown as its first 8191 bytes.
TEST(SettingsFileTest, TooLongPasswordLineKeepsItsValueOffTheConsole) {
  testsupport::TempDir dir;
  const std::string secret(8189, 's');
  struct PasswordCase {
    const char* name;
    std::string line;
    std::string reported;
  } cases[] = {
      {"password key", "password = " + secret, "password =(hidden)"},
      {"letter case and blanks", "  PassWord\t= " + secret, "  PassWord\t=(hidden)"},
      {"other key shown whole", "passwords=" + secret, ("passwords=" + secret).substr(0, 8191)},
  };
  for (const PasswordCase& c : cases) {
    Loaded loaded = LoadText(dir, "[quorvane]\n" + c.line + "\nnext = 1\n");
    EXPECT_EQ(loaded.errors, "settings: input line too long in " + loaded.path + " (2):" + c.reported + "\n")
        << c.name;
    FreeSettingsDictionary(loaded.dictionary);
  }
}

// Fixed check values pin the hash. One input is a byte above 0x7F, and both the empty string and
// null give 0.
TEST(SettingsFileTest, HashCheckValues) {
  EXPECT_EQ(HashSettingKey("abc"), 0xED131F5Bu);
  EXPECT_EQ(HashSettingKey("\xE9"), 0x409848FFu);
  EXPECT_EQ(HashSettingKey(""), 0u);
  EXPECT_EQ(HashSettingKey(nullptr), 0u);
}

// Parses text held in memory; the length given leaves out the terminating NUL.
TEST(SettingsFileTest, LookUpStringsAndIntegers) {
  const char text[] =
      "[s]\ndec = 25\nhex = 0x19\nHEX = 0X19\noct = 031\nneg = -5\nword = abc\nlead = 25abc\nempty =\n"
      "huge = 99999999999\ntiny = -99999999999\n";
  SettingsDictionary* dictionary = ParseSettingsText(text, sizeof text - 1, "memory");
  ASSERT_NE(dictionary, nullptr);
  struct IntCase {
    const char* key;
    std::int32_t expected;
  } ints[] = {
      {"s:dec", 25},   {"s:hex", 25},          {"s:HEX", 25},           {"s:oct", 25},
      {"s:neg", -5},   {"s:word", 0},          {"s:lead", 25},          {"s:empty", 0},
      {"s:absent", 7}, {"s", 7},  // a section entry has no value
      {"s:huge", INT32_MAX},      {"s:tiny", INT32_MIN},  // as a 32-bit strtol clamps
      {"S:dec", 7},  // letter case matters
  };
  // Lookups recognise 0x and 0X prefixes as hexadecimal and a leading 0 as octal, so 031 is 25.
  // Trailing text is ignored (25abc gives 25), and a word or an empty value gives 0. An absent key
  // or a section slot gives the default, and values out of the 32-bit range clamp to INT32_MAX or
  // INT32_MIN.
  for (const IntCase& c : ints) EXPECT_EQ(GetSettingInt(dictionary, c.key, 7), c.expected) << c.key;

  EXPECT_STREQ(GetSettingString(dictionary, "s:word", "d"), "abc");
  EXPECT_STREQ(GetSettingString(dictionary, "s:absent", "d"), "d");
  // A section slot returns its null value, not the default; only an absent key falls back to the
  // default.
  EXPECT_EQ(GetSettingString(dictionary, "s", "d"), nullptr);
  // A null key or a null dictionary gives the default, for strings and integers alike.
  EXPECT_STREQ(GetSettingString(dictionary, nullptr, "d"), "d");
  EXPECT_STREQ(GetSettingString(nullptr, "s:word", "d"), "d");
  EXPECT_EQ(GetSettingInt(nullptr, "s:dec", 3), 3);
  FreeSettingsDictionary(dictionary);
}

// Capacity starts at 128 and doubles as slots fill: the 129th entry grows it to 256 and the 257th
// to 512, so 300 entries end at 512. Slots keep insertion order through each growth.
TEST(SettingsFileTest, DictionaryDoublesAndKeepsEverySlot) {
  SettingsDictionary* dictionary = NewSettingsDictionary();
  ASSERT_NE(dictionary, nullptr);
  EXPECT_EQ(dictionary->capacity, 128);
  for (int i = 0; i < 300; ++i) {
    const std::string key = "k" + std::to_string(i);
    ASSERT_EQ(SetSettingEntry(dictionary, "s", key.c_str(), std::to_string(i).c_str()), 0);
  }
  EXPECT_EQ(dictionary->count, 300);
  EXPECT_EQ(dictionary->capacity, 512);
  for (int i = 0; i < 300; ++i) {
    const std::string key = "s:k" + std::to_string(i);
    EXPECT_EQ(dictionary->keys[i], key);
    EXPECT_EQ(GetSettingInt(dictionary, key.c_str(), -1), i);
  }
  // Replacing a value, also by none, keeps the slot.
  EXPECT_EQ(SetSettingEntry(dictionary, "s", "k5", "new"), 0);
  EXPECT_EQ(SetSettingEntry(dictionary, "s", "k6", nullptr), 0);
  EXPECT_EQ(dictionary->count, 300);
  EXPECT_STREQ(dictionary->values[5], "new");
  EXPECT_EQ(dictionary->values[6], nullptr);

  // A null section name or a null dictionary is refused with -1.
  EXPECT_EQ(SetSettingEntry(dictionary, nullptr, "k", "v"), -1);
  EXPECT_EQ(SetSettingEntry(nullptr, "s", "k", "v"), -1);
  FreeSettingsDictionary(dictionary);
  FreeSettingsDictionary(nullptr);
}

// A missing file returns null and writes exactly one line to standard error and nothing to
// standard output. A null path is reported as "(none)".
TEST(SettingsFileTest, UnreadableFileIsReported) {
  testsupport::TempDir dir;
  const std::string missing = dir.path() + "/absent.ini";
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  EXPECT_EQ(LoadSettingsFile(missing.c_str()), nullptr);
  const std::string errors = testing::internal::GetCapturedStderr();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(errors, "settings: cannot open " + missing + "\n");

  testing::internal::CaptureStderr();
  EXPECT_EQ(LoadSettingsFile(nullptr), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "settings: cannot open (none)\n");
}
