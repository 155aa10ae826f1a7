// The notification mail: one CSmtp per change, filled from the settings and
// this cycle's addresses, sent and destroyed.
#pragma once

#include "monitor/monitor_settings.h"

namespace monitor {

constexpr const char* NOTIFICATION_MAILER = "Kelvaris Email System";
constexpr const char* NOTIFICATION_CHARSET = "GB2312";

// Composes and sends one mail listing this cycle's addresses and echo
// answers. Reports nothing itself: every failure of the SMTP client, from
// its construction on, passes to the caller as ECSmtp.
void SendNotification(const MonitorSettings& settings, const MonitorState& state);

}  // namespace monitor
