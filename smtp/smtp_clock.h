// The clock and calendar behind the Date line of a mail. Product code reads
// the time through MailClock(); a test installs its own clock to fix the
// instant and the local time zone.
#pragma once

#include <ctime>

class SmtpClock {
 public:
  virtual ~SmtpClock() = default;

  // The current time in seconds since the epoch.
  virtual std::time_t Now() const;
  // Calendar breakdowns of when; false when the conversion fails.
  virtual bool ToUtc(std::time_t when, std::tm& out) const;
  virtual bool ToLocal(std::time_t when, std::tm& out) const;
};

const SmtpClock& MailClock();

// Local wall-clock time minus UTC in whole hours, truncated toward zero: only
// hours and minutes of each breakdown count, and a local date one calendar
// day after (or before) the UTC date adds (or takes away) a day, across month
// and year ends alike.
long long ZoneOffsetHours(const std::tm& utc, const std::tm& local);

namespace smtp_testing {

// Installs clock for the process; nullptr restores the system clock.
void SetMailClock(const SmtpClock* clock);

}  // namespace smtp_testing
