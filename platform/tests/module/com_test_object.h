// The interface and class ids of the component test module, shared by the
// module and the tests that create its objects.
#pragma once

#include "tavro/platform/com.h"

// {6F1D2C3B-8A4E-4B59-9C7D-0E1F2A3B4C5D}
constexpr platform::GUID CLSID_TestObject = {
    0x6F1D2C3B, 0x8A4E, 0x4B59, {0x9C, 0x7D, 0x0E, 0x1F, 0x2A, 0x3B, 0x4C, 0x5D}};
// {0B1C2D3E-4F50-4617-8293-A4B5C6D7E8F9}
constexpr platform::GUID IID_ITestObject = {
    0x0B1C2D3E, 0x4F50, 0x4617, {0x82, 0x93, 0xA4, 0xB5, 0xC6, 0xD7, 0xE8, 0xF9}};

class ITestObject : public platform::IUnknown {
public:
  virtual platform::HRESULT Add(int a, int b, int *sum) = 0;
  // how: 0 succeeds, 1 throws a runtime error, 2 runs out of memory.
  virtual platform::HRESULT Fail(int how) = 0;

protected:
  ~ITestObject() = default;
};
