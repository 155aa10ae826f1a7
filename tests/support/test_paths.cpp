/*
 * Creates a uniquely named directory under the system temp directory with mkdtemp, which fills in
 * the XXXXXX in place, and removes it recursively on destruction, ignoring errors. SourcePath and
 * BinaryPath prefix directories fixed at build time.
 */
#include "tests/support/test_paths.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace testsupport {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "quorvane-test-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  m_path = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(m_path, ignored);
}

std::string TempDir::WriteFile(const std::string& name, const std::string& content) const {
  const std::string full = m_path + "/" + name;
  std::ofstream out(full, std::ios::binary);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  // The stream state is checked after the write, so a failed open or a failed write both throw.
  if (!out) throw std::runtime_error("cannot write " + full);
  return full;
}

std::string SourcePath(const std::string& relative) { return std::string(QUORVANE_SOURCE_DIR) + "/" + relative; }

std::string BinaryPath(const std::string& relative) { return std::string(QUORVANE_BINARY_DIR) + "/" + relative; }

}  // namespace testsupport
