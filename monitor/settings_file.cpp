// Reading the settings file: taking its lines (with continuations) and
// parsing each into a section or a key and its value.
#include "monitor/settings_file.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "monitor/settings_problem.h"

namespace monitor {

namespace {

// One byte of the line buffer stays for the terminating NUL.
constexpr std::size_t LINE_LIMIT = SETTINGS_LINE_BYTES - 1;

// The scan widths below are LINE_LIMIT, so no field can overrun its buffer.
static_assert(SETTINGS_LINE_BYTES == 8192, "the scan widths assume 8192-byte buffers");

struct LineBuffers {
  char line[SETTINGS_LINE_BYTES];
  char section[SETTINGS_LINE_BYTES];
  char key[SETTINGS_LINE_BYTES];
  char value[SETTINGS_LINE_BYTES];
  char rest[SETTINGS_LINE_BYTES];  // text after a value, scanned only to be ignored
};

// A key line's forms, tried in this order; the first that converts exactly
// fieldsNeeded fields decides. Field 2 is the value unless valueIsField2 is false.
struct KeyPattern {
  const char* format;
  int fieldsNeeded;
  bool valueIsField2;
};

constexpr KeyPattern KEY_PATTERNS[] = {
    {"%8191[^=] = \"%8191[^\"]\" %8191[^\n]", 3, true},
    {"%8191[^=] = \"%8191[^\"]\"", 2, true},
    {"%8191[^=] = '%8191[^']' %8191[^\n]", 3, true},
    {"%8191[^=] = '%8191[^']'", 2, true},
    {"%8191[^=] = %8191[^;] %8191[^\n]", 3, true},
    {"%8191[^=] = %8191[^;]", 2, true},
    {"%8191[^=] = %8191[^\n]", 2, false},  // field 2 begins with ';': a comment, not a value
    {"%8191[^=] = ", 1, false},
};

// White space of the C locale, independent of any locale the process sets.
bool IsWhiteSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

const char* SkipWhiteSpace(const char* text) {
  while (IsWhiteSpace(*text)) ++text;
  return text;
}

void TrimWhiteSpace(char* text) {
  const char* start = SkipWhiteSpace(text);
  std::size_t length = std::strlen(start);
  while (length > 0 && IsWhiteSpace(start[length - 1])) --length;
  std::memmove(text, start, length);
  text[length] = '\0';
}

bool IsEmptyQuotes(const char* value) { return std::strcmp(value, "\"\"") == 0 || std::strcmp(value, "''") == 0; }

// The in-memory contents, taken line by line.
class LineReader {
 public:
  LineReader(const char* text, std::size_t size) : m_next(text), m_end(text + size) {}

  // Appends the next line behind the used bytes of line, up to and including
  // its line feed, stopping before a NUL (which is passed over) or when the
  // buffer holds LINE_LIMIT bytes. Returns the number of bytes appended.
  std::size_t Take(char* line, std::size_t used) {
    std::size_t length = used;
    while (length < LINE_LIMIT && m_next < m_end) {
      const char c = *m_next++;
      if (c == '\0') break;
      line[length++] = c;
      if (c == '\n') break;
    }
    line[length] = '\0';
    return length - used;
  }

  // Throws away the rest of a line that did not fit, with its line feed.
  void SkipRestOfLine() {
    while (m_next < m_end && *m_next++ != '\n') {
    }
  }

