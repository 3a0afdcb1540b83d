// The fragment list of one Speak call as one UTF-16 SSML document, with a
// map from every document position back to the caller's text, so that the
// positions the SDK reports can be given to the client in its own
// coordinates.
#pragma once

#include <cstdint>
#include <list>
#include <string>
#include <vector>

#include "tavro/speech/sapi.h"

// One stretch of the document: {output offset, output length, source
// offset, source length}. Copied text has equal lengths, generated markup
// source length 0, replacements (an entity, a fragment-level element) the
// source range they stand for.
struct OffsetMapRecord {
  std::uint64_t outputOffset;
  std::uint64_t outputLength;
  std::uint64_t sourceOffset;
  std::uint64_t sourceLength;
};

// Records in output order covering the whole document without gaps.
class OffsetMap {
public:
  void add(const OffsetMapRecord &record) { records_.push_back(record); }
  const std::vector<OffsetMapRecord> &records() const { return records_; }

  // The first record whose output end lies after p, the last one when p is
  // at or past the end; null for an empty map.
  const OffsetMapRecord *find(std::uint64_t p) const;
  // Source offset of a range that starts or ends at p.
  std::uint64_t sourceStart(std::uint64_t p) const;
  std::uint64_t sourceEnd(std::uint64_t p) const;
  // True when p lies in generated markup.
  bool isMarkup(std::uint64_t p) const;
  // Source offset + length of the last record; 0 when empty.
  std::uint64_t currentSourceEnd() const;

private:
  std::vector<OffsetMapRecord> records_;
};

// The state of the elements a fragment opened: the fragment's text state,
// its spell-out flag and the texts that close them.
struct FragmentState {
  speech::SPVSTATE state{};
  bool spell = false;
  std::u16string prosodyClose;
  std::u16string elementClose;
  bool active = false;
};

struct OpenElement {
  std::u16string name;
  FragmentState state;
  FragmentState *parent = nullptr;
};

// A place in a fragment list: before character offset of fragment; a
// null fragment is the end of the list.
struct FragmentCut {
  const speech::SPVTEXTFRAG *fragment = nullptr;
  std::uint32_t offset = 0;
  // The caller's offset of the place; end is the list's end.
  std::uint64_t source(std::uint64_t end) const {
    return fragment != nullptr ? std::uint64_t{fragment->ulTextSrcOffset} + offset : end;
  }
  bool operator==(const FragmentCut &other) const {
    return fragment == other.fragment && offset == other.offset;
  }
};

class FragmentSsmlBuilder {
public:
  // Builds the document of the fragment list (at least one fragment);
  // pronunciations without a language of their own use defaultLangId.
  FragmentSsmlBuilder(const speech::SPVTEXTFRAG *first, std::uint32_t defaultLangId);
  // The document of the fragments from one cut to another (to.fragment
  // null: to the end), both cuts made by pieceCutAfter or pieceCutBefore or
  // the start of the list: the document of the whole list as it reads
  // between them, in a root of its own.
  FragmentSsmlBuilder(FragmentCut from, FragmentCut to, std::uint32_t defaultLangId);

  // The document of a call that hands an SSML document whole (speak flag
  // SPF_PARSE_SSML): the first fragment's text after a byte-order mark,
  // each position mapped to its own, so that the document reader sees it
  // as the caller wrote it (declaration, internal subset, errors and all).
  // A section fragment after it names the document's location, the base of
  // its relative URIs.
  static FragmentSsmlBuilder wholeDocument(const speech::SPVTEXTFRAG *document);

