#!/usr/bin/env python3
"""Writes the SDK's 8-bit code-page tables and the transliteration table.

The code pages come from Python's codecs module; a byte a code page leaves
undefined decodes to the code point of the same value. The transliteration
table (any code point to a short ASCII text) is derived from the Unicode
character database (UnicodeData.txt) by the rules in `transliterate`.

Outputs, in the output folder:
  encoding_tables.cpp   the tables, compiled into the SDK
  encoding_expect.txt   expected decodings and transliterations for the tests
  include/tavro/sdk/codepage_defined.h
                        the bytes each code page defines, for readers that
                        refuse the others (the tables cannot tell them)
"""

import codecs
import io
import os
import re
import sys

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "cmake"))
import staged_files  # noqa: E402

# Canonical names and the codec that defines each table.
CODEPAGES = [("ISO-8859-%d" % n, "iso8859_%d" % n) for n in (1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 14, 15, 16)]
CODEPAGES += [("WINDOWS-%d" % n, "cp%d" % n) for n in range(1250, 1259)]

# Code points whose text no rule of the database gives.
OVERRIDES = {
    0x2044: "/",  # FRACTION SLASH, so that vulgar fractions read 1/2
    0x2215: "/",  # DIVISION SLASH
}

# Latin letters that are neither decomposable nor "letter X with ...".
LATIN_SPECIAL = {"SHARP S": "SS", "ETH": "D", "THORN": "TH", "ENG": "NG", "DOTLESS I": "I", "DOTLESS J": "J"}

LATIN_LETTER = re.compile(r"^LATIN (CAPITAL|SMALL) (?:LETTER|LIGATURE) ([A-Z]{1,2}|%s)(?: WITH .*)?$" %
                          "|".join(LATIN_SPECIAL))


def load_unicode(path):
    chars = {}
    with open(path, encoding="ascii") as f:
        for line in f:
            fields = line.rstrip("\n").split(";")
            if len(fields) < 6:
                continue
            cp = int(fields[0], 16)
            name, category, decomposition = fields[1], fields[2], fields[5]
            # Ranges (<..., First>/<..., Last>) are ideographs, syllables,
            # surrogates and private use: no entry means the empty text.
            if name.startswith("<") and name.endswith(", First>") or name.endswith(", Last>"):
                continue
            chars[cp] = (name, category, decomposition)
    return chars


def transliterate(cp, chars, memo):
    """The ASCII text of one code point (ASCII stands for itself here)."""
    if cp < 0x80:
        return chr(cp)
    if cp in memo:
        return memo[cp]
    memo[cp] = ""  # guards against cycles (the database has none)
    text = ""
    record = chars.get(cp)
    if cp in OVERRIDES:
        text = OVERRIDES[cp]
    elif record is not None:
        text = from_record(record, chars, memo)
    # Runs of blanks collapse to one, so a pair of symbols reads as one pause.
    text = re.sub(" +", " ", text)
    memo[cp] = text
    return text


def from_record(record, chars, memo):
    name, category, decomposition = record
    if decomposition:
        parts = [p for p in decomposition.split() if not p.startswith("<")]
        # Letters with diacritics keep their base letter; marks vanish.
        return "".join(transliterate(int(p, 16), chars, memo) for p in parts)
    m = LATIN_LETTER.match(name)
    if m:
        letters = LATIN_SPECIAL.get(m.group(2), m.group(2))
        return letters if m.group(1) == "CAPITAL" else letters.lower()
    if category == "Zs":
        return " "
    if category == "Zl":
        return "\n"
    if category == "Zp":
        return "\n\n"
    if category == "Pd":
        return "-"
    if category in ("Pi", "Pf") or "QUOTATION MARK" in name:
        return ""
    if category[0] == "S" or category in ("Po", "Ps", "Pe", "Pc"):
        return " "
    # Letters, marks and digits of other scripts, controls, format characters.
    return ""


def build_translit(chars):
    memo = {}
    # Code points from U+100000 on are private use and get no text.
    texts = {}
    for cp in range(0x80, 0x100000):
        t = transliterate(cp, chars, memo)
        if t:
            assert all(ord(c) < 0x80 for c in t), hex(cp)
            texts[cp] = t
    strings = [""]
    string_ids = {"": 0}
    rows = [tuple([0] * 16)]
    row_ids = {rows[0]: 0}
    pages = [tuple([0] * 256)]
    page_ids = {pages[0]: 0}
    level1 = []
    for block in range(256):
        page = []
        for mid in range(256):
            row = []
            for low in range(16):
                t = texts.get((block << 12) | (mid << 4) | low, "")
                if t not in string_ids:
                    string_ids[t] = len(strings)
                    strings.append(t)
                row.append(string_ids[t])
            row = tuple(row)
            if row not in row_ids:
                row_ids[row] = len(rows)
                rows.append(row)
            page.append(row_ids[row])
        page = tuple(page)
        if page not in page_ids:
            page_ids[page] = len(pages)
            pages.append(page)
        level1.append(page_ids[page])
    return texts, strings, rows, pages, level1


def codepage_table(codec):
    table = []
    for b in range(256):
        try:
            s = bytes([b]).decode(codec)
        except UnicodeDecodeError:
            s = chr(b)
        assert len(s) == 1
        table.append(ord(s))
    return table


