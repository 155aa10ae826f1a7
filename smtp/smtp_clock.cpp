// The system clock with the C runtime's UTC and local-time conversions.
#include "smtp/smtp_clock.h"

#include <atomic>
#include <mutex>

namespace {

constexpr long long SECONDS_PER_HOUR = 3600;
constexpr long long SECONDS_PER_DAY = 86400;

// gmtime and localtime share static storage; copy out under one lock.
std::mutex s_conversionLock;

bool CopyBreakdown(const std::tm* breakdown, std::tm& out) {
  if (breakdown == nullptr) return false;
  out = *breakdown;
  return true;
}

const SmtpClock s_systemClock{};
std::atomic<const SmtpClock*> s_clock{&s_systemClock};

long long WallClockSeconds(const std::tm& time) { return SECONDS_PER_HOUR * time.tm_hour + 60LL * time.tm_min; }

// +1 when local's calendar date is the day after utc's, -1 the day before.
int CalendarDayDifference(const std::tm& utc, const std::tm& local) {
  if (local.tm_year != utc.tm_year) return local.tm_year > utc.tm_year ? 1 : -1;
  if (local.tm_yday != utc.tm_yday) return local.tm_yday > utc.tm_yday ? 1 : -1;
  return 0;
}

}  // namespace

std::time_t SmtpClock::Now() const { return std::time(nullptr); }

bool SmtpClock::ToUtc(std::time_t when, std::tm& out) const {
  std::lock_guard<std::mutex> hold(s_conversionLock);
  return CopyBreakdown(std::gmtime(&when), out);
}

bool SmtpClock::ToLocal(std::time_t when, std::tm& out) const {
  std::lock_guard<std::mutex> hold(s_conversionLock);
  return CopyBreakdown(std::localtime(&when), out);
}

const SmtpClock& MailClock() { return *s_clock.load(); }

long long ZoneOffsetHours(const std::tm& utc, const std::tm& local) {
  long long seconds = WallClockSeconds(local) - WallClockSeconds(utc);
  seconds += SECONDS_PER_DAY * CalendarDayDifference(utc, local);
  return seconds / SECONDS_PER_HOUR;  // C++ division truncates toward zero
}

namespace smtp_testing {

void SetMailClock(const SmtpClock* clock) { s_clock.store(clock != nullptr ? clock : &s_systemClock); }

}  // namespace smtp_testing
