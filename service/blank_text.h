// Overwrites credentials in place once they have been used, so no copy of a
// password lingers in the process's memory.
#pragma once

#include <algorithm>
#include <string>

inline void BlankText(std::wstring& text) { std::fill(text.begin(), text.end(), L'\0'); }

// Blanks the given texts when the scope ends, whichever way it ends.
class CBlankOnExit {
 public:
  CBlankOnExit(std::wstring& first, std::wstring& second) : m_first(first), m_second(second) {}
  ~CBlankOnExit() {
    BlankText(m_first);
    BlankText(m_second);
  }
  CBlankOnExit(const CBlankOnExit&) = delete;
  CBlankOnExit& operator=(const CBlankOnExit&) = delete;

 private:
  std::wstring& m_first;
  std::wstring& m_second;
};
