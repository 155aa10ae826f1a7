/*
 * Keeps a writable copy of the shipped command table, which every lookup reads, so tests can
 * change time-outs through smtp_testing and put them back afterwards. CommandEntryFor finds an
 * entry by scanning for its command value, and IsCredentialCommand decides by the enum's numeric
 * range alone.
 */
#include "smtp/smtp_commands.h"

#include "smtp/smtp_errors.h"

namespace {

// Columns follow SmtpCommandEntry: the greeting sends nothing, so its send wait is 0, and a data
// block reads no reply, so its receive wait and expected code are 0.
constexpr SmtpCommandEntry SHIPPED_COMMAND_TABLE[] = {
    {CmdGreeting, 0, 300, 220, ECSmtp::ErrNoResponse},
    {CmdEhlo, 300, 300, 250, ECSmtp::ErrEhloRejected},
    {CmdAuthPlain, 300, 300, 235, ECSmtp::ErrAuthPlainRejected},
    {CmdAuthLogin, 300, 300, 334, ECSmtp::ErrAuthLoginRejected},
    {CmdAuthCramMd5, 300, 300, 334, ECSmtp::ErrAuthCramMd5Rejected},
    {CmdAuthDigestMd5, 300, 300, 334, ECSmtp::ErrAuthDigestMd5Rejected},
    {CmdMd5Digest, 300, 300, 334, ECSmtp::ErrMd5DigestRejected},
    {CmdLoginUser, 300, 300, 334, ECSmtp::ErrUnexpectedReply},
    {CmdLoginPassword, 300, 300, 235, ECSmtp::ErrBadCredentials},
    {CmdMailFrom, 300, 300, 250, ECSmtp::ErrMailFromRejected},
    {CmdRcptTo, 300, 300, 250, ECSmtp::ErrRcptToRejected},
    {CmdData, 300, 120, 354, ECSmtp::ErrDataRejected},
    {CmdDataBlock, 180, 0, 0, ECSmtp::ErrDataBlockFailed},
    {CmdDataEnd, 180, 600, 250, ECSmtp::ErrBodyRejected},
    {CmdQuit, 300, 300, 221, ECSmtp::ErrQuitRejected},
    {CmdStartTls, 300, 300, 220, ECSmtp::ErrStartTlsRejected},
};

constexpr int COMMAND_COUNT = sizeof SHIPPED_COMMAND_TABLE / sizeof SHIPPED_COMMAND_TABLE[0];

// Writable only through the test seam below; product code reads it through
// CommandEntryFor.
SmtpCommandEntry s_commandTable[COMMAND_COUNT] = {
    SHIPPED_COMMAND_TABLE[0],  SHIPPED_COMMAND_TABLE[1],  SHIPPED_COMMAND_TABLE[2],  SHIPPED_COMMAND_TABLE[3],
    SHIPPED_COMMAND_TABLE[4],  SHIPPED_COMMAND_TABLE[5],  SHIPPED_COMMAND_TABLE[6],  SHIPPED_COMMAND_TABLE[7],
    SHIPPED_COMMAND_TABLE[8],  SHIPPED_COMMAND_TABLE[9],  SHIPPED_COMMAND_TABLE[10], SHIPPED_COMMAND_TABLE[11],
    SHIPPED_COMMAND_TABLE[12], SHIPPED_COMMAND_TABLE[13], SHIPPED_COMMAND_TABLE[14], SHIPPED_COMMAND_TABLE[15],
};
// Guards the hand-written initializer above: a seventeenth shipped row would otherwise leave a
// zero-filled copy without failing to compile.
static_assert(COMMAND_COUNT == 16);

// Linear scan returning the first match; an unknown command value gives nullptr.
SmtpCommandEntry* MutableEntryFor(int command) {
  for (SmtpCommandEntry& entry : s_commandTable) {
    if (entry.command == command) return &entry;
  }
  return nullptr;
}

}  // namespace

const SmtpCommandEntry* CommandEntryFor(int command) { return MutableEntryFor(command); }

// Depends on the enum order: values 2 through 8 cover AUTH PLAIN up to the password step.
bool IsCredentialCommand(int command) { return command >= CmdAuthPlain && command <= CmdLoginPassword; }

namespace smtp_testing {

SmtpCommandEntry SetCommandTimeouts(int command, int sendTimeout, int receiveTimeout) {
  SmtpCommandEntry* entry = MutableEntryFor(command);
  // An unknown command changes nothing and returns an entry carrying only the command.
  if (entry == nullptr) return SmtpCommandEntry{command, 0, 0, 0, 0};
  SmtpCommandEntry previous = *entry;
  entry->sendTimeout = sendTimeout;
  entry->receiveTimeout = receiveTimeout;
  return previous;
}

void RestoreCommandTable() {
  for (int i = 0; i < COMMAND_COUNT; ++i) s_commandTable[i] = SHIPPED_COMMAND_TABLE[i];
}

}  // namespace smtp_testing
