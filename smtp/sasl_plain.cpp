// SASL PLAIN message and command line.
#include "smtp/sasl_plain.h"

#include "smtp/sasl_common.h"

std::string PlainMessage(std::string_view account, std::string_view password) {
  std::string message(account);
  // Appending the char '\0' adds a real NUL byte: account "ab" and password "pw" give the 8 bytes
  // ab NUL ab NUL pw.
  message += '\0';
  message += account;
  message += '\0';
  message += password;
  return message;
}

std::string PlainCommandLine(std::string_view account, std::string_view password) {
  return SaslBase64Line("AUTH PLAIN ", PlainMessage(account, password));
}
