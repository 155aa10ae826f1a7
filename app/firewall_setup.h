// Lets the executable through the firewall's current profile when the
// service starts. Nothing of it can stop the start: any failure only means
// the exception is not added.
#pragma once

// Initialises COM on this thread (apartment-threaded; a thread already in the
// other mode is used as it is), reaches the current profile through the
// firewall manager's local policy and adds the exception for path there.
void AllowThroughFirewall(const wchar_t* path);
