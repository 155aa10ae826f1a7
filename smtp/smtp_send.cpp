// The mail transaction (RFC 5321 section 3.3): MAIL FROM, RCPT TO, DATA, the
// message data with dot-stuffing (section 4.5.2) and the end of data.
#include <cstring>
#include <memory>
#include <new>

#include "smtp/base64.h"
#include "smtp/smtp_attachments.h"
#include "smtp/smtp_client.h"
#include "smtp/smtp_header.h"

namespace {

// One read gives exactly one 72-character Base64 line.
constexpr std::size_t CHUNK_READ_BYTES = 54;
constexpr std::size_t CHUNK_AREA_BYTES = CHUNK_READ_BYTES + 1;
// Attachment lines are sent once the bytes read plus 2 per line reach this.
constexpr std::size_t BLOCK_PENDING_BYTES = 5120;
constexpr std::size_t BASE64_LINE_BYTES = 72 + 2;
// Only a part's last line can be short, so a block holds at most this many
// full lines; they must fit the send buffer with its terminating zero.
static_assert((BLOCK_PENDING_BYTES + CHUNK_READ_BYTES + 1) / (CHUNK_READ_BYTES + 2) * BASE64_LINE_BYTES <
              SMTP_BUFFER_BYTES);

std::unique_ptr<unsigned char[]> AllocateChunkArea() {
  std::unique_ptr<unsigned char[]> chunk(new (std::nothrow) unsigned char[CHUNK_AREA_BYTES]);
  if (!chunk) throw ECSmtp(ECSmtp::ErrOutOfMemory);
  return chunk;
}

}  // namespace

void CSmtp::Send() {
  if (m_socket == platform::INVALID_SOCKET) ConnectServer(m_serverName.c_str(), m_serverPort, m_security, m_useAuth);
  bool insideData = false;
  try {
    RunTransaction(insideData);
  } catch (const ECSmtp&) {
    // While the server takes message data it would read QUIT as data and
    // never answer: the wait would only replace this error with 402. Closing
    // the connection makes the server drop the unfinished mail.
    if (insideData) m_connected = false;
    Disconnect();
    throw;
  }
}

void CSmtp::RunTransaction(bool& insideData) {
  std::unique_ptr<unsigned char[]> chunk = AllocateChunkArea();
  CheckAttachmentSizes(m_attachments);
  SendEnvelope();
  ExchangeLine("DATA\r\n", CmdData);
  insideData = true;
  FormatHeader();
  SendCommandText(*CommandEntryFor(CmdDataBlock));
  SendBodyLines();
  for (const std::string& path : m_attachments) SendAttachment(path, chunk.get());
  if (!m_attachments.empty()) SendDataBlock(std::string("\r\n--") + MESSAGE_BOUNDARY + "--\r\n");
  EndData(insideData);
}

void CSmtp::SendEnvelope() {
  if (m_senderAddress.empty()) throw ECSmtp(ECSmtp::ErrNoSender);
  ExchangeLine("MAIL FROM:<" + m_senderAddress + ">\r\n", CmdMailFrom);
  if (m_toList.empty()) throw ECSmtp(ECSmtp::ErrNoRecipient);
  for (const auto* list : {&m_toList, &m_ccList, &m_bccList}) {
    for (const SmtpRecipient& recipient : *list) ExchangeLine("RCPT TO:<" + recipient.address + ">\r\n", CmdRcptTo);
  }
}

void CSmtp::SendBodyLines() {
  if (m_bodyLines.empty()) {
    SendDataBlock(" \r\n");
    return;
  }
  // One send per line; a leading period is doubled so that no body line
  // can look like the end of the data.
  for (const std::string& line : m_bodyLines) SendDataBlock((line.starts_with('.') ? "." : "") + line + "\r\n");
}

void CSmtp::SendAttachment(const std::string& path, unsigned char* chunk) {
  SendDataBlock(AttachmentPartHeader(path));
  AttachmentFile file(path);
  std::uint64_t remaining = file.Length();
  const SmtpCommandEntry& entry = *CommandEntryFor(CmdDataBlock);
  std::size_t pending = 0;
  std::size_t used = 0;  // characters in m_sendBuffer
  // One read more than whole lines: a length that is a multiple of 54 (an
  // empty file too) ends the part with an empty line.
  for (std::uint64_t reads = remaining / CHUNK_READ_BYTES + 1; reads > 0; --reads) {
    std::size_t wanted = remaining < CHUNK_READ_BYTES ? std::size_t(remaining) : CHUNK_READ_BYTES;
    std::size_t got = file.Read(chunk, CHUNK_READ_BYTES);
    // A file that shrank while being sent would give a broken part.
    if (got < wanted) throw ECSmtp(ECSmtp::ErrAttachmentMissing);
    remaining -= wanted;
    std::string line = Base64Encode(chunk, std::uint32_t(wanted)) + "\r\n";
    std::memcpy(m_sendBuffer.get() + used, line.data(), line.size());
    used += line.size();
    m_sendBuffer[used] = '\0';
    pending += wanted + 2;
    if (pending >= BLOCK_PENDING_BYTES) {
      SendCommandText(entry);
      pending = used = 0;
    }
  }
  if (pending != 0) SendCommandText(entry);
}

void CSmtp::EndData(bool& insideData) {
  const SmtpCommandEntry& entry = *CommandEntryFor(CmdDataEnd);
  StoreSendText("\r\n.\r\n");
  SendCommandText(entry);
  try {
    ReadReply(entry);
  } catch (const ECSmtp& error) {
    // A refusal is a complete reply: the server is taking commands again.
    if (error.ErrorCode() == entry.failureCode) insideData = false;
    throw;
  }
  insideData = false;
}

void CSmtp::SendDataBlock(std::string_view text) {
  StoreSendText(text);
  SendCommandText(*CommandEntryFor(CmdDataBlock));
}
