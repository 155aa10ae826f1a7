/*
 * Parses one switch at a time into CNTServiceCommandLineInfo. The argument is first compared
 * against whole keywords, which set the verb or a flag, and then against value prefixes, whose
 * remainder is stored. Each table entry carries the function that applies it, so a later switch
 * overwrites what an earlier one set. WideTextToInt and UnquoteSpaces convert the stored values.
 */
#include "service/command_line.h"

#include <algorithm>
#include <iterator>
#include <limits>

namespace {

struct Keyword {
  const wchar_t* text;
  void (*apply)(CNTServiceCommandLineInfo& info);
};

template <platform::LONG Command>
void Select(CNTServiceCommandLineInfo& info) {
  info.m_shellCommand = Command;
}

// Several words map to one verb (remove and uninstall; debug, app, application and console; help
// and ?). Matching is on the whole word, so "installx" selects nothing.
constexpr Keyword kKeywords[] = {
    {L"install", Select<CommandInstall>},
    {L"silent", [](CNTServiceCommandLineInfo& info) { info.m_silent = true; }},
    {L"start", Select<CommandStart>},
    {L"pause", Select<CommandPause>},
    {L"continue", Select<CommandContinue>},
    {L"stop", Select<CommandStop>},
    {L"auto", [](CNTServiceCommandLineInfo& info) { info.m_autoStart = true; }},
    {L"EnableServiceLogonRight", [](CNTServiceCommandLineInfo& info) { info.m_enableLogonRight = true; }},
    {L"remove", Select<CommandUninstall>},
    {L"uninstall", Select<CommandUninstall>},
    {L"debug", Select<CommandDebug>},
    {L"app", Select<CommandDebug>},
    {L"application", Select<CommandDebug>},
    {L"console", Select<CommandDebug>},
    {L"help", Select<CommandHelp>},
    {L"?", Select<CommandHelp>},
};

struct ValuePrefix {
  const wchar_t* prefix;
  void (*apply)(CNTServiceCommandLineInfo& info, const std::wstring& value);
};

template <std::wstring CNTServiceCommandLineInfo::*Member>
void Unquoted(CNTServiceCommandLineInfo& info, const std::wstring& value) {
  info.*Member = UnquoteSpaces(value);
}

// No prefix here begins another, so table order never decides which entry matches.
constexpr ValuePrefix kValuePrefixes[] = {
    {L"T:",
     [](CNTServiceCommandLineInfo& info, const std::wstring& value) {
       // T: skips unquoting. The result is cast to DWORD, so T:-1 becomes 4294967295.
       info.m_timeout = static_cast<platform::DWORD>(WideTextToInt(value));
     }},
    {L"SCL:", Unquoted<&CNTServiceCommandLineInfo::m_extraArguments>},
    {L"SD:", Unquoted<&CNTServiceCommandLineInfo::m_description>},
    {L"SN:", Unquoted<&CNTServiceCommandLineInfo::m_serviceName>},
    {L"SDN:", Unquoted<&CNTServiceCommandLineInfo::m_displayName>},
    {L"P:", Unquoted<&CNTServiceCommandLineInfo::m_userPassword>},
    {L"U:", Unquoted<&CNTServiceCommandLineInfo::m_userName>},
};

wchar_t AsciiUpper(wchar_t c) { return c >= L'a' && c <= L'z' ? static_cast<wchar_t>(c - L'a' + L'A') : c; }

std::wstring AsciiUpper(std::wstring text) {
  for (wchar_t& c : text) c = AsciiUpper(c);
  return text;
}

// Blank means space or the characters 9 to 13 (tab through carriage return).
bool IsBlank(wchar_t c) { return c == L' ' || (c >= L'\t' && c <= L'\r'); }

}  // namespace

platform::LONG WideTextToInt(const std::wstring& text) {
  size_t at = 0;
  while (at < text.size() && IsBlank(text[at])) ++at;
  bool negative = false;
  if (at < text.size() && (text[at] == L'+' || text[at] == L'-')) negative = text[at++] == L'-';
  // kLimit is 2147483648. Accumulation saturates there, so a long run of digits cannot overflow
  // long long, and negating it gives exactly the LONG minimum.
  constexpr long long kLimit = static_cast<long long>(std::numeric_limits<platform::LONG>::max()) + 1;
  long long value = 0;
  for (; at < text.size() && text[at] >= L'0' && text[at] <= L'9'; ++at) {
    value = std::min(value * 10 + (text[at] - L'0'), kLimit);
  }
  // For example, "-99999999999" stops at 2147483648 and returns -2147483648.
  if (negative) return static_cast<platform::LONG>(-value);
  // Positive values cap at 2147483647; for example, " +42x" gives 42 and "abc" gives 0.
  return static_cast<platform::LONG>(std::min(value, kLimit - 1));
}

std::wstring UnquoteSpaces(const std::wstring& text) {
  // Only quotes enclosing the whole text are removed: "\"a b\"" becomes "a b", while "\"a" or a
  // lone "\"" is kept unchanged.
  if (text.size() >= 2 && text.front() == L'"' && text.back() == L'"') return text.substr(1, text.size() - 2);
  return text;
}

void CNTServiceCommandLineInfo::ParseArgument(const wchar_t* text, bool isSwitch, bool) {
  // Arguments that are not switches, and null text, are ignored.
  if (!isSwitch || text == nullptr) return;
  const std::wstring argument = text;
  // Both sides are upper-cased, so matching ignores case for ASCII letters only.
  const std::wstring upper = AsciiUpper(argument);
  for (const Keyword& keyword : kKeywords) {
    if (upper == AsciiUpper(keyword.text)) {
      keyword.apply(*this);
      return;
    }
  }
  for (const ValuePrefix& value : kValuePrefixes) {
    const std::wstring prefix = value.prefix;
    // Strict > ignores a bare prefix such as "SN:" that has no value. The value is cut from the
    // original argument, so its case is kept.
    if (upper.size() > prefix.size() && upper.compare(0, prefix.size(), prefix) == 0) {
      value.apply(*this, argument.substr(prefix.size()));
      return;
    }
  }
}
