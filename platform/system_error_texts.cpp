// The system's own descriptions of the Win32 error codes this program can
// meet, as Windows words them (English).
#include <algorithm>
#include <iterator>

#include "platform/resources.h"

namespace platform {

namespace {

// Each entry pairs a code with a wide string literal, so a returned pointer stays valid for the
// whole run.
struct ErrorText {
  // Matches the ERROR_* constants used by the platform headers; for example, 1083 is
  // ERROR_SERVICE_NOT_IN_EXE.
  DWORD code;
  // Texts are returned verbatim, so markers such as %1 and %2 in the text for 317 stay unexpanded.
  LPCWSTR text;
};

// Listed in ascending code order, but the lookup scans linearly and does not rely on that order.
// If a code appeared twice, its first entry would win. Codes not listed, including any WSAE*
// socket code such as 10004, have no text here.
constexpr ErrorText kErrorTexts[] = {
    {0, L"The operation completed successfully."},
    {1, L"Incorrect function."},
    {2, L"The system cannot find the file specified."},
    {3, L"The system cannot find the path specified."},
    {5, L"Access is denied."},
    {6, L"The handle is invalid."},
    {8, L"Not enough memory resources are available to process this command."},
    {13, L"The data is invalid."},
    {14, L"Not enough memory resources are available to complete this operation."},
    {33, L"The process cannot access the file because another process has locked a portion of the file."},
    {50, L"The request is not supported."},
    {87, L"The parameter is incorrect."},
    {109, L"The pipe has been ended."},
    {120, L"This function is not supported on this system."},
    {122, L"The data area passed to a system call is too small."},
    {123, L"The filename, directory name, or volume label syntax is incorrect."},
    {126, L"The specified module could not be found."},
    {127, L"The specified procedure could not be found."},
    {170, L"The requested resource is in use."},
    {183, L"Cannot create a file when that file already exists."},
    {206, L"The filename or extension is too long."},
    {234, L"More data is available."},
    {259, L"No more data is available."},
    {317, L"The system cannot find message text for message number 0x%1 in the message file for %2."},
    {1016, L"An I/O operation initiated by the registry failed unrecoverably. The registry could not read in, or "
           L"write out, or flush, one of the files that contain the system's image of the registry."},
    {1018, L"Illegal operation attempted on a registry key that has been marked for deletion."},
    {1051, L"A stop control has been sent to a service that other running services are dependent on."},
    {1052, L"The requested control is not valid for this service."},
    {1053, L"The service did not respond to the start or control request in a timely fashion."},
    {1055, L"The service database is locked."},
    {1056, L"An instance of the service is already running."},
    {1057, L"The account name is invalid or does not exist, or the password is invalid for the account name "
           L"specified."},
    {1058, L"The service cannot be started, either because it is disabled or because it has no enabled devices "
           L"associated with it."},
    {1060, L"The specified service does not exist as an installed service."},
    {1061, L"The service cannot accept control messages at this time."},
    {1062, L"The service has not been started."},
    {1063, L"The service process could not connect to the service controller."},
    {1066, L"The service has returned a service-specific error code."},
    {1072, L"The specified service has been marked for deletion."},
    {1073, L"The specified service already exists."},
    {1083, L"The executable program that this service is configured to run in does not implement the service."},
    {1332, L"No mapping between account names and security IDs was done."},
    {1460, L"This operation returned because the timeout period expired."},
    {1813, L"The specified resource type cannot be found in the image file."},
    {1814, L"The specified resource name cannot be found in the image file."},
};

}  // namespace

// Returns the English description for code by a linear search, or nullptr when the table lacks it.
// For example, 87 gives "The parameter is incorrect." while 4 gives nullptr, because 4 is not
// listed.
LPCWSTR SystemErrorText(DWORD code) {
  // find_if stops at the first entry whose code is equal, so the cost grows with the code's
  // position in the table.
  const auto found = std::find_if(std::begin(kErrorTexts), std::end(kErrorTexts),
                                  [code](const ErrorText& entry) { return entry.code == code; });
  // Callers must handle nullptr, which is what any code outside the table produces.
  return found != std::end(kErrorTexts) ? found->text : nullptr;
}

}  // namespace platform
