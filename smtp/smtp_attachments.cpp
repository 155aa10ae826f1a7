// Attachment files: opening, sizing and reading raw bytes, and the header of
// each attachment's part.
#include "smtp/smtp_attachments.h"

#include "smtp/base64.h"
#include "smtp/smtp_errors.h"
#include "smtp/smtp_header.h"

namespace {

constexpr std::uint64_t KIB = 1024;

[[noreturn]] void RaiseMissing() { throw ECSmtp(ECSmtp::ErrAttachmentMissing); }

}  // namespace

AttachmentFile::AttachmentFile(const std::string& path) : m_file(std::fopen(path.c_str(), "rb")) {
  if (m_file == nullptr) RaiseMissing();
  // Some systems open a directory for reading; its first read fails.
  std::fgetc(m_file);
  // A throwing constructor gets no destructor call, so the handle is closed here before raising.
  if (std::ferror(m_file)) {
    std::fclose(m_file);
    RaiseMissing();
  }
  // Clears the error and end-of-file flags the probe may have set and returns to byte zero for
  // Read.
  std::rewind(m_file);
}

AttachmentFile::~AttachmentFile() { std::fclose(m_file); }

std::uint64_t AttachmentFile::Length() {
  if (std::fseek(m_file, 0, SEEK_END) != 0) RaiseMissing();
  long length = std::ftell(m_file);
  // A negative ftell counts as a missing file; seeking back to the start lets reading begin at
  // byte zero.
  if (length < 0 || std::fseek(m_file, 0, SEEK_SET) != 0) RaiseMissing();
  return static_cast<std::uint64_t>(length);
}

std::size_t AttachmentFile::Read(unsigned char* data, std::size_t count) {
  std::size_t read = std::fread(data, 1, count, m_file);
  if (std::ferror(m_file)) RaiseMissing();
  return read;
}

void CheckAttachmentSizes(const std::vector<std::string>& paths) {
  std::uint64_t total = 0;
  for (const std::string& path : paths) {
    // Each temporary file is opened, sized and closed before the next path is tried.
    total += AttachmentFile(path).Length();
    // Rounding down to whole KiB: 25 MiB plus 1023 bytes still passes, 25 MiB plus 1024 bytes
    // raises.
    if (total / KIB * KIB > MAX_ATTACHMENT_BYTES) throw ECSmtp(ECSmtp::ErrMessageTooBig);
  }
}

std::string AttachmentFileName(const std::string& path) {
  // Only a backslash separates: "dir\a.txt" gives "a.txt", while "dir/a.txt" stays whole.
  std::size_t separator = path.rfind('\\');
  return separator == std::string::npos ? path : path.substr(separator + 1);
}

std::string AttachmentPartHeader(const std::string& path) {
  std::string name = AttachmentFileName(path);
  std::string encoded = "=?UTF-8?B?" +
                        Base64Encode(reinterpret_cast<const unsigned char*>(name.data()),
                                     static_cast<std::uint32_t>(name.size())) +
                        "?=";
  // The same encoded word fills both name and filename; the closing blank line ends the part
  // header.
  return std::string("--") + MESSAGE_BOUNDARY + "\r\n" + "Content-Type: application/x-msdownload; name=\"" + encoded +
         "\"\r\n" + "Content-Transfer-Encoding: base64\r\n" + "Content-Disposition: attachment; filename=\"" +
         encoded + "\"\r\n\r\n";
}
