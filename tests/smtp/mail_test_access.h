// Test access for mail composition and the transaction: a clock fixed at one
// instant and time zone, and the CSmtp members those tests look at.
#pragma once

#include <ctime>
#include <string>

#include "smtp/smtp_clock.h"
#include "tests/smtp/smtp_test_access.h"

// The instant y-m-d h:mi:00 UTC.
inline std::time_t UtcInstant(int year, int month, int day, int hour, int minute) {
  std::tm fields{};
  fields.tm_year = year - 1900;
  fields.tm_mon = month - 1;
  fields.tm_mday = day;
  fields.tm_hour = hour;
  fields.tm_min = minute;
  return timegm(&fields);
}

// A clock standing at one instant in a zone offsetSeconds east of UTC.
class FixedClock : public SmtpClock {
 public:
  FixedClock(std::time_t now, long offsetSeconds) : m_now(now), m_offset(offsetSeconds) {}
  std::time_t Now() const override { return m_now; }
  bool ToLocal(std::time_t when, std::tm& out) const override { return SmtpClock::ToUtc(when + m_offset, out); }

 private:
  std::time_t m_now;
  long m_offset;
};

// Installs clock for the lifetime of the object.
class ScopedMailClock {
 public:
  explicit ScopedMailClock(const SmtpClock& clock) { smtp_testing::SetMailClock(&clock); }
  ~ScopedMailClock() { smtp_testing::SetMailClock(nullptr); }
  ScopedMailClock(const ScopedMailClock&) = delete;
  ScopedMailClock& operator=(const ScopedMailClock&) = delete;
};

class MailTestSmtp : public TestableSmtp {
 public:
  using CSmtp::FormatHeader;
  using CSmtp::m_ccList;
  using CSmtp::m_senderAddress;

  std::string SendBufferText() const { return m_sendBuffer.get(); }
};
