// Layouts of the framework's error texts and the ids of its messages in the
// executable's string table.
#pragma once

#include "platform/types.h"

enum ErrorFormat : platform::DWORD {
  NumberOnly = 0,
  NumberAndText = 1,
  TextOnly = 2,
  MessageWithNumber = 3,
  MessageWithNumberAndText = 4,
  MessageWithText = 5,
};

// Framework message ids; every text takes the error part as %1, except
// IDS_ERROR_NUMBER_AND_TEXT (%1 the code, %2 the system description).
enum FrameworkMessage : platform::UINT {
  IDS_INSTALL_OPEN_SCM = 1,
  IDS_INSTALL_LOCK_DATABASE = 2,
  IDS_INSTALL_CREATE_SERVICE = 3,
  IDS_INSTALL_EVENT_SOURCE = 4,
  IDS_UNINSTALL_OPEN_SCM = 5,
  IDS_UNINSTALL_OPEN_SERVICE = 6,
  IDS_UNINSTALL_NOT_STOPPED = 7,
  IDS_UNINSTALL_DELETE_SERVICE = 8,
  IDS_UNINSTALL_EVENT_SOURCE = 9,
  IDS_START_VERB = 10,
  IDS_STOP_VERB = 11,
  IDS_CONTINUE_VERB = 12,
  IDS_PAUSE_VERB = 13,
  IDS_ERROR_NUMBER_AND_TEXT = 15,
  IDS_UNINSTALL_STOP_REQUEST = 16,
  IDS_CONTROL_OPEN_SCM = 17,
  IDS_CONTROL_OPEN_SERVICE = 18,
  IDS_CONTROL_START_SERVICE = 19,
  IDS_CONTROL_CONTINUE = 20,
  IDS_CONTROL_PAUSE = 21,
  IDS_CONTROL_STOP = 22,
  IDS_CONTROL_WAIT_STATE = 23,
  IDS_CONTROL_QUERY_STATUS = 24,
  IDS_INSTALL_DEPENDENCIES = 25,
  IDS_CONFIG_DESCRIPTION = 26,
  IDS_CONFIG_SID_TYPE = 27,
  IDS_CONFIG_DELAYED_AUTO_START = 28,
  IDS_CONFIG_REQUIRED_PRIVILEGES = 29,
  IDS_CONFIG_PRESHUTDOWN_TIMEOUT = 30,
  IDS_INSTALL_MODULE_PATH = 31,
  IDS_CONFIG_LAUNCH_PROTECTED = 32,
  IDS_LOGON_RIGHT_ADD = 33,
  IDS_LOGON_RIGHT_LOOKUP_ACCOUNT = 34,
  IDS_LOGON_RIGHT_OPEN_POLICY = 35,
};

// Declares the framework's texts as the executable's string table.
void InstallFrameworkStringTable();