 private:
  const char* m_next;
  const char* m_end;
};

std::size_t StripLineEnd(char* line, std::size_t length) {
  while (length > 0 && (line[length - 1] == '\n' || line[length - 1] == '\r')) --length;
  line[length] = '\0';
  return length;
}

// "[name]" with anything after it, "[name]", or "[name" without its bracket.
bool ScanSection(const char* text, LineBuffers& buffers) {
  if (std::sscanf(text, "[%8191[^]]] %8191[^\n]", buffers.key, buffers.rest) != 2 &&
      std::sscanf(text, "[%8191[^]]", buffers.key) != 1) {
    return false;
  }
  std::memcpy(buffers.section, buffers.key, std::strlen(buffers.key) + 1);
  return true;
}

bool ScanKeyValue(const char* text, LineBuffers& buffers) {
  buffers.value[0] = '\0';
  for (const KeyPattern& pattern : KEY_PATTERNS) {
    char* field2 = pattern.valueIsField2 ? buffers.value : buffers.rest;
    if (std::sscanf(text, pattern.format, buffers.key, field2, buffers.rest) != pattern.fieldsNeeded) continue;
    if (!pattern.valueIsField2) buffers.value[0] = '\0';
    return true;
  }
  return false;
}

void ParseLine(SettingsDictionary* dictionary, LineBuffers& buffers) {
  const char* text = SkipWhiteSpace(buffers.line);
  if (*text == ';' || *text == '#') return;
  if (ScanSection(text, buffers)) {
    SetSettingEntry(dictionary, buffers.section, nullptr, nullptr);
    return;
  }
  if (!ScanKeyValue(text, buffers)) return;  // empty, or begins with '='
  // Quotes protect a semicolon, not the spaces around the value.
  if (IsEmptyQuotes(buffers.value)) {
    buffers.value[0] = '\0';
  } else {
    TrimWhiteSpace(buffers.value);
  }
  TrimWhiteSpace(buffers.key);
  SetSettingEntry(dictionary, buffers.section, buffers.key, buffers.value);
}

constexpr char PASSWORD_KEY[] = "password";
constexpr const char* HIDDEN_VALUE = "(hidden)";

char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Where the value of a password line begins (just after its '='); null for
// any other line.
const char* PasswordValue(const char* line) {
  const char* equals = std::strchr(line, '=');
  if (equals == nullptr) return nullptr;
  const char* key = SkipWhiteSpace(line);
  const char* keyEnd = equals;
  while (keyEnd > key && IsWhiteSpace(keyEnd[-1])) --keyEnd;
  if (static_cast<std::size_t>(keyEnd - key) != sizeof PASSWORD_KEY - 1) return nullptr;
  for (std::size_t i = 0; i < sizeof PASSWORD_KEY - 1; ++i) {
    if (AsciiLower(key[i]) != PASSWORD_KEY[i]) return nullptr;
  }
  return equals + 1;
}

// The message shows the line, except the value of a password line: the
// console and the error event must not carry the secret.
void ReportLineTooLong(const char* sourceName, int lineNumber, const char* line) {
  if (const char* value = PasswordValue(line)) {
    ReportSettingsProblem("input line too long in %s (%d):%.*s%s", sourceName, lineNumber,
                          static_cast<int>(value - line), line, HIDDEN_VALUE);
    return;
  }
  ReportSettingsProblem("input line too long in %s (%d):%s", sourceName, lineNumber, line);
}

void ParseLines(SettingsDictionary* dictionary, LineReader& reader, LineBuffers& buffers, const char* sourceName) {
  std::size_t pending = 0;  // bytes of a line continued with a backslash
  int lineNumber = 0;
  buffers.section[0] = '\0';
  for (;;) {
    const std::size_t taken = reader.Take(buffers.line, pending);
    if (taken == 0) return;  // a pending continuation on the last line is dropped
    ++lineNumber;
    std::size_t length = pending + taken;
    if (length == 1) continue;
    if (length == LINE_LIMIT && buffers.line[length - 1] != '\n') {
      ReportLineTooLong(sourceName, lineNumber, buffers.line);
      reader.SkipRestOfLine();
      pending = 0;
      continue;
    }
    length = StripLineEnd(buffers.line, length);
    if (length == 0) continue;
    if (buffers.line[length - 1] == '\\') {
      pending = length - 1;  // the next line's bytes take the backslash's place
      continue;
    }
    pending = 0;
    ParseLine(dictionary, buffers);
  }
}

// Reads the open file whole into a NUL-terminated buffer, writing the
// reader's messages on standard output when that fails.
char* ReadContents(std::FILE* file, std::size_t* size) {
  long end = -1;
  if (std::fseek(file, 0, SEEK_END) == 0) end = std::ftell(file);
  if (end < 0 || std::fseek(file, 0, SEEK_SET) != 0) {
    std::fputs("read inifile fail\n", stdout);
    return nullptr;
  }
  const auto bytes = static_cast<std::size_t>(end);
  char* contents = bytes < SIZE_MAX ? static_cast<char*>(std::malloc(bytes + 1)) : nullptr;
  if (contents == nullptr) {
    std::fputs("settings: malloc fail\n", stdout);
    return nullptr;
  }
  if (std::fread(contents, 1, bytes, file) != bytes) {
    std::fputs("read inifile fail\n", stdout);
    std::free(contents);
    return nullptr;
  }
  contents[bytes] = '\0';
  *size = bytes;
  return contents;
}

void ReportCannotOpen(const char* path) {
  // Standard output first: its message explains the line that follows.
  std::fflush(stdout);
  ReportSettingsProblem("cannot open %s", path);
}

}  // namespace

SettingsDictionary* ParseSettingsText(const char* text, std::size_t size, const char* sourceName) {
  std::unique_ptr<LineBuffers> buffers(new (std::nothrow) LineBuffers);
  SettingsDictionary* dictionary = NewSettingsDictionary();
  if (buffers == nullptr || dictionary == nullptr) {
    FreeSettingsDictionary(dictionary);
    return nullptr;
  }
  LineReader reader(text, text == nullptr ? 0 : size);
  ParseLines(dictionary, reader, *buffers, sourceName == nullptr ? "(none)" : sourceName);
  return dictionary;
}

SettingsDictionary* LoadSettingsFile(const char* path) {
  if (path == nullptr) {
    ReportCannotOpen("(none)");
    return nullptr;
  }
  std::FILE* file = std::fopen(path, "rb");
  if (file == nullptr) {
    ReportCannotOpen(path);
    return nullptr;
  }
  std::size_t size = 0;
  char* contents = ReadContents(file, &size);
  std::fclose(file);
  if (contents == nullptr) {
    ReportCannotOpen(path);
    return nullptr;
  }
  SettingsDictionary* dictionary = ParseSettingsText(contents, size, path);
  std::free(contents);
  return dictionary;
}

}  // namespace monitor
