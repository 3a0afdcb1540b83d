// The component layer: GUID text, creation by class id through a temporary
// registry, reference counts, module locks, aggregation and the guard.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <functional>
#include <stdexcept>
#include <utility>

#include "attacker_folder.h"
#include "module/com_test_object.h"
#include "registry_fixture.h"
#include "tavro/platform/com.h"
#include "tavro/platform/library.h"
#include "tavro/testsupport/files.h"
#include "tavro/testsupport/programs.h"

namespace {

using namespace platform;
using regtest::Key;

TEST(Guid, TextRoundTrips) {
  GUID g{};
  ASSERT_TRUE(guid_from_string("{5aaa2f9f-5166-3D12-bcf3-376F0B50E4EE}", g));
  EXPECT_EQ(g.Data1, 0x5AAA2F9Fu);
  EXPECT_EQ(g.Data2, 0x5166);
  EXPECT_EQ(g.Data3, 0x3D12);
  EXPECT_EQ(g.Data4[0], 0xBC);
  EXPECT_EQ(g.Data4[7], 0xEE);
  EXPECT_EQ(guid_to_string(g), "{5AAA2F9F-5166-3D12-BCF3-376F0B50E4EE}");
  GUID wide{};
  ASSERT_TRUE(guid_from_string(guid_to_u16string(g), wide));
  EXPECT_EQ(wide, g);
  EXPECT_EQ(guid_to_string(IID_IClassFactory), "{00000001-0000-0000-C000-000000000046}");
}

TEST(Guid, RefusesEverythingButTheRegistryForm) {
  const char *bad[] = {
      "5AAA2F9F-5166-3D12-BCF3-376F0B50E4EE",    // no braces
      "{5AAA2F9F-5166-3D12-BCF3-376F0B50E4E}",   // one digit short
      "{5AAA2F9F-5166-3D12-BCF3-376F0B50E4EEE}", // one digit long
      "{5AAA2F9F_5166-3D12-BCF3-376F0B50E4EE}",  // not a dash
      "{5AAA2F9F-5166-3D12-BCF3-376F0B50E4EG}",  // not a digit
      "{5AAA2F9F-51663-D12-BCF3-376F0B50E4EE}",  // dash moved
      "(5AAA2F9F-5166-3D12-BCF3-376F0B50E4EE)",  "",
  };
  for (const char *text : bad) {
    GUID g{1, 2, 3, {4}};
    EXPECT_FALSE(guid_from_string(text, g)) << text;
    EXPECT_EQ(g.Data1, 1u) << text;
  }
}

TEST(Guid, GeneratesRandomVersionFourIds) {
  GUID a{};
  GUID b{};
  ASSERT_EQ(guid_generate(a), S_OK);
  ASSERT_EQ(guid_generate(b), S_OK);
  EXPECT_NE(a, b);
  EXPECT_EQ(a.Data3 >> 12, 4);
  EXPECT_EQ(a.Data4[0] & 0xC0, 0x80);
}

TEST(TaskMemory, BlocksAreZeroFilled) {
  auto *p = static_cast<unsigned char *>(CoTaskMemAlloc(64));
  ASSERT_NE(p, nullptr);
  for (int i = 0; i < 64; ++i)
    EXPECT_EQ(p[i], 0);
  CoTaskMemFree(p);
  CoTaskMemFree(nullptr);
}

// The test module registered under a class key of a temporary registry.
// The module's folder is the install root, where root may load it from.
class Com : public regtest::Registry {
protected:
  // The base fixture's SetUp runs first so its temporary registry exists before any test writes to
  // it; the install root then becomes the folder that holds the test module, and TearDown undoes
  // the two steps in the reverse order.
  void SetUp() override {
    regtest::Registry::SetUp();
    ::setenv("TAVRO_INSTALL_ROOT", std::filesystem::path(TAVRO_COM_TEST_MODULE).parent_path().c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("TAVRO_INSTALL_ROOT");
    regtest::Registry::TearDown();
  }

  // Writes the default value (the empty name) of HKCR\CLSID\{class id}\InprocServer32. Calling it
  // again overwrites that same value, so one key serves every case of a loop. The type argument
  // lets a case store the path as a value type other than kRegSz.
  void register_server(const std::string &path, std::uint32_t type = kRegSz) {
    Key k(create(kHkeyClassesRoot,
                 ("CLSID\\" + guid_to_string(CLSID_TestObject) + "\\InprocServer32").c_str()));
    ASSERT_EQ(set_text(k.get(), "", path, type), 0u);
    ASSERT_EQ(set_text(k.get(), "ThreadingModel", "Both"), 0u);
  }

  // The module's own DllCanUnloadNow (the module is loaded once per process).
  static HRESULT can_unload() {
    // Loading the module again returns the instance already in the process, so its DllCanUnloadNow
    // reports the objects and locks made through com_create_instance; library_free then drops only
    // this extra load. A missing symbol yields E_FAIL, which no expectation here accepts.
    Library *lib = library_load(TAVRO_COM_TEST_MODULE);
    auto fn = reinterpret_cast<DllCanUnloadNowFn>(library_symbol(lib, "DllCanUnloadNow"));
    HRESULT hr = fn != nullptr ? fn() : E_FAIL;
    library_free(lib);
    return hr;
  }
};

TEST_F(Com, CreatesARegisteredClassAndCountsReferencesAndLocks) {
  register_server(TAVRO_COM_TEST_MODULE);
  ITestObject *object = nullptr;
  ASSERT_EQ(
      com_create_instance(CLSID_TestObject, nullptr, IID_ITestObject, reinterpret_cast<void **>(&object)),
      S_OK);
  ASSERT_NE(object, nullptr);
  int sum = 0;
  EXPECT_EQ(object->Add(2, 3, &sum), S_OK);
  EXPECT_EQ(sum, 5);
  // One live object keeps the module in use, so it answers S_FALSE.
  EXPECT_EQ(can_unload(), S_FALSE);

  // AddRef returns the new count: 1 from creation plus this one gives 2.
  EXPECT_EQ(object->AddRef(), 2u);
  IUnknown *identity = nullptr;
  // QueryInterface adds a reference (the count becomes 3), so the Release on the next line brings
  // it back to 2.
  ASSERT_EQ(object->QueryInterface(IID_IUnknown, reinterpret_cast<void **>(&identity)), S_OK);
  EXPECT_EQ(identity->Release(), 2u);
  // The out pointer starts out non-null so that the check below shows a refused interface writes
  // null into it.
  void *none = &sum;
  EXPECT_EQ(object->QueryInterface(IID_IClassFactory, &none), E_NOINTERFACE);
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(object->Release(), 1u);
  // The last Release returns 0 and the object is gone, so the module may now unload.
  EXPECT_EQ(object->Release(), 0u);
  EXPECT_EQ(can_unload(), S_OK);

  // A server lock keeps the module as an object does.
  IClassFactory *factory = nullptr;
  // The class object is fetched without creating an instance, so only the server lock below holds
  // the module.
  ASSERT_EQ(com_get_class_object(CLSID_TestObject, IID_IClassFactory, reinterpret_cast<void **>(&factory)),
            S_OK);
  EXPECT_EQ(factory->LockServer(1), S_OK);
  EXPECT_EQ(can_unload(), S_FALSE);
  EXPECT_EQ(factory->LockServer(0), S_OK);
  EXPECT_EQ(can_unload(), S_OK);
  factory->Release();
}

TEST_F(Com, RefusesClassesWithoutAUsableServer) {
  // out starts pointing at itself so that a failure is seen to null it; a freshly generated id has
  // no registration.
  void *out = &out;
  GUID unknown{};
  ASSERT_EQ(guid_generate(unknown), S_OK);
  EXPECT_EQ(com_create_instance(unknown, nullptr, IID_IUnknown, &out), REGDB_E_CLASSNOTREG);
  EXPECT_EQ(out, nullptr);
  struct Case {
    const char *why;
    std::string path;
    std::uint32_t type;
  } cases[] = {
      {"a relative path", "tests/module/platform_com_module.so", kRegSz},
      {"a path that is not a module", "/etc/hostname", kRegSz},
      {"a missing module", "/nonexistent/module.so", kRegSz},
      {"another value type", TAVRO_COM_TEST_MODULE, kRegExpandSz},
  };
  // Each case overwrites the same registry value, and every kind of unusable server is reported as
  // REGDB_E_CLASSNOTREG rather than as a load error.
  for (const Case &c : cases) {
    register_server(c.path, c.type);
    EXPECT_EQ(com_create_instance(CLSID_TestObject, nullptr, IID_ITestObject, &out), REGDB_E_CLASSNOTREG)
        << c.why;
  }
  // With the last case's registration still in place, a null out pointer is reported as E_POINTER.
  EXPECT_EQ(com_create_instance(CLSID_TestObject, nullptr, IID_ITestObject, nullptr), E_POINTER);
}

// Root creating an object: the class library must pass the trusted-code
// helper below the install root; another user's library, or root's own
// outside the installation, never runs (its constructor would leave a
// marker), and the refusal is logged naming the file and the reason.
TEST_F(Com, RootLoadsTheClassLibraryOnlyThroughTheTrustLayer) {
  TAVRO_REQUIRE(::geteuid() == 0, "root, to load as root beside another user");
  namespace fs = std::filesystem;
  testsupport::TempDir install;
  testsupport::TempDir outside;
  testsupport::TempDir logs;
  // The install root is created by this root process, and mode 0755 leaves it writable by its
  // owner alone.
  ASSERT_EQ(::chmod(install.path().c_str(), 0755), 0);
  ::setenv("TAVRO_INSTALL_ROOT", install.path().c_str(), 1);
  // The log and the marker live in a folder apart from both candidate library folders, so that no
  // case can place or remove them.
  std::string log = logs.file("events.log");
  std::string marker = logs.file("marker");
  ::setenv("TAVRO_EVENTLOG", log.c_str(), 1);
  ::setenv("TAVRO_MARKER", marker.c_str(), 1);
  TAVRO_REQUIRE(attacker::Folder::possible(), "a temporary folder other users can reach");
  // The folder belongs to another user; a copy of the marker library goes into it as engine.so.
  attacker::Folder theirs;
  ASSERT_TRUE(theirs.make());
  ASSERT_TRUE(theirs.put("engine.so", testsupport::read_file(TAVRO_MARKER_LIBRARY)));

  struct Case {
    const char *why;
    // prepare runs inside the loop, so each case makes its files and changes the environment at
    // that point, after the install root has been reset.
    std::function<std::string()> prepare; // the path registered
    const char *reason;                   // what the log says of it; "" when it loads
    bool names_their_folder = false;      // the log names the attacker's folder, not the file
  } cases[] = {
      {"the attacker's library in the attacker's folder", [&] { return theirs.file("engine.so"); },
       "is not below"},
      {"the attacker's library with their folder made the install root",
       [&] {
         ::setenv("TAVRO_INSTALL_ROOT", theirs.path().c_str(), 1);
         // This change of the install root lasts for this case only, because the loop resets
         // TAVRO_INSTALL_ROOT before each prepare.
         return theirs.file("engine.so");
       },
       "is owned by user 65534", true},
      {"root's own library outside the install root",
       [&] {
         fs::copy_file(TAVRO_MARKER_LIBRARY, outside.file("engine.so"));
         return outside.file("engine.so");
       },
       "is not below"},
      {"a link below the install root to the attacker's library",
       [&] {
         // The link's own path is below the install root, yet it is refused because it is a link.
         fs::create_symlink(theirs.file("engine.so"), install.file("link.so"));
         return install.file("link.so");
       },
       "is a symbolic link"},
      {"root's class library below the install root loads",
       [&] {
         fs::copy_file(TAVRO_COM_TEST_MODULE, install.file("module.so"));
         return install.file("module.so");
       },
       ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.why);
    ::setenv("TAVRO_INSTALL_ROOT", install.path().c_str(), 1);
    // The log is removed on each pass so that it holds only the current case's entries.
    fs::remove(log);
    std::string path = c.prepare();
    register_server(path);
    ITestObject *object = nullptr;
    HRESULT hr =
        com_create_instance(CLSID_TestObject, nullptr, IID_ITestObject, reinterpret_cast<void **>(&object));
    std::string logged = testsupport::read_log(log);
    // An empty reason marks the one case that is expected to load.
    if (*c.reason == 0) {
      ASSERT_EQ(hr, S_OK) << logged;
      ASSERT_NE(object, nullptr);
      object->Release();
      // A library that loads writes nothing to the log.
      EXPECT_EQ(logged, "");
      continue;
    }
    EXPECT_EQ(hr, REGDB_E_CLASSNOTREG);
    EXPECT_EQ(object, nullptr);
    EXPECT_NE(logged.find("tavro-com"), std::string::npos) << logged;
    EXPECT_NE(logged.find(guid_to_string(CLSID_TestObject)), std::string::npos) << logged;
    // The expected entry is the path followed by a space and the reason, for example
    // "<outside>/engine.so is not below".
    std::string named = c.names_their_folder ? theirs.path() : path;
    EXPECT_NE(logged.find(named + " " + c.reason), std::string::npos) << logged;
  }
  // The loading case uses the test module, not the marker library, so a marker can only come from
  // a refused library whose constructor ran.
  EXPECT_FALSE(fs::exists(marker)) << "a refused library ran";
  for (const char *name : {"TAVRO_EVENTLOG", "TAVRO_MARKER"})
    ::unsetenv(name);
}

TEST_F(Com, MethodGuardTurnsExceptionsIntoResults) {
  register_server(TAVRO_COM_TEST_MODULE);
  ITestObject *object = nullptr;
  ASSERT_EQ(
      com_create_instance(CLSID_TestObject, nullptr, IID_ITestObject, reinterpret_cast<void **>(&object)),
      S_OK);
  // Fail's argument selects the outcome inside the module's method, and the expectations show the
  // HRESULT each one is turned into.
  EXPECT_EQ(object->Fail(0), S_OK);
  EXPECT_EQ(object->Fail(1), E_FAIL);
  EXPECT_EQ(object->Fail(2), E_OUTOFMEMORY);
  EXPECT_EQ(object->Add(1, 1, nullptr), E_POINTER);
  object->Release();
  // Even a thrown int, which is not a standard exception, becomes E_FAIL.
  EXPECT_EQ(com_guard([]() -> HRESULT { throw 42; }), E_FAIL);
}

// An object that aggregates the test object and counts its own references.
class Outer final : public IUnknown {
public:
  // Answers IUnknown itself and passes every other request to inner, which must already be set.
  // Its counts only go up and down and never free anything, because the object lives on the stack.
  HRESULT QueryInterface(const GUID &iid, void **out) override {
    if (iid == IID_IUnknown) {
      *out = this;
      AddRef();
      return S_OK;
    }
    return inner->QueryInterface(iid, out);
  }
  std::uint32_t AddRef() override { return ++refs; }
  std::uint32_t Release() override { return --refs; }

