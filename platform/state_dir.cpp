/*
 * Works out the platform layer's state directory from environment variables and the effective user
 * id, and creates it on demand. StateDirectory only computes the path. EnsureStateDirectory checks
 * that path with stat and calls MakeDirectories only when it is missing. Failures are reported as
 * Win32 codes through SetLastError, and an existing non-directory gives ERROR_PATH_NOT_FOUND.
 */
#include "platform/state_dir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/last_error.h"

namespace platform {

namespace {

std::string Environment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? std::string(value) : std::string();
}

// mkdir -p with owner-only access for what we create.
bool MakeDirectories(const std::string& path) {
  // The search starts at index 1 so a leading '/' does not produce an empty prefix; for example
  // "/a/b" tries "/a" and then "/a/b". EEXIST is accepted for any prefix, so existing parents keep
  // their own modes.
  for (size_t slash = path.find('/', 1); ; slash = path.find('/', slash + 1)) {
    const std::string prefix = slash == std::string::npos ? path : path.substr(0, slash);
    if (::mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) {
      SetLastError(Win32ErrorFromErrno(errno));
      return false;
    }
    if (slash == std::string::npos) return true;
  }
}

}  // namespace

std::string StateDirectory() {
  std::string configured = Environment("QUORVANE_STATE_DIR");
  if (!configured.empty()) return configured;
  if (::geteuid() == 0) return "/var/lib/quorvane";
  const std::string xdg = Environment("XDG_STATE_HOME");
  // A relative XDG_STATE_HOME is ignored, and the code falls through to HOME.
  if (!xdg.empty() && xdg[0] == '/') return xdg + "/quorvane";
  const std::string home = Environment("HOME");
  if (home.empty()) return {};
  return home + "/.local/state/quorvane";
}

std::string EnsureStateDirectory() {
  const std::string dir = StateDirectory();
  if (dir.empty()) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return {};
  }
  struct stat info {};
  if (::stat(dir.c_str(), &info) == 0) {
    if (S_ISDIR(info.st_mode)) return dir;
    SetLastError(ERROR_PATH_NOT_FOUND);
    return {};
  }
  if (!MakeDirectories(dir)) return {};
  return dir;
}

}  // namespace platform
