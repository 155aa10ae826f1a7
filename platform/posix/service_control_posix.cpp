// The managing side of the service control manager on the registry store.
// Status and controls reach a running service over its control endpoint;
// starting one goes through its supervisor (scm_supervisor.cpp).
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cwchar>
#include <cwctype>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/last_error.h"
#include "platform/posix/control_protocol.h"
#include "platform/posix/scm_store.h"
#include "platform/posix/scm_supervisor.h"
#include "platform/posix/wide_text.h"
#include "platform/registry.h"
#include "platform/service_control.h"
#include "platform/state_dir.h"

namespace platform {

namespace {

// Manager rights that change the store. OpenSCManagerW refuses them when the registry store is not
// writable, while a handle asking only for other rights still opens.
constexpr DWORD kManagerWriteAccess = SC_MANAGER_CREATE_SERVICE | SC_MANAGER_LOCK | SC_MANAGER_MODIFY_BOOT_CONFIG;

// The object behind each SC_HANDLE. A manager handle has isService false and an empty name. A
// service handle carries the name it was opened or created with, and access records the rights
// asked for, which later calls check against.
struct ScObject {
  bool isService;
  DWORD access;
  std::wstring name;
};

// The object behind an SC_LOCK. It holds the descriptor that owns the exclusive flock on the lock
// file until UnlockServiceDatabase closes it.
struct DatabaseLock {
  int fd;
};

// Sets the last error and returns false; callers returning BOOL pass that on as 0.
bool Fail(DWORD error) {
  SetLastError(error);
  return false;
}

// Compares unit by unit after towupper. The final test makes the strings equal only when both end
// together, so "Services" does not match "ServicesActive".
bool SameTextIgnoringCase(LPCWSTR a, LPCWSTR b) {
  for (; *a != L'\0' && *b != L'\0'; ++a, ++b) {
    if (std::towupper(*a) != std::towupper(*b)) return false;
  }
  return *a == *b;
}


// The service access a control needs, or 0 for a control no caller may send.
DWORD AccessForControl(DWORD control) {
  switch (control) {
    case SERVICE_CONTROL_STOP: return SERVICE_STOP;
    case SERVICE_CONTROL_PAUSE:
    case SERVICE_CONTROL_CONTINUE:
    case SERVICE_CONTROL_PARAMCHANGE:
    case SERVICE_CONTROL_NETBINDADD:
    case SERVICE_CONTROL_NETBINDREMOVE:
    case SERVICE_CONTROL_NETBINDENABLE:
    case SERVICE_CONTROL_NETBINDDISABLE: return SERVICE_PAUSE_CONTINUE;
    case SERVICE_CONTROL_INTERROGATE: return SERVICE_INTERROGATE;
    // Codes 128 through 255 are user-defined and need SERVICE_USER_DEFINED_CONTROL. Any other
    // code, SERVICE_CONTROL_SHUTDOWN included, maps to 0, and ControlService rejects it with
    // ERROR_INVALID_PARAMETER before looking at the handle.
    default: return control >= 128 && control <= 255 ? SERVICE_USER_DEFINED_CONTROL : 0;
  }
}

// These errors mean no process serves the endpoint. CurrentStatus and ControlService then take the
// state from StateWithoutEndpoint instead of failing.
bool EndpointGone(DWORD error) { return error == ERROR_SERVICE_NOT_ACTIVE || error == ERROR_BROKEN_PIPE; }

// A process that reported stopped but still answers is stopping: stopped
// only once it has ended, so that a start cannot race the old process's
// supervisor, and a control meets it as it would once its endpoint closed.
void StoppingWhileItAnswers(ControlReply& reply) {
  // Any state other than stopped is passed on untouched.
  if (reply.status.dwCurrentState != SERVICE_STOPPED) return;
  reply.status.dwCurrentState = SERVICE_STOP_PENDING;
  if (reply.result == ERROR_SERVICE_NOT_ACTIVE) reply.result = ERROR_SERVICE_CANNOT_ACCEPT_CTRL;
}

// The status of a service: its own while it runs; start or stop pending
// while a supervisor holds it without an endpoint (starting or waiting to
// restart, or its process ending) or while a process that reported stopped
// still answers; stopped otherwise.
bool CurrentStatus(const std::wstring& name, DWORD serviceType, SERVICE_STATUS& status) {
  const std::string endpoint = ControlEndpointPath(name.c_str());
  // An empty path means none could be formed; false is returned without setting an error here.
  if (endpoint.empty()) return false;
  ControlRequest query{CONTROL_OPCODE_QUERY, 0, 0, ReadControlToken(name)};
  ControlReply reply;
  if (RequestControl(endpoint, query, reply)) {
    StoppingWhileItAnswers(reply);
    status = reply.status;
    return true;
  }
  // Any other failure of the request is passed up with its last error left as it was.
  if (!EndpointGone(GetLastError())) return false;
  // Without an endpoint, only the type (from the caller) and the state are filled in; all
  // counters, exit codes and hints are zero.
  status = SERVICE_STATUS{serviceType, StateWithoutEndpoint(name), 0, 0, 0, 0, 0};
  return true;
}

// Strings packed after fixed records in a caller's buffer.
class StringPacker {
 public:
  // offset is where the strings begin, just past the fixed records. Put writes without checking
  // the end, so each caller first sizes the buffer with Bytes.
  StringPacker(BYTE* buffer, size_t offset) : m_buffer(buffer), m_offset(offset) {}
  // Counts the terminator. For example, "abc" takes (3 + 1) * sizeof(wchar_t) bytes, which is 16
  // where wchar_t is 4 bytes.
  static size_t Bytes(const std::wstring& text) { return (text.size() + 1) * sizeof(wchar_t); }
  LPWSTR Put(const std::wstring& text) { return PutUnits(text.c_str(), text.size() + 1); }
  // Copies exactly count units, so embedded NULs survive. It returns where the copy starts and
  // moves the offset past it.
  LPWSTR PutUnits(const wchar_t* units, size_t count) {
    auto* at = reinterpret_cast<LPWSTR>(m_buffer + m_offset);
    std::wmemcpy(at, units, count);
    m_offset += count * sizeof(wchar_t);
    return at;
  }

