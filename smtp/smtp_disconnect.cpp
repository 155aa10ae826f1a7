// Ending the connection: QUIT for an open session, then the socket.
#include <exception>

#include "smtp/smtp_client.h"

void CSmtp::Disconnect() {
  std::exception_ptr quitError;
  if (m_connected) {
    try {
      SendQuit();
    } catch (const ECSmtp&) {
      // The socket is closed all the same; the caller still hears of it.
      quitError = std::current_exception();
    }
  }
  CloseSocket();
  if (quitError) std::rethrow_exception(quitError);
}
