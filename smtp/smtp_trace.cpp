/*
 * Serializes trace output under one lock: an installed test sink receives every text and silences
 * standard error; otherwise text reaches standard error only while the switch is set.
 */
#include "smtp/smtp_trace.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

std::mutex s_traceLock;
std::function<void(const std::string&)> s_traceSink;

bool TraceSwitchedOn() {
  const char* value = std::getenv("QUORVANE_SMTP_TRACE");
  return value != nullptr && std::strcmp(value, "1") == 0;
}

}  // namespace

void SmtpTrace(const char* text) {
  std::lock_guard<std::mutex> hold(s_traceLock);
  // The sink runs with the lock held, so it must not call SmtpTrace or SetTraceSink itself, or the
  // non-recursive mutex deadlocks the thread.
  if (s_traceSink) {
    s_traceSink(text);
    return;
  }
  if (TraceSwitchedOn()) std::fputs(text, stderr);
}

namespace smtp_testing {

void SetTraceSink(std::function<void(const std::string&)> sink) {
  std::lock_guard<std::mutex> hold(s_traceLock);
  s_traceSink = std::move(sink);
}

}  // namespace smtp_testing
