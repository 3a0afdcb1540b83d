// A minimal component layer: GUIDs, HRESULT codes, IUnknown and
// IClassFactory, an object base with atomic reference counts, aggregation
// and module locks, task memory, the exception guard, and creating objects
// by class id through HKEY_CLASSES_ROOT\CLSID\{id}\InprocServer32.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <new>
#include <string>
#include <string_view>
#include <utility>

#include "tavro/platform/export.h"

namespace platform {

using HRESULT = std::int32_t;

constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002u);
constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80004003u);
constexpr HRESULT E_ABORT = static_cast<HRESULT>(0x80004004u);
constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);
constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000Eu);
constexpr HRESULT CLASS_E_NOAGGREGATION = static_cast<HRESULT>(0x80040110u);
constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = static_cast<HRESULT>(0x80040111u);
constexpr HRESULT REGDB_E_CLASSNOTREG = static_cast<HRESULT>(0x80040154u);

constexpr bool SUCCEEDED(HRESULT hr) { return hr >= 0; }
constexpr bool FAILED(HRESULT hr) { return hr < 0; }

struct GUID {
  std::uint32_t Data1;
  std::uint16_t Data2;
  std::uint16_t Data3;
  std::uint8_t Data4[8];

  friend bool operator==(const GUID &a, const GUID &b) {
    if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3)
      return false;
    for (int i = 0; i < 8; ++i)
      if (a.Data4[i] != b.Data4[i])
        return false;
    return true;
  }
  friend bool operator!=(const GUID &a, const GUID &b) { return !(a == b); }
};

