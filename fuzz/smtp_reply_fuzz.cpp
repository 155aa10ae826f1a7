// The reply scan and the keyword test on arbitrary server bytes. The first
// byte picks where the input splits into reply text and keyword.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "smtp/smtp_reply.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  int code = FindFinalReplyCode(bytes.data(), bytes.size());
  if (code != -1 && (code < 0 || code > 999)) std::abort();
  // A reply found in a prefix stays found when more text arrives.
  if (code != -1 && FindFinalReplyCode((bytes + "\r\n").data(), bytes.size() + 2) != code) std::abort();

  if (size == 0) return 0;
  std::size_t split = 1 + data[0] % size;
  const std::string text = bytes.substr(1, split - 1);
  const std::string keyword = bytes.substr(split);
  HasKeyword(text.c_str(), keyword.c_str());
  HasKeyword(bytes.c_str(), "AUTH");
  return 0;
}
