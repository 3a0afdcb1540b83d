// Packs a manifest into a resource library of the manager, checking its
// translation dictionary on the way.
#pragma once

#include <functional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "tavro/common/resource_library.h"

namespace respack {

// A fault in a manifest or one of its files; the text names the file (and
// line) and what is wrong.
class Error : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// The phrase keys every language of a dictionary must hold: one key per
// line, blank lines and lines starting with "#" ignored.
std::set<std::u16string> readKeyList(const std::string &path);

// Checks a translation dictionary document: it parses, loads, and each of
// its languages holds every phrase that another language or the key list
// holds. Throws Error naming the language and the keys it lacks.
void checkDictionary(const std::string &path, const std::string &bytes,
                     const std::set<std::u16string> &required);

// The "res:" and "tr:" URLs of a page or style sheet, in order: each starts
// the text or follows a quote, bracket, blank or "=" and runs to the next
// of those. Markup and style-sheet comments are passed over.
std::vector<std::string> findPageUrls(std::string_view text);

// Checks that every "res:" URL of the page or style sheet at path names a
// resource (hasResource: type and name as the main window asks for them)
// and every "tr:" URL a phrase of the library's dictionary (hasPhrase).
// Throws Error naming each URL that does not.
void checkPageReferences(
    const std::string &path, std::string_view text,
    const std::function<bool(const manager::ResourceId &, const manager::ResourceId &)> &hasResource,
    const std::function<bool(const std::u16string &)> &hasPhrase);

// Reads the manifest and returns the library's bytes. Manifest lines:
//   language N              the version block's language (0 = neutral)
//   codepage N              its code page (1200 unless given)
//   value KEY TEXT          a version string (InternalName, ProductName, ...)
//   resource TYPE NAME FILE [LANGUAGE]
//                           a resource; TYPE and NAME are texts, or numbers
//                           written #N; FILE is relative to the manifest;
//                           LANGUAGE defaults to the library's. A menu (#4)
//                           or dialog (#5) FILE is a template's source text,
//                           packed compiled (compileMenu, compileDialog)
//   dictionary FILE         the "XML" resource "TranslationDictionary",
//                           checked with checkDictionary
//   include FILE            the lines of another manifest, whose files are
//                           relative to it
// "#" starts a comment line. A FILE not found beside its manifest is taken
// from the first of searchFolders that has it. Every page (type #23 or
// "HTML") and style sheet ("CSS") is checked with checkPageReferences
// against the library's own resources and dictionary. Throws Error.
std::string packManifest(const std::string &manifestPath, const std::set<std::u16string> &required,
                         const std::vector<std::string> &searchFolders = {});

// A menu template from its source text. Lines ("#" starts a comment line):
//   item ID "TEXT" [grayed] [checked] [default]
//   separator
//   popup "TEXT"            a submenu: its lines follow, up to
//   end
// Quoted texts are UTF-8 and may hold \" and \\. Throws Error naming the
// file and line, or the template's fault.
std::string compileMenu(const std::string &path, const std::string &source);

// A dialog template from its source text: the first line
//   dialog "CAPTION" WIDTH HEIGHT
// then one line per control (pixels, from the dialog's top left)
//   control ID CLASS "TEXT" X Y WIDTH HEIGHT [hidden] [disabled] [centred] [default]
// Throws Error as compileMenu.
std::string compileDialog(const std::string &path, const std::string &source);

} // namespace respack
