// The running service's side of the manager: the dispatcher serves the
// control endpoint on the thread that called it, delivers controls to the
// handler there, and publishes every status to the watchers.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/last_error.h"
#include "platform/posix/control_protocol.h"
#include "platform/posix/wide_text.h"
#include "platform/service_manager.h"

namespace platform {

namespace {

// Up to 16 pending connections wait while the dispatcher thread handles one at a time.
constexpr int kListenBacklog = 16;
// A watcher that does not read is dropped rather than holding up the reporter.
constexpr int kWatcherSendTimeoutMs = 100;

// Uppercases ASCII letters only. Other bytes, including UTF-8 sequences, are left unchanged, so
// names that differ only in non-ASCII case do not match.
std::string Upper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

// The accept bit a control needs, 0 for controls always delivered, or
// INFINITE for codes that are not controls.
DWORD AcceptBitFor(DWORD control) {
  switch (control) {
    case SERVICE_CONTROL_STOP: return SERVICE_ACCEPT_STOP;
    case SERVICE_CONTROL_PAUSE:
    case SERVICE_CONTROL_CONTINUE: return SERVICE_ACCEPT_PAUSE_CONTINUE;
    // Interrogate needs no accept bit.
    case SERVICE_CONTROL_INTERROGATE: return 0;
    case SERVICE_CONTROL_SHUTDOWN: return SERVICE_ACCEPT_SHUTDOWN;
    case SERVICE_CONTROL_PARAMCHANGE: return SERVICE_ACCEPT_PARAMCHANGE;
    case SERVICE_CONTROL_NETBINDADD:
    case SERVICE_CONTROL_NETBINDREMOVE:
    case SERVICE_CONTROL_NETBINDENABLE:
    case SERVICE_CONTROL_NETBINDDISABLE: return SERVICE_ACCEPT_NETBINDCHANGE;
    case SERVICE_CONTROL_HARDWAREPROFILECHANGE: return SERVICE_ACCEPT_HARDWAREPROFILECHANGE;
    case SERVICE_CONTROL_POWEREVENT: return SERVICE_ACCEPT_POWEREVENT;
    case SERVICE_CONTROL_SESSIONCHANGE: return SERVICE_ACCEPT_SESSIONCHANGE;
    case SERVICE_CONTROL_PRESHUTDOWN: return SERVICE_ACCEPT_PRESHUTDOWN;
    case SERVICE_CONTROL_TIMECHANGE: return SERVICE_ACCEPT_TIMECHANGE;
    case SERVICE_CONTROL_TRIGGEREVENT: return SERVICE_ACCEPT_TRIGGEREVENT;
    case SERVICE_CONTROL_LOWRESOURCES: return SERVICE_ACCEPT_LOWRESOURCES;
    case SERVICE_CONTROL_SYSTEMLOWRESOURCES: return SERVICE_ACCEPT_SYSTEMLOWRESOURCES;
    // User codes 128 through 255 are always delivered; any other unknown code gets INFINITE, which
    // Deliver rejects.
    default: return control >= 128 && control <= 255 ? 0 : INFINITE;
  }
}

// Listens at path: bound under a temporary name and renamed into place, so
// the endpoint appears only once it accepts connections.
int ListenAt(const std::string& path) {
  // The process id in the temporary name keeps two processes aiming at the same path from binding
  // over each other's file.
  const std::string temporary = path + "." + std::to_string(::getpid()) + ".tmp";
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // sun_path must hold the name and its terminator; with a 108-byte array, that allows 107
  // characters.
  if (temporary.size() >= sizeof address.sun_path) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return -1;
  }
  std::memcpy(address.sun_path, temporary.c_str(), temporary.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    SetLastError(Win32ErrorFromErrno(errno));
    return -1;
  }
  ::unlink(temporary.c_str());
  // Mask 0177 creates the socket file as 0600, so only its owner can connect. The mask is
  // process-wide, so it is restored right after bind.
  const mode_t previousMask = ::umask(0177);
  const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  ::umask(previousMask);
  // rename replaces any stale socket at path in one step, so clients never see a path without a
  // listener.
  if (!bound || ::listen(fd, kListenBacklog) != 0 || ::rename(temporary.c_str(), path.c_str()) != 0) {
    SetLastError(Win32ErrorFromErrno(errno));
    ::unlink(temporary.c_str());
    ::close(fd);
    return -1;
  }
  return fd;
}

// Accepts only peers running as this process's effective user or as root, using the credentials
// SO_PEERCRED reports.
bool PeerIsTrusted(int fd) {
  ucred peer{};
  socklen_t length = sizeof peer;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0) return false;
  return peer.uid == ::geteuid() || peer.uid == 0;
}

