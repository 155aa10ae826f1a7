// Attachment files as the mail transaction reads them: raw bytes, sized by
// seeking to the end, read sequentially, and their MIME part header (RFC 2045
// base64 parts, RFC 2047 encoded file names).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// Attachments above this total, counted in whole KiB, make the mail too big.
constexpr std::uint64_t MAX_ATTACHMENT_BYTES = 25ull * 1024 * 1024;

// One attachment file, open for reading raw bytes; closed on every path.
// Every failure raises ECSmtp ErrAttachmentMissing (404).
class AttachmentFile {
 public:
  // 404 when the file can't be opened or read (a directory included).
  explicit AttachmentFile(const std::string& path);
  ~AttachmentFile();
  AttachmentFile(const AttachmentFile&) = delete;
  AttachmentFile& operator=(const AttachmentFile&) = delete;

  // The length in bytes, by seeking to the end; reading goes on from the start.
  std::uint64_t Length();
  // Reads up to count bytes into data and returns how many came; 404 on a
  // read error.
  std::size_t Read(unsigned char* data, std::size_t count);

 private:
  std::FILE* m_file = nullptr;
};

// Opens and sizes every path in order: 404 for a file that can't be opened,
// 405 (ErrMessageTooBig) as soon as the running total, rounded down to whole
// KiB, is above MAX_ATTACHMENT_BYTES.
void CheckAttachmentSizes(const std::vector<std::string>& paths);

// The part after the last backslash, or the whole path without one.
std::string AttachmentFileName(const std::string& path);

// The header of the attachment's part: delimiter, Content-Type,
// Content-Transfer-Encoding, Content-Disposition and the empty line. The
// file name's bytes go out as "=?UTF-8?B?...?=" without conversion.
std::string AttachmentPartHeader(const std::string& path);
