// SASL CRAM-MD5 response.
#include "smtp/sasl_cram_md5.h"

#include "smtp/hmac_md5.h"
#include "smtp/sasl_common.h"

std::string CramMd5Response(std::string_view account, std::string_view password, std::string_view challenge) {
  std::string response(account);
  response += ' ';
  response += HmacMd5Hex(password, challenge);
  return response;
}

std::string CramMd5ResponseLine(std::string_view account, std::string_view password, std::string_view challenge) {
  // With an empty prefix the line is just the Base64 text and CRLF. The size check covers the
  // account too, so a long account raises ErrLineOutOfRange.
  return SaslBase64Line("", CramMd5Response(account, password, challenge));
}
