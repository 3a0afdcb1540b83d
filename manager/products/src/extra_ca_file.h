// The administrator's file of further certificate authorities for the
// manager's transfers.
#pragma once

#include <string>

namespace manager {

// The PEM file named by HKEY_LOCAL_MACHINE "Software\TAVRO\TAVRO Pilothub"
// "ExtraCaFile" (32-bit view), checked as a transfer would read it; "" when
// there is none, and "" too for a file that is missing, cannot be read or
// holds no certificate: such a file is named with its path and the reason
// in the event log (source "TAVRO Pilothub") and on standard error, once
// per run for each path (with the reason of that first time), and
// transfers trust the system's authorities alone. A file larger than 1 MiB
// is set aside unread. Any thread.
std::string readExtraCaFile();

} // namespace manager
