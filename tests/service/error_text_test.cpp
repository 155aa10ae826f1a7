/*
 * Tests how CNTService builds error text: FormatErrorMessage joins a resource message, the error
 * number and the system description according to the layout in m_uiErrorFormat or
 * m_eventLogErrorFormat. FormatResourceString and FormatResourceString2 fill markers in table
 * strings, GetErrorDescription gives the system text, and DisplayError writes to stdout or stderr.
 * Some tests swap the global string table with SetStringTable, so the fixture restores it after
 * each test.
 */
#include <gtest/gtest.h>

#include "platform/console.h"
#include "platform/resources.h"
#include "service/nt_service.h"
#include "tests/support/temp_state_dir.h"

using namespace platform;

namespace {

class ErrorTextTest : public ::testing::Test {
 protected:
  // Restores the framework table, which later tests need for their messages after a test has
  // replaced or removed it.
  void TearDown() override { InstallFrameworkStringTable(); }
  std::wstring Format(UINT id, DWORD code, bool forEventLog) {
    // Seeded with "stale" so an expected empty result shows the output is overwritten, not
    // appended to.
    std::wstring out = L"stale";
    m_service.FormatErrorMessage(out, id, code, forEventLog);
    return out;
  }
  testsupport::TempStateDir m_state;
  CNTService m_service;
};

}  // namespace

TEST_F(ErrorTextTest, StartVerbFailingWithAccessDenied) {
  EXPECT_EQ(Format(IDS_START_VERB, 5, false),
            L"The service could not be started: 5: Access is denied.\r\n");
}

TEST_F(ErrorTextTest, EveryLayout) {
  const struct {
    ErrorFormat layout;
    const wchar_t* user;
  } cases[] = {
      {NumberOnly, L"1060"},
      {NumberAndText, L"1060: The specified service does not exist as an installed service.\r\n"},
      {TextOnly, L"The specified service does not exist as an installed service.\r\n"},
      {MessageWithNumber, L"The service could not be opened: 1060"},
      {MessageWithNumberAndText,
       L"The service could not be opened: 1060: The specified service does not exist as an installed service.\r\n"},
      {MessageWithText, L"The service could not be opened: The specified service does not exist as an installed "
                        L"service.\r\n"},
      {static_cast<ErrorFormat>(6), L""},
  };
  for (const auto& c : cases) {
    m_service.m_uiErrorFormat = c.layout;
    m_service.m_eventLogErrorFormat = c.layout;
    EXPECT_EQ(Format(IDS_CONTROL_OPEN_SERVICE, 1060, false), c.user) << c.layout;
    // Events use only the first three layouts and ignore the message id.
    const std::wstring event = c.layout <= TextOnly ? c.user : L"";
    EXPECT_EQ(Format(IDS_CONTROL_OPEN_SERVICE, 1060, true), event) << c.layout;
    EXPECT_EQ(Format(IDS_CONTROL_STOP, 1060, true), event) << c.layout;
  }
}

TEST_F(ErrorTextTest, WithoutAStringTable) {
  // With no table, the message id has no text, so only NumberOnly and TextOnly still produce
  // anything.
  SetStringTable(nullptr, 0);
  const struct {
    ErrorFormat layout;
    const wchar_t* text;
  } cases[] = {
      {NumberOnly, L"5"},
      {NumberAndText, L""},
      {TextOnly, L"Access is denied.\r\n"},
      {MessageWithNumber, L""},
      {MessageWithNumberAndText, L""},
      {MessageWithText, L""},
  };
  for (const auto& c : cases) {
    m_service.m_uiErrorFormat = c.layout;
    EXPECT_EQ(Format(IDS_START_VERB, 5, false), c.text) << c.layout;
  }
  // The event form of the same call also comes out empty here.
  EXPECT_EQ(Format(IDS_START_VERB, 5, true), L"");
}

TEST_F(ErrorTextTest, OnlyTheFirstMarkerIsReplaced) {
  const StringResource table[] = {{40, L"%1 and %1 and %2"}, {41, L"%2 then %1"}, {47, L"x"}};
  SetStringTable(table, 3);
  std::wstring out;
  m_service.FormatResourceString(out, 40, L"A");
  EXPECT_EQ(out, L"A and %1 and %2");
  // %2 is searched after the first replacement, so inside insertion 1 too.
  m_service.FormatResourceString2(out, 40, L"[%2]", L"B");
  EXPECT_EQ(out, L"[B] and %1 and %2");
  // Markers are filled by number, not by position: "%2 then %1" with A, B gives "B then A".
  m_service.FormatResourceString2(out, 41, L"A", L"B");
  EXPECT_EQ(out, L"B then A");
  // Reset so the next two calls show that a failed lookup leaves the output untouched.
  out = L"unchanged";
  m_service.FormatResourceString(out, 42, L"A");  // empty entry in a present block
  m_service.FormatResourceString(out, 48, L"A");  // missing block
  EXPECT_EQ(out, L"unchanged");
  m_service.FormatResourceString(out, 47, L"A");
  EXPECT_EQ(out, L"x");
}

TEST_F(ErrorTextTest, DescriptionOfAnUnknownCodeIsEmpty) {
  std::wstring out = L"stale";
  // A code with no system description empties the output.
  m_service.GetErrorDescription(out, 0xDEAD);
  EXPECT_EQ(out, L"");
}

TEST_F(ErrorTextTest, DisplayErrorOnConsoleOrInAMessageBox) {
  // An empty message prints just a newline, and "ü" reaches stdout as the two UTF-8 bytes C3 BC.
  testing::internal::CaptureStdout();
  m_service.DisplayError(L"");
  m_service.DisplayError(L"Zugriff \u00fcber");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "\nZugriff \xC3\xBC" "ber\n");
  // With console output off, the text goes to stderr, prefixed by the display name and ": ".
  m_service.m_consoleOutput = false;
  m_service.m_displayName = L"Kelvaris Quorvane Service";
  testing::internal::CaptureStderr();
  m_service.DisplayError(L"failed");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Kelvaris Quorvane Service: failed\n");
}
