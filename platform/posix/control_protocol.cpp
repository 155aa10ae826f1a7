/*
 * Implements a client/service control protocol over Unix stream sockets in the state directory.
 * Each service gets a socket path derived from its name. A request frame holds a magic, opcode,
 * control, event type and a fixed-length token, and a reply frame holds a magic, a result and the
 * seven SERVICE_STATUS fields. All numbers are little-endian DWORDs. RequestControl opens one
 * connection per request, while StatusWatch keeps a connection open and reads successive replies.
 * Every failure is reported through SetLastError as a Win32 code.
 */
#include "platform/posix/control_protocol.h"

#include <poll.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/last_error.h"
#include "platform/posix/wide_text.h"
#include "platform/state_dir.h"

namespace platform {

namespace {

// Only the four characters go on the wire; the terminating NUL is not sent.
constexpr char kRequestMagic[] = "QVC1";
constexpr char kReplyMagic[] = "QVR1";
constexpr size_t kMaxReadableNameChars = 32;

// Appends the value least significant byte first, so 0x11223344 becomes the bytes 44 33 22 11.
void PutDword(std::string& out, DWORD value) {
  for (int shift = 0; shift < 32; shift += 8) out += static_cast<char>((value >> shift) & 0xFF);
}

// Reads the four bytes at offset back in the PutDword order. The caller has already checked the
// frame size, so no bounds check is done here.
DWORD GetDword(const std::string& in, size_t offset) {
  DWORD value = 0;
  for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(in[offset + static_cast<size_t>(i)]);
  return value;
}

// FNV-1a, 64 bits: only to tell names apart in a file name.
std::uint64_t NameHash(const std::string& text) {
  std::uint64_t hash = 0xcbf29ce484222325ull;
  for (unsigned char c : text) {
    // Each byte is mixed in with XOR, then multiplied, as FNV-1a requires.
    hash ^= c;
    hash *= 0x100000001b3ull;
  }
  return hash;
}

// Builds "<readable>-<16 hex digits>.sock". The readable part keeps at most 32 ASCII letters,
// digits, '-' and '_'. The hash is taken over the name upper-cased in ASCII, so names that the
// filter makes alike still differ. For example, "My Svc" gives "MySvc-" followed by the hash. A
// null or empty name gives "-<hash>.sock".
std::string SafeFileName(LPCWSTR serviceName) {
  std::string upper = ToUtf8(serviceName != nullptr ? serviceName : L"");
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  std::string readable;
  // Bytes of non-ASCII UTF-8 characters fail every range test here and are left out of the
  // readable part.
  for (char c : ToUtf8(serviceName != nullptr ? serviceName : L"")) {
    const bool safe = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                      c == '_';
    if (safe && readable.size() < kMaxReadableNameChars) readable += c;
  }
  char hash[17];
  std::snprintf(hash, sizeof hash, "%016llx", static_cast<unsigned long long>(NameHash(upper)));
  return readable + "-" + hash + ".sock";
}

// Each retry after EINTR waits the full timeout again. A poll result of zero means the timeout
// passed and is reported as ERROR_SERVICE_REQUEST_TIMEOUT.
bool WaitFor(int fd, short events, int timeoutMs) {
  pollfd entry{fd, events, 0};
  while (true) {
    const int ready = ::poll(&entry, 1, timeoutMs);
    if (ready > 0) return true;
    if (ready == 0) {
      SetLastError(ERROR_SERVICE_REQUEST_TIMEOUT);
      return false;
    }
    if (errno != EINTR) {
      SetLastError(Win32ErrorFromErrno(errno));
      return false;
    }
  }
}

int ConnectTo(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // sun_path must also hold the terminating NUL, so a path of exactly sizeof(sun_path) characters
  // is refused.
  if (path.size() >= sizeof address.sun_path) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return -1;
  }
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    SetLastError(Win32ErrorFromErrno(errno));
    return -1;
  }
  // This blocking connect is not covered by any timeout; the timeouts apply only to sending and
  // receiving.
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    const int err = errno;
    ::close(fd);
    // No endpoint, or a stale one nobody listens on: the service is not running.
    SetLastError(err == ENOENT || err == ECONNREFUSED ? ERROR_SERVICE_NOT_ACTIVE : Win32ErrorFromErrno(err));
    return -1;
  }
  return fd;
}

