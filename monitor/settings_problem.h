// Messages about the settings: written on standard error, and the latest one
// kept per thread so that whoever started the monitor can say why it ended.
#pragma once

#include <string>

namespace monitor {

// Writes "settings: <message>" and a line feed on standard error, message
// being format with its arguments as printf makes it, and keeps message as
// the calling thread's last settings problem.
void ReportSettingsProblem(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The last message ReportSettingsProblem wrote on this thread; empty when none.
const std::string& LastSettingsProblem();

}  // namespace monitor
