// SASL DIGEST-MD5: challenge parsing and response.
#include "smtp/sasl_digest_md5.h"

#include <cstdio>
#include <ctime>
#include <optional>

#include "smtp/hmac_md5.h"
#include "smtp/sasl_common.h"
#include "smtp/smtp_errors.h"

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// True when position begins a directive: the challenge's start, or a comma
// with only blanks between it and position.
bool StartsDirective(std::string_view challenge, std::size_t position) {
  while (position > 0 && IsBlank(challenge[position - 1])) --position;
  return position == 0 || challenge[position - 1] == ',';
}

// The first directive name="value" of the challenge. No such directive
// gives nothing; one that isn't quoted, or whose value has no closing
// quote, raises 207.
std::optional<std::string> FindQuotedDirective(std::string_view challenge, std::string_view name) {
  for (std::size_t at = challenge.find(name); at != std::string_view::npos; at = challenge.find(name, at + 1)) {
    if (!StartsDirective(challenge, at)) continue;
    const std::size_t afterName = at + name.size();
    if (afterName < challenge.size() && challenge[afterName] != '=') continue;  // a longer name, such as "nonces"
    const std::size_t valueStart = afterName + 2;  // skips '=' and the opening quote
    if (valueStart > challenge.size() || challenge[afterName + 1] != '"') throw ECSmtp(ECSmtp::ErrBadDigestReply);
    const std::size_t valueEnd = challenge.find('"', valueStart);
    if (valueEnd == std::string_view::npos) throw ECSmtp(ECSmtp::ErrBadDigestReply);
    return std::string(challenge.substr(valueStart, valueEnd - valueStart));
  }
  return std::nullopt;
}

std::string Joined(std::initializer_list<std::string_view> parts) {
  std::string text;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) text += ':';
    text += parts.begin()[i];
  }
  return text;
}

void AppendQuoted(std::string& text, std::string_view name, std::string_view value) {
  text.append(",").append(name).append("=\"").append(value).append("\"");
}

void AppendToken(std::string& text, std::string_view name, std::string_view value) {
  text.append(",").append(name).append("=").append(value);
}

}  // namespace

DigestMd5Challenge ParseDigestMd5Challenge(std::string_view challenge) {
  std::optional<std::string> nonce = FindQuotedDirective(challenge, "nonce");
  if (!nonce) throw ECSmtp(ECSmtp::ErrBadDigestReply);
  std::optional<std::string> realm = FindQuotedDirective(challenge, "realm");
  return DigestMd5Challenge{std::move(*nonce), realm.value_or(std::string())};
}

std::string DigestMd5Cnonce(std::uint32_t seconds) {
  char text[17];
  std::snprintf(text, sizeof text, "%x", static_cast<unsigned>(seconds));
  return text;
}

std::string DigestMd5CnonceNow() { return DigestMd5Cnonce(static_cast<std::uint32_t>(std::time(nullptr))); }

std::string DigestMd5Uri(std::string_view serverAddress) { return "smtp/" + std::string(serverAddress); }

std::string DigestMd5ResponseDigest(const DigestMd5Values& v) {
  const std::string h1 = Md5Raw(Joined({v.account, v.realm, v.password}));
  const std::string ha1 = Md5Hex(Joined({h1, v.nonce, v.cnonce}));
  const std::string ha2 = Md5Hex("AUTHENTICATE:" + v.digestUri);
  return Md5Hex(Joined({ha1, v.nonce, v.nc, v.cnonce, v.qop, ha2}));
}

std::string DigestMd5ResponseText(const DigestMd5Values& v) {
  std::string text = "charset=utf-8,username=\"" + v.account + "\"";
  if (!v.realm.empty()) AppendQuoted(text, "realm", v.realm);
  AppendQuoted(text, "nonce", v.nonce);
  AppendToken(text, "nc", v.nc);
  AppendQuoted(text, "cnonce", v.cnonce);
  AppendQuoted(text, "digest-uri", v.digestUri);
  AppendToken(text, "response", DigestMd5ResponseDigest(v));
  AppendToken(text, "qop", v.qop);
  return text;
}

std::string DigestMd5ResponseLine(const DigestMd5Values& values) {
  // The text is longer once encoded, so the encoded line is the one to check.
  return SaslBase64Line("", DigestMd5ResponseText(values));
}

std::string DigestMd5FinalLine() { return "\r\n"; }
