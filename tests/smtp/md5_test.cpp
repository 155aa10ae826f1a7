// MD5 against RFC 1321 appendix A.5 and, for every length around the block
// and padding boundaries, against OpenSSL's MD5.
#include "smtp/md5.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// Takes ownership of the array that hex_digest returns, frees it with delete[], and returns a copy
// as a std::string.
std::string HexOf(MD5& md5) {
  std::unique_ptr<char[]> hex(md5.hex_digest());
  return hex.get();
}

// Feeds one MD5 in consecutive slices that end at each cut, with each cut clamped to the message
// size, then the remainder, and returns the final hex. For example, cuts {1, 56} on 300 bytes give
// updates over bytes 0–1, 1–56 and 56–300. Cuts must not decrease, since end - start is unsigned.
std::string DigestInPieces(const std::string& message, const std::vector<std::size_t>& cuts) {
  MD5 md5;
  std::size_t start = 0;
  for (std::size_t cut : cuts) {
    std::size_t end = std::min(cut, message.size());
    md5.update(reinterpret_cast<const unsigned char*>(message.data()) + start, std::uint32_t(end - start));
    start = end;
  }
  md5.update(reinterpret_cast<const unsigned char*>(message.data()) + start, std::uint32_t(message.size() - start));
  md5.finalize();
  return HexOf(md5);
}

// Builds the reference digest with OpenSSL's EVP interface as 32 lowercase hex characters. Each
// snprintf of size 3 writes two digits and a NUL; the next pair overwrites that NUL, and the last
// one stays at hex[32].
std::string OpenSslMd5Hex(const std::string& message) {
  unsigned char digest[16];
  unsigned int length = 0;
  EVP_Digest(message.data(), message.size(), digest, &length, EVP_md5(), nullptr);
  char hex[33];
  for (int i = 0; i < 16; ++i) std::snprintf(hex + 2 * i, 3, "%02x", digest[i]);
  return hex;
}

TEST(Md5, Rfc1321TestSuite) {
  const struct {
    const char* message;
    const char* digest;
  } cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  // An empty cut list hashes each message with a single update call.
  for (const auto& c : cases) {
    EXPECT_EQ(DigestInPieces(c.message, {}), c.digest) << '"' << c.message << '"';
  }
}

TEST(Md5, PiecesGiveTheSameDigestAsOneUpdate) {
  std::string message;
  // The bytes cycle through 53 characters, so neighbouring 64-byte blocks hold different content.
  for (int i = 0; i < 300; ++i) message += char('A' + i % 53);
  const std::string whole = DigestInPieces(message, {});
  // A split at 55 or 56 falls around the point where the 8-byte length no longer fits in the
  // block; 63, 64 and 65 fall around the block edge.
  for (std::size_t cut : {1u, 55u, 56u, 63u, 64u, 65u}) {
    EXPECT_EQ(DigestInPieces(message, {cut}), whole) << "split at " << cut;
  }
  EXPECT_EQ(DigestInPieces(message, {1, 56, 63, 64, 65, 128, 129, 191}), whole);
}

TEST(Md5, EveryLengthAroundTheBoundariesMatchesOpenSsl) {
  // Covers both pad lengths (56 - index and 120 - index) and multi-block input.
  std::string message;
  for (std::size_t length = 0; length <= 200; ++length) {
    EXPECT_EQ(DigestInPieces(message, {}), OpenSslMd5Hex(message)) << "length " << length;
    // Each byte is length * 7 + 1 cut to a char, so the content changes with every length and
    // includes bytes above 127.
    message += char(length * 7 + 1);
  }
}

// Rebuilding the hex from the raw bytes checks that both outputs describe the same digest.
// Comparing with OpenSSL checks that the three zero bytes were hashed as data.
TEST(Md5, RawDigestIsSixteenBytesEvenWithNulBytes) {
  MD5 md5;
  const unsigned char zeros[3] = {0, 0, 0};
  md5.update(zeros, 3);
  md5.finalize();
  std::unique_ptr<unsigned char[]> raw(md5.raw_digest());
  std::unique_ptr<char[]> hex(md5.hex_digest());
  char rebuilt[33];
  for (int i = 0; i < 16; ++i) std::snprintf(rebuilt + 2 * i, 3, "%02x", raw[i]);
  EXPECT_STREQ(rebuilt, hex.get());
  EXPECT_EQ(std::string(hex.get()), OpenSslMd5Hex(std::string(3, '\0')));
}

// Before finalize, both digest calls write one message each to stderr, and hex_digest yields an
// empty string. After finalize, a further update and finalize only complain, and the digest stays
// that of "abc".
TEST(Md5, MisuseIsReportedOnStandardErrorAndChangesNothing) {
  MD5 early;
  testing::internal::CaptureStderr();
  std::unique_ptr<char[]> emptyHex(early.hex_digest());
  std::unique_ptr<unsigned char[]> earlyRaw(early.raw_digest());
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "MD5::hex_digest:  Can't get digest if you haven't finalized the digest!\n"
            "MD5::raw_digest:  Can't get digest if you haven't finalized the digest!\n");
  EXPECT_STREQ(emptyHex.get(), "");

  MD5 md5;
  md5.update(reinterpret_cast<const unsigned char*>("abc"), 3);
  md5.finalize();
  testing::internal::CaptureStderr();
  md5.update(reinterpret_cast<const unsigned char*>("more"), 4);
  md5.finalize();
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "MD5::update:  Can't update a finalized digest!\n"
            "MD5::finalize:  Already finalized this digest!\n");
  EXPECT_EQ(HexOf(md5), "900150983cd24fb0d6963f7d28e17f72");
}

}  // namespace
