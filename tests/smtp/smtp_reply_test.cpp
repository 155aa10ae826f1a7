// The final-line rule of a reply and the EHLO keyword test, on plain text.
#include "smtp/smtp_reply.h"

#include <gtest/gtest.h>

#include <string>

namespace {

int CodeOf(const std::string& text) { return FindFinalReplyCode(text.data(), text.size()); }

TEST(FinalReplyLine, WhichLinesEndAReply) {
  const std::pair<std::string, int> cases[] = {
      {"250-one\r\n250-two\r\n250 three\r\n", 250},
      {"250-one\r\n250-two\r\n", -1},          // continuation lines only
      {"250\r\n", 250},                        // bare code is complete
      {"250 ok", -1},                          // its CR LF has not arrived
      {"250 ok\r", -1},
      {"25 \r\n", -1},                         // too short
      {"hello there\r\n220 ready\r\n", 220},   // a line without a code is passed over
      {"2x0 no\r\n", -1},
      {"250x\r\n", -1},                        // past five bytes the blank is needed
      {"354 go ahead\r\n250 later\r\n", 354},  // the first final line wins
      {"\r\n\r\n550 no\r\n", 550},
      {"", -1},
  };
  for (const auto& [text, code] : cases) EXPECT_EQ(CodeOf(text), code) << text;
}

TEST(HasKeyword, DelimiterAndCaseRules) {
  const struct {
    const char* text;
    const char* keyword;
    bool found;
  } cases[] = {
      {"250-AUTH LOGIN PLAIN\r\n", "AUTH", true},
      {"250-AUTH LOGIN PLAIN\r\n", "LOGIN", true},
      {"250-AUTH LOGIN PLAIN\r\n", "PLAIN", true},  // through the CR LF after it
      {"250-AUTH=LOGIN\r\n", "AUTH", true},
      {"250-AUTH=LOGIN\r\n", "LOGIN", true},
      {"250-starttls\r\n", "STARTTLS", true},
      {"250-AUTHENTICATE\r\n", "AUTH", false},
      {"250-AUTH XLOGIN\r\n", "LOGIN", false},
      {"AUTH LOGIN\r\n", "AUTH", false},          // never at the first character
      {"250 AUTH", "AUTH", false},                // nothing follows it
      {"250 AUTH\r", "AUTH", false},              // CR without LF
      {"250 AUTH\n", "AUTH", false},
      {"250-mail\r\n250-SIZE 1\r\n250 AUTH CRAM-MD5\r\n", "CRAM-MD5", true},  // any line
      {"AU", "AUTH", false},
      {"", "", false},
  };
  for (const auto& c : cases) EXPECT_EQ(HasKeyword(c.text, c.keyword), c.found) << c.text << " / " << c.keyword;
  EXPECT_FALSE(HasKeyword(nullptr, "AUTH"));
  EXPECT_FALSE(HasKeyword("250 AUTH\r\n", nullptr));
}

}  // namespace
