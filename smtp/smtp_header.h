// Pieces of the mail's header and MIME layout (RFC 5322 header lines, RFC
// 2045/2046 multipart/mixed with one fixed boundary, RFC 2047 encoded file
// names), shared by the header composition and the mail transaction.
#pragma once

#include <ctime>
#include <string>
#include <vector>

#include "smtp/smtp_client.h"

// Every multipart mail uses this same boundary.
constexpr const char MESSAGE_BOUNDARY[] = "__MESSAGE__ID__54yg6f6h6y456345";

// The To or Cc text: each entry as name<address>, joined by "," with no
// spaces; an empty name gives just <address>.
std::string RecipientListText(const std::vector<SmtpRecipient>& list);

// "Date: Wed, 31 Jan 2024 20:00:00 +0800\r\n" from the local breakdown and
// the whole-hour zone offset.
std::string DateLine(const std::tm& local, long long offsetHours);
