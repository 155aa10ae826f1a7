// MD5 message digest per RFC 1321.
#include "smtp/md5.h"

#include <cstdio>
#include <cstring>

namespace {

// Per-round left-rotation amounts from RFC 1321. Step i uses row i/16 and column i%4.
constexpr std::uint32_t ROUND_SHIFTS[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

// floor(abs(sin(i + 1)) * 2^32), RFC 1321 section 3.4.
constexpr std::uint32_t SINE_CONSTANTS[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

// bits is never 0 here, as every shift in ROUND_SHIFTS is between 4 and 23.
std::uint32_t RotateLeft(std::uint32_t value, std::uint32_t bits) { return (value << bits) | (value >> (32 - bits)); }

// MD5 reads message words least significant byte first.
std::uint32_t LoadLittleEndian(const unsigned char* bytes) {
  return std::uint32_t(bytes[0]) | (std::uint32_t(bytes[1]) << 8) | (std::uint32_t(bytes[2]) << 16) |
         (std::uint32_t(bytes[3]) << 24);
}

void StoreLittleEndian(std::uint32_t value, unsigned char* bytes) {
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<unsigned char>(value >> (8 * i));
}

// Round function (F, G, H or I) and message word index of step i.
std::uint32_t RoundMix(int step, std::uint32_t b, std::uint32_t c, std::uint32_t d, int& wordIndex) {
  // Each block of sixteen steps uses its own function and its own order of message words.
  switch (step / 16) {
    case 0: wordIndex = step; return (b & c) | (~b & d);
    case 1: wordIndex = (5 * step + 1) % 16; return (b & d) | (c & ~d);
    case 2: wordIndex = (3 * step + 5) % 16; return b ^ c ^ d;
    default: wordIndex = (7 * step) % 16; return c ^ (b | ~d);
  }
}

// Misuse is only reported. The caller gets no error value.
void Complain(const char* message) { std::fprintf(stderr, "%s\n", message); }

}  // namespace

// The four chaining words start at RFC 1321's initial values, and the bit count starts at zero.
MD5::MD5() : state{0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476}, count{0, 0}, buffer{}, digest{}, finalized(false) {}

void MD5::update(const unsigned char* input, std::uint32_t length) {
  if (finalized) {
    Complain("MD5::update:  Can't update a finalized digest!");
    return;
  }
  // Bytes already waiting in buffer: the bit count divided by 8, then taken mod 64.
  std::uint32_t index = (count[0] >> 3) & 0x3F;
  std::uint32_t lowBefore = count[0];
  // The bit count is 64 bits wide across two words. length << 3 loses length's top three bits,
  // which length >> 29 adds to the high word, and a wrap of the low word carries one.
  count[0] += length << 3;
  if (count[0] < lowBefore) ++count[1];
  count[1] += length >> 29;

  std::uint32_t room = 64 - index;
  std::uint32_t consumed = 0;
  // Input that fills the partial block completes it first, then whole 64-byte blocks are hashed
  // straight from input.
  if (length >= room) {
    std::memcpy(buffer + index, input, room);
    transform(buffer);
    // Example: index 10, length 200. 54 bytes complete the buffer, blocks at 54 and 118 follow,
    // and the remaining 18 bytes are buffered at 541, so 10+200 = 3×64+18.
    for (consumed = room; consumed + 63 < length; consumed += 64) transform(input + consumed);
    index = 0;
  }
  if (length > consumed) std::memcpy(buffer + index, input + consumed, length - consumed);
}

void MD5::finalize() {
  if (finalized) {
    Complain("MD5::finalize:  Already finalized this digest!");
    return;
  }
  unsigned char bits[8];
  // The length is captured before padding, because the update calls below also advance count.
  StoreLittleEndian(count[0], bits);
  StoreLittleEndian(count[1], bits + 4);

  static const unsigned char PADDING[64] = {0x80};
  std::uint32_t index = (count[0] >> 3) & 0x3F;
  // Pads so 56 bytes of a block are used. Index 10 pads 46, and index 56 pads 64, a whole extra
  // block, since 8 more bytes would not fit.
  std::uint32_t padLength = index < 56 ? 56 - index : 120 - index;
  update(PADDING, padLength);
  // These 8 bytes fill the block to 64 exactly, so update hashes it.
  update(bits, 8);

  for (int i = 0; i < 4; ++i) StoreLittleEndian(state[i], digest + 4 * i);
  // The buffer is cleared once the digest is taken, so no message bytes stay in the object.
  std::memset(buffer, 0, sizeof buffer);
  finalized = true;
}

unsigned char* MD5::raw_digest() const {
  // Zero-initialized, so the misuse path returns 16 zero bytes.
  unsigned char* result = new unsigned char[16]();
  if (!finalized) {
    Complain("MD5::raw_digest:  Can't get digest if you haven't finalized the digest!");
    return result;  // all zero, still the caller's to delete[]
  }
  std::memcpy(result, digest, 16);
  return result;
}

char* MD5::hex_digest() const {
  char* result = new char[33]();
  if (!finalized) {
    Complain("MD5::hex_digest:  Can't get digest if you haven't finalized the digest!");
    return result;
  }
  // Each call writes two digits and a NUL. The next call overwrites that NUL, and the last one
  // ends the string at index 32.
  for (int i = 0; i < 16; ++i) std::snprintf(result + 2 * i, 3, "%02x", digest[i]);
  return result;
}

void MD5::transform(const unsigned char block[64]) {
  std::uint32_t words[16];
  for (int i = 0; i < 16; ++i) words[i] = LoadLittleEndian(block + 4 * i);

  std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  for (int step = 0; step < 64; ++step) {
    int wordIndex = 0;
    std::uint32_t mixed = RoundMix(step, b, c, d, wordIndex);
    std::uint32_t rotated =
        RotateLeft(a + mixed + SINE_CONSTANTS[step] + words[wordIndex], ROUND_SHIFTS[step / 16][step % 4]);
    // The registers rotate one place each step, so a, b, c and d swap roles without copying state.
    a = d;
    d = c;
    c = b;
    b += rotated;
  }
  // Each block's result is added to the previous chaining value, not stored in its place.
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
}