 private:
  BYTE* m_buffer;
  size_t m_offset;
};

// Each entry is followed by a NUL, then one more NUL ends the list. {"a", "b"} gives a\0b\0\0,
// five units; an empty list gives a single NUL.
std::wstring DoubleNulList(const std::vector<std::wstring>& strings) {
  std::wstring list;
  for (const std::wstring& text : strings) list += text + L'\0';
  return list + L'\0';
}

// Handles are raw pointers to heap objects recorded in m_handles. Each entry point checks them
// through Lookup under m_mutex, so a closed or foreign pointer fails with ERROR_INVALID_HANDLE
// instead of being dereferenced.
class PosixServiceControl final : public IServiceControl {
 public:
  SC_HANDLE OpenSCManagerW(LPCWSTR machine, LPCWSTR database, DWORD access) override {
    // Only the local machine is served; a null or empty machine name means local.
    if (machine != nullptr && machine[0] != L'\0') return Null(ERROR_NOT_SUPPORTED);
    // A null database name selects the default; any other name must match ServicesActive ignoring
    // case.
    if (database != nullptr && !SameTextIgnoringCase(database, L"ServicesActive")) {
      return Null(ERROR_DATABASE_DOES_NOT_EXIST);
    }
    // An empty result means the state directory could not be prepared; nullptr is returned without
    // setting an error here.
    if (EnsureStateDirectory().empty()) return nullptr;
    // Write rights are checked against the store once, here at open; later calls only test the
    // recorded access bits.
    if ((access & kManagerWriteAccess) != 0 && !RegistryStoreWritable()) return Null(ERROR_ACCESS_DENIED);
    return NewHandle({false, access, L""});
  }

  SC_LOCK LockServiceDatabase(SC_HANDLE manager) override {
    ScObject object;
    if (!Lookup(manager, false, SC_MANAGER_LOCK, object)) return nullptr;
    const std::string path = DatabaseLockPath();
    if (path.empty()) return nullptr;
    // O_NOFOLLOW refuses a symbolic link at the lock path. O_CLOEXEC keeps the descriptor, and so
    // the lock, out of any process this one launches.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return Null<SC_LOCK>(Win32ErrorFromErrno(errno));
    // LOCK_NB makes a lock held through another open fail at once with EWOULDBLOCK, reported as
    // ERROR_SERVICE_DATABASE_LOCKED, instead of waiting.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      // errno is saved before close can change it.
      const int err = errno;
      ::close(fd);
      return Null<SC_LOCK>(err == EWOULDBLOCK ? ERROR_SERVICE_DATABASE_LOCKED : Win32ErrorFromErrno(err));
    }
    std::lock_guard<std::mutex> guard(m_mutex);
    // m_locks lets UnlockServiceDatabase accept only pointers issued here.
    auto* lock = new DatabaseLock{fd};
    m_locks.insert(lock);
    return reinterpret_cast<SC_LOCK>(lock);
  }

