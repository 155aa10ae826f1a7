// Base64 against RFC 4648 section 10 and the decoder's stopping rules.
#include "smtp/base64.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string Encode(const std::string& bytes) {
  return Base64Encode(reinterpret_cast<const unsigned char*>(bytes.data()), std::uint32_t(bytes.size()));
}

TEST(Base64, Rfc4648VectorsBothWays) {
  const std::pair<std::string, std::string> vectors[] = {
      {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
  };
  for (const auto& [plain, encoded] : vectors) {
    EXPECT_EQ(Encode(plain), encoded);
    EXPECT_EQ(Base64Decode(encoded), plain);
  }
}

TEST(Base64, FiftyFourBytesMakeOneUnpaddedLineOfSeventyTwo) {
  std::string bytes;
  for (int i = 0; i < 54; ++i) bytes += char(i * 37);
  std::string encoded = Encode(bytes);
  EXPECT_EQ(encoded.size(), 72u);
  EXPECT_EQ(encoded.find('='), std::string::npos);
  EXPECT_EQ(Base64Decode(encoded), bytes);
}

TEST(Base64, EveryByteValueRoundTrips) {
  std::string bytes;
  for (int i = 0; i < 256; ++i) bytes += char(i);
  EXPECT_EQ(Base64Decode(Encode(bytes)), bytes);
}

TEST(Base64, DecoderStopsAtTheFirstCharacterOutsideTheAlphabet) {
  const std::pair<std::string, std::string> cases[] = {
      {"Zm9vYmFy\r\n", "foobar"},            // a challenge line with its CR LF
      {"Zm9vYmFy\r\nZm9v", "foobar"},        // nothing after the line end counts
      {"Zm9v YmFy", "foo"},                  // a blank ends it
      {"Zm8=Zm9v", "fo"},                    // so does the first '='
      {"=Zm9v", ""},                         // even at the start
      {"Zm9vYg", "foob"},                    // unpadded final pair adds one byte
      {"Zm9vYmE", "fooba"},                  // unpadded final triple adds two
      {"Zm9vY", "foo"},                      // a lone final character adds nothing
      {"Zm9v*YmFy", "foo"},                  // any other character too
      {std::string("Zm9v\0YmFy", 9), "foo"}, // a NUL within the text
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(Base64Decode(text), expected) << text;
  }
}

TEST(Base64, DecodedNulBytesKeepTheirCount) {
  const std::string bytes("\0a\0\0b\0", 6);
  std::string decoded = Base64Decode(Encode(bytes));
  ASSERT_EQ(decoded.size(), 6u);
  EXPECT_EQ(decoded, bytes);
}

}  // namespace
