// The control endpoint of a running service and its protocol, shared by the
// service's side (the dispatcher) and the manager's side (start, control,
// status query).
//
// Endpoint: a Unix-domain stream socket, mode 0600, at
//   <state dir>/services/<safe name>.sock
// where <safe name> is the service name's letters, digits, '-' and '_' (at
// most 32; others dropped), '-', and 16 hex digits of a hash of the name in
// upper case (service names ignore letter case). The service accepts only
// peers of its own user or root (SO_PEERCRED) that present its token.
//
// Frames (all numbers unsigned 32-bit little-endian):
//   request (48 bytes): "QVC1", opcode, control, event type, token (32 ASCII
//     hex digits). Opcodes: 1 query status, 2 control, 3 watch.
//   reply (36 bytes): "QVR1", result (a Win32 code; for a control the
//     handler's result, or the reason it was not delivered: 1052 not
//     accepted, 1061 pending state, 1062 stopped, 5 bad token), then the
//     seven fields of SERVICE_STATUS in declaration order, as they are
//     after the request was handled.
// Query and control get one reply and the connection closes. Watch gets one
// reply with the current status and then one for every status the service
// publishes, until either side closes; the last one of a run is STOPPED.
#pragma once

#include <string>

#include "platform/service_manager.h"
#include "platform/types.h"

namespace platform {

constexpr DWORD CONTROL_OPCODE_QUERY = 1;
constexpr DWORD CONTROL_OPCODE_CONTROL = 2;
constexpr DWORD CONTROL_OPCODE_WATCH = 3;

constexpr size_t CONTROL_TOKEN_LENGTH = 32;
constexpr size_t CONTROL_REQUEST_BYTES = 48;
constexpr size_t CONTROL_REPLY_BYTES = 36;

// How long one side waits for the other's frame before giving up.
constexpr int CONTROL_QUERY_TIMEOUT_MS = 5000;
constexpr int CONTROL_HANDLER_TIMEOUT_MS = 30000;

struct ControlRequest {
  DWORD opcode = 0;
  DWORD control = 0;
  DWORD eventType = 0;
  std::string token;
};

struct ControlReply {
  DWORD result = 0;
  SERVICE_STATUS status{};
};

// Path of the endpoint of serviceName in the current state directory; empty
// with the last error set when no state directory can be made or the path
// would not fit a socket address (206).
std::string ControlEndpointPath(LPCWSTR serviceName);

// A fresh random token of CONTROL_TOKEN_LENGTH hex digits.
std::string NewControlToken();

// Frame encoding; Decode* return false for a frame of the wrong magic.
std::string EncodeRequest(const ControlRequest& request);
bool DecodeRequest(const std::string& frame, ControlRequest& request);
std::string EncodeReply(const ControlReply& reply);
bool DecodeReply(const std::string& frame, ControlReply& reply);

// Compares tokens in time independent of where they differ.
bool TokensEqual(const std::string& a, const std::string& b);

// Whole-frame transfer on a socket, giving up after timeoutMs; false with
// the last error set (1053 on time-out, 109 ERROR_BROKEN_PIPE on close).
bool SendFrame(int fd, const std::string& frame, int timeoutMs);
bool ReceiveFrame(int fd, size_t bytes, std::string& frame, int timeoutMs);

// The client side: one request, one reply. False with the last error set:
// 1062 when no service listens on path, 1053 when it does not answer in
// time, 13 for a malformed reply.
bool RequestControl(const std::string& path, const ControlRequest& request, ControlReply& reply);

// A watch connection; Next waits for the next published status.
class StatusWatch {
 public:
  StatusWatch() = default;
  ~StatusWatch();
  StatusWatch(const StatusWatch&) = delete;
  StatusWatch& operator=(const StatusWatch&) = delete;

  // False with the last error as for RequestControl.
  bool Open(const std::string& path, const std::string& token, ControlReply& first);
  // False when timeoutMs passes or the service has closed the endpoint.
  bool Next(ControlReply& reply, int timeoutMs);

 private:
  int m_fd = -1;
};

}  // namespace platform