  BOOL UnlockServiceDatabase(SC_LOCK lock) override {
    std::lock_guard<std::mutex> guard(m_mutex);
    auto* held = reinterpret_cast<DatabaseLock*>(lock);
    // The erase both checks the pointer and stops a second unlock of the same value from closing
    // the descriptor again.
    if (m_locks.erase(held) == 0) return Fail(ERROR_INVALID_SERVICE_LOCK);
    ::close(held->fd);
    delete held;
    return 1;
  }

  SC_HANDLE CreateServiceW(SC_HANDLE manager, LPCWSTR serviceName, LPCWSTR displayName, DWORD access,
                           DWORD serviceType, DWORD startType, DWORD errorControl, LPCWSTR binaryPathName,
                           LPCWSTR loadOrderGroup, DWORD* tagId, LPCWSTR dependencies, LPCWSTR serviceStartName,
                           LPCWSTR) override {
    ScObject object;
    if (!Lookup(manager, false, SC_MANAGER_CREATE_SERVICE, object)) return nullptr;
    if (!IsValidServiceName(serviceName)) return Null(ERROR_INVALID_NAME);
    // Tags are not supported, so any tagId pointer is refused. Start types above SERVICE_DISABLED
    // and types without a Win32 bit are refused too.
    if (binaryPathName == nullptr || binaryPathName[0] == L'\0' || startType > SERVICE_DISABLED ||
        (serviceType & SERVICE_WIN32) == 0 || tagId != nullptr) {
      return Null(ERROR_INVALID_PARAMETER);
    }
    ServiceKey key;
    const LONG created = key.Create(serviceName);
    // An existing key with its delete flag set reports ERROR_SERVICE_MARKED_FOR_DELETE, so a
    // caller can tell a pending removal from a live service.
    if (created == static_cast<LONG>(ERROR_ALREADY_EXISTS)) {
      return Null(key.ReadDword(VALUE_DELETE_FLAG, 0) != 0 ? ERROR_SERVICE_MARKED_FOR_DELETE : ERROR_SERVICE_EXISTS);
    }
    if (created != ERROR_SUCCESS) return Null(static_cast<DWORD>(created));
    const bool hasName = displayName != nullptr && displayName[0] != L'\0';
    const bool hasAccount = serviceStartName != nullptr && serviceStartName[0] != L'\0';
    LONG error = ERROR_SUCCESS;
    // Writes stop at the first failure. Once error is set, the rest of this loop and each write
    // below are skipped.
    for (const auto& [name, value] : {std::pair{VALUE_TYPE, serviceType}, std::pair{VALUE_START, startType},
                                      std::pair{VALUE_ERROR_CONTROL, errorControl}}) {
      if (error == ERROR_SUCCESS) error = key.WriteDword(name, value);
    }
    if (error == ERROR_SUCCESS) error = key.WriteString(VALUE_IMAGE_PATH, binaryPathName, REG_EXPAND_SZ);
    // The display name falls back to the service name, and the account falls back to LocalSystem.
    if (error == ERROR_SUCCESS) error = key.WriteString(VALUE_DISPLAY_NAME, hasName ? displayName : serviceName);
    if (error == ERROR_SUCCESS) error = key.WriteString(VALUE_OBJECT_NAME, hasAccount ? serviceStartName : L"LocalSystem");
    if (error == ERROR_SUCCESS && loadOrderGroup != nullptr && loadOrderGroup[0] != L'\0') {
      error = key.WriteString(VALUE_GROUP, loadOrderGroup);
    }
    if (error == ERROR_SUCCESS && dependencies != nullptr && dependencies[0] != L'\0') {
      // dependencies is a multi-string, so it is written as one.
      error = key.WriteMultiString(VALUE_DEPEND_ON_SERVICE, dependencies);
    }
    // A failed write removes the whole key tree, so no half-written service is left to be opened.
    if (error != ERROR_SUCCESS) {
      DeleteServiceTree(serviceName);
      return Null(static_cast<DWORD>(error));
    }
    // The access asked for is recorded as granted; no right is checked against the service here.
    return NewHandle({true, access, serviceName});
  }

