// Temporary directories for tests, removed with everything inside when the
// object goes out of scope.
#pragma once

#include <string>

namespace testsupport {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return m_path; }
  // Writes content to name inside the directory and returns the full path.
  std::string WriteFile(const std::string& name, const std::string& content) const;

 private:
  std::string m_path;
};

// Absolute path of a file in the source tree or the build tree.
std::string SourcePath(const std::string& relative);
std::string BinaryPath(const std::string& relative);

}  // namespace testsupport