  // The document, ending in one U+0000 that no record covers.
  const std::u16string &text() const { return text_; }
  const OffsetMap &map() const { return map_; }
  // The base URI of a whole document; empty when it has none.
  const std::string &baseUri() const { return baseUri_; }

private:
  FragmentSsmlBuilder() = default;
  void appendFragment(const speech::SPVTEXTFRAG &f);
  void append(std::u16string_view text, std::uint64_t sourceOffset, std::uint64_t sourceLength);
  void appendMarkup(std::u16string_view text);
  void appendEscapedText(const char16_t *text, std::uint32_t n, std::uint64_t a);
  void appendSpokenText(const speech::SPVTEXTFRAG &f, bool spell);
  void appendBreak(const speech::SPVTEXTFRAG &f);
  void appendMark(const speech::SPVTEXTFRAG &f);
  void appendPhoneme(const speech::SPVTEXTFRAG &f);
  void appendPassThroughTag(const speech::SPVTEXTFRAG &f);
  void applyState(const speech::SPVSTATE &state, bool spell);
  void openState(FragmentState &s, const speech::SPVSTATE &state, bool spell, const FragmentState *parent);
  void closeState(FragmentState &s);
  void closeElementText(FragmentState &s);
  void closeMatchingElement(std::u16string_view name);
  void popElement();

  std::u16string text_;
  OffsetMap map_;
  std::list<OpenElement> open_;
  std::uint32_t defaultLangId_ = 0;
  std::string baseUri_;
};

// The document of a fragment list (at least one fragment); pronunciations
// without a language of their own use defaultLangId.
FragmentSsmlBuilder buildSsmlFromFragments(const speech::SPVTEXTFRAG *first, std::uint32_t defaultLangId);

// Where a long fragment list may be cut into pieces spoken one after the
// other. A cut lies in the text of a fragment that is spoken in the
// default state, at the start of a word (after a blank, tab or line end)
// that another word of the same fragment comes before, so that a piece
// ends with a word and the generated document reads the same on both
// sides of it. Lists with tags passed through are never cut: such a tag
// may open an element or declare something for the whole document.
bool fragmentsCanBeCut(const speech::SPVTEXTFRAG *first);
// The first cut at or after the caller's offset source, searching from
// the cut from on; the end of the list when there is none.
FragmentCut pieceCutAfter(FragmentCut from, std::uint64_t source);
// The cut at the start of the word that holds the caller's offset source,
// searching from the cut from on; false when that place is no cut.
bool pieceCutBefore(FragmentCut from, std::uint64_t source, FragmentCut &cut);
// The caller's offset of the start of the last word before the cut to
// (made by pieceCutAfter): the sentence that holds it is the last one
// a piece ending at to gives in full or in part.
std::uint64_t lastWordBefore(FragmentCut to);

// XML escapes: all five special characters, or (for attribute values) all
// but an '&' that starts a reference the generated document can read (a
// predefined entity, a character XML allows), so that a value written back
// can neither end its tag nor stop the reader.
std::u16string escapeXml(std::u16string_view text);
std::u16string escapeAttributeText(std::u16string_view text);

// A tag that the speech platform's markup reader passed through unread.
struct PassThroughTag {
  std::u16string name; // lower-cased; empty when the text is no tag
  std::vector<std::pair<std::u16string, std::u16string>> attributes;
  bool opening = false;
  bool closing = false;
};
PassThroughTag parsePassThroughTag(std::u16string_view text);
std::u16string serialiseTag(const PassThroughTag &tag);

// The IPA runs of a pronunciation: phones and the text that follows them.
struct PhoneRun {
  std::u16string phones;
  std::u16string following;
};
// Converts the phone ids of a pronunciation in one language (LANGID) into
// runs, in order.
class SapiPhoneConverter {
public:
  explicit SapiPhoneConverter(std::uint32_t langId) : langId_(langId) {}
  // Appends the runs of a 0-ended id array; null adds none.
  void convert(const speech::SPPHONEID *ids);
  const std::vector<PhoneRun> &runs() const { return runs_; }

private:
  // Extends the open run, or starts one.
  void add(std::u16string_view text);
  // Gives the open run its following text; nothing when no run is open.
  void close(std::u16string_view text);

  std::uint32_t langId_;
  std::vector<PhoneRun> runs_;
};
