// Challenge extraction and bounded line composition for the SASL mechanisms.
#include "smtp/sasl_common.h"

#include "smtp/base64.h"
#include "smtp/smtp_client.h"
#include "smtp/smtp_errors.h"

namespace {

// "334 " comes before the challenge text.
constexpr std::size_t REPLY_TEXT_OFFSET = 4;
constexpr std::string_view LINE_END = "\r\n";

constexpr std::size_t Base64Length(std::size_t bytes) { return (bytes + 2) / 3 * 4; }

}  // namespace

std::string SaslChallengeFromReply(std::string_view reply) {
  if (reply.size() <= REPLY_TEXT_OFFSET) return std::string();
  return Base64Decode(std::string(reply.substr(REPLY_TEXT_OFFSET)));
}

std::string SaslBase64Line(std::string_view prefix, std::string_view bytes) {
  // Checked before encoding, so an over-long input is never even cast down
  // to the encoder's 32-bit length.
  const std::size_t room = SMTP_BUFFER_BYTES - 1 - LINE_END.size();
  if (prefix.size() > room || bytes.size() / 3 > room / 4 || Base64Length(bytes.size()) > room - prefix.size())
    throw ECSmtp(ECSmtp::ErrLineOutOfRange);
  std::string line(prefix);
  line += Base64Encode(reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<std::uint32_t>(bytes.size()));
  line += LINE_END;
  return line;
}
