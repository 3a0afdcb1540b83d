// A component module for the tests: one class, aggregatable, with a method
// that throws on request.
#include <new>
#include <stdexcept>

#include "com_test_object.h"

using namespace platform;

// Exported with C names and default visibility, so the loader can find DllGetClassObject and
// DllCanUnloadNow by their plain names.
#define COM_MODULE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

ComModule g_module;

class TestObject final : public ComObject<ITestObject> {
public:
  using ComObject::ComObject;

  HRESULT Add(int a, int b, int *sum) override {
    return com_guard([&] {
      if (sum == nullptr)
        return E_POINTER;
      *sum = a + b;
      return S_OK;
    });
  }

  // Any value other than 1 or 2 succeeds, so 0 returns S_OK.
  HRESULT Fail(int how) override {
    return com_guard([&] {
      if (how == 1)
        throw std::runtime_error("refused");
      if (how == 2)
        throw std::bad_alloc();
      return S_OK;
    });
  }

protected:
  // Only IID_ITestObject is answered here; any other id gets null.
  void *interface_for(const GUID &iid) noexcept override {
    return iid == IID_ITestObject ? static_cast<ITestObject *>(this) : nullptr;
  }
};

// The outer object is passed through unchanged, so the factory can create TestObject as part of an
// aggregate.
HRESULT create_test_object(ComModule &module, IUnknown *outer, const GUID &iid, void **out) {
  return com_create_object<TestObject>(module, outer, iid, out);
}

ComClassFactory g_factory(g_module, create_test_object);

} // namespace

COM_MODULE_EXPORT HRESULT DllGetClassObject(const GUID &clsid, const GUID &iid, void **out) {
  return com_guard([&] {
    // A null out cannot take a result, so E_POINTER is returned before anything is written.
    if (out == nullptr)
      return E_POINTER;
    *out = nullptr;
    // *out is already null here, so a caller never sees a stale pointer when the class id is not
    // CLSID_TestObject.
    if (clsid != CLSID_TestObject)
      return CLASS_E_CLASSNOTAVAILABLE;
    return g_factory.QueryInterface(iid, out);
  });
}

COM_MODULE_EXPORT HRESULT DllCanUnloadNow() { return g_module.can_unload_now(); }
