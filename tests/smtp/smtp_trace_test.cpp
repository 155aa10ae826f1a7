// The trace channel: silent by default, standard error when switched on.
#include "smtp/smtp_trace.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

class TraceSwitch {
 public:
  // A null value unsets QUORVANE_SMTP_TRACE; any other value is set and replaces an earlier one.
  explicit TraceSwitch(const char* value) {
    if (value != nullptr)
      ::setenv("QUORVANE_SMTP_TRACE", value, 1);
    else
      ::unsetenv("QUORVANE_SMTP_TRACE");
  }
  // The variable is always unset on exit, so no case leaks its setting into later cases or tests.
  ~TraceSwitch() { ::unsetenv("QUORVANE_SMTP_TRACE"); }
};

TEST(SmtpTraceChannel, OnlyTheValueOneSwitchesItOn) {
  const std::pair<const char*, bool> cases[] = {{nullptr, false}, {"0", false}, {"", false}, {"yes", false}, {"1", true}};
  for (const auto& [value, on] : cases) {
    TraceSwitch trace(value);
    // Standard error is captured separately for each case, so each check sees only that case's
    // trace output.
    testing::internal::CaptureStderr();
    SmtpTrace("MAIL FROM:<a@example.org>\r\n");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), on ? "MAIL FROM:<a@example.org>\r\n" : "")
        << (value ? value : "(unset)");
  }
}

}  // namespace
