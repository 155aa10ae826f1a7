// Base64Decode on arbitrary text, and the encode/decode round trip.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "smtp/base64.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::string decoded = Base64Decode(text);
  // Each four characters decode to at most three bytes; 10 input bytes allow at most 10/4*3+2 = 8
  // decoded bytes.
  if (decoded.size() > size / 4 * 3 + 2) std::abort();

  std::string encoded = Base64Encode(data, static_cast<std::uint32_t>(size));
  // Encoding must give whole four-character groups and decode back to exactly the input.
  if (encoded.size() % 4 != 0 || Base64Decode(encoded) != text) std::abort();
  return 0;
}
