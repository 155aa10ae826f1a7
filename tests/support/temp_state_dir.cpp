/*
 * Points QUORVANE_STATE_DIR at a fresh temporary directory while the object lives, remembering any
 * earlier value so the destructor restores it, or unsets the variable when there was none before.
 */
#include "tests/support/temp_state_dir.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace testsupport {

TempStateDir::TempStateDir() {
  if (const char* previous = std::getenv("QUORVANE_STATE_DIR")) m_previous = previous;
  ::setenv("QUORVANE_STATE_DIR", m_dir.path().c_str(), 1);
}

TempStateDir::~TempStateDir() {
  if (m_previous) {
    ::setenv("QUORVANE_STATE_DIR", m_previous->c_str(), 1);
  } else {
    ::unsetenv("QUORVANE_STATE_DIR");
  }
}

std::string TempStateDir::ReadFile(const std::string& name) const {
  std::ifstream in(File(name), std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

}  // namespace testsupport