  SC_HANDLE OpenServiceW(SC_HANDLE manager, LPCWSTR serviceName, DWORD access) override {
    ScObject object;
    // Any live manager handle will do, since access 0 passes Lookup.
    if (!Lookup(manager, false, 0, object)) return nullptr;
    if (!IsValidServiceName(serviceName)) return Null(ERROR_INVALID_NAME);
    ServiceKey key;
    // A missing key or a key with no type fails with ERROR_SERVICE_DOES_NOT_EXIST, even though the
    // name was valid.
    if (!OpenInstalled(serviceName, key)) return nullptr;
    return NewHandle({true, access, serviceName});
  }

  BOOL ChangeServiceConfig2W(SC_HANDLE service, DWORD infoLevel, void* info) override {
    ScObject object;
    ServiceKey key;
    // The handle's right and the service's presence are checked before info. A service removed
    // since the handle was opened fails even though the handle is still live.
    if (!Lookup(service, true, SERVICE_CHANGE_CONFIG, object) || !OpenInstalled(object.name, key)) return 0;
    if (info == nullptr) return Fail(ERROR_INVALID_PARAMETER);
    const LONG error = WriteConfig(key, infoLevel, info);
    return error == ERROR_SUCCESS ? 1 : Fail(static_cast<DWORD>(error));
  }

  BOOL QueryServiceStatus(SC_HANDLE service, SERVICE_STATUS* status) override {
    ScObject object;
    ServiceKey key;
    if (!Lookup(service, true, SERVICE_QUERY_STATUS, object) || !OpenInstalled(object.name, key)) return 0;
    if (status == nullptr) return Fail(ERROR_INVALID_PARAMETER);
    // The registered type, or own-process when it is unset, is used only if no process answers.
    return CurrentStatus(object.name, key.ReadDword(VALUE_TYPE, SERVICE_WIN32_OWN_PROCESS), *status) ? 1 : 0;
  }

  BOOL StartServiceW(SC_HANDLE service, DWORD, LPCWSTR*) override {
    ScObject object;
    ServiceKey key;
    if (!Lookup(service, true, SERVICE_START, object) || !OpenInstalled(object.name, key)) return 0;
    // A service marked for deletion cannot be started, even while its key remains.
    if (key.ReadDword(VALUE_DELETE_FLAG, 0) != 0) return Fail(ERROR_SERVICE_MARKED_FOR_DELETE);
    if (key.ReadDword(VALUE_START, SERVICE_DEMAND_START) == SERVICE_DISABLED) return Fail(ERROR_SERVICE_DISABLED);
    SERVICE_STATUS status{};
    // Only the state matters here, so own-process is passed as the type. Any state but stopped
    // refuses the start, including stop pending for a process that still answers.
    if (!CurrentStatus(object.name, SERVICE_WIN32_OWN_PROCESS, status)) return 0;
    if (status.dwCurrentState != SERVICE_STOPPED) return Fail(ERROR_SERVICE_ALREADY_RUNNING);
    // Start arguments are not passed on; the supervisor starts the service by name.
    const DWORD result = LaunchSupervisedService(object.name);
    return result == ERROR_SUCCESS ? 1 : Fail(result);
  }

  BOOL ControlService(SC_HANDLE service, DWORD control, SERVICE_STATUS* status) override {
    // The control is checked before the handle, so an unknown code fails with
    // ERROR_INVALID_PARAMETER whatever handle is given.
    const DWORD needed = AccessForControl(control);
    if (needed == 0) return Fail(ERROR_INVALID_PARAMETER);
    ScObject object;
    ServiceKey key;
    if (!Lookup(service, true, needed, object) || !OpenInstalled(object.name, key)) return 0;
    if (status == nullptr) return Fail(ERROR_INVALID_PARAMETER);
    const std::string endpoint = ControlEndpointPath(object.name.c_str());
    if (endpoint.empty()) return 0;
    // The event type sent is always 0.
    ControlRequest request{CONTROL_OPCODE_CONTROL, control, 0, ReadControlToken(object.name)};
    ControlReply reply;
    if (!RequestControl(endpoint, request, reply)) {
      if (!EndpointGone(GetLastError())) return 0;
      // With no endpoint, a state other than stopped means a supervisor still holds the service.
      // It cannot take controls yet, so the error is CANNOT_ACCEPT_CTRL; otherwise it is
      // NOT_ACTIVE. The status is filled in either way.
      const DWORD state = StateWithoutEndpoint(object.name);
      *status = SERVICE_STATUS{key.ReadDword(VALUE_TYPE, SERVICE_WIN32_OWN_PROCESS), state, 0, 0, 0, 0, 0};
      return Fail(state != SERVICE_STOPPED ? ERROR_SERVICE_CANNOT_ACCEPT_CTRL : ERROR_SERVICE_NOT_ACTIVE);
    }
    StoppingWhileItAnswers(reply);
    *status = reply.status;
    // The service's own result becomes the last error on failure, while the status it reported is
    // still returned.
    return reply.result == ERROR_SUCCESS ? 1 : Fail(reply.result);
  }