  IUnknown *inner = nullptr;
  std::uint32_t refs = 1;
};

// A getter hands out what it holds with a reference for the caller, and
// says when it holds nothing.
TEST(ComHandOut, AddsAReferenceOrSaysNothingIsHeld) {
  Outer held;
  IUnknown *out = &held;
  // With nothing held the result is S_FALSE, and the destination is cleared.
  EXPECT_EQ(com_hand_out<IUnknown>(nullptr, &out), S_FALSE);
  EXPECT_EQ(out, nullptr);
  // A null destination is E_POINTER and takes no reference, so the count stays at 1.
  EXPECT_EQ(com_hand_out<IUnknown>(&held, nullptr), E_POINTER);
  EXPECT_EQ(held.refs, 1u);
  // Success hands out the object with one added reference: 1 becomes 2.
  EXPECT_EQ(com_hand_out<IUnknown>(&held, &out), S_OK);
  EXPECT_EQ(out, &held);
  EXPECT_EQ(held.refs, 2u);
}

// An object that only counts its references; it is never freed.
class Counted final : public IClassFactory {
public:
  // Answers only IUnknown and IClassFactory, adding one reference each time; any other id nulls
  // the out pointer and gives E_NOINTERFACE. Release never frees, so the counts can be read after
  // the holders are gone.
  HRESULT QueryInterface(const GUID &iid, void **out) override {
    if (iid != IID_IUnknown && iid != IID_IClassFactory) {
      *out = nullptr;
      return E_NOINTERFACE;
    }
    *out = static_cast<IClassFactory *>(this);
    AddRef();
    return S_OK;
  }
  std::uint32_t AddRef() override { return ++refs; }
  std::uint32_t Release() override { return --refs; }
  HRESULT CreateInstance(IUnknown *, const GUID &, void **) override { return E_FAIL; }
  HRESULT LockServer(std::int32_t) override { return S_OK; }

