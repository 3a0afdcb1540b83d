// The plug-in's twelve exports, called by the installer host with its
// plug-in convention (tavro/platform/installer_host.h). Each takes its
// arguments from the string stack and leaves its results there; with no
// stack it still does its work and pushes nothing.
#pragma once

#include "tavro/platform/installer_host.h"

#define PROCAID_EXPORT extern "C" __attribute__((visibility("default")))

// Pops a program file name; pushes "1" when a process of that name runs,
// else "0" (also for a name of 1024 characters or more).
PROCAID_EXPORT platform::PluginExportFunction IsProcessRunning;
// Pops a program file name; ends the first process of that name with
// SIGKILL: "1", "-1" when it cannot be opened or signalled, "0" when there
// is none (or the name is too long).
PROCAID_EXPORT platform::PluginExportFunction KillProcess;
// Pops a program file name; pushes the name of its first process's parent,
// then "1"; or only "0".
PROCAID_EXPORT platform::PluginExportFunction GetParentProcess;
// Pops a program file name; waits without limit for the parent of its first
// process to end, then pushes "1"; "0" when there is no parent to wait for.
PROCAID_EXPORT platform::PluginExportFunction WaitForParentProcessEnd;
// Pushes "1" on a 64-bit kernel, else "0"; exactly one result.
PROCAID_EXPORT platform::PluginExportFunction IsOS64Bit;
// Pops a file path; pushes "0", "-1", "-2" or "-3" (utilities.h checkFile;
// "-1" for a path of 128 characters or more).
PROCAID_EXPORT platform::PluginExportFunction CheckFile;
// Pops a registry key handle value as integer text; pushes the key's native
// path, or an empty text.
PROCAID_EXPORT platform::PluginExportFunction KeyNameFromHKey;
// Pops a file path, then a value name (each under 256 characters); pushes
// the value of the file's version block, then "0"; or only "-1".
PROCAID_EXPORT platform::PluginExportFunction ReadVersionInfo;
// Pop a language; create the universal phone converter for it, or add it
// to the converters' languages, in the 32-bit or the 64-bit registry view.
// Push "0", or the system error and then the stage that failed ("87" under
// "1" for a language of 256 characters or more).
PROCAID_EXPORT platform::PluginExportFunction CreateUniversalPhoneConverter32;
PROCAID_EXPORT platform::PluginExportFunction CreateUniversalPhoneConverter64;
PROCAID_EXPORT platform::PluginExportFunction AddLangToUniversalPhoneConverter32;
PROCAID_EXPORT platform::PluginExportFunction AddLangToUniversalPhoneConverter64;
