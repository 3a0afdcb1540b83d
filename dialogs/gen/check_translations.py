#!/usr/bin/env python3
"""Fails the build when a translation of the dialog is missing or unfinished.

The texts to translate are what lupdate extracts from the form and the
sources (--sources, a .ts file with no translations). Each translation file
must hold every one of them, in its context, with a finished, non-empty
translation that keeps the text's place markers (%1, %2, ...), and nothing
else. On success the stamp file is written.

Usage: check_translations.py --sources SOURCES.ts --stamp STAMP TS...
"""

import os
import re
import sys
import xml.etree.ElementTree as ET

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "cmake"))
import staged_files  # noqa: E402

MARKERS = re.compile(r"%[0-9]")


def messages(path):
    out = {}
    for context in ET.parse(path).getroot().findall("context"):
        name = context.findtext("name")
        for message in context.findall("message"):
            out[(name, message.findtext("source"))] = message.find("translation")
    return out


def main(outputs):
    parser = staged_files.parser("check_translations.py", __doc__)
    parser.add_argument("--sources", required=True, type=staged_files.word)
    parser.add_argument("--stamp", required=True, type=staged_files.word)
    parser.add_argument("ts", nargs="+", type=staged_files.word)
    args = parser.parse_args()
    wanted = messages(args.sources)
    faults = []
    for path in args.ts:
        found = messages(path)
        for key in wanted:
            translation = found.get(key)
            where = "%s: %s %r" % (path, key[0], key[1])
            if translation is None:
                faults.append(where + ": missing")
            elif translation.get("type") is not None or not (translation.text or ""):
                faults.append(where + ": unfinished")
            elif sorted(MARKERS.findall(translation.text)) != sorted(MARKERS.findall(key[1])):
                faults.append(where + ": place markers differ")
        for key in found:
            if key not in wanted:
                faults.append("%s: %s %r: no longer in the sources" % (path, key[0], key[1]))
    if faults:
        sys.stderr.write("\n".join(faults) + "\n")
        return 1
    outputs.stage(args.stamp, "checked\n")
    outputs.commit()
    return 0


if __name__ == "__main__":
    staged_files.run("check_translations.py", main)
