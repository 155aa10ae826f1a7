// The DIGEST-MD5 challenge parser on arbitrary server bytes: it must stay in
// bounds, return values taken from the challenge without quotes, and the
// response built from them must either fit the send buffer or raise 412.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "smtp/sasl_digest_md5.h"
#include "smtp/smtp_client.h"
#include "smtp/smtp_errors.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view challenge(reinterpret_cast<const char*>(data), size);
  DigestMd5Challenge parsed;
  try {
    parsed = ParseDigestMd5Challenge(challenge);
  } catch (const ECSmtp& e) {
    Check(e.ErrorCode() == ECSmtp::ErrBadDigestReply);
    return 0;
  }
  Check(parsed.nonce.find('"') == std::string::npos && parsed.realm.find('"') == std::string::npos);
  Check(challenge.find("\"" + parsed.nonce + "\"") != std::string_view::npos);

  DigestMd5Values values;
  values.account = "watcher";
  values.password = "correct horse";
  values.realm = parsed.realm;
  values.nonce = parsed.nonce;
  values.cnonce = DigestMd5Cnonce(0x5f5e100);
  values.digestUri = DigestMd5Uri("192.0.2.7");
  try {
    Check(DigestMd5ResponseLine(values).size() < SMTP_BUFFER_BYTES);
  } catch (const ECSmtp& e) {
    Check(e.ErrorCode() == ECSmtp::ErrLineOutOfRange);
  }
  return 0;
}
