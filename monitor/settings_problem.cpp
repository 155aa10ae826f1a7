/*
 * Turns a printf-style message into text, keeps it in a per-thread string, and writes it to
 * standard error with a "settings: " prefix. LastSettingsProblem hands back the kept text.
 */
#include "monitor/settings_problem.h"

#include <cstdarg>
#include <cstdio>

namespace monitor {

namespace {

thread_local std::string t_lastProblem;

// The whole text of format with its arguments; never cut short.
std::string FormatText(const char* format, std::va_list arguments) {
  std::va_list measuring;
  va_copy(measuring, arguments);
  // vsnprintf consumes its va_list, so the length is measured on a copy and arguments stays usable
  // for the second call.
  const int length = std::vsnprintf(nullptr, 0, format, measuring);
  va_end(measuring);
  if (length < 0) return format;
  // One extra byte holds the NUL that vsnprintf writes; resize then drops it.
  std::string text(static_cast<std::size_t>(length) + 1, '\0');
  std::vsnprintf(text.data(), text.size(), format, arguments);
  text.resize(static_cast<std::size_t>(length));
  return text;
}

}  // namespace

void ReportSettingsProblem(const char* format, ...) {
  std::va_list arguments;
  va_start(arguments, format);
  t_lastProblem = FormatText(format, arguments);
  va_end(arguments);
  std::fprintf(stderr, "settings: %s\n", t_lastProblem.c_str());
}

const std::string& LastSettingsProblem() { return t_lastProblem; }

}  // namespace monitor