// State shared between the dispatcher thread and the service's threads, all under m_mutex. The
// dispatcher serves connections; SetServiceStatus and the handler registration may come from any
// thread.
class PosixServiceRuntime final : public IServiceRuntime {
 public:
  // Endpoint and token come from the environment; without both, the call fails as not connected to
  // a controller.
  BOOL StartServiceCtrlDispatcherW(const SERVICE_TABLE_ENTRYW* table) override {
    const char* endpoint = std::getenv(SCM_ENDPOINT_VARIABLE);
    const char* token = std::getenv(SCM_TOKEN_VARIABLE);
    if (endpoint == nullptr || token == nullptr || endpoint[0] == '\0' || token[0] == '\0') {
      SetLastError(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
      return 0;
    }
    // Only the first table entry is served.
    if (table == nullptr || table[0].lpServiceName == nullptr || table[0].lpServiceProc == nullptr) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return 0;
    }
    {
      std::lock_guard<std::mutex> guard(m_mutex);
      // One dispatcher at a time per process.
      if (m_running) {
        SetLastError(ERROR_SERVICE_ALREADY_RUNNING);
        return 0;
      }
      m_running = true;
      m_serviceName = table[0].lpServiceName;
      m_token = token;
      m_endpoint = endpoint;
      m_handler = nullptr;
      // The status stays start pending until the service reports otherwise.
      m_status = SERVICE_STATUS{SERVICE_WIN32_OWN_PROCESS, SERVICE_START_PENDING, 0, 0, 0, 0, 0};
    }
    // Blocks until the service main returns and the endpoint is closed.
    const BOOL result = Serve(table[0].lpServiceProc);
    std::lock_guard<std::mutex> guard(m_mutex);
    m_running = false;
    return result;
  }

