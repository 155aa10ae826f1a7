// The authentication stage against the scripted server: which mechanism is
// chosen, the exact lines of each exchange, and its refusals.
#include <gtest/gtest.h>

#include <string>

#include "smtp/base64.h"
#include "smtp/sasl_digest_md5.h"
#include "tests/smtp/session_test_access.h"

namespace {

// The client sends this after every exchange, accepted or refused, so each expected transcript
// ends with it.
constexpr const char* QUIT = "QUIT\r\n";
constexpr const char* BYE = "221 bye\r\n";
constexpr const char* ACCEPTED = "235 2.7.0 accepted\r\n";

using AuthTest = ScriptedSessionTest;

// Each case is one EHLO reply, the single AUTH line the client should send for it, and the ECSmtp
// code the connect step throws once that line is refused.
struct MechanismCase {
  const char* name;
  std::string ehloReply;
  std::string firstLine;  // the AUTH command sent; empty when none
  int expected;           // after a 535 to that command
};

// Taken together, the choice follows a fixed preference rather than the announced order: LOGIN is
// chosen over PLAIN and DIGEST-MD5, and CRAM-MD5 over DIGEST-MD5. The "AUTH=" form is recognised
// on its own line. Announcing only unknown mechanisms sends no AUTH line and gives
// ErrAuthLoginUnsupported.
const MechanismCase MECHANISM_CASES[] = {
    {"LoginBeforePlain", "250-mail\r\n250 AUTH LOGIN PLAIN\r\n", "AUTH LOGIN\r\n", ECSmtp::ErrAuthLoginRejected},
    {"PlainAlone", "250-mail\r\n250 AUTH PLAIN\r\n", "AUTH PLAIN d2F0Y2hlcgB3YXRjaGVyAHNlY3JldA==\r\n",
     ECSmtp::ErrAuthPlainRejected},
    {"CramBeforeDigest", "250-mail\r\n250 AUTH DIGEST-MD5 CRAM-MD5\r\n", "AUTH CRAM-MD5\r\n",
     ECSmtp::ErrAuthCramMd5Rejected},
    {"DigestAlone", "250-mail\r\n250 AUTH DIGEST-MD5\r\n", "AUTH DIGEST-MD5\r\n", ECSmtp::ErrAuthDigestMd5Rejected},
    {"LoginOnAnotherLine", "250-AUTH=LOGIN\r\n250-AUTH DIGEST-MD5\r\n250 8BITMIME\r\n", "AUTH LOGIN\r\n",
     ECSmtp::ErrAuthLoginRejected},
    {"OnlyUnknownMechanisms", "250-mail\r\n250 AUTH GSSAPI NTLM\r\n", "", ECSmtp::ErrAuthLoginUnsupported},
};

// Deriving from the fixture gives each case the shortened timeouts from SetUp and the restore in
// TearDown.
class MechanismChoiceTest : public ScriptedSessionTest, public ::testing::WithParamInterface<MechanismCase> {};

// The transcript check proves that after a 535 no second mechanism is tried: the client goes
// straight to QUIT.
TEST_P(MechanismChoiceTest, OnlyTheFirstAnnouncedMechanismIsTried) {
  const MechanismCase& c = GetParam();
  smtp->Credentials("watcher", "secret");
  Greeted(c.ehloReply);
  // Only cases that choose a mechanism get a scripted refusal; otherwise the server waits for QUIT
  // right after EHLO.
  if (!c.firstLine.empty()) server.Expect(c.firstLine).Send("535 5.7.8 no\r\n");
  server.Expect(QUIT).Send(BYE);
  EXPECT_EQ(Connect(), c.expected);
  EXPECT_EQ(FinalTranscript(), std::string(EHLO) + c.firstLine + QUIT);
}

// The case name becomes the test's suffix, so names must be unique and use only letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(Cases, MechanismChoiceTest, ::testing::ValuesIn(MECHANISM_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

// GSSAPI alone would otherwise give ErrAuthLoginUnsupported, so getting ErrNoPassword shows the
// empty password is checked first.
TEST_F(AuthTest, MissingPasswordIsFoundBeforeAnyMechanism) {
  smtp->Credentials("watcher", "");
  Greeted("250 AUTH GSSAPI\r\n").Expect(QUIT).Send(BYE);
  EXPECT_EQ(Connect(), ECSmtp::ErrNoPassword);
  EXPECT_EQ(FinalTranscript(), std::string(EHLO) + QUIT);
}

// Successful exchanges, byte for byte; the password's odd characters go
// out unchanged.
TEST_F(AuthTest, LoginSendsAccountAndPasswordOnLinesOfTheirOwn) {
  // The caret, colon and space check that the password is Base64-encoded as is, with no escaping.
  smtp->Credentials("watcher", "p^a:s s");
  // LOGIN takes two 334 prompts, and the client answers each with one Base64 line: the account
  // first, then the password.
  Greeted("250 AUTH LOGIN\r\n")
      .Expect("AUTH LOGIN\r\n")
      .Send("334 VXNlcm5hbWU6\r\n")
      .Expect("d2F0Y2hlcg==\r\n")
      .Send("334 UGFzc3dvcmQ6\r\n")
      .Expect("cF5hOnMgcw==\r\n")
      .Send(ACCEPTED)
      .Expect(QUIT)
      .Send(BYE);
  EXPECT_EQ(Connect(), 0);
  // The last reply read, the 235, stays in the receive buffer after the connect step returns.
  EXPECT_EQ(smtp->ReceivedText(), ACCEPTED);
  EXPECT_TRUE(smtp->m_connected);
  EXPECT_EQ(FinalTranscript(), std::string(EHLO) + "AUTH LOGIN\r\nd2F0Y2hlcg==\r\ncF5hOnMgcw==\r\n" + QUIT);
}

// PLAIN sends the encoded credentials on the AUTH line itself, so there is no 334 round.
TEST_F(AuthTest, PlainCarriesAccountNulAccountNulPasswordWithTheCommand) {
  smtp->Credentials("watcher", "p^a:s s");
  Greeted("250 AUTH PLAIN\r\n")
      .Expect("AUTH PLAIN d2F0Y2hlcgB3YXRjaGVyAHBeYTpzIHM=\r\n")
      .Send(ACCEPTED)
      .Expect(QUIT)
      .Send(BYE);
  EXPECT_EQ(Connect(), 0);
  EXPECT_EQ(FinalTranscript(), std::string(EHLO) + "AUTH PLAIN d2F0Y2hlcgB3YXRjaGVyAHBeYTpzIHM=\r\n" + QUIT);
}

// The challenge is fixed, so the response line is fully known. The scripted Expect checks it byte
// for byte, and no transcript comparison is needed.
TEST_F(AuthTest, CramMd5ReproducesTheRfc2195Example) {
  smtp->Credentials("tim", "tanstaaftanstaaf");
  Greeted("250 AUTH CRAM-MD5\r\n")
      .Expect("AUTH CRAM-MD5\r\n")
      .Send("334 PDE4OTYuNjk3MTcwOTUyQHBvc3RvZmZpY2UucmVzdG9uLm1jaS5uZXQ+\r\n")
      .Expect("dGltIGI5MTNhNjAyYzdlZGE3YTQ5NWI0ZTZlNzMzNGQzODkw\r\n")
      .Send(ACCEPTED)
      .Expect(QUIT)
      .Send(BYE);
  EXPECT_EQ(Connect(), 0);
  // Destroying the client makes it send QUIT, which lets the script finish; an empty Mismatches
  // shows every Expect matched.
  smtp.reset();
  EXPECT_TRUE(server.WaitUntilDone());
  EXPECT_TRUE(server.Mismatches().empty()) << server.Mismatches().front();
}

// The DIGEST-MD5 response line for the challenge nonce and realm, computed
// with the cnonce the client chose (it depends on the clock).
std::string ExpectedDigestLine(const std::string& sentLine, const std::string& realm) {
  // sentLine comes without its CRLF, so the decoded text is the client's key=value list.
  const std::string text = Base64Decode(sentLine);
  const std::string key = "cnonce=\"";
  const std::size_t start = text.find(key);
  // A diagnostic string can never equal the sent line, so the caller's EXPECT fails and shows the
  // decoded text.
  if (start == std::string::npos) return "no cnonce in " + text;
  DigestMd5Values values;
  values.account = "watcher";
  values.password = "p^a:s s";
  values.realm = realm;
  // These values must agree with what ScriptDigestUntilResponse and the tests' challenges use;
  // only the cnonce is taken from the client.
  values.nonce = "OA6MG9tEQGm2hh";
  // The value runs from just after the opening quote to the next quote. For cnonce="0a1b2c3d" the
  // length is the closing quote's index minus start minus 8, which is 8.
  values.cnonce = text.substr(start + key.size(), text.find('"', start + key.size()) - start - key.size());
  // The URI pairs "smtp/" with the address Connect dials.
  values.digestUri = "smtp/127.0.0.1";
  return DigestMd5ResponseLine(values);
}

// Scripts DIGEST-MD5 up to the response line, which the server answers
// with responseReply.
void ScriptDigestUntilResponse(testsupport::ScriptedSmtpServer& server, const std::string& challenge,
                               const std::string& realm, const std::string& responseReply) {
  // The cnonce is 8 hex digits for every time until 2106, so the line's
  // length is known before it is read.
  DigestMd5Values sizing;
  // The password is left unset because only the size of this line is used, through ExpectBytes.
  sizing.account = "watcher";
  sizing.nonce = "OA6MG9tEQGm2hh";
  sizing.realm = realm;
  sizing.cnonce = "12345678";
  sizing.digestUri = "smtp/127.0.0.1";
  // ExpectBytes reads the response without matching its content, since the cnonce varies; the
  // tests check the content afterwards from the transcript.
  server.Send("220 ready\r\n")
      .Expect("EHLO client.test\r\n")
      .Send("250 AUTH DIGEST-MD5\r\n")
      .Expect("AUTH DIGEST-MD5\r\n")
      .Send("334 " + challenge + "\r\n")
      .ExpectBytes(DigestMd5ResponseLine(sizing).size())
      .Send(responseReply);
}

// After the server's 334 carrying rspauth, the client must answer with an empty line before the
// 235 arrives.
TEST_F(AuthTest, DigestMd5RepliesWithTheResponseAndThenAnEmptyLine) {
  smtp->Credentials("watcher", "p^a:s s");
  const std::string challenge =
      "cmVhbG09InF1b3J2YW5lLnRlc3QiLG5vbmNlPSJPQTZNRzl0RVFHbTJoaCIscW9wPSJhdXRoIixjaGFyc2V0PXV0Zi04LGFsZ29yaXRobT1tZDUtc2Vzcw==";
  ScriptDigestUntilResponse(server, challenge, "quorvane.test",
                            "334 cnNwYXV0aD1lYTQwZjYwMzM1YzQyN2I1NTI3Yjg0ZGJhYmNkZmZmZA==\r\n");
  server.Expect("\r\n").Send(ACCEPTED).Expect(QUIT).Send(BYE);
  EXPECT_EQ(Connect(), 0);
  const std::string transcript = FinalTranscript();
  const std::string prefix = std::string(EHLO) + "AUTH DIGEST-MD5\r\n";
  // ASSERT stops the test here, so the substr calls below never run on a transcript that lacks the
  // prefix.
  ASSERT_EQ(transcript.compare(0, prefix.size(), prefix), 0) << transcript;
  const std::size_t lineEnd = transcript.find("\r\n", prefix.size());
  // The length runs through lineEnd + 2, so the line keeps its CRLF for the comparison below.
  const std::string responseLine = transcript.substr(prefix.size(), lineEnd + 2 - prefix.size());
  // The CRLF is stripped before decoding, because ExpectedDigestLine decodes its argument.
  EXPECT_EQ(responseLine, ExpectedDigestLine(responseLine.substr(0, responseLine.size() - 2), "quorvane.test"));
  // Exactly one empty line and QUIT may follow the response.
  EXPECT_EQ(transcript.substr(lineEnd + 2), std::string("\r\n") + QUIT);
}

// The challenge has no realm, so ExpectedDigestLine is called with an empty realm.
TEST_F(AuthTest, DigestMd5ResponseRefusedGives306ThenQuit) {
  smtp->Credentials("watcher", "p^a:s s");
  ScriptDigestUntilResponse(server, "bm9uY2U9Ik9BNk1HOXRFUUdtMmhoIixxb3A9ImF1dGgiLGFsZ29yaXRobT1tZDUtc2Vzcw==", "",
                            "535 5.7.8 no\r\n");
  // A 535 to the response ends authentication; no empty line is sent before QUIT.
  server.Expect(QUIT).Send(BYE);
  EXPECT_EQ(Connect(), ECSmtp::ErrMd5DigestRejected);
  const std::string transcript = FinalTranscript();
  const std::string prefix = std::string(EHLO) + "AUTH DIGEST-MD5\r\n";
  // What lies between the AUTH command and QUIT is the response line.
  const std::string responseLine = transcript.substr(prefix.size(), transcript.size() - prefix.size() - 6);
  // Without a realm in the challenge there is none in the response either.
  EXPECT_EQ(Base64Decode(responseLine).find("realm="), std::string::npos);
  EXPECT_EQ(responseLine, ExpectedDigestLine(responseLine, ""));
}

struct BadChallengeCase {
  const char* name;
  std::string challenge;  // Base64, as the 334 reply carries it
};

class BadDigestChallengeTest : public ScriptedSessionTest, public ::testing::WithParamInterface<BadChallengeCase> {};

// For each malformed challenge the client throws ErrBadDigestReply without sending any response
// line, then quits.
TEST_P(BadDigestChallengeTest, Gives207AndNoResponse) {
  smtp->Credentials("watcher", "secret");
  Greeted("250 AUTH DIGEST-MD5\r\n")
      .Expect("AUTH DIGEST-MD5\r\n")
      .Send("334 " + GetParam().challenge + "\r\n")
      .Expect(QUIT)
      .Send(BYE);
  EXPECT_EQ(Connect(), ECSmtp::ErrBadDigestReply);
  EXPECT_EQ(FinalTranscript(), std::string(EHLO) + "AUTH DIGEST-MD5\r\n" + QUIT);
}

// NoChallenge sends "334 " with nothing after it.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadDigestChallengeTest,
    ::testing::Values(BadChallengeCase{"NoNonce", "cmVhbG09InF1b3J2YW5lLnRlc3QiLHFvcD0iYXV0aCI="},
                      BadChallengeCase{"UnclosedRealm",
                                       "bm9uY2U9Ik9BNk1HOXRFUUdtMmhoIixxb3A9ImF1dGgiLHJlYWxtPSJxdW9ydmFuZS50ZXN0"},
                      BadChallengeCase{"NoChallenge", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// The account is refused once it would be sent, after the first 334. QUIT follows, and no part of
// the account reaches the server.
TEST_F(AuthTest, AccountTooLongForTheSendBufferIsRefusedNotCut) {
  smtp->Credentials(std::string(8000, 'a'), "secret");
  Greeted("250 AUTH LOGIN\r\n")
      .Expect("AUTH LOGIN\r\n")
      .Send("334 VXNlcm5hbWU6\r\n")
      .Expect(QUIT)
      .Send(BYE);
  EXPECT_EQ(Connect(), ECSmtp::ErrLineOutOfRange);
  EXPECT_EQ(FinalTranscript(), std::string(EHLO) + "AUTH LOGIN\r\n" + QUIT);
}

}  // namespace
