// Splits a command line into arguments by the Windows rules (those of
// CommandLineToArgvW), so an ImagePath means the same program and arguments
// here as on Windows. No shell is involved.
#pragma once

#include <string>
#include <vector>

namespace platform {

// The program is the text up to the first blank, or between a leading pair
// of double quotes, taken literally. In the arguments 2n backslashes and a
// quote give n backslashes and toggle quoting, 2n+1 backslashes and a quote
// give n backslashes and a literal quote, two quotes inside quotes give one
// literal quote, and other backslashes are literal.
std::vector<std::wstring> SplitCommandLine(const std::wstring& commandLine);

}  // namespace platform
