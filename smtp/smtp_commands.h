// The command table: for every kind of SMTP exchange, how long each wait may
// last, which reply code means success and which ECSmtp code is raised
// otherwise.
#pragma once

enum SmtpCommand {
  CmdGreeting = 0,
  CmdEhlo = 1,
  CmdAuthPlain = 2,
  CmdAuthLogin = 3,
  CmdAuthCramMd5 = 4,
  CmdAuthDigestMd5 = 5,
  CmdMd5Digest = 6,
  CmdLoginUser = 7,
  CmdLoginPassword = 8,
  CmdMailFrom = 9,
  CmdRcptTo = 10,
  CmdData = 11,
  CmdDataBlock = 12,
  CmdDataEnd = 13,
  CmdQuit = 14,
  CmdStartTls = 15,
};

struct SmtpCommandEntry {
  int command;         // SmtpCommand
  int sendTimeout;     // seconds per wait for writability; 0 when nothing is sent
  int receiveTimeout;  // seconds per wait for reply data; 0 when no reply is read
  int expectedCode;    // reply code meaning success; 0 when no reply is read
  int failureCode;     // ECSmtp code raised on any other reply code
};

// The entry for command, searched from the first; nullptr when none matches.
const SmtpCommandEntry* CommandEntryFor(int command);

// True for the entries whose sent text carries credentials (AUTH PLAIN to the
// password step); that text never goes to the trace.
bool IsCredentialCommand(int command);

namespace smtp_testing {

// Tests shorten waits through this alone, never by waiting the real minutes.
// Sets the entry's time-outs and returns the previous entry.
SmtpCommandEntry SetCommandTimeouts(int command, int sendTimeout, int receiveTimeout);
// Puts every entry back to its shipped values.
void RestoreCommandTable();

}  // namespace smtp_testing
