// What the SASL mechanisms share: the challenge carried by a 334 reply, and
// the lines they compose, which must fit the client's send buffer whole.
#pragma once

#include <string>
#include <string_view>

// The decoded challenge of a 334 reply as it stands in the receive buffer:
// the Base64 text from the fifth character on (after the code and the
// blank), decoded up to the CR that ends the line. Empty when the reply has
// no text after its code.
std::string SaslChallengeFromReply(std::string_view reply);

// prefix, the Base64 encoding of bytes, and "\r\n". Raises ECSmtp
// ErrLineOutOfRange (412) when that line and its terminating NUL would not
// fit into SMTP_BUFFER_BYTES: a line is never cut.
std::string SaslBase64Line(std::string_view prefix, std::string_view bytes);
