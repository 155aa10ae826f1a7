/*
 * Routes EventLog() through a BackendSlot given DefaultEventLog(), and lets SetEventLog install
 * another backend for tests.
 */
#include "platform/eventlog.h"

#include "platform/backend_slot.h"

namespace platform {

IEventLog& DefaultEventLog();  // provided by the backend

namespace {
BackendSlot<IEventLog> s_eventLog;
}

IEventLog& EventLog() { return s_eventLog.Get(DefaultEventLog()); }

void SetEventLog(IEventLog* backend) { s_eventLog.Set(backend); }

}  // namespace platform
