// The SASL computations: known answers from RFC 2195, 2202 and 2831, exact
// PLAIN and LOGIN bytes, the DIGEST-MD5 challenge parser, the send-buffer
// bound, and CRAM-MD5 / DIGEST-MD5 responses accepted by GNU SASL's server.
#include <gsasl.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstdio>
#include <stdexcept>
#include <string>

#include "smtp/base64.h"
#include "smtp/hmac_md5.h"
#include "smtp/sasl_common.h"
#include "smtp/sasl_cram_md5.h"
#include "smtp/sasl_digest_md5.h"
#include "smtp/sasl_login.h"
#include "smtp/sasl_plain.h"
#include "smtp/smtp_client.h"
#include "smtp/smtp_errors.h"

namespace {

std::string Decoded(const std::string& line) { return Base64Decode(line); }

// Runs compute and returns the ErrorCode of any ECSmtp it throws, or ErrNone when it returns
// normally; other exceptions pass through to the test.
template <typename F>
int ErrorCodeOf(F&& compute) {
  try {
    compute();
  } catch (const ECSmtp& e) {
    return e.ErrorCode();
  }
  return ECSmtp::ErrNone;
}

// ---- HMAC-MD5 -------------------------------------------------------------

struct HmacCase {
  std::string key;
  std::string text;
  const char* digest;
};

TEST(HmacMd5, Rfc2202Vectors) {
  std::string key25;
  // A key of the bytes 1 through 25.
  for (int i = 1; i <= 25; ++i) key25 += char(i);
  const HmacCase cases[] = {
      {std::string(16, '\x0b'), "Hi There", "9294727a3638bb1c13f48ef8158bfc9d"},
      {"Jefe", "what do ya want for nothing?", "750c783e6ab0b503eaa86e310a5db738"},
      {std::string(16, '\xaa'), std::string(50, '\xdd'), "56be34521d144c88dbb8c733f0e8b3f6"},
      {key25, std::string(50, '\xcd'), "697eaf0aca3a3aea3a75164746ffaa79"},
      {std::string(16, '\x0c'), "Test With Truncation", "56461ef2342edc00f9bab995690efd4c"},
      {std::string(80, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
       "6b1ab7fe4bd7bf8f0b62e6ce61b9d0cd"},
      {std::string(80, '\xaa'), "Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data",
       "6f630fad67cda0ee1fb1f562db3aa53e"},
  };
  for (const HmacCase& c : cases) EXPECT_EQ(HmacMd5Hex(c.key, c.text), c.digest) << c.text;
}

// OpenSSL as an independent implementation, around the 64-byte key rule.
TEST(HmacMd5, AgreesWithOpenSslForEveryKeyLength) {
  const std::string text = "<1896.697170952@postoffice.reston.mci.net>";
  // The lengths straddle 64 bytes, MD5's block size, and include the empty key.
  for (std::size_t length : {0, 1, 15, 16, 63, 64, 65, 128, 200}) {
    std::string key;
    // Key characters cycle through 90 printable characters starting at '!'.
    for (std::size_t i = 0; i < length; ++i) key += char('!' + i % 90);
    unsigned char expected[EVP_MAX_MD_SIZE];
    unsigned int expectedLength = 0;
    HMAC(EVP_md5(), key.data(), int(key.size()), reinterpret_cast<const unsigned char*>(text.data()), text.size(),
         expected, &expectedLength);
    // ASSERT stops here if OpenSSL gives anything but 16 bytes, since the hex built below would
    // then not be comparable.
    ASSERT_EQ(expectedLength, 16u);
    std::string hex;
    char pair[3];
    for (unsigned i = 0; i < expectedLength; ++i) {
      std::snprintf(pair, sizeof pair, "%02x", expected[i]);
      hex += pair;
    }
    EXPECT_EQ(HmacMd5Hex(key, text), hex) << "key length " << length;
  }
}

// A 64-byte key is used as it stands, so hashing it beforehand changes the result. A 65-byte key
// is replaced by its 16-byte MD5, so hashing it beforehand changes nothing.
TEST(HmacMd5, KeyOfExactlyOneBlockIsUsedAsItIsLongerIsHashed) {
  const std::string key64(64, 'k');
  const std::string key65(65, 'k');
  EXPECT_NE(HmacMd5Hex(key64, "x"), HmacMd5Hex(Md5Raw(key64), "x"));
  EXPECT_EQ(HmacMd5Hex(key65, "x"), HmacMd5Hex(Md5Raw(key65), "x"));
}

// ---- challenge extraction, LOGIN, PLAIN, CRAM-MD5 ----------------------------

TEST(SaslChallenge, TakenFromTheReplyTextAfterTheCode) {
  // The base64 text after "334 " is decoded. A missing text, a missing space or an empty reply all
  // give an empty challenge.
  const struct {
    const char* reply;
    const char* challenge;
  } cases[] = {
      {"334 PDE4OTYuNjk3MTcwOTUyQHBvc3RvZmZpY2UucmVzdG9uLm1jaS5uZXQ+\r\n",
       "<1896.697170952@postoffice.reston.mci.net>"},
      {"334 dGVzdA==\r\n", "test"},
      {"334 \r\n", ""},
      {"334\r\n", ""},
      {"334", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(SaslChallengeFromReply(c.reply), c.challenge) << c.reply;
}

TEST(SaslLogin, EachCredentialIsOneBase64Line) {
  // "tim" is three bytes, so it encodes to exactly four characters with no padding.
  EXPECT_EQ(LoginCredentialLine("tim"), "dGlt\r\n");
  // The caret, colon and spaces, including the trailing one, must come back unchanged after
  // decoding.
  const std::string password = "p^ss: word ";
  const std::string line = LoginCredentialLine(password);
  ASSERT_GE(line.size(), 2u);
  EXPECT_EQ(line.substr(line.size() - 2), "\r\n");
  EXPECT_EQ(Decoded(line), password);
}

TEST(SaslPlain, MessageIsAccountNulAccountNulPassword) {
  // The explicit length 18 keeps both NUL bytes, which a string literal alone would stop at. The
  // account appears twice, before each NUL.
  EXPECT_EQ(PlainMessage("tim", "p^ss: word"), std::string("tim\0tim\0p^ss: word", 18));
  // The message "a\0a\0b" is five bytes, which encode to "YQBhAGI=".
  EXPECT_EQ(PlainCommandLine("a", "b"), "AUTH PLAIN YQBhAGI=\r\n");
  const std::string line = PlainCommandLine("watcher", "correct horse");
  // substr(11) drops "AUTH PLAIN ", leaving the base64 text and its CRLF.
  EXPECT_EQ(Decoded(line.substr(11)), std::string("watcher\0watcher\0correct horse", 29));
}

TEST(SaslCramMd5, Rfc2195Example) {
  const std::string challenge =
      SaslChallengeFromReply("334 PDE4OTYuNjk3MTcwOTUyQHBvc3RvZmZpY2UucmVzdG9uLm1jaS5uZXQ+\r\n");
  // The response is the account, a space and the hex HMAC-MD5 of the decoded challenge keyed with
  // the password; the line form is its base64 with CRLF.
  EXPECT_EQ(CramMd5Response("tim", "tanstaaftanstaaf", challenge), "tim b913a602c7eda7a495b4e6e7334d3890");
  EXPECT_EQ(CramMd5ResponseLine("tim", "tanstaaftanstaaf", challenge),
            "dGltIGI5MTNhNjAyYzdlZGE3YTQ5NWI0ZTZlNzMzNGQzODkw\r\n");
}

// An empty challenge still gets a response. A 65-byte password is longer than a block, so it is
// keyed as its MD5.
TEST(SaslCramMd5, EmptyChallengeAndLongPasswordStillAnswer) {
  EXPECT_EQ(CramMd5Response("tim", "secret", ""), "tim " + HmacMd5Hex("secret", ""));
  const std::string longPassword(65, 'p');
  EXPECT_EQ(CramMd5Response("tim", longPassword, "c"), "tim " + HmacMd5Hex(Md5Raw(longPassword), "c"));
}

// ---- DIGEST-MD5 ---------------------------------------------------------------

struct ParseCase {
  const char* name;
  std::string challenge;
  int error;  // ErrNone when it parses
  // A null pointer stands for the three-byte nonce "a\0b", which a C string cannot hold; it is
  // built at the check below.
  const char* nonce;
  const char* realm;
};

// The rows show that names match only whole, never inside a value or a longer name, and that the
// first of two nonces wins. A backslash does not escape a quote. The nonce is required and quoted.
// A realm may be absent, but if present it must be quoted and closed.
TEST(DigestMd5Challenge, ParsingTable) {
  const int bad = ECSmtp::ErrBadDigestReply;
  const ParseCase cases[] = {
      {"rfc 2831 example",
       "realm=\"elwood.innosoft.com\",nonce=\"OA6MG9tEQGm2hh\",qop=\"auth\",algorithm=md5-sess,charset=utf-8", 0,
       "OA6MG9tEQGm2hh", "elwood.innosoft.com"},
      {"no realm", "nonce=\"abc\",qop=\"auth\"", 0, "abc", ""},
      {"empty values", "nonce=\"\",realm=\"\"", 0, "", ""},
      {"blanks after commas", "qop=\"auth\", realm=\"r\" ,\t nonce=\"n\"", 0, "n", "r"},
      {"first of two nonces", "nonce=\"first\",nonce=\"second\"", 0, "first", ""},
      {"name inside a value", "realm=\"nonce.example\",nonce=\"abc\"", 0, "abc", "nonce.example"},
      {"name inside another name", "cnonce=\"zz\",nonce=\"abc\",xrealm=\"q\"", 0, "abc", ""},
      {"longer name", "nonces=\"zz\",nonce=\"abc\"", 0, "abc", ""},
      {"escaped quote ends the value", "nonce=\"a\\\"b\"", 0, "a\\", ""},
      {"nul byte inside the nonce", std::string("nonce=\"a\0b\"", 11), 0, nullptr, ""},
      {"no nonce", "realm=\"r\",qop=\"auth\"", bad, "", ""},
      {"empty challenge", "", bad, "", ""},
      {"nonce without closing quote", "nonce=\"abc", bad, "", ""},
      {"nonce not quoted", "nonce=abc,realm=\"r\"", bad, "", ""},
      {"ends at the name", "realm=\"r\",nonce", bad, "", ""},
      {"ends at the equals sign", "nonce=", bad, "", ""},
      {"realm without closing quote", "nonce=\"abc\",realm=\"r", bad, "", ""},
      {"realm ends at its name", "nonce=\"abc\",realm", bad, "", ""},
      {"realm not quoted", "nonce=\"abc\",realm=r", bad, "", ""},
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(c.name);
    DigestMd5Challenge parsed;
    // parsed is assigned only when the parser returns instead of throwing.
    EXPECT_EQ(ErrorCodeOf([&] { parsed = ParseDigestMd5Challenge(c.challenge); }), c.error);
    // For refused challenges, the nonce and realm columns are not checked.
    if (c.error != ECSmtp::ErrNone) continue;
    EXPECT_EQ(parsed.nonce, c.nonce ? std::string(c.nonce) : std::string("a\0b", 3));
    EXPECT_EQ(parsed.realm, c.realm);
  }
}

// The values of the RFC 2831 example exchange.
DigestMd5Values Rfc2831Values() {
  DigestMd5Values v;
  v.account = "chris";
  v.password = "secret";
  v.realm = "elwood.innosoft.com";
  v.nonce = "OA6MG9tEQGm2hh";
  v.cnonce = "OA6MHXh6VqTrRk";
  v.digestUri = "imap/elwood.innosoft.com";
  return v;
}

TEST(DigestMd5Response, Rfc2831Example) {
  const DigestMd5Values v = Rfc2831Values();
  EXPECT_EQ(DigestMd5ResponseDigest(v), "d388dad90d4bbd760a152321f2143af7");
  const std::string text =
      "charset=utf-8,username=\"chris\",realm=\"elwood.innosoft.com\",nonce=\"OA6MG9tEQGm2hh\",nc=00000001,"
      "cnonce=\"OA6MHXh6VqTrRk\",digest-uri=\"imap/elwood.innosoft.com\",response=d388dad90d4bbd760a152321f2143af7,"
      "qop=auth";
  EXPECT_EQ(DigestMd5ResponseText(v), text);
  // The response line is the base64 of the text. The final line is an empty CRLF, sent in answer
  // to the server's rspauth.
  EXPECT_EQ(Decoded(DigestMd5ResponseLine(v)), text);
  EXPECT_EQ(DigestMd5FinalLine(), "\r\n");
}

TEST(DigestMd5Response, WithoutRealmNoDirectiveAndTwoColonsInH1) {
  DigestMd5Values v = Rfc2831Values();
  // With an empty realm, the realm directive is left out, yet A1 still hashes "chris::secret",
  // with the empty realm between two colons.
  v.realm.clear();
  const std::string text = DigestMd5ResponseText(v);
  EXPECT_EQ(text.find("realm="), std::string::npos);
  // H(A1) is the hex MD5 of the raw 16-byte MD5 of user:realm:password, followed by
  // ":nonce:cnonce". H(A2) hashes "AUTHENTICATE:" plus the digest-uri.
  const std::string ha1 = Md5Hex(Md5Raw("chris::secret") + ":OA6MG9tEQGm2hh:OA6MHXh6VqTrRk");
  const std::string ha2 = Md5Hex("AUTHENTICATE:imap/elwood.innosoft.com");
  EXPECT_EQ(DigestMd5ResponseDigest(v), Md5Hex(ha1 + ":OA6MG9tEQGm2hh:00000001:OA6MHXh6VqTrRk:auth:" + ha2));
}

TEST(DigestMd5Response, CnonceAndDigestUri) {
  // The cnonce is lowercase hex of a 32-bit value without leading zeros.
  EXPECT_EQ(DigestMd5Cnonce(0), "0");
  EXPECT_EQ(DigestMd5Cnonce(0x0001abcd), "1abcd");
  EXPECT_EQ(DigestMd5Cnonce(0xffffffffu), "ffffffff");
  EXPECT_FALSE(DigestMd5CnonceNow().empty());
  EXPECT_EQ(DigestMd5Uri("192.0.2.7"), "smtp/192.0.2.7");
}

// ---- the send-buffer bound ------------------------------------------------------

TEST(SaslLines, LineThatWouldNotFitTheSendBufferRaises412) {
  // 7677 bytes encode to 10236 characters, which fit with CRLF and NUL; one
  // more byte takes four more characters.
  const std::string largest(7677, 'a');
  // 7677 is 3 × 2559, so the line is 2559 × 4 + 2 = 10238 characters; with the NUL that is 10239,
  // one less than SMTP_BUFFER_BYTES.
  EXPECT_EQ(LoginCredentialLine(largest).size() + 1, SMTP_BUFFER_BYTES - 1);
  const int tooLong = ECSmtp::ErrLineOutOfRange;
  EXPECT_EQ(ErrorCodeOf([&] { LoginCredentialLine(largest + "a"); }), tooLong);

  const std::string huge(9000, 'x');
  EXPECT_EQ(ErrorCodeOf([&] { PlainCommandLine(huge, "p"); }), tooLong);
  // The message is "a\0a\0" plus the password. With 7664 'p' it is 7668 bytes, which gives 10224
  // base64 characters, and with "AUTH PLAIN " and CRLF the line is 10237. One byte more gives
  // 10228 + 13 = 10241, which does not fit.
  EXPECT_EQ(ErrorCodeOf([&] { PlainCommandLine("a", std::string(7668 - 4, 'p')); }), ECSmtp::ErrNone);
  EXPECT_EQ(ErrorCodeOf([&] { PlainCommandLine("a", std::string(7668 - 3, 'p')); }), tooLong);
  EXPECT_EQ(ErrorCodeOf([&] { CramMd5ResponseLine(huge, "p", "c"); }), tooLong);

  DigestMd5Values v = Rfc2831Values();
  // The parser accepts a 9000-byte nonce; the length is refused only when the response line is
  // built.
  v.nonce = ParseDigestMd5Challenge("nonce=\"" + huge + "\"").nonce;
  EXPECT_EQ(ErrorCodeOf([&] { DigestMd5ResponseLine(v); }), tooLong);
  v = Rfc2831Values();
  v.realm = huge;
  EXPECT_EQ(ErrorCodeOf([&] { DigestMd5ResponseLine(v); }), tooLong);
}

// ---- GNU SASL's server accepts our responses ------------------------------------

// One server-side exchange run by libgsasl.
class GsaslServer {
 public:
  GsaslServer(std::string user, std::string password, std::string realm)
      : m_user(std::move(user)), m_password(std::move(password)), m_realm(std::move(realm)) {
    // The object registers itself as the callback hook, so the static Property can find its user,
    // password and realm.
    if (gsasl_init(&m_context) != GSASL_OK) throw std::runtime_error("gsasl_init failed");
    gsasl_callback_hook_set(m_context, this);
    gsasl_callback_set(m_context, &GsaslServer::Property);
  }
  ~GsaslServer() {
    // m_session stays null when Start never ran; the session is finished before the context is
    // released.
    if (m_session) gsasl_finish(m_session);
    gsasl_done(m_context);
  }
  GsaslServer(const GsaslServer&) = delete;
  GsaslServer& operator=(const GsaslServer&) = delete;

  // Starts mechanism and returns the server's first challenge.
  std::string Start(const char* mechanism) {
    // Start must run once before Step. The empty first step asks the server for its opening
    // challenge, and GSASL_NEEDS_MORE means one was produced.
    if (gsasl_server_start(m_context, mechanism, &m_session) != GSASL_OK)
      throw std::runtime_error("gsasl_server_start failed");
    std::string challenge;
    EXPECT_EQ(Step("", challenge), GSASL_NEEDS_MORE);
    return challenge;
  }

  // One step with the client's bytes; the server's answer goes to reply.
  int Step(const std::string& client, std::string& reply) {
    char* out = nullptr;
    size_t outLength = 0;
    const int rc = gsasl_step(m_session, client.data(), client.size(), &out, &outLength);
    // out may be null when the server has nothing to send. The bytes are copied by length, since
    // they need not end in a NUL, and then released with gsasl_free.
    reply.assign(out ? out : "", out ? outLength : 0);
    gsasl_free(out);
    return rc;
  }

 private:
  static int Property(Gsasl* context, Gsasl_session* session, Gsasl_property property) {
    auto* self = static_cast<GsaslServer*>(gsasl_callback_hook_get(context));
    switch (property) {
      case GSASL_PASSWORD: {
        const char* authid = gsasl_property_fast(session, GSASL_AUTHID);
        if (!authid || self->m_user != authid) return GSASL_AUTHENTICATION_ERROR;
        return gsasl_property_set(session, GSASL_PASSWORD, self->m_password.c_str());
      }
      case GSASL_REALM:
        if (self->m_realm.empty()) return GSASL_NO_CALLBACK;
        return gsasl_property_set(session, GSASL_REALM, self->m_realm.c_str());
      case GSASL_SERVICE:
        return gsasl_property_set(session, GSASL_SERVICE, "smtp");
      case GSASL_HOSTNAME:
        return gsasl_property_set(session, GSASL_HOSTNAME, "127.0.0.1");
      default:
        return GSASL_NO_CALLBACK;
    }
  }

  std::string m_user;
  std::string m_password;
  std::string m_realm;
  Gsasl* m_context = nullptr;
  Gsasl_session* m_session = nullptr;
};

// Passwords around the 64-byte key rule and with the characters that must
// pass unchanged.
const char* const PASSWORDS[] = {"correct horse", "p^ss:w ord", "0123456789012345678901234567890123456789012345678901234567890123",
                                 "01234567890123456789012345678901234567890123456789012345678901234"};

TEST(SaslAgainstGnuSasl, CramMd5ResponseIsAccepted) {
  for (const char* password : PASSWORDS) {
    SCOPED_TRACE(password);
    GsaslServer server("watcher", password, "");
    const std::string challenge = server.Start("CRAM-MD5");
    std::string reply;
    // gsasl_step takes the decoded bytes, so the response is passed as raw text, not as the base64
    // line. GSASL_OK means the server accepted it.
    EXPECT_EQ(server.Step(CramMd5Response("watcher", password, challenge), reply), GSASL_OK);
  }
}

TEST(SaslAgainstGnuSasl, CramMd5WrongPasswordIsRefused) {
  GsaslServer server("watcher", "correct horse", "");
  const std::string challenge = server.Start("CRAM-MD5");
  std::string reply;
  EXPECT_NE(server.Step(CramMd5Response("watcher", "wrong horse", challenge), reply), GSASL_OK);
}

// Runs DIGEST-MD5 against the server: challenge, response, rspauth, empty line.
int DigestMd5Exchange(GsaslServer& server, const std::string& password, const std::string& realm) {
  // The realm parsed from the server's challenge must be the one the server was given, which is
  // empty when it has none.
  const DigestMd5Challenge parsed = ParseDigestMd5Challenge(server.Start("DIGEST-MD5"));
  EXPECT_EQ(parsed.realm, realm);
  DigestMd5Values v;
  v.account = "watcher";
  v.password = password;
  v.realm = parsed.realm;
  v.nonce = parsed.nonce;
  v.cnonce = DigestMd5CnonceNow();
  v.digestUri = DigestMd5Uri("127.0.0.1");
  std::string reply;
  const int rc = server.Step(DigestMd5ResponseText(v), reply);
  // Any result other than GSASL_NEEDS_MORE ends the exchange here, and that code is returned.
  if (rc != GSASL_NEEDS_MORE) return rc;
  // rfind at position 0 checks that the server's reply starts with rspauth=.
  EXPECT_EQ(reply.rfind("rspauth=", 0), 0u) << reply;
  // The empty final step completes DIGEST-MD5; GSASL_OK from it means the client was
  // authenticated.
  return server.Step("", reply);
}

TEST(SaslAgainstGnuSasl, DigestMd5ResponseIsAcceptedWithAndWithoutRealm) {
  // Each password is tried both with a realm and with none.
  for (const char* realm : {"quorvane.test", ""}) {
    for (const char* password : PASSWORDS) {
      SCOPED_TRACE(std::string(realm) + " / " + password);
      GsaslServer server("watcher", password, realm);
      EXPECT_EQ(DigestMd5Exchange(server, password, realm), GSASL_OK);
    }
  }
}

TEST(SaslAgainstGnuSasl, DigestMd5WrongPasswordIsRefused) {
  GsaslServer server("watcher", "correct horse", "quorvane.test");
  // The server holds "correct horse", so the exchange must end with a result other than GSASL_OK.
  EXPECT_NE(DigestMd5Exchange(server, "wrong horse", "quorvane.test"), GSASL_OK);
}

}  // namespace
