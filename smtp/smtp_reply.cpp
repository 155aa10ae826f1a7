/*
 * Parses reply text already in memory and keeps no state between calls. FindFinalReplyCode walks
 * the lines ended by CR LF until one carries a three-digit code with no continuation mark.
 * HasKeyword looks for an EHLO extension name inside a reply, as a whole token.
 */
#include "smtp/smtp_reply.h"

#include <cstring>

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

// A line (CR LF included) that ends a reply: "ddd\r\n" or "ddd <text>\r\n".
bool IsFinalLine(const char* line, std::size_t lineLength) {
  if (lineLength < 5) return false;
  if (!IsDigit(line[0]) || !IsDigit(line[1]) || !IsDigit(line[2])) return false;
  return lineLength == 5 || line[3] == ' ';
}

bool MatchesIgnoringCase(const char* text, const char* keyword, std::size_t length) {
  for (std::size_t i = 0; i < length; ++i) {
    if (AsciiLower(text[i]) != AsciiLower(keyword[i])) return false;
  }
  return true;
}

bool IsKeywordStart(char before) { return before == ' ' || before == '-' || before == '='; }

// Text after a match: a blank, '=' or CR LF must follow.
bool IsKeywordEnd(const char* after, const char* textEnd) {
  if (after >= textEnd) return false;
  if (*after == ' ' || *after == '=') return true;
  return *after == '\r' && after + 1 < textEnd && after[1] == '\n';
}

}  // namespace

int FindFinalReplyCode(const char* text, std::size_t length) {
  std::size_t lineStart = 0;
  for (std::size_t i = 0; i + 1 < length; ++i) {
    if (text[i] != '\r' || text[i + 1] != '\n') continue;
    const char* line = text + lineStart;
    std::size_t lineLength = i + 2 - lineStart;
    // In "250-mx\r\n250 OK\r\n" the first line fails on its '-' and the second yields 250.
    if (IsFinalLine(line, lineLength)) return (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0');
    lineStart = i + 2;
    // Skips the LF so the next line starts after it; a CR without an LF stays inside the line.
    ++i;
  }
  return -1;
}

bool HasKeyword(const char* text, const char* keyword) {
  if (text == nullptr || keyword == nullptr) return false;
  std::size_t textLength = std::strlen(text);
  std::size_t keywordLength = std::strlen(keyword);
  if (textLength < keywordLength) return false;
  const char* textEnd = text + textLength;
  // Starts at 1 so there is always a character before a match to check: "250-STARTTLS\r\n" matches
  // after the '-', while "250-STARTTLSX" does not.
  for (std::size_t i = 1; i + keywordLength <= textLength; ++i) {
    if (!IsKeywordStart(text[i - 1])) continue;
    if (!MatchesIgnoringCase(text + i, keyword, keywordLength)) continue;
    if (IsKeywordEnd(text + i + keywordLength, textEnd)) return true;
  }
  return false;
}