  SERVICE_STATUS_HANDLE RegisterServiceCtrlHandlerExW(LPCWSTR serviceName, LPHANDLER_FUNCTION_EX handler,
                                                      void* context) override {
    if (handler == nullptr) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return nullptr;
    }
    std::lock_guard<std::mutex> guard(m_mutex);
    // Only the served name matches, compared ignoring ASCII case.
    if (!m_running || serviceName == nullptr ||
        Upper(ToUtf8(serviceName)) != Upper(ToUtf8(m_serviceName))) {
      SetLastError(ERROR_SERVICE_NOT_IN_EXE);
      return nullptr;
    }
    // A later registration replaces the handler and context.
    m_handler = handler;
    m_context = context;
    // The handle is this object's address, and SetServiceStatus accepts only that value.
    return StatusHandle();
  }

  BOOL SetServiceStatus(SERVICE_STATUS_HANDLE handle, const SERVICE_STATUS* status) override {
    // Only states 1 through 7 are accepted.
    if (status == nullptr || status->dwCurrentState < SERVICE_STOPPED || status->dwCurrentState > SERVICE_PAUSED) {
      SetLastError(ERROR_INVALID_DATA);
      return 0;
    }
    std::lock_guard<std::mutex> guard(m_mutex);
    if (handle != StatusHandle() || !m_running) {
      SetLastError(ERROR_INVALID_HANDLE);
      return 0;
    }
    m_status = *status;
    // Publishing under the mutex keeps each watcher's statuses in the order they were set.
    PublishLocked();
    return 1;
  }

 private:
  SERVICE_STATUS_HANDLE StatusHandle() { return reinterpret_cast<SERVICE_STATUS_HANDLE>(this); }

  BOOL Serve(LPSERVICE_MAIN_FUNCTIONW serviceMain) {
    // The endpoint exists before the service thread starts. A control that arrives before a
    // handler is registered is answered CANNOT_ACCEPT_CTRL.
    const int listener = ListenAt(m_endpoint);
    if (listener < 0) return 0;
    // The mark is for this process alone, not for what it may start.
    ::unsetenv(SCM_ENDPOINT_VARIABLE);
    ::unsetenv(SCM_TOKEN_VARIABLE);
    // The pipe wakes the accept loop when the service main returns.
    int finished[2];
    if (::pipe2(finished, O_CLOEXEC) != 0) {
      SetLastError(Win32ErrorFromErrno(errno));
      ::close(listener);
      return 0;
    }
    // The service main runs on its own thread with one argument, the service name, so this thread
    // stays free to serve the endpoint.
    std::thread serviceThread([this, serviceMain, signal = finished[1]] {
      std::wstring name = m_serviceName;
      // name is copied so argv points at storage this thread owns.
      LPWSTR argv[] = {name.data(), nullptr};
      serviceMain(1, argv);
      const char done = 1;
      [[maybe_unused]] const ssize_t ignored = ::write(signal, &done, 1);
    });
    AcceptUntilFinished(listener, finished[0]);
    // Joined before the endpoint is closed, so no control reaches a handler after the service main
    // has returned.
    serviceThread.join();
    CloseEndpoint(listener);
    ::close(finished[0]);
    ::close(finished[1]);
    return 1;
  }

  void AcceptUntilFinished(int listener, int finished) {
    while (true) {
      pollfd entries[] = {{listener, POLLIN, 0}, {finished, POLLIN, 0}};
      // Waits without a timeout; only a connection or the finish signal wakes it.
      if (::poll(entries, 2, -1) < 0) {
        if (errno == EINTR) continue;
        // Any poll error other than EINTR ends serving.
        return;
      }
      // The finish signal is checked first, so pending connections are not served once the service
      // main has returned.
      if (entries[1].revents != 0) return;
      if (entries[0].revents == 0) continue;
      // A failed accept is ignored and the loop continues.
      const int client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (client >= 0) HandleConnection(client);
    }
  }

  // One request on the dispatcher thread; a watch keeps the connection.
  void HandleConnection(int client) {
    ControlRequest request;
    std::string frame;
    ControlReply reply;
    // An untrusted peer or a malformed or late frame is closed without any reply.
    if (!PeerIsTrusted(client) || !ReceiveFrame(client, CONTROL_REQUEST_BYTES, frame, CONTROL_QUERY_TIMEOUT_MS) ||
        !DecodeRequest(frame, request)) {
      ::close(client);
      return;
    }
    // With a wrong token, no control runs and the reply carries ERROR_ACCESS_DENIED.
    if (!TokensEqual(request.token, m_token)) {
      reply.result = ERROR_ACCESS_DENIED;
    } else if (request.opcode == CONTROL_OPCODE_CONTROL) {
      // The handler runs on this thread before the reply is built, so the reply carries any status
      // it set.
      reply.result = Deliver(request.control, request.eventType);
    } else if (request.opcode == CONTROL_OPCODE_WATCH) {
      // The first status is sent and the watcher added under one lock, so no published status can
      // fall between them.
      std::lock_guard<std::mutex> guard(m_mutex);
      reply.status = m_status;
      if (SendFrame(client, EncodeReply(reply), CONTROL_QUERY_TIMEOUT_MS)) {
        // The connection stays open and is now owned by m_watchers.
        m_watchers.push_back(client);
      } else {
        ::close(client);
      }
      return;
    } else if (request.opcode != CONTROL_OPCODE_QUERY) {
      reply.result = ERROR_INVALID_PARAMETER;
    }
    {
      std::lock_guard<std::mutex> guard(m_mutex);
      reply.status = m_status;
    }
    SendFrame(client, EncodeReply(reply), CONTROL_QUERY_TIMEOUT_MS);
    ::close(client);
  }

  // Calls the handler here, on the dispatcher thread, when the state and
  // the accepted controls allow it.
  DWORD Deliver(DWORD control, DWORD eventType) {
    LPHANDLER_FUNCTION_EX handler = nullptr;
    void* context = nullptr;
    {
      std::lock_guard<std::mutex> guard(m_mutex);
      const DWORD state = m_status.dwCurrentState;
      // Stopped is reported as not active; start and stop pending, or no handler yet, as cannot
      // accept.
      if (state == SERVICE_STOPPED) return ERROR_SERVICE_NOT_ACTIVE;
      if (state == SERVICE_START_PENDING || state == SERVICE_STOP_PENDING || m_handler == nullptr) {
        return ERROR_SERVICE_CANNOT_ACCEPT_CTRL;
      }
      const DWORD needed = AcceptBitFor(control);
      // A bit of 0 needs nothing; otherwise the service must have set that bit in its last status.
      if (needed == INFINITE || (needed != 0 && (m_status.dwControlsAccepted & needed) == 0)) {
        return ERROR_INVALID_SERVICE_CONTROL;
      }
      // Copied so the handler runs without the mutex, which lets it call SetServiceStatus.
      handler = m_handler;
      context = m_context;
    }
    return handler(control, eventType, nullptr, context);
  }

  // The caller holds m_mutex.
  void PublishLocked() {
    ControlReply reply;
    reply.status = m_status;
    const std::string frame = EncodeReply(reply);
    std::vector<int> alive;
    for (int watcher : m_watchers) {
      // A watcher that cannot take the frame within the send timeout is closed and dropped.
      if (SendFrame(watcher, frame, kWatcherSendTimeoutMs)) {
        alive.push_back(watcher);
      } else {
        ::close(watcher);
      }
    }
    m_watchers.swap(alive);
  }

  void CloseEndpoint(int listener) {
    ::close(listener);
    ::unlink(m_endpoint.c_str());
    // The listener is closed and its path removed first, so no new watcher can join while the list
    // is cleared.
    std::lock_guard<std::mutex> guard(m_mutex);
    for (int watcher : m_watchers) ::close(watcher);
    m_watchers.clear();
  }

  std::mutex m_mutex;
  // True only while StartServiceCtrlDispatcherW is running; registration and status reports are
  // refused otherwise.
  bool m_running = false;
  std::wstring m_serviceName;
  std::string m_token;
  std::string m_endpoint;
  LPHANDLER_FUNCTION_EX m_handler = nullptr;
  void* m_context = nullptr;
  SERVICE_STATUS m_status{};
  // Connections that receive each published status, owned here until they fail or the endpoint
  // closes.
  std::vector<int> m_watchers;
};

}  // namespace

IServiceRuntime& DefaultServiceRuntime() {
  // One runtime per process, created on first use.
  static PosixServiceRuntime runtime;
  return runtime;
}

}  // namespace platform
