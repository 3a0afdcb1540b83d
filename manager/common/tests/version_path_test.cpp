// Versions and paths.
#include <gtest/gtest.h>

#include <filesystem>

#include "tavro/common/path.h"
#include "tavro/common/version.h"

using namespace manager;

namespace {

// parse takes one to four dot-separated decimal parts and zero-fills the rest. Each part must fit
// a signed 32-bit value, so 2147483647 passes and 2147483648 throws. Empty parts, a trailing dot,
// a sign, a blank, letters and a fifth part all throw FormatException.
TEST(Version, Parse) {
  struct Case {
    const char16_t *text;
    Version expected; // ignored when fails
    bool fails;
  } cases[] = {
      {u"1", {1, 0, 0, 0}, false},
      {u"1.2", {1, 2, 0, 0}, false},
      {u"1.2.3.4", {1, 2, 3, 4}, false},
      {u"2147483647.0", {2147483647, 0, 0, 0}, false},
      {u"1.2.3.4.5", {}, true},
      {u"", {}, true},
      {u"1..2", {}, true},
      {u"1.2.", {}, true},
      {u"a.b", {}, true},
      {u"-1", {}, true},
      {u"1. 2", {}, true},
      {u"2147483648", {}, true},
      {u"\uFF11", {}, true}, // a full-width digit is not a digit here
  };
  for (const Case &c : cases) {
    Version v(9, 9, 9, 9);
    if (c.fails) {
      EXPECT_THROW(v.parse(c.text), FormatException);
      // A failed parse leaves the version as it was, also when pieces
      // before the bad one parsed.
      EXPECT_EQ(v, Version(9, 9, 9, 9));
      continue;
    }
    v.parse(c.text);
    EXPECT_EQ(v, c.expected);
  }
  Version v(1, 1, 1, 1);
  EXPECT_THROW(v.parse(u"5.6.x"), FormatException);
  EXPECT_EQ(v, Version(1, 1, 1, 1));
  EXPECT_STREQ(FormatException().what(), "FormatException");
}

// Parts compare one after another as signed numbers, so 10 beats 9 and -1 sorts below 0.
TEST(Version, CompareAndPrint) {
  EXPECT_GT(Version(1, 10, 0, 0), Version(1, 9, 0, 0)) << "parts compare as numbers";
  EXPECT_LT(Version(1, 9, 0, 0), Version(1, 10, 0, 0));
  EXPECT_TRUE(Version(1, 2, 3, 4) >= Version(1, 2, 3, 4));
  EXPECT_FALSE(Version(1, 2, 3, 4) < Version(1, 2, 3, 4));
  EXPECT_FALSE(Version(1, 2, 3, 4) > Version(1, 2, 3, 4));
  EXPECT_NE(Version(1, 2, 3, 4), Version(1, 2, 3, 5));
  EXPECT_LT(Version(-1, 0, 0, 0), Version(0, 0, 0, 0)) << "signed";
  // toString(n) prints the first n parts, and toShortString drops trailing zero parts, giving the
  // empty text for a default Version. toText(true) gives all four parts; toText(false) gives the
  // short form.
  EXPECT_EQ(Version(1, 6, 0, 0).toString(4), u"1.6.0.0");
  EXPECT_EQ(Version(1, 6, 0, 0).toString(2), u"1.6");
  EXPECT_EQ(Version(1, 6, 0, 0).toString(0), u"");
  EXPECT_EQ(Version(1, 0, 25, 0).toShortString(), u"1.0.25");
  EXPECT_EQ(Version(2, 0, 0, 0).toShortString(), u"2");
  EXPECT_EQ(Version(0, 0, 0, 1).toShortString(), u"0.0.0.1");
  EXPECT_EQ(Version().toShortString(), u"");
  EXPECT_EQ(Version(1, 0, 0, 0).toText(true), u"1.0.0.0");
  EXPECT_EQ(Version(1, 0, 0, 0).toText(false), u"1");
  Version v(3, 3, 3, 3);
  v.clear();
  EXPECT_EQ(v, Version());
}

// Slashes become backslashes and a drive letter is upper-cased. A ".." removes the folder before
// it and stays when nothing is left, so "a\..\..\b" keeps one "..". A trailing separator, "." or a
// ".." that empties the path gives a DirectoryPath, shown as ".\" when empty. Climbing above a
// root or drive, a misplaced or non-letter drive, a server share, a doubled separator, blanks at a
// name's edge, '?', a tab or no text all make the path Invalid, with empty text.
TEST(Path, Construct) {
  struct Case {
    const char16_t *text;
    const char16_t *expected; // null: the empty path
    Path::Kind kind;
  } cases[] = {
      {u"c:/Program Files/x.exe", u"C:\\Program Files\\x.exe", Path::FilePath},
      {u"a\\b\\..\\c", u"a\\c", Path::FilePath},
      {u"..\\..\\a", u"..\\..\\a", Path::FilePath},
      {u"a\\..\\..\\b", u"..\\b", Path::FilePath},
      {u"a\\..", u".\\", Path::DirectoryPath},
      {u".", u".\\", Path::DirectoryPath},
      {u"./", u".\\", Path::DirectoryPath},
      {u"a/", u"a\\", Path::DirectoryPath},
      {u"a", u"a", Path::FilePath},
      {u"\\", u"\\", Path::DirectoryPath},
      {u"A:\\", u"A:\\", Path::DirectoryPath},
      {u"Z:\\", u"Z:\\", Path::DirectoryPath},
      {u"/usr/lib/", u"\\usr\\lib\\", Path::DirectoryPath}, // a system path enters through the grammar
      {u"a b\\c d", u"a b\\c d", Path::FilePath},
      {u"...\\x.", u"...\\x.", Path::FilePath},
      {u"\\..", nullptr, Path::Invalid},
      {u"C:\\..", nullptr, Path::Invalid},
      {u"C:x", nullptr, Path::Invalid},
      {u"a\\C:", nullptr, Path::Invalid},
      {u"\\\\server\\share", nullptr, Path::Invalid},
      {u"a\\\\b", nullptr, Path::Invalid},
      {u" a", nullptr, Path::Invalid},
      {u"a \\b", nullptr, Path::Invalid},
      {u"a?", nullptr, Path::Invalid},
      {u"a\tb", nullptr, Path::Invalid},
      {u"1:\\", nullptr, Path::Invalid},
      {u"", nullptr, Path::Invalid},
  };
  for (const Case &c : cases) {
    Path p(c.text);
    EXPECT_EQ(p.kind(), c.kind) << std::filesystem::path(std::u16string(c.text));
    EXPECT_EQ(p.toString(), c.expected ? c.expected : u"") << std::filesystem::path(std::u16string(c.text));
    EXPECT_EQ(p.isValid(), c.expected != nullptr);
  }
}

// combine needs a directory base: a file base, an empty base or an invalid text gives the empty
// path. A text starting at the root keeps only the base's drive, so "C:\dir\" + "\y" = "C:\y". A
// text with its own drive replaces the base, and ".." above the drive is invalid.
TEST(Path, AppendAndCombine) {
  struct Case {
    const char16_t *base;
    const char16_t *text;
    const char16_t *expected; // null: the empty path
  } cases[] = {
      {u"C:\\dir\\", u"x", u"C:\\dir\\x"},
      {u"C:\\dir\\file.txt", u"x", nullptr},
      {u"C:\\dir\\", u"\\y", u"C:\\y"},
      {u"C:\\dir\\", u"D:\\y", u"D:\\y"},
      {u"C:\\", u"..", nullptr},
      {u"", u"x", nullptr},
      {u"C:\\dir\\", u"", u"C:\\dir\\"},
      {u"C:\\dir\\", u"a?", nullptr},
      {u".", u"x", u"x"},      // the trailing "." goes first
      {u"a\\", u"..", u".\\"}, // an empty result becomes ".\"
      {u"\\usr\\", u"../lib/", u"\\lib\\"},
  };
  for (const Case &c : cases) {
    Path p(c.base);
    Path q = p.combine(c.text);
    EXPECT_EQ(q.toString(), c.expected ? c.expected : u"") << std::filesystem::path(std::u16string(c.text));
    EXPECT_EQ(p.toString(), Path(c.base).toString()) << "combine leaves the original";
  }
  // ".\" adds nothing and "..\b\c" first climbs out of a. Combining with an empty Path gives the
  // empty path.
  EXPECT_EQ(Path::combinePath(Path(u"C:\\a\\"), Path(u".\\")).toString(), u"C:\\a\\");
  EXPECT_EQ(Path::combinePath(Path(u"C:\\a\\"), Path(u"..\\b\\c")).toString(), u"C:\\b\\c");
  EXPECT_EQ(Path::combinePath(Path(u"C:\\a\\"), Path()).toString(), u"");
  Path self(u"x\\");
  // Appending a path to itself works on its own text, so "x\" becomes "x\x\".
  self.appendPath(self);
  EXPECT_EQ(self.toString(), u"x\\x\\");
  Path rel(u"b\\c");
  // The slashes in the prepended text become backslashes too. The result splits into root "\",
  // folder "root" at offset 1 with length 4, folder "b" and final name "c".
  rel.prepend(u"/root/");
  EXPECT_EQ(rel.toString(), u"\\root\\b\\c");
  const auto &segs = rel.segments();
  ASSERT_EQ(segs.size(), 4u);
  EXPECT_EQ(segs[0].kind, Path::Root);
  EXPECT_EQ(segs[1].kind, Path::Folder);
  EXPECT_EQ(segs[1].offset, 1u);
  EXPECT_EQ(segs[1].length, 4u);
  EXPECT_EQ(segs[3].kind, Path::FinalName);
}

// A system text keeps every character its names hold: what the naming rules
// refuse in a name stands in for itself as U+F000 plus its code, and
// toNative gives the text back unchanged.
TEST(Path, SystemTextsKeepEveryCharacter) {
  struct Case {
    const char *native;
    const char16_t *expected; // null: the empty path
    const char *why;
  } cases[] = {
      {"/opt/a b/x", u"\\opt\\a b\\x", "a blank inside a name needs nothing"},
      {"/opt/%$'&#;`/", u"\\opt\\%$'&#;`\\", "characters the rules allow stay"},
      {"/opt/say \"hi\"/", u"\\opt\\say \uF022hi\uF022\\", "a quote"},
      {"/opt/<a>|b*?/", u"\\opt\\\uF03Ca\uF03E\uF07Cb\uF02A\uF03F\\", "the other refused characters"},
      {"/opt/c:d/", u"\\opt\\c\uF03Ad\\", "a colon would read as a drive"},
      {"/opt/c:", u"\\opt\\c\uF03A", "... also in a last name"},
      {"/opt/a\\b", u"\\opt\\a\uF05Cb", "a backslash would read as a separator"},
      {"/opt/a\\..\\..\\x/", u"\\opt\\a\uF05C..\uF05C..\uF05Cx\\", "... and climb out of the folder"},
      {"/opt/ a / b", u"\\opt\\\uF020a\uF020\\\uF020b", "blanks at a name's start or end"},
      {"/opt/ ", u"\\opt\\\uF020", "a name that is one blank"},
      {"/opt/tab\there/", u"\\opt\\tab\uF009here\\", "a control character"},
      {"/opt/\xC3\xA4/", u"\\opt\\\u00E4\\", "UTF-8"},
      {"rel/x", u"rel\\x", "a relative text"},
      {"/opt/\xEF\x80\xA2", nullptr, "a stand-in of its own could not be told from a quote"},
      {"/opt/\xFF", nullptr, "not UTF-8"},
      {"/opt//x", nullptr, "two separators in a row break the grammar"},
      {"", nullptr, "no text"},
  };
  // For a valid result, toNative must give back the exact native text, blanks, quotes and
  // backslashes included; for an invalid one it returns false.
  for (const Case &c : cases) {
    const Path p = Path::fromNative(c.native);
    EXPECT_EQ(p.toString(), c.expected ? c.expected : u"") << c.why;
    std::string native;
    std::uint32_t error = 99;
    EXPECT_EQ(p.toNative(native, error), c.expected != nullptr) << c.why;
    if (c.expected != nullptr) {
      EXPECT_EQ(native, c.native) << c.why;
    }
  }
  // A name that becomes the path's last segment; the combined path gives
  // the system's text back.
  std::u16string name;
  // nameFromNative converts a single name by the same rule, so the quote becomes U+F022.
  ASSERT_TRUE(Path::nameFromNative("x\"y.dll", name));
  EXPECT_EQ(name, u"x\uF022y.dll");
  std::string native;
  std::uint32_t error = 0;
  // combine keeps U+F022 as it is, and toNative turns it back into the quote in both the folder
  // and the name.
  ASSERT_TRUE(Path::fromNative("/q\"/").combine(name).toNative(native, error));
  EXPECT_EQ(native, "/q\"/x\"y.dll");
  EXPECT_FALSE(Path::nameFromNative("a/b", name)) << "one name only";
  EXPECT_FALSE(Path::nameFromNative(std::string_view("a\0b", 3), name)) << "no system name holds a NUL";
}

// toNative writes system text with forward slashes and UTF-8 and sets error to 0 on success; a
// leading ".." stays as "../". A drive path and the empty path both fail with error 3.
TEST(Path, NativeTextAndProgramPaths) {
  std::string native;
  std::uint32_t error = 99;
  ASSERT_TRUE(Path(u"/usr/lib/").toNative(native, error));
  EXPECT_EQ(native, "/usr/lib/");
  EXPECT_EQ(error, 0u);
  ASSERT_TRUE(Path(u"a\\..\\..\\b\u00E4").toNative(native, error));
  EXPECT_EQ(native, "../b\xC3\xA4");
  EXPECT_FALSE(Path(u"C:\\x").toNative(native, error)) << "a drive has no place here";
  EXPECT_EQ(error, 3u);
  EXPECT_FALSE(Path().toNative(native, error));
  EXPECT_EQ(error, 3u);

  // The temp and module paths come from the running system and are checked against the real file
  // system; e.g. the module file must be the same file as /proc/self/exe.
  Path temp = Path::tempDirectory();
  ASSERT_TRUE(temp.isDirectory());
  ASSERT_TRUE(temp.toNative(native, error));
  EXPECT_TRUE(std::filesystem::is_directory(native));

  Path exe = Path::moduleFile();
  ASSERT_TRUE(exe.isFile());
  ASSERT_TRUE(exe.toNative(native, error));
  EXPECT_TRUE(std::filesystem::equivalent(native, "/proc/self/exe"));
  EXPECT_EQ(moduleFileText().find(u'/'), 0u) << "the system's own text";
  // Cutting the exe text at its last segment's offset leaves the final name, and prefixing
  // moduleDirectoryText restores the whole text. So moduleDirectoryText is in Path form, while
  // moduleFileText is the system's slash form.
  EXPECT_EQ(moduleDirectoryText() + exe.toString().substr(exe.segments().back().offset), exe.toString());
  EXPECT_TRUE(Path::moduleDirectory().isDirectory());
  EXPECT_EQ(Path::moduleDirectory().toString(), moduleDirectoryText());
}

} // namespace
