#!/usr/bin/env python3
"""Fails the build when a translation of the dialog is missing or unfinished.

The texts to translate are what lupdate extracts from the form and the
sources (--sources, a .ts file with no translations). Each translation file
must hold every one of them, in its context, with a finished, non-empty
translation that keeps the text's place markers (%1, %2, ...), and nothing
else. On success the stamp file is written.

Usage: check_translations.py --sources SOURCES.ts --stamp STAMP TS...
"""

import argparse
import re
import sys
import xml.etree.ElementTree as ET

MARKERS = re.compile(r"%[0-9]")


def messages(path):
    out = {}
    for context in ET.parse(path).getroot().findall("context"):
        name = context.findtext("name")
        for message in context.findall("message"):
            out[(name, message.findtext("source"))] = message.find("translation")
    return out


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--sources", required=True)
    parser.add_argument("--stamp", required=True)
    parser.add_argument("ts", nargs="+")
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
    with open(args.stamp, "w") as f:
        f.write("checked\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