// Reads exactly one reply-sized frame. A frame with the wrong magic becomes ERROR_INVALID_DATA, so
// it is not confused with a transport error.
bool ReceiveReply(int fd, ControlReply& reply, int timeoutMs) {
  std::string frame;
  if (!ReceiveFrame(fd, CONTROL_REPLY_BYTES, frame, timeoutMs)) return false;
  if (!DecodeReply(frame, reply)) {
    SetLastError(ERROR_INVALID_DATA);
    return false;
  }
  return true;
}

}  // namespace

// Returns an empty string on failure, with the last error set. The services directory is created
// with mode 0700 and may already exist.
std::string ControlEndpointPath(LPCWSTR serviceName) {
  const std::string dir = EnsureStateDirectory();
  if (dir.empty()) return {};
  const std::string services = dir + "/services";
  if (::mkdir(services.c_str(), 0700) != 0 && errno != EEXIST) {
    SetLastError(Win32ErrorFromErrno(errno));
    return {};
  }
  const std::string path = services + "/" + SafeFileName(serviceName);
  // The same length rule as ConnectTo, checked early so the caller learns of it before binding or
  // connecting.
  if (path.size() >= sizeof(sockaddr_un::sun_path)) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return {};
  }
  return path;
}

// Fills half the token length with random bytes and writes each byte as two lowercase hex digits.
// The result has exactly CONTROL_TOKEN_LENGTH characters. A short getrandom result is continued
// until the buffer is full.
std::string NewControlToken() {
  unsigned char random[CONTROL_TOKEN_LENGTH / 2];
  size_t filled = 0;
  while (filled < sizeof random) {
    const ssize_t got = ::getrandom(random + filled, sizeof random - filled, 0);
    if (got > 0) filled += static_cast<size_t>(got);
  }
  std::string token;
  for (unsigned char byte : random) {
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02x", byte);
    token += hex;
  }
  return token;
}

std::string EncodeRequest(const ControlRequest& request) {
  std::string frame(kRequestMagic, 4);
  PutDword(frame, request.opcode);
  PutDword(frame, request.control);
  PutDword(frame, request.eventType);
  // The token is cut or NUL-padded to CONTROL_TOKEN_LENGTH, so every request frame has the same
  // size: 16 bytes of header plus the token.
  std::string token = request.token.substr(0, CONTROL_TOKEN_LENGTH);
  token.resize(CONTROL_TOKEN_LENGTH, '\0');
  return frame + token;
}

bool DecodeRequest(const std::string& frame, ControlRequest& request) {
  // Accepts only a frame of exactly the request size with the request magic; anything else leaves
  // request unchanged.
  if (frame.size() != CONTROL_REQUEST_BYTES || frame.compare(0, 4, kRequestMagic) != 0) return false;
  request.opcode = GetDword(frame, 4);
  request.control = GetDword(frame, 8);
  request.eventType = GetDword(frame, 12);
  request.token = frame.substr(16, CONTROL_TOKEN_LENGTH);
  return true;
}

// Produces 36 bytes: the magic, the result, then the seven status fields in SERVICE_STATUS order.
// DecodeReply reads them back in the same order.
std::string EncodeReply(const ControlReply& reply) {
  std::string frame(kReplyMagic, 4);
  PutDword(frame, reply.result);
  const SERVICE_STATUS& s = reply.status;
  for (DWORD field : {s.dwServiceType, s.dwCurrentState, s.dwControlsAccepted, s.dwWin32ExitCode,
                      s.dwServiceSpecificExitCode, s.dwCheckPoint, s.dwWaitHint}) {
    PutDword(frame, field);
  }
  return frame;
}

