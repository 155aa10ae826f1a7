/*
 * Keeps the service database in the registry store under SERVICES_KEY and coordinates supervisors
 * through small files beside each service's control endpoint. ServiceKey wraps one open HKLM
 * service key with typed reads and writes. ListServiceNames and DeleteServiceTree walk the paths
 * that RegistryKeysBelow returns. A supervisor holds an open-file-description lock on its
 * service's lock file and writes its phase in the first byte; other processes probe that lock to
 * learn whether it runs and which state to report. Control tokens are fixed-length files stored
 * beside the endpoint.
 */
#include "platform/posix/scm_store.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cwchar>

#include "platform/last_error.h"
#include "platform/posix/control_protocol.h"
#include "platform/posix/registry_sqlite.h"
#include "platform/posix/wide_text.h"
#include "platform/state_dir.h"

namespace platform {

namespace {

// The longest name IsValidServiceName accepts is 256 characters; a 257th character fails the
// check.
constexpr size_t kMaxServiceNameLength = 256;
constexpr const char* kRootPrefix = "HKLM\\";

// Relative to HKEY_LOCAL_MACHINE.
std::wstring KeyPath(const std::wstring& serviceName) { return std::wstring(SERVICES_KEY) + L"\\" + serviceName; }

// Spelled with the "HKLM\" prefix, as RegistryKeysBelow returns paths.
std::string ServicesPath() { return kRootPrefix + ToUtf8(SERVICES_KEY); }

std::string SiblingOfEndpoint(const std::wstring& serviceName, const char* suffix) {
  std::string path = ControlEndpointPath(serviceName.c_str());
  // An empty endpoint path stays empty, which the callers treat as failure.
  if (path.empty()) return path;
  // Drops the last five characters, the length of ".sock", and appends suffix. Example:
  // "d/svc.sock" becomes "d/svc.lock".
  path.resize(path.size() - std::string(".sock").size());
  return path + suffix;
}

int OpenLockFile(const std::string& path) {
  if (path.empty()) return -1;
  // O_NOFOLLOW refuses a symlink at the path, and a created file is owner-only.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) SetLastError(Win32ErrorFromErrno(errno));
  return fd;
}

// Whether another open file description holds a lock on fd's file.
bool LockHeldElsewhere(int fd) {
  struct flock probe {};
  probe.l_type = F_WRLCK;
  probe.l_whence = SEEK_SET;
  // F_OFD_GETLK reports a conflicting lock held through any other open file description, including
  // others in this process. A failing fcntl counts as not held.
  return ::fcntl(fd, F_OFD_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
}

}  // namespace

bool IsValidServiceName(LPCWSTR name) {
  if (name == nullptr || name[0] == L'\0') return false;
  size_t length = 0;
  for (const wchar_t* c = name; *c != L'\0'; ++c, ++length) {
    // Rejects either slash, control characters and DEL anywhere in the name.
    if (*c == L'/' || *c == L'\\' || *c < 0x20 || *c == 0x7F || length >= kMaxServiceNameLength) return false;
  }
  return true;
}

ServiceKey::~ServiceKey() {
  // A null m_key means the key was never opened.
  if (m_key != nullptr) Registry().RegCloseKey(m_key);
}

LONG ServiceKey::Open(const std::wstring& serviceName, REGSAM access) {
  return Registry().RegOpenKeyExW(HKEY_LOCAL_MACHINE, KeyPath(serviceName).c_str(), 0, access, &m_key);
}

LONG ServiceKey::Create(const std::wstring& serviceName) {
  DWORD disposition = 0;
  const LONG error = Registry().RegCreateKeyExW(HKEY_LOCAL_MACHINE, KeyPath(serviceName).c_str(), 0, nullptr,
                                                REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &m_key,
                                                &disposition);
  if (error != ERROR_SUCCESS) return error;
  // An existing key returns ERROR_ALREADY_EXISTS, yet m_key still holds an open handle to it,
  // which the destructor closes.
  return disposition == REG_CREATED_NEW_KEY ? ERROR_SUCCESS : static_cast<LONG>(ERROR_ALREADY_EXISTS);
}

DWORD ServiceKey::ReadDword(LPCWSTR name, DWORD fallback) const {
  DWORD value = 0;
  DWORD type = REG_NONE;
  DWORD size = sizeof value;
  const LONG error =
      Registry().RegQueryValueExW(m_key, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
  // Any failure, non-DWORD type or size other than 4 yields fallback.
  return error == ERROR_SUCCESS && type == REG_DWORD && size == sizeof value ? value : fallback;
}

std::wstring ServiceKey::ReadString(LPCWSTR name) const {
  std::vector<BYTE> raw = ReadBinary(name);
  // String data comes back as WCHARs, one per two bytes of the stored value.
  std::wstring text(reinterpret_cast<const wchar_t*>(raw.data()), raw.size() / sizeof(wchar_t));
  const size_t nul = text.find(L'\0');
  if (nul != std::wstring::npos) text.resize(nul);
  return text;
}

std::vector<std::wstring> ServiceKey::ReadMultiString(LPCWSTR name) const {
  const std::vector<BYTE> raw = ReadBinary(name);
  const std::wstring all(reinterpret_cast<const wchar_t*>(raw.data()), raw.size() / sizeof(wchar_t));
  std::vector<std::wstring> strings;
  size_t start = 0;
  // Stops at an empty string or at the end. Example: "a\0bc\0\0" gives {"a", "bc"}.
  while (start < all.size() && all[start] != L'\0') {
    const size_t end = std::min(all.find(L'\0', start), all.size());
    strings.push_back(all.substr(start, end - start));
    start = end + 1;
  }
  return strings;
}

std::vector<BYTE> ServiceKey::ReadBinary(LPCWSTR name) const {
  DWORD type = REG_NONE;
  DWORD size = 0;
  // The first query gets only the type and byte size. A missing value or an empty one returns an
  // empty vector.
  if (Registry().RegQueryValueExW(m_key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS) return {};
  const bool isString = type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ;
  // A string value is read into WCHARs: (bytes + 1) / 2 of them.
  std::vector<BYTE> data(isString ? (size + 1) / 2 * sizeof(wchar_t) : size);
  if (data.empty()) return data;
  // Passes the stored byte count, which is the registry's own capacity check for string data.
  DWORD capacity = size;
  if (Registry().RegQueryValueExW(m_key, name, nullptr, &type, data.data(), &capacity) != ERROR_SUCCESS) return {};
  return data;
}

LONG ServiceKey::WriteDword(LPCWSTR name, DWORD value) {
  return Registry().RegSetValueExW(m_key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
}

LONG ServiceKey::WriteString(LPCWSTR name, const std::wstring& value, DWORD type) {
  // Two bytes per character plus the terminator. Example: "ab" is 6 bytes, which the registry
  // reads as 3 WCHARs.
  const auto bytes = static_cast<DWORD>((value.size() + 1) * 2);
  return Registry().RegSetValueExW(m_key, name, 0, type, reinterpret_cast<const BYTE*>(value.c_str()), bytes);
}

LONG ServiceKey::WriteMultiString(LPCWSTR name, LPCWSTR doubleNulList) {
  static const wchar_t kEmpty[2] = {L'\0', L'\0'};
  const wchar_t* list = doubleNulList != nullptr ? doubleNulList : kEmpty;
  size_t units = 0;
  while (list[units] != L'\0') units += std::wcslen(list + units) + 1;
  const auto bytes = static_cast<DWORD>((units + 1) * 2);
  return Registry().RegSetValueExW(m_key, name, 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(list), bytes);
}

LONG ServiceKey::WriteBinary(LPCWSTR name, const std::vector<BYTE>& value) {
  return Registry().RegSetValueExW(m_key, name, 0, REG_BINARY, value.data(), static_cast<DWORD>(value.size()));
}

LONG ListServiceNames(std::vector<std::wstring>& names) {
  names.clear();
  std::vector<std::string> paths;
  const std::string services = ServicesPath();
  // Includes keys at every depth below the services key.
  if (const LONG error = RegistryKeysBelow(services, paths)) return error;
  for (const std::string& path : paths) {
    // Drops the services path and its backslash.
    const std::string name = path.substr(services.size() + 1);
    // A nested key is skipped. A service key that cannot be opened, or whose VALUE_TYPE is zero or
    // absent, is left out without an error.
    if (name.find('\\') != std::string::npos) continue;  // a key inside a service key
    ServiceKey key;
    const std::wstring wide = FromUtf8(name);
    if (key.Open(wide, KEY_READ) == ERROR_SUCCESS && key.ReadDword(VALUE_TYPE, 0) != 0) names.push_back(wide);
  }
  return ERROR_SUCCESS;
}

LONG DeleteServiceTree(const std::wstring& serviceName) {
  const std::string top = ServicesPath() + "\\" + ToUtf8(serviceName);
  std::vector<std::string> paths;
  if (const LONG error = RegistryKeysBelow(top, paths)) return error;
  // Deepest first: the registry removes only keys without subkeys.
  std::sort(paths.begin(), paths.end(), [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  // The service key itself is removed last, once it has no subkeys.
  paths.push_back(top);
  const size_t prefix = std::string(kRootPrefix).size();
  for (const std::string& path : paths) {
    // The "HKLM\" prefix is removed because the path is opened relative to HKEY_LOCAL_MACHINE.
    const LONG error = Registry().RegDeleteKeyW(HKEY_LOCAL_MACHINE, FromUtf8(path.substr(prefix)).c_str());
    // ERROR_FILE_NOT_FOUND is tolerated, so a key that is already gone does not stop the walk.
    if (error != ERROR_SUCCESS && error != ERROR_FILE_NOT_FOUND) return error;
  }
  return ERROR_SUCCESS;
}

bool RegistryStoreWritable() {
  const std::string dir = EnsureStateDirectory();
  if (dir.empty()) return false;
  const std::string store = dir + "/" + REGISTRY_STORE_FILE;
  // True when the directory is writable and the store file either does not exist yet or is
  // writable.
  return ::access(dir.c_str(), W_OK) == 0 && (::access(store.c_str(), F_OK) != 0 || ::access(store.c_str(), W_OK) == 0);
}

std::string SupervisorLockPath(const std::wstring& serviceName) { return SiblingOfEndpoint(serviceName, ".lock"); }

std::string ControlTokenPath(const std::wstring& serviceName) { return SiblingOfEndpoint(serviceName, ".token"); }

std::string DatabaseLockPath() {
  const std::string dir = EnsureStateDirectory();
  // One lock file serves the whole database, not one per service.
  return dir.empty() ? dir : dir + "/services.lock";
}

std::string ReadControlToken(const std::wstring& serviceName) {
  const std::string path = ControlTokenPath(serviceName);
  const int fd = path.empty() ? -1 : ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return {};
  char token[CONTROL_TOKEN_LENGTH];
  const ssize_t got = ::read(fd, token, sizeof token);
  ::close(fd);
  // Only exactly CONTROL_TOKEN_LENGTH bytes count. A short read or a missing file gives an empty
  // string, and bytes past that length are never read.
  return got == static_cast<ssize_t>(sizeof token) ? std::string(token, sizeof token) : std::string();
}

bool WriteControlToken(const std::wstring& serviceName, const std::string& token) {
  const std::string path = ControlTokenPath(serviceName);
  if (path.empty()) return false;
  // O_TRUNC replaces any older token, and the file is owner-only.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    SetLastError(Win32ErrorFromErrno(errno));
    return false;
  }
  // A short write returns false without setting the last error.
  const bool written = ::write(fd, token.data(), token.size()) == static_cast<ssize_t>(token.size());
  ::close(fd);
  return written;
}

bool SupervisorAlive(const std::wstring& serviceName) {
  // Opens the lock file, creating it when it is missing. The probe takes no lock, so closing it
  // afterwards leaves the supervisor's lock intact.
  const int fd = OpenLockFile(SupervisorLockPath(serviceName));
  if (fd < 0) return false;
  const bool held = LockHeldElsewhere(fd);
  ::close(fd);
  return held;
}

void MarkSupervisorPhase(int lockFd, SupervisorPhase phase) {
  const char mark = static_cast<char>(phase);
  // Byte 0 of the supervisor's lock file holds the phase. A failed write is ignored.
  [[maybe_unused]] const ssize_t written = ::pwrite(lockFd, &mark, 1, 0);
}

DWORD StateWithoutEndpoint(const std::wstring& serviceName) {
  const int fd = OpenLockFile(SupervisorLockPath(serviceName));
  // A lock file that cannot be opened also reads as stopped.
  if (fd < 0) return SERVICE_STOPPED;
  DWORD state = SERVICE_STOPPED;
  if (LockHeldElsewhere(fd)) {
    char mark = 0;
    const bool connected = ::pread(fd, &mark, 1, 0) == 1 && mark == static_cast<char>(SupervisorPhase::Connected);
    // Held with the Connected mark means stop pending; held with any other mark means start
    // pending.
    state = connected ? SERVICE_STOP_PENDING : SERVICE_START_PENDING;
  }
  ::close(fd);
  return state;
}

void FinishPendingDeletion(const std::wstring& serviceName) {
  ServiceKey key;
  // Acts only on a service whose delete flag is nonzero.
  if (key.Open(serviceName, KEY_READ) != ERROR_SUCCESS || key.ReadDword(VALUE_DELETE_FLAG, 0) == 0) return;
  // Holding the supervisor lock keeps a start from racing the removal.
  const int fd = OpenLockFile(SupervisorLockPath(serviceName));
  if (fd < 0) return;
  struct flock hold {};
  hold.l_type = F_WRLCK;
  hold.l_whence = SEEK_SET;
  // F_OFD_SETLK does not wait. While a supervisor holds the lock, the removal is skipped, and
  // closing the file releases the lock taken here.
  if (::fcntl(fd, F_OFD_SETLK, &hold) == 0) DeleteServiceTree(serviceName);
  ::close(fd);
}

}  // namespace platform