  std::uint32_t refs = 1;
};

// The reference holder adds and releases exactly the references its
// operations say, on both objects involved.
TEST(ComRef, CountsEveryReferenceItTakesAndGives) {
  struct Counts {
    std::uint32_t a;
    std::uint32_t b;
  };
  struct Case {
    const char *what;
    // run records the counts before its holders are destroyed; after is checked once run has
    // returned. Each Counted starts at 1, so an after of {1, 1} means every reference taken was
    // given back.
    std::function<void(Counted &a, Counted &b, Counts &during)> run; // sets during before its holders go
    Counts during;
    Counts after;
  } cases[] = {
      {"holding a borrowed pointer adds one",
       [](Counted &a, Counted &, Counts &during) {
         ComRef<IClassFactory> x(&a);
         EXPECT_EQ(x.get(), &a);
         during = {a.refs, 0};
       },
       {2, 0},
       {1, 1}},
      {"a copy adds one more",
       [](Counted &a, Counted &, Counts &during) {
         ComRef<IClassFactory> x(&a);
         ComRef<IClassFactory> y(x);
         EXPECT_EQ(y.get(), &a);
         during = {a.refs, 0};
       },
       {3, 0},
       {1, 1}},
      {"a copy assignment releases what the target held",
       [](Counted &a, Counted &b, Counts &during) {
         ComRef<IClassFactory> x(&a);
         ComRef<IClassFactory> y(&b);
         // a goes 1 + 1 for x + 1 for y = 3, while b's 2 drops back to 1 when y lets it go.
         y = x;
         during = {a.refs, b.refs};
       },
       {3, 1},
       {1, 1}},
      {"a copy assignment to itself changes nothing",
       [](Counted &a, Counted &, Counts &during) {
         ComRef<IClassFactory> x(&a);
         ComRef<IClassFactory> &same = x;
         // Self-assignment must not release before it adds, or a would briefly lose the holder's
         // reference.
         x = same;
         during = {a.refs, 0};
       },
       {2, 0},
       {1, 1}},
      {"a move hands the reference on",
       [](Counted &a, Counted &, Counts &during) {
         ComRef<IClassFactory> x(&a);
         // A move keeps the count at 2 and leaves x empty.
         ComRef<IClassFactory> y(std::move(x));
         EXPECT_FALSE(x);
         during = {a.refs, 0};
       },
       {2, 0},
       {1, 1}},
      {"a move assignment releases what the target held",
       [](Counted &a, Counted &b, Counts &during) {
         ComRef<IClassFactory> x(&a);
         ComRef<IClassFactory> y(&b);
         y = std::move(x);
         EXPECT_EQ(y.get(), &a);
         during = {a.refs, b.refs};
       },
       {2, 1},
       {1, 1}},
      {"attach takes over the caller's reference",
       [](Counted &a, Counted &, Counts &during) {
         // attach takes no reference of its own, so the caller's AddRef gives the holder its
         // reference (2), and the holder's destruction returns a to 1.
         a.AddRef();
         ComRef<IClassFactory> x;
         x.attach(&a);
         during = {a.refs, 0};
       },
       {2, 0},
       {1, 1}},
      {"attach releases what was held",
       [](Counted &a, Counted &b, Counts &during) {
         ComRef<IClassFactory> x(&b);
         a.AddRef();
         x.attach(&a);
         during = {a.refs, b.refs};
       },
       {2, 1},
       {1, 1}},
      {"detach gives the reference to the caller",
       [](Counted &a, Counted &, Counts &during) {
         ComRef<IClassFactory> x(&a);
         // The detached reference is never released here, so a stays at 2 after the case.
         EXPECT_EQ(x.detach(), &a);
         EXPECT_EQ(x.get(), nullptr);
         during = {a.refs, 0};
       },
       {2, 0},
       {2, 1}},
      {"reset releases at once",
       [](Counted &a, Counted &, Counts &during) {
         ComRef<IClassFactory> x(&a);
         x.reset();
         EXPECT_FALSE(x);
         during = {a.refs, 0};
       },
       {1, 0},
       {1, 1}},
      {"an out parameter receives a reference the holder keeps",
       [](Counted &a, Counted &, Counts &during) {
         ComRef<IClassFactory> x;
         // put() exposes the holder's pointer as an out parameter; com_hand_out adds the
         // reference, and the holder releases it at the end of the scope.
         EXPECT_EQ(com_hand_out<IClassFactory>(&a, x.put()), S_OK);
         EXPECT_EQ(x.get(), &a);
         during = {a.refs, 0};
       },
       {2, 0},
       {1, 1}},
      {"an out parameter first releases what was held",
       [](Counted &a, Counted &b, Counts &during) {
         ComRef<IUnknown> x(&b);
         // put_void releases b before the call (b is back to 1), then QueryInterface adds a
         // reference on a.
         EXPECT_EQ(a.QueryInterface(IID_IUnknown, x.put_void()), S_OK);
         during = {a.refs, b.refs};
       },
       {2, 1},
       {1, 1}},
      {"an out parameter left empty holds nothing",
       [](Counted &a, Counted &, Counts &during) {
         ComRef<IUnknown> x;
         // A refused interface writes null, so the holder stays empty and a keeps its 1.
         EXPECT_EQ(a.QueryInterface(IID_ITestObject, x.put_void()), E_NOINTERFACE);
         EXPECT_FALSE(x);
         during = {a.refs, 0};
       },
       {1, 0},
       {1, 1}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // Fresh objects for each case keep the counts of one case out of the next.
    Counted a;
    Counted b;
    Counts during{0, 0};
    c.run(a, b, during);
    EXPECT_EQ(during.a, c.during.a);
    EXPECT_EQ(during.b, c.during.b);
    EXPECT_EQ(a.refs, c.after.a);
    EXPECT_EQ(b.refs, c.after.b);
  }
}

TEST_F(Com, AggregatedObjectDelegatesItsIdentityAndCounts) {
  register_server(TAVRO_COM_TEST_MODULE);
  Outer outer;
  void *out = nullptr;
  // With an outer object, any interface other than IUnknown is refused; IUnknown yields the inner
  // object's own unknown.
  EXPECT_EQ(com_create_instance(CLSID_TestObject, &outer, IID_ITestObject, &out), CLASS_E_NOAGGREGATION);
  ASSERT_EQ(
      com_create_instance(CLSID_TestObject, &outer, IID_IUnknown, reinterpret_cast<void **>(&outer.inner)),
      S_OK);
  // The inner unknown's reference counts on the inner object, so the outer count stays at 1.
  EXPECT_EQ(outer.refs, 1u); // the inner unknown counts on itself

  ITestObject *object = nullptr;
  ASSERT_EQ(outer.QueryInterface(IID_ITestObject, reinterpret_cast<void **>(&object)), S_OK);
  EXPECT_EQ(outer.refs, 2u); // interfaces of the inner object count on the outer one
  IUnknown *identity = nullptr;
  // The QueryInterface goes to the outer object and adds to its count (3); the two Releases after
  // it bring the count to 2 and then to 1.
  ASSERT_EQ(object->QueryInterface(IID_IUnknown, reinterpret_cast<void **>(&identity)), S_OK);
  EXPECT_EQ(identity, &outer);
  identity->Release();
  object->Release();
  EXPECT_EQ(outer.refs, 1u);
  // The inner object is still alive and keeps the module in use.
  EXPECT_EQ(can_unload(), S_FALSE);
  // Releasing the inner unknown frees the inner object, after which the module may unload.
  EXPECT_EQ(outer.inner->Release(), 0u);
  EXPECT_EQ(can_unload(), S_OK);
}

} // namespace