bool DecodeReply(const std::string& frame, ControlReply& reply) {
  if (frame.size() != CONTROL_REPLY_BYTES || frame.compare(0, 4, kReplyMagic) != 0) return false;
  reply.result = GetDword(frame, 4);
  DWORD* fields[] = {&reply.status.dwServiceType,      &reply.status.dwCurrentState,
                     &reply.status.dwControlsAccepted, &reply.status.dwWin32ExitCode,
                     &reply.status.dwServiceSpecificExitCode, &reply.status.dwCheckPoint,
                     &reply.status.dwWaitHint};
  // The status fields start after the 4-byte magic and the 4-byte result.
  size_t offset = 8;
  for (DWORD* field : fields) {
    *field = GetDword(frame, offset);
    offset += 4;
  }
  return true;
}

// ORs the XOR of every byte pair instead of returning at the first mismatch, so the time taken
// does not depend on where the tokens differ. Only a difference in length returns early.
bool TokensEqual(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  unsigned char difference = 0;
  for (size_t i = 0; i < a.size(); ++i) difference |= static_cast<unsigned char>(a[i] ^ b[i]);
  return difference == 0;
}

bool SendFrame(int fd, const std::string& frame, int timeoutMs) {
  size_t sent = 0;
  while (sent < frame.size()) {
    if (!WaitFor(fd, POLLOUT, timeoutMs)) return false;
    // MSG_NOSIGNAL makes a closed peer show up as an error instead of SIGPIPE. MSG_DONTWAIT keeps
    // the call from blocking past WaitFor.
    const ssize_t n = ::send(fd, frame.data() + sent, frame.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) {
      // A zero-byte send or any other error is reported as ERROR_BROKEN_PIPE, whatever errno says.
      SetLastError(ERROR_BROKEN_PIPE);
      return false;
    }
    sent += static_cast<size_t>(n);
  }
  return true;
}

// Loops until exactly bytes have arrived, each wait having its own timeout. A peer that closes
// early gives ERROR_BROKEN_PIPE.
bool ReceiveFrame(int fd, size_t bytes, std::string& frame, int timeoutMs) {
  frame.assign(bytes, '\0');
  size_t got = 0;
  while (got < bytes) {
    if (!WaitFor(fd, POLLIN, timeoutMs)) return false;
    const ssize_t n = ::recv(fd, frame.data() + got, bytes - got, MSG_DONTWAIT);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) {
      SetLastError(ERROR_BROKEN_PIPE);
      return false;
    }
    got += static_cast<size_t>(n);
  }
  return true;
}

bool RequestControl(const std::string& path, const ControlRequest& request, ControlReply& reply) {
  const int fd = ConnectTo(path);
  if (fd < 0) return false;
  // A control request gets the longer handler timeout, because the service runs its handler before
  // replying; queries use the query timeout.
  const int timeout = request.opcode == CONTROL_OPCODE_CONTROL ? CONTROL_HANDLER_TIMEOUT_MS : CONTROL_QUERY_TIMEOUT_MS;
  // The reply is read only if the whole request was sent, and the socket is closed on every path.
  const bool done = SendFrame(fd, EncodeRequest(request), timeout) && ReceiveReply(fd, reply, timeout);
  ::close(fd);
  return done;
}

StatusWatch::~StatusWatch() {
  // Closes only a descriptor that Open actually obtained.
  if (m_fd >= 0) ::close(m_fd);
}

// Connects and sends a watch request with the token, then reads the first reply into first. If the
// send or first read fails, m_fd stays open until the destructor closes it.
bool StatusWatch::Open(const std::string& path, const std::string& token, ControlReply& first) {
  m_fd = ConnectTo(path);
  if (m_fd < 0) return false;
  ControlRequest request;
  request.opcode = CONTROL_OPCODE_WATCH;
  request.token = token;
  return SendFrame(m_fd, EncodeRequest(request), CONTROL_QUERY_TIMEOUT_MS) &&
         ReceiveReply(m_fd, first, CONTROL_QUERY_TIMEOUT_MS);
}

bool StatusWatch::Next(ControlReply& reply, int timeoutMs) {
  // Returns false without reading when Open never connected.
  return m_fd >= 0 && ReceiveReply(m_fd, reply, timeoutMs);
}

}  // namespace platform
