/*
 * Splits a wide command line into a program name and its arguments. SplitCommandLine skips blanks,
 * takes the program literally with TakeProgram, then calls TakeArgument for each blank-separated
 * run. TakeArgument carries a quoted flag and a backslash count across the characters of one
 * argument.
 */
#include "platform/posix/command_line_split.h"

namespace platform {

namespace {

bool IsBlank(wchar_t c) { return c == L' ' || c == L'\t'; }

size_t SkipBlanks(const std::wstring& text, size_t at) {
  while (at < text.size() && IsBlank(text[at])) ++at;
  return at;
}

size_t TakeProgram(const std::wstring& text, size_t at, std::wstring& program) {
  // An opening quote with no closing one makes the rest of the line the program, and the returned
  // position is the end of the text.
  if (at < text.size() && text[at] == L'"') {
    const size_t close = text.find(L'"', at + 1);
    const size_t end = close == std::wstring::npos ? text.size() : close;
    program = text.substr(at + 1, end - at - 1);
    // Skips past the closing quote, so the next argument starts after it.
    return close == std::wstring::npos ? end : end + 1;
  }
  size_t end = at;
  while (end < text.size() && !IsBlank(text[end])) ++end;
  program = text.substr(at, end - at);
  return end;
}

size_t TakeArgument(const std::wstring& text, size_t at, std::wstring& argument) {
  bool quoted = false;
  while (at < text.size() && (quoted || !IsBlank(text[at]))) {
    // Counts a run of backslashes first, because their meaning depends on whether a quote follows.
    // For example, three backslashes and a quote give one backslash and a literal quote.
    size_t backslashes = 0;
    while (at < text.size() && text[at] == L'\\') {
      ++backslashes;
      ++at;
    }
    if (at < text.size() && text[at] == L'"') {
      argument.append(backslashes / 2, L'\\');
      if (backslashes % 2 == 1) {
        argument += L'"';
      } else if (quoted && at + 1 < text.size() && text[at + 1] == L'"') {
        argument += L'"';
        ++at;
      } else {
        quoted = !quoted;
      }
      ++at;
      continue;
    }
    argument.append(backslashes, L'\\');
    // When backslashes were just appended, nothing more is taken here; the following character is
    // read on the next pass with a count of zero.
    if (backslashes == 0 && at < text.size() && (quoted || !IsBlank(text[at]))) argument += text[at++];
  }
  return at;
}

}  // namespace

std::vector<std::wstring> SplitCommandLine(const std::wstring& commandLine) {
  std::vector<std::wstring> arguments;
  size_t at = SkipBlanks(commandLine, 0);
  // An empty or all-blank line gives no arguments at all, not even an empty program.
  if (at >= commandLine.size()) return arguments;
  std::wstring program;
  at = TakeProgram(commandLine, at, program);
  arguments.push_back(program);
  while ((at = SkipBlanks(commandLine, at)) < commandLine.size()) {
    std::wstring argument;
    at = TakeArgument(commandLine, at, argument);
    arguments.push_back(argument);
  }
  return arguments;
}

}  // namespace platform
