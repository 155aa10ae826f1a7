// The SMTP client's trace of the text it sends and the replies it receives,
// standing in for the Windows debugger output. Off unless the environment
// variable QUORVANE_SMTP_TRACE is "1"; then written to standard error.
// Callers never hand it authentication text.
#pragma once

#include <functional>
#include <string>

void SmtpTrace(const char* text);

namespace smtp_testing {

// Routes the trace to sink regardless of the environment; an empty function
// restores the default.
void SetTraceSink(std::function<void(const std::string&)> sink);

}  // namespace smtp_testing
