// A temporary state directory for the platform layer: QUORVANE_STATE_DIR
// points at it while the object lives, and is restored afterwards.
#pragma once

#include <optional>
#include <string>

#include "tests/support/test_paths.h"

namespace testsupport {

class TempStateDir {
 public:
  TempStateDir();
  ~TempStateDir();
  TempStateDir(const TempStateDir&) = delete;
  TempStateDir& operator=(const TempStateDir&) = delete;

  const std::string& path() const { return m_dir.path(); }
  // Full path of a file inside the state directory.
  std::string File(const std::string& name) const { return m_dir.path() + "/" + name; }
  // Whole content of a file inside it; empty when missing.
  std::string ReadFile(const std::string& name) const;

 private:
  TempDir m_dir;
  std::optional<std::string> m_previous;
};

}  // namespace testsupport