constexpr GUID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
constexpr GUID IID_IClassFactory = {0x00000001, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

// Reads a GUID in registry form, "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}"
// (38 characters, hexadecimal digits in either case); false for anything
// else, out untouched.
TAVRO_PLATFORM_API bool guid_from_string(std::string_view text, GUID &out) noexcept;
TAVRO_PLATFORM_API bool guid_from_string(std::u16string_view text, GUID &out) noexcept;

// The registry form with upper-case digits.
TAVRO_PLATFORM_API std::string guid_to_string(const GUID &guid);
TAVRO_PLATFORM_API std::u16string guid_to_u16string(const GUID &guid);

// A new random GUID (version 4); E_FAIL when the system has no randomness.
TAVRO_PLATFORM_API HRESULT guid_generate(GUID &out) noexcept;

// Blocks that cross component boundaries; CoTaskMemAlloc gives zero-filled
// blocks of the process heap, null when memory runs out.
TAVRO_PLATFORM_API void *CoTaskMemAlloc(std::size_t size) noexcept;
TAVRO_PLATFORM_API void CoTaskMemFree(void *block) noexcept;

// The root interface. Objects are freed by their last Release, never
// through an interface pointer.
class IUnknown {
public:
  virtual HRESULT QueryInterface(const GUID &iid, void **out) = 0;
  virtual std::uint32_t AddRef() = 0;
  virtual std::uint32_t Release() = 0;

protected:
  ~IUnknown() = default;
};

class IClassFactory : public IUnknown {
public:
  virtual HRESULT CreateInstance(IUnknown *outer, const GUID &iid, void **out) = 0;
  virtual HRESULT LockServer(std::int32_t lock) = 0;

protected:
  ~IClassFactory() = default;
};

// Runs body, a callable returning HRESULT, and turns whatever it throws
// into a result: std::bad_alloc gives E_OUTOFMEMORY, anything else E_FAIL.
// Every method and exported entry point runs its body through it.
template <class Body> HRESULT com_guard(Body &&body) noexcept {
  try {
    return body();
  } catch (const std::bad_alloc &) {
    return E_OUTOFMEMORY;
  } catch (...) {
    return E_FAIL;
  }
}

// Hands out a held interface pointer as a getter does: E_POINTER for a
// null out, S_FALSE with out null when nothing is held, otherwise S_OK with
// a reference added for the caller.
template <class T> HRESULT com_hand_out(T *held, T **out) noexcept {
  if (out == nullptr)
    return E_POINTER;
  *out = held;
  if (held == nullptr)
    return S_FALSE;
  held->AddRef();
  return S_OK;
}

// Holds one reference to a component object and gives it back (Release)
// when it goes, so that every way out of a function releases it. A copy
// adds a reference of its own; a move hands the one held on.
template <class T> class ComRef {
public:
  ComRef() noexcept = default;
  ComRef(std::nullptr_t) noexcept {}
  // Holds p with a reference added for the holder (the caller keeps its own).
  explicit ComRef(T *p) noexcept : p_(p) {
    if (p_ != nullptr)
      p_->AddRef();
  }
  ComRef(const ComRef &other) noexcept : ComRef(other.p_) {}
  ComRef(ComRef &&other) noexcept : p_(other.detach()) {}
  ~ComRef() { reset(); }
  ComRef &operator=(const ComRef &other) noexcept {
    ComRef copy(other);
    attach(copy.detach());
    return *this;
  }
  ComRef &operator=(ComRef &&other) noexcept {
    attach(other.detach());
    return *this;
  }

  T *get() const noexcept { return p_; }
  T *operator->() const noexcept { return p_; }
  explicit operator bool() const noexcept { return p_ != nullptr; }

  // Takes over a reference the caller owns (none is added) and releases
  // the one held before.
  void attach(T *p) noexcept {
    T *old = std::exchange(p_, p);
    if (old != nullptr)
      old->Release();
  }
  // The pointer with its reference, no longer held: the caller releases it.
  T *detach() noexcept { return std::exchange(p_, nullptr); }
  void reset() noexcept { attach(nullptr); }

  // Where a call that hands out a reference puts it (a getter's or
  // QueryInterface's out parameter); what was held is released first.
  T **put() noexcept {
    reset();
    return &p_;
  }
  void **put_void() noexcept { return reinterpret_cast<void **>(put()); }

private:
  T *p_ = nullptr;
};

// The lock count of one component module: live objects plus server locks.
// Its DllCanUnloadNow returns can_unload_now().
class ComModule {
public:
  void lock() noexcept { locks_.fetch_add(1); }
  void unlock() noexcept { locks_.fetch_sub(1); }
  long lock_count() const noexcept { return locks_.load(); }
  HRESULT can_unload_now() const noexcept { return lock_count() == 0 ? S_OK : S_FALSE; }

private:
  std::atomic<long> locks_{0};
};

// The state every object shares: its reference count, the controlling
// unknown (the outer object when aggregated) and one lock of its module
// while it lives. A class derives from ComObject<its interfaces...>.
class TAVRO_PLATFORM_API ComObjectRoot {
public:
  ComObjectRoot(ComModule &module, IUnknown *outer) noexcept;
  ComObjectRoot(const ComObjectRoot &) = delete;
  ComObjectRoot &operator=(const ComObjectRoot &) = delete;
  virtual ~ComObjectRoot();

  // The object's own IUnknown, which an aggregating object keeps; when not
  // aggregated it is also the object's identity.
  IUnknown *inner_unknown() noexcept { return &inner_; }
  // Where the interfaces' IUnknown calls go.
  IUnknown *controlling_unknown() noexcept { return outer_; }

protected:
  // The object's pointer for an interface id other than IUnknown, or null.
  virtual void *interface_for(const GUID &iid) noexcept = 0;

private:
  class Inner final : public IUnknown {
  public:
    explicit Inner(ComObjectRoot &owner) : owner_(owner) {}
    HRESULT QueryInterface(const GUID &iid, void **out) override;
    std::uint32_t AddRef() override;
    std::uint32_t Release() override;

  private:
    ComObjectRoot &owner_;
  };

  Inner inner_;
  IUnknown *outer_;
  ComModule &module_;
  std::atomic<std::uint32_t> refs_{0};
};

// A class implementing Interfaces: its IUnknown methods delegate to the
// controlling unknown, so aggregation works without further code.
template <class... Interfaces> class ComObject : public ComObjectRoot, public Interfaces... {
public:
  using ComObjectRoot::ComObjectRoot;
  HRESULT QueryInterface(const GUID &iid, void **out) override {
    return controlling_unknown()->QueryInterface(iid, out);
  }
  std::uint32_t AddRef() override { return controlling_unknown()->AddRef(); }
  std::uint32_t Release() override { return controlling_unknown()->Release(); }

protected:
  ~ComObject() override = default;
};

// Creates a T(module, outer, args...) and hands out its iid interface, as a
// class factory's CreateInstance does: E_POINTER for a null out,
// CLASS_E_NOAGGREGATION for an outer object asking for anything but
// IUnknown, the QueryInterface result otherwise (the object goes when that
// fails).
template <class T, class... Args>
HRESULT com_create_object(ComModule &module, IUnknown *outer, const GUID &iid, void **out, Args &&...args) {
  if (out == nullptr)
    return E_POINTER;
  *out = nullptr;
  if (outer != nullptr && iid != IID_IUnknown)
    return CLASS_E_NOAGGREGATION;
  return com_guard([&]() -> HRESULT {
    T *object = new T(module, outer, static_cast<Args &&>(args)...);
    // The object goes with this reference when the query fails.
    ComRef<IUnknown> inner(object->inner_unknown());
    return inner->QueryInterface(iid, out);
  });
}

// A class factory kept by its module for the module's life: it creates
// objects through create and counts server locks on the module.
class TAVRO_PLATFORM_API ComClassFactory final : public IClassFactory {
public:
  using Creator = HRESULT (*)(ComModule &module, IUnknown *outer, const GUID &iid, void **out);
  ComClassFactory(ComModule &module, Creator create) noexcept : module_(module), create_(create) {}

  HRESULT QueryInterface(const GUID &iid, void **out) override;
  std::uint32_t AddRef() override;
  std::uint32_t Release() override;
  HRESULT CreateInstance(IUnknown *outer, const GUID &iid, void **out) override;
  HRESULT LockServer(std::int32_t lock) override;

private:
  ComModule &module_;
  Creator create_;
  std::atomic<std::uint32_t> refs_{1};
};

// The exports of a component module.
using DllGetClassObjectFn = HRESULT (*)(const GUID &clsid, const GUID &iid, void **out);
using DllCanUnloadNowFn = HRESULT (*)();

// The class object of clsid: the module named by the default value of
// HKEY_CLASSES_ROOT\CLSID\{clsid}\InprocServer32 (REG_SZ, an absolute path)
// is loaded, kept loaded for the process's life, and asked through its
// DllGetClassObject. As root the module must pass the trusted-code helper
// below install_root() (trusted.h); a refusal is reported to the event log
// (source "tavro-com") with the file and the reason. REGDB_E_CLASSNOTREG
// when the class is not registered, its path is not absolute, or the module
// is refused, does not load or has no such export.
TAVRO_PLATFORM_API HRESULT com_get_class_object(const GUID &clsid, const GUID &iid, void **out) noexcept;

// An object of class clsid through its class factory (see above).
TAVRO_PLATFORM_API HRESULT com_create_instance(const GUID &clsid, IUnknown *outer, const GUID &iid,
                                               void **out) noexcept;

} // namespace platform
