// Run paths of the build's and an install's programs and libraries: no entry
// the loader would read against the current folder, none in an install that
// points into the build, and a build program root starts from another
// user's folder loads nothing of it.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "attacker_folder.h"
#include "tavro/testsupport/files.h"
#include "tavro/testsupport/install_tree.h"
#include "tavro/testsupport/programs.h"
#include "tavro/testsupport/run.h"
#include "tavro/testsupport/wait.h"

namespace fs = std::filesystem;

namespace {

// Why the loader could read a run path entry against the current folder,
// or "" when it cannot: only an absolute folder or one below $ORIGIN (the
// object's own folder) is safe.
std::string unsafe_entry(std::string_view entry) {
  if (entry.empty())
    return "an empty entry is the current folder";
  if (entry.starts_with('/'))
    return "";
  for (std::string_view origin : {"$ORIGIN", "${ORIGIN}"}) {
    if (entry.starts_with(origin) && (entry.size() == origin.size() || entry[origin.size()] == '/'))
      return "";
  }
  return "a relative entry is below the current folder";
}

TEST(RunPaths, EntriesReadAgainstTheCurrentFolderAreFound) {
  struct Case {
    const char *entry;
    bool safe;
    const char *why;
  } cases[] = {
      {"", false, "CMake's padding for its install-time edit"},
      {".", false, "the current folder itself"},
      {"lib", false, "below the current folder"},
      {"$ORIGINAL/lib", false, "a folder whose name starts with $ORIGIN, relative"},
      {"/opt/tavro/lib", true, "absolute"},
      {"$ORIGIN", true, "the object's folder"},
      {"$ORIGIN/../lib", true, "beside the object's folder"},
      {"${ORIGIN}/../lib", true, "the braced form"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(unsafe_entry(c.entry).empty(), c.safe) << "'" << c.entry << "': " << c.why;
}

// The run path of an ELF program or library, as readelf shows it.
struct RunPath {
  bool present = false;
  std::vector<std::string> entries;
};

std::vector<std::string> split(const std::string &text, char separator) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (true) {
    std::size_t end = text.find(separator, start);
    parts.push_back(text.substr(start, end - start));
    if (end == std::string::npos)
      return parts;
    start = end + 1;
  }
}

// Whether the file is an ELF program or shared library (not an object
// file or anything else).
bool is_elf_program_or_library(const fs::path &file) {
  std::ifstream in(file, std::ios::binary);
  char head[18] = {};
  if (!in.read(head, sizeof head))
    return false;
  if (std::string_view(head, 4) != "\x7f"
                                   "ELF")
    return false;
  int type = static_cast<unsigned char>(head[16]) | static_cast<unsigned char>(head[17]) << 8;
  return type == 2 || type == 3; // ET_EXEC, ET_DYN
}

// The DT_RUNPATH and DT_RPATH entries of the file, and its DT_NEEDED names.
struct Dynamic {
  std::map<std::string, RunPath> paths; // "RUNPATH" or "RPATH"
  std::vector<std::string> needed;
};

Dynamic read_dynamic(const std::string &readelf, const std::string &file) {
  testsupport::RunResult r = testsupport::run_program(readelf, {"-d", "-W", file});
  EXPECT_EQ(r.status, 0) << file << ": " << r.err;
  Dynamic d;
  for (const std::string &line : split(r.out, '\n')) {
    std::size_t open = line.find('[');
    std::size_t close = line.rfind(']');
    if (open == std::string::npos || close == std::string::npos || close < open)
      continue;
    std::string value = line.substr(open + 1, close - open - 1);
    if (line.find("(NEEDED)") != std::string::npos) {
      d.needed.push_back(value);
      continue;
    }
    for (const char *tag : {"RUNPATH", "RPATH"}) {
      if (line.find(std::string("(") + tag + ")") == std::string::npos)
        continue;
      d.paths[tag].present = true;
      d.paths[tag].entries = split(value, ':');
    }
  }
  return d;
}

// Every ELF program and library below tree with its dynamic section.
std::map<std::string, Dynamic> read_tree(const std::string &readelf, const fs::path &tree) {
  std::map<std::string, Dynamic> files;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(tree, fs::directory_options::skip_permission_denied, ec), end;
       !ec && it != end; it.increment(ec)) {
    // Files other tests make and remove meanwhile may be gone.
    std::error_code kind;
    if (!it->is_regular_file(kind) || it->is_symlink(kind))
      continue;
    if (is_elf_program_or_library(it->path()))
      files[it->path().string()] = read_dynamic(readelf, it->path().string());
  }
  EXPECT_FALSE(ec) << tree << ": " << ec.message();
  return files;
}

// Fails for each entry of the files' run paths that the loader would read
// against the current folder, or that lies in one of the forbidden folders.
void expect_safe_run_paths(const std::map<std::string, Dynamic> &files,
                           const std::vector<std::string> &forbidden = {}) {
  for (const auto &[file, dynamic] : files) {
    for (const auto &[tag, path] : dynamic.paths) {
      for (const std::string &entry : path.entries) {
        EXPECT_EQ(unsafe_entry(entry), "") << file << ": " << tag << " entry '" << entry << "'";
        for (const std::string &folder : forbidden)
          EXPECT_FALSE(entry == folder || entry.starts_with(folder + "/"))
              << file << ": " << tag << " entry '" << entry << "' lies in " << folder;
      }
    }
  }
}

std::vector<std::string> runpath_of(const std::map<std::string, Dynamic> &files, const std::string &file) {
  auto it = files.find(file);
  if (it == files.end())
    return {"(no such ELF file)"};
  auto path = it->second.paths.find("RUNPATH");
  return path == it->second.paths.end() ? std::vector<std::string>{} : path->second.entries;
}

TEST(RunPaths, NoBuildProgramOrLibrarySearchesTheCurrentFolder) {
  TAVRO_REQUIRE_PROGRAM("readelf");
  std::string readelf = testsupport::find_program("readelf");
  auto files = read_tree(readelf, TAVRO_BUILD_DIR);
  ASSERT_GT(files.size(), 20u) << "the build's programs and libraries were not found";
  expect_safe_run_paths(files);
  // An installed program keeps the absolute build folder of the library it
  // needs, and nothing else.
  std::string platform_dir = fs::path(TAVRO_RUNDLL).parent_path().string();
  EXPECT_EQ(runpath_of(files, TAVRO_RUNDLL), std::vector<std::string>{platform_dir});
}

TEST(RunPaths, NoInstalledProgramOrLibrarySearchesTheCurrentFolderOrTheBuild) {
  TAVRO_REQUIRE_PROGRAM("readelf");
  std::string readelf = testsupport::find_program("readelf");
  testsupport::TempDir prefix;
  testsupport::InstallTree tree{prefix.path().string()};
  testsupport::RunResult installed = testsupport::install_build(TAVRO_CMAKE_COMMAND, TAVRO_BUILD_DIR, tree);
  ASSERT_EQ(installed.status, 0) << installed.out << installed.err;
  auto files = read_tree(readelf, tree.prefix);
  ASSERT_GE(files.size(), 6u) << "the install's programs and libraries were not found";
  expect_safe_run_paths(files, {TAVRO_BUILD_DIR, TAVRO_SOURCE_ROOT});
  // The install step gave each its own run path.
  EXPECT_EQ(runpath_of(files, tree.program("tavro-rundll")), std::vector<std::string>{"$ORIGIN/../lib"});
  EXPECT_EQ(runpath_of(files, tree.engine()), std::vector<std::string>{"$ORIGIN"});
  EXPECT_EQ(runpath_of(files, tree.prefix + "/x64/libvoicedesk.so"), std::vector<std::string>{});
  // And the installed program finds its library through it.
  testsupport::RunResult ran = testsupport::run_program(tree.program("tavro-rundll"), {});
  EXPECT_EQ(ran.status, 1) << ran.err;
  EXPECT_NE(ran.err.find("usage: tavro-rundll"), std::string::npos) << ran.err;
}

// Root starts a build program from a folder another user owns, where that
// user left a library under the name of one the program needs. The loader
// takes that library without checking its symbols (the program binds them
// when first called), so had it been searched for there its constructor
// would run as root and leave the marker.
TEST(RunPaths, BuildProgramsStartedFromAnotherUsersFolderRunNothingOfIt) {
  TAVRO_REQUIRE(::geteuid() == 0, "root, to run beside another user");
  TAVRO_REQUIRE_PROGRAM("readelf");
  std::string readelf = testsupport::find_program("readelf");
  std::map<std::string, std::string> built;
  for (const std::string &program : split(TAVRO_RUNPATH_PROGRAMS, ','))
    built[fs::path(program).filename().string()] = program;
  struct Case {
    const char *program;
    std::vector<std::string> args;
    int status; // how it ends when it runs without the library
  } cases[] = {
      {"tavro-rundll", {}, 1},
      {"tavro-reg", {}, 2},
      {"tavro-speak", {"--version"}, 0},
  };
  TAVRO_REQUIRE(attacker::Folder::possible(), "a temporary folder other users can reach");
  const char kTaken[] = "libgcc_s.so.1";
  std::string library = testsupport::read_file(TAVRO_MARKER_LIBRARY);
  int ran = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.program);
    TAVRO_REQUIRE_ROW(built.count(c.program) == 1, std::string("the build's ") + c.program);
    const std::string &program = built[c.program];
    Dynamic d = read_dynamic(readelf, program);
    ASSERT_NE(std::find(d.needed.begin(), d.needed.end(), kTaken), d.needed.end())
        << "the program no longer needs " << kTaken << ": pick another name for the row";
    attacker::Folder theirs;
    ASSERT_TRUE(theirs.make());
    ASSERT_TRUE(theirs.put(kTaken, library));
    testsupport::TempDir own;
    testsupport::RunOptions options;
    options.environment = {{"TAVRO_MARKER", own.file("marker")}};
    options.input = "";
    options.time_limit_ms = testsupport::run_limit_ms(std::chrono::seconds(20));
    std::vector<std::string> args = {"--chdir=" + theirs.path(), program};
    args.insert(args.end(), c.args.begin(), c.args.end());
    testsupport::RunResult r = testsupport::run_program("/usr/bin/env", args, options);
    EXPECT_FALSE(fs::exists(own.file("marker"))) << "the other user's library ran as root";
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.err.find(kTaken), std::string::npos) << r.err;
    ++ran;
  }
  EXPECT_GT(ran, 0);
}

} // namespace