  BOOL DeleteService(SC_HANDLE service) override {
    ScObject object;
    ServiceKey key;
    if (!Lookup(service, true, SERVICE_DELETE, object) || !OpenInstalled(object.name, key)) return 0;
    if (key.ReadDword(VALUE_DELETE_FLAG, 0) != 0) return Fail(ERROR_SERVICE_MARKED_FOR_DELETE);
    // Marked first: a supervisor that ends after this removes the key.
    if (const LONG error = key.WriteDword(VALUE_DELETE_FLAG, 1)) return Fail(static_cast<DWORD>(error));
    // With no supervisor, nothing else would remove the key, so deletion finishes now; otherwise
    // the supervisor finishes it when it ends.
    if (!SupervisorAlive(object.name)) FinishPendingDeletion(object.name);
    return 1;
  }

  BOOL EnumServicesStatusW(SC_HANDLE manager, DWORD serviceType, DWORD serviceState, ENUM_SERVICE_STATUSW* services,
                           DWORD bufferSize, DWORD* bytesNeeded, DWORD* servicesReturned,
                           DWORD* resumeHandle) override {
    ScObject object;
    if (!Lookup(manager, false, SC_MANAGER_ENUMERATE_SERVICE, object)) return 0;
    // Only state filters 1 through SERVICE_STATE_ALL are accepted.
    if (bytesNeeded == nullptr || servicesReturned == nullptr || serviceState == 0 || serviceState > SERVICE_STATE_ALL) {
      return Fail(ERROR_INVALID_PARAMETER);
    }
    *bytesNeeded = 0;
    *servicesReturned = 0;
    std::vector<std::wstring> names;
    if (const LONG error = ListServiceNames(names)) return Fail(static_cast<DWORD>(error));
    struct Entry {
      std::wstring name;
      std::wstring displayName;
      SERVICE_STATUS status;
    };
    std::vector<Entry> entries;
    size_t needed = 0;
    // The resume handle is an index into the name list from ListServiceNames, so a call starts at
    // that position in the list.
    const DWORD first = resumeHandle != nullptr ? *resumeHandle : 0;
    for (size_t i = first; i < names.size(); ++i) {
      ServiceKey key;
      // Keys that fail to open, and services whose status cannot be read, are skipped without
      // error.
      if (key.Open(names[i], KEY_READ) != ERROR_SUCCESS) continue;
      const DWORD type = key.ReadDword(VALUE_TYPE, 0);
      SERVICE_STATUS status{};
      // A type of 0, which is unset, matches no filter.
      if ((type & serviceType) == 0 || !CurrentStatus(names[i], type, status)) continue;
      const bool active = status.dwCurrentState != SERVICE_STOPPED;
      // Active means any state but stopped, pending states included.
      if ((serviceState & (active ? SERVICE_ACTIVE : SERVICE_INACTIVE)) == 0) continue;
      entries.push_back({names[i], key.ReadString(VALUE_DISPLAY_NAME), status});
      // Each entry needs its record plus both strings with terminators. For one service "a" shown
      // as "A", with 4-byte wchar_t, that is sizeof(ENUM_SERVICE_STATUSW) + 8 + 8.
      needed += sizeof(ENUM_SERVICE_STATUSW) + StringPacker::Bytes(names[i]) +
                StringPacker::Bytes(entries.back().displayName);
    }
    // Either all entries are written or none; a short buffer gets only the total size in
    // bytesNeeded.
    if (services == nullptr || bufferSize < needed) {
      *bytesNeeded = static_cast<DWORD>(needed);
      return Fail(ERROR_MORE_DATA);
    }
    // All records come first, and the strings are packed after the last record.
    StringPacker strings(reinterpret_cast<BYTE*>(services), entries.size() * sizeof(ENUM_SERVICE_STATUSW));
    for (size_t i = 0; i < entries.size(); ++i) {
      services[i].lpServiceName = strings.Put(entries[i].name);
      services[i].lpDisplayName = strings.Put(entries[i].displayName);
      services[i].ServiceStatus = entries[i].status;
    }
    *servicesReturned = static_cast<DWORD>(entries.size());
    // Everything fitted, so the resume position goes back to the start.
    if (resumeHandle != nullptr) *resumeHandle = 0;
    return 1;
  }

