// MD5 message digest per RFC 1321, used by CRAM-MD5 (inside HMAC-MD5) and
// DIGEST-MD5. Misuse (input after finalize, a digest before it) is reported on
// standard error and leaves the object unchanged.
#pragma once

#include <cstdint>

class MD5 {
 public:
  MD5();

  // Adds length bytes to the message; ignored (with a message) once finalized.
  void update(const unsigned char* input, std::uint32_t length);
  // Completes the digest; a second call only prints its message.
  void finalize();
  // New 16-byte array; the caller releases it with delete[].
  unsigned char* raw_digest() const;
  // New 33-byte array: 32 lowercase hex digits and a NUL (all NUL before
  // finalize); the caller releases it with delete[].
  char* hex_digest() const;

 private:
  void transform(const unsigned char block[64]);

  std::uint32_t state[4];
  std::uint32_t count[2];  // message length in bits, low word first
  unsigned char buffer[64];
  unsigned char digest[16];
  bool finalized;
};
