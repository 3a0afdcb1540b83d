// Fuzz target: bytes as a resource library file, read through the registry
// and the resource manager, with every resource loaded.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "resource_registry.h"
#include "tavro/common/path.h"
#include "tavro/common/resource_manager.h"
#include "tavro/platform/file.h"
#include "tavro/platform/text.h"

using namespace manager;

namespace {

unsigned touch(MemoryView v) {
  unsigned sum = 0;
  for (std::uint32_t i = 0; i < v.size(); ++i)
    sum += v.data()[i];
  return sum;
}

// A file in a private folder that each input overwrites, in memory
// (/dev/shm) where there is such a folder: rewriting a file on a disk waits
// for the disk.
const std::string &libraryFile() {
  static const std::string file = [] {
    std::string folder = std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : "/tmp";
    folder += "/tavro-fuzz-XXXXXX";
    if (::mkdtemp(folder.data()) == nullptr)
      std::abort();
    static const std::string made = folder;
    std::atexit([] { std::filesystem::remove_all(made); });
    return folder + "/input.dll";
  }();
  return file;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  volatile unsigned sink = 0;
  auto module = ResourceModule::fromBytes(MemoryView(data, static_cast<std::uint32_t>(size)));
  if (module) {
    for (const ResourceModule::Entry &e : module->entries()) {
      MemoryView v;
      if (!module->find(e.type, e.name, e.language, v) || !module->find(e.type, e.name, v))
        std::abort();
      sink = sink + touch(v);
    }
  }

  const std::string &file = libraryFile();
  // Written in place, without the sync of a safe save, to keep the runs fast.
  platform::File *f =
      platform::file_open(file.c_str(), platform::kFileWrite, platform::FileCreation::kCreateAlways);
  if (f == nullptr || platform::file_write(f, data, size) != static_cast<std::int64_t>(size) ||
      !platform::file_close(f))
    std::abort();
  clearLibraryRegistry();
  Path path(platform::utf8_to_utf16(file));
  bool accepted = ResourceManager::registerLibrary(path);
  if (accepted && !module)
    std::abort();
  if (!accepted)
    return 0;
  ResourceManager manager;
  std::uint16_t language = module->versionInfo().front().language;
  std::u16string brand;
  module->versionInfo().front().find(u"SpecialBuild", brand);
  manager.setLanguage(language, brand);
  // A brand filed under another spelling ("vocalterra") is not found again.
  if (!manager.getLibraryModule())
    return 0;
  for (const ResourceModule::Entry &e : manager.getLibraryModule()->entries()) {
    try {
      sink = sink + touch(manager.loadResource(e.type, e.name));
    } catch (const ResourceException &) {
      // An empty resource.
    }
  }
  setResourceInstance(nullptr);
  return 0;
}