  BOOL QueryServiceConfigW(SC_HANDLE service, QUERY_SERVICE_CONFIGW* config, DWORD bufferSize,
                           DWORD* bytesNeeded) override {
    ScObject object;
    ServiceKey key;
    if (!Lookup(service, true, SERVICE_QUERY_CONFIG, object) || !OpenInstalled(object.name, key)) return 0;
    if (bytesNeeded == nullptr) return Fail(ERROR_INVALID_PARAMETER);
    // All strings are read once, so the size computed and the bytes copied come from the same
    // values.
    const std::wstring texts[] = {key.ReadString(VALUE_IMAGE_PATH), key.ReadString(VALUE_GROUP),
                                  DoubleNulList(key.ReadMultiString(VALUE_DEPEND_ON_SERVICE)),
                                  key.ReadString(VALUE_OBJECT_NAME), key.ReadString(VALUE_DISPLAY_NAME)};
    size_t needed = sizeof(QUERY_SERVICE_CONFIGW);
    for (const std::wstring& text : texts) needed += StringPacker::Bytes(text);
    *bytesNeeded = static_cast<DWORD>(needed);
    // bytesNeeded is set before the size check, so a null or short buffer still tells the caller
    // how much to allocate.
    if (config == nullptr || bufferSize < needed) return Fail(ERROR_INSUFFICIENT_BUFFER);
    StringPacker strings(reinterpret_cast<BYTE*>(config), sizeof(QUERY_SERVICE_CONFIGW));
    config->dwServiceType = key.ReadDword(VALUE_TYPE, 0);
    config->dwStartType = key.ReadDword(VALUE_START, SERVICE_DEMAND_START);
    config->dwErrorControl = key.ReadDword(VALUE_ERROR_CONTROL, SERVICE_ERROR_IGNORE);
    // Tags are never assigned, so the tag is always 0.
    config->dwTagId = 0;
    config->lpBinaryPathName = strings.Put(texts[0]);
    config->lpLoadOrderGroup = strings.Put(texts[1]);
    // Copied by unit count because the list holds embedded NULs and already ends in its double
    // NUL.
    config->lpDependencies = strings.PutUnits(texts[2].c_str(), texts[2].size());
    config->lpServiceStartName = strings.Put(texts[3]);
    config->lpDisplayName = strings.Put(texts[4]);
    return 1;
  }

  BOOL CloseServiceHandle(SC_HANDLE handle) override {
    std::lock_guard<std::mutex> guard(m_mutex);
    auto* object = reinterpret_cast<ScObject*>(handle);
    // Only pointers issued by NewHandle are in m_handles, so an SC_LOCK or unknown value is
    // refused before any delete.
    if (m_handles.erase(object) == 0) return Fail(ERROR_INVALID_HANDLE);
    delete object;
    return 1;
  }

 private:
  // Sets the last error and returns a null of the handle type; Null<SC_LOCK> serves the lock
  // calls.
  template <class Handle = SC_HANDLE>
  static Handle Null(DWORD error) {
    SetLastError(error);
    return nullptr;
  }

  SC_HANDLE NewHandle(ScObject object) {
    std::lock_guard<std::mutex> guard(m_mutex);
    auto* created = new ScObject(std::move(object));
    m_handles.insert(created);
    return reinterpret_cast<SC_HANDLE>(created);
  }

  // A copy of a live handle of the kind wanted that grants access.
  bool Lookup(SC_HANDLE handle, bool wantService, DWORD access, ScObject& out) {
    std::lock_guard<std::mutex> guard(m_mutex);
    auto* object = reinterpret_cast<ScObject*>(handle);
    // The pointer is dereferenced only after it is found in m_handles; the short-circuit keeps
    // that order.
    if (m_handles.count(object) == 0 || object->isService != wantService) return Fail(ERROR_INVALID_HANDLE);
    // Every bit asked for must be held; access 0 passes any handle of the right kind.
    if ((object->access & access) != access) return Fail(ERROR_ACCESS_DENIED);
    // A copy, so the caller can use the name and access after the mutex is released, even if the
    // handle is closed meanwhile.
    out = *object;
    return true;
  }

