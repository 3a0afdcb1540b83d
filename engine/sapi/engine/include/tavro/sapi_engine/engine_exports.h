// The engine library's entry points, callable from tests that link the
// engine statically; the shared library exports them under the component
// layer's names (DllGetClassObject, ...).
#pragma once

#include "tavro/platform/com.h"

// Run when the library is loaded and unloaded.
void engineLibraryAttach();
void engineLibraryDetach();

// The class object of the engine class, also for any class id whose class
// key says "interface" = "oem"; a class key with "regmode" = "user" gets a
// class object whose engines read their voice keys per user.
platform::HRESULT engineGetClassObject(const platform::GUID &clsid, const platform::GUID &iid, void **out);
// S_OK when no engine object lives and no server lock is held.
platform::HRESULT engineCanUnloadNow();
// Writes (removes) the engine class's keys below HKEY_CLASSES_ROOT; the
// class key's InprocServer32 names this library's own file.
platform::HRESULT engineRegisterServer();
platform::HRESULT engineUnregisterServer();
