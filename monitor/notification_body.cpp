/*
 * Lays out the notification body as sections of address lines written straight into a sink.
 * SectionWriter tracks whether any section has been written, so an empty line goes only between
 * sections and never before the first. ComposeNotificationBody adds each section only when it has
 * content, then always ends with an empty line and the credit line, even when no section was
 * written.
 */
#include "monitor/notification_body.h"

#include <cstdio>

namespace monitor {

namespace {

// ANSWER_HEADING_BYTES is sized from the IPv4 host and tail alone; these asserts keep the same
// buffer large enough for the IPv6 heading.
static_assert(sizeof(MonitorSettings::ipify6host) == sizeof(MonitorSettings::ipify4host));
static_assert(sizeof IPV6_ANSWER_HEADING_TAIL == sizeof IPV4_ANSWER_HEADING_TAIL);

// Writes the empty line that separates a section from the one before it.
class SectionWriter {
 public:
  explicit SectionWriter(BodyLineSink& sink) : m_sink(sink) {}

  void Begin(const char* heading) {
    if (m_written) m_sink.AddBodyLine("");
    m_sink.AddBodyLine(heading);
    m_written = true;
  }
  void Line(const char* text) { m_sink.AddBodyLine(text); }

 private:
  BodyLineSink& m_sink;
  bool m_written = false;
};

void WriteList(SectionWriter& writer, const char* heading, const AddressList& list, int count) {
  writer.Begin(heading);
  for (int i = 0; i < count; ++i) writer.Line(list[static_cast<std::size_t>(i)].data());
}

void WriteAnswer(SectionWriter& writer, const char* host, const char* tail, const char* answer) {
  char heading[ANSWER_HEADING_BYTES];
  // The sizes above leave room for the longest host name the settings hold.
  std::snprintf(heading, sizeof heading, "%s%s%s", ANSWER_HEADING_LEAD, host, tail);
  writer.Begin(heading);
  writer.Line(answer);
}

}  // namespace

void ComposeNotificationBody(const MonitorSettings& settings, const MonitorState& state, BodyLineSink& sink) {
  SectionWriter writer(sink);
  if (settings.appendallnetcardip != 0 && state.allCount > 0) {
    WriteList(writer, ALL_ADDRESSES_HEADING, state.allAddresses, state.allCount);
  }
  if (state.publicCount > 0) {
    WriteList(writer, PUBLIC_ADDRESSES_HEADING, state.publicAddresses, state.publicCount);
  }
  if (state.ipv4Answer[0] != '\0') {
    WriteAnswer(writer, settings.ipify4host, IPV4_ANSWER_HEADING_TAIL, state.ipv4Answer);
  }
  if (state.ipv6Answer[0] != '\0') {
    WriteAnswer(writer, settings.ipify6host, IPV6_ANSWER_HEADING_TAIL, state.ipv6Answer);
  }
  sink.AddBodyLine("");
  sink.AddBodyLine(NOTIFICATION_CREDIT_LINE);
}

}  // namespace monitor