  static bool OpenInstalled(const std::wstring& name, ServiceKey& key) {
    const LONG error = key.Open(name, KEY_ALL_ACCESS);
    // A key whose type is missing or 0 counts as not installed, the same as a missing key.
    if (error == ERROR_FILE_NOT_FOUND || (error == ERROR_SUCCESS && key.ReadDword(VALUE_TYPE, 0) == 0)) {
      return Fail(ERROR_SERVICE_DOES_NOT_EXIST);
    }
    return error == ERROR_SUCCESS ? true : Fail(static_cast<DWORD>(error));
  }

  // info is cast to the structure the level names; the caller has already checked it is not null.
  static LONG WriteConfig(ServiceKey& key, DWORD level, void* info) {
    switch (level) {
      case SERVICE_CONFIG_DESCRIPTION: {
        const LPCWSTR text = static_cast<SERVICE_DESCRIPTIONW*>(info)->lpDescription;
        return key.WriteString(VALUE_DESCRIPTION, text != nullptr ? text : L"");
      }
      case SERVICE_CONFIG_FAILURE_ACTIONS: {
        const auto* actions = static_cast<SERVICE_FAILURE_ACTIONSW*>(info);
        if (actions->lpsaActions == nullptr) return ERROR_SUCCESS;  // actions left as they are
        for (DWORD i = 0; i < actions->cActions; ++i) {
          // All action types are checked before anything is written, so one bad entry leaves the
          // stored actions as they were.
          if (actions->lpsaActions[i].Type > SC_ACTION_OWN_RESTART) return ERROR_INVALID_PARAMETER;
        }
        return key.WriteBinary(VALUE_FAILURE_ACTIONS, EncodeFailureActions(*actions));
      }
      case SERVICE_CONFIG_DELAYED_AUTO_START_INFO:
        // Stored as exactly 0 or 1, whatever nonzero value the caller gave.
        return key.WriteDword(VALUE_DELAYED_AUTOSTART,
                              static_cast<SERVICE_DELAYED_AUTO_START_INFO*>(info)->fDelayedAutostart != 0 ? 1 : 0);
      case SERVICE_CONFIG_SERVICE_SID_INFO: {
        const DWORD type = static_cast<SERVICE_SID_INFO*>(info)->dwServiceSidType;
        if (type != SERVICE_SID_TYPE_NONE && type != SERVICE_SID_TYPE_UNRESTRICTED && type != SERVICE_SID_TYPE_RESTRICTED) {
          return ERROR_INVALID_PARAMETER;
        }
        return key.WriteDword(VALUE_SID_TYPE, type);
      }
      case SERVICE_CONFIG_REQUIRED_PRIVILEGES_INFO:
        return key.WriteMultiString(VALUE_REQUIRED_PRIVILEGES,
                                    static_cast<SERVICE_REQUIRED_PRIVILEGES_INFOW*>(info)->pmszRequiredPrivileges);
      case SERVICE_CONFIG_PRESHUTDOWN_INFO:
        return key.WriteDword(VALUE_PRESHUTDOWN_TIMEOUT,
                              static_cast<SERVICE_PRESHUTDOWN_INFO*>(info)->dwPreshutdownTimeout);
      case SERVICE_CONFIG_LAUNCH_PROTECTED:
        return key.WriteDword(VALUE_LAUNCH_PROTECTED,
                              static_cast<SERVICE_LAUNCH_PROTECTED_INFO*>(info)->dwLaunchProtected);
      // An unknown level writes nothing and fails with ERROR_INVALID_LEVEL.
      default: return ERROR_INVALID_LEVEL;
    }
  }

  // Guards both sets. Handle and lock objects are owned through them and freed only by close or
  // unlock.
  std::mutex m_mutex;
  std::set<ScObject*> m_handles;
  std::set<DatabaseLock*> m_locks;
};

}  // namespace

// One control object per process, created on first use, so every handle it issues shares its sets
// and mutex.
IServiceControl& DefaultServiceControl() {
  static PosixServiceControl control;
  return control;
}

}  // namespace platform
