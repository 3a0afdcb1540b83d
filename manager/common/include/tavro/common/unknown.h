// The COM names the common library's stream uses, taken from the platform's
// component layer so that a stream can be handed to any COM caller.
#pragma once

#include <cstdint>

#include "tavro/platform/com.h"

namespace manager {

using platform::E_NOINTERFACE;
using platform::E_POINTER;
using platform::GUID;
using platform::HRESULT;
using platform::IID_IUnknown;
using platform::IUnknown;
using platform::S_FALSE;
using platform::S_OK;
using IID = platform::GUID;
using ULONG = std::uint32_t;

constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80004001u);

} // namespace manager