def defined_words(codec):
    """The bytes a code page defines as four 64-bit words: byte b is bit b % 64 of word b // 64."""
    words = [0, 0, 0, 0]
    for b in range(256):
        try:
            bytes([b]).decode(codec)
        except UnicodeDecodeError:
            continue
        words[b // 64] |= 1 << (b % 64)
    return words


def defined_header():
    with io.StringIO() as out:
        out.write("// Generated by gen_encoding_tables.py from Python's codecs. Do not edit.\n"
                  "// The bytes each 8-bit code page of the SDK defines. The SDK's tables map a\n"
                  "// byte a code page leaves undefined to the code point of the same value, so\n"
                  "// a reader that refuses such bytes asks this set.\n"
                  "#pragma once\n\n#include <cstdint>\n\n"
                  "struct CodepageDefinedBytes {\n"
                  "  const char *name;       // canonical name, as codepage_table takes it\n"
                  "  std::uint64_t words[4]; // byte b is defined when bit b % 64 of words[b / 64] is set\n"
                  "};\n\n"
                  "inline constexpr CodepageDefinedBytes kCodepageDefinedBytes[] = {\n")
        for name, codec in CODEPAGES:
            words = ", ".join("0x%016XULL" % w for w in defined_words(codec))
            out.write('    {"%s", {%s}},\n' % (name, words))
        out.write("};\n")
        return out.getvalue()


def undefined_as_same_value(error):
    return ("".join(chr(b) for b in error.object[error.start:error.end]), error.end)


def c_string(text):
    out = []
    for ch in text:
        if ch == "\n":
            out.append("\\n")
        elif ch in "\\\"":
            out.append("\\" + ch)
        elif 0x20 <= ord(ch) < 0x7F:
            out.append(ch)
        else:
            out.append("\\%03o" % ord(ch))
    return '"' + "".join(out) + '"'


def write_numbers(out, values, per_line=16):
    for i in range(0, len(values), per_line):
        out.write("    " + ", ".join(str(v) for v in values[i:i + per_line]) + ",\n")


def main(outputs):
    ap = staged_files.parser("gen_encoding_tables.py", __doc__)
    ap.add_argument("--unicode-data", required=True, type=staged_files.word)
    ap.add_argument("--out-dir", required=True, type=staged_files.word)
    args = ap.parse_args()

    chars = load_unicode(args.unicode_data)
    texts, strings, rows, pages, level1 = build_translit(chars)
    if len(pages) > 256 or len(rows) > 65536 or len(strings) > 65536:
        sys.exit("transliteration table does not fit its index types")

    # Its folders are made when missing; every file is staged before the
    # first takes its place.
    include_dir = os.path.join(args.out_dir, "include", "tavro", "sdk")
    outputs.make_folder(include_dir)
    tables = {name: codepage_table(codec) for name, codec in CODEPAGES}

    with io.StringIO() as out:
        out.write("// Generated by gen_encoding_tables.py from Python's codecs and the Unicode\n"
                  "// character database. Do not edit.\n")
        out.write('#include "encoding_tables.h"\n\n')
        for name, _ in CODEPAGES:
            ident = "kCp_" + name.replace("-", "_")
            out.write("static const std::uint16_t %s[256] = {\n" % ident)
            write_numbers(out, tables[name])
            out.write("};\n")
        out.write("\nconst CodepageTable kCodepageTables[] = {\n")
        for name, _ in CODEPAGES:
            out.write('    {"%s", kCp_%s},\n' % (name, name.replace("-", "_")))
        out.write("};\nconst int kCodepageTableCount = %d;\n\n" % len(CODEPAGES))
        out.write("const int kTranslitPageCount = %d;\n" % len(pages))
        out.write("const int kTranslitRowCount = %d;\n" % len(rows))
        out.write("const int kTranslitStringCount = %d;\n\n" % len(strings))
        out.write("const std::uint8_t kTranslitLevel1[256] = {\n")
        write_numbers(out, level1)
        out.write("};\n\nconst std::uint16_t kTranslitLevel2[%d] = {\n" % (len(pages) * 256))
        write_numbers(out, [r for page in pages for r in page])
        out.write("};\n\nconst std::uint16_t kTranslitLevel3[%d] = {\n" % (len(rows) * 16))
        write_numbers(out, [s for row in rows for s in row])
        out.write("};\n\nconst char *const kTranslitStrings[%d] = {\n" % len(strings))
        for i in range(0, len(strings), 8):
            out.write("    " + ", ".join(c_string(s) for s in strings[i:i + 8]) + ",\n")
        out.write("};\n")
        outputs.stage(os.path.join(args.out_dir, "encoding_tables.cpp"), out.getvalue())

    outputs.stage(os.path.join(include_dir, "codepage_defined.h"), defined_header())

    # The tests decode every byte of each code page through the SDK and
    # compare with Python's own decoding of the whole range, and look up a
    # sample of the transliteration table.
    codecs.register_error("tavro_same_value", undefined_as_same_value)
    with io.StringIO() as out:
        out.write("# name, then the code points of bytes 0..255 in hexadecimal\n")
        for name, codec in CODEPAGES:
            decoded = bytes(range(256)).decode(codec, errors="tavro_same_value")
            out.write("codepage %s %s\n" % (name, " ".join("%X" % ord(c) for c in decoded)))
        out.write("# code point, then the transliteration bytes in hexadecimal\n")
        for cp in sorted(texts)[::5]:
            out.write("translit %X %s\n" % (cp, "".join("%02X" % ord(c) for c in texts[cp])))
        out.write("translit-count %d %d %d\n" % (len(pages), len(rows), len(strings)))
        outputs.stage(os.path.join(args.out_dir, "encoding_expect.txt"), out.getvalue())
    outputs.commit()


if __name__ == "__main__":
    staged_files.run("gen_encoding_tables.py", main)
