#!/usr/bin/env python3
"""The documentation check (the test docs_check): reads README.md and
every page under docs/ and prints one line per fault:

  FILE:LINE: [TEXT](TARGET): ...   a relative link names no file or folder
                                   git keeps, or its #anchor no heading
                                   of the page it names;
  FILE:LINE: `SPAN`: ...           a code span that begins with a top
                                   folder git keeps names no file or
                                   folder in it (build*/, out/ and
                                   third_party/ are skipped);
  docs/PAGE.md: ...                a page that no link of README.md names;
  FILE:LINE: a sentence of N words, or a paragraph of N words, past the
             limits (60 and 250) outside tables and code blocks.

Links and code spans inside code blocks (fenced or indented) are not
read, and a link written inside a code span is no link. An anchor is a
heading's text as the hosting makes it: lower case, punctuation other
than "-" and "_" dropped, each space a hyphen, and "-1", "-2" ... after
a heading whose anchor an earlier one on the page already has.

The files git keeps are those `git ls-files` lists, with the new files
it does not ignore. Exit status 0 when there is no fault, 1 when there
is one, 2 when the tree cannot be read."""

import argparse
import os
import re
import subprocess
import sys
import urllib.parse

SENTENCE_LIMIT = 60
PARAGRAPH_LIMIT = 250
# Top folders a code span may begin with that git never keeps.
SKIPPED_TOPS = {"out", "third_party"}

FENCE = re.compile(r"^ {0,3}(`{3,}|~{3,})")
HEADING = re.compile(r"^ {0,3}(#{1,6})\s+(.*?)\s*#*\s*$")
LIST_ITEM = re.compile(r"^\s*(?:[-*+]|\d+[.)])\s+")
REFERENCE = re.compile(r"^ {0,3}\[([^\]]+)\]:\s*(\S+)")
INLINE_LINK = re.compile(r"!?\[((?:[^\[\]]|\[[^\]]*\])*)\]\(\s*<?([^)\s>]*)>?(?:\s+\"[^\"]*\")?\s*\)")
REFERENCE_LINK = re.compile(r"!?\[((?:[^\[\]]|\[[^\]]*\])*)\]\[([^\]]*)\]")
SCHEME = re.compile(r"^[A-Za-z][A-Za-z0-9+.-]*:")


class Block:
    """A paragraph, list item, heading or table of a page: its text with
    the line each character came from."""

    def __init__(self, kind, first_line):
        self.kind = kind  # "text", "heading", "table"
        self.lines = []  # (line number, text)
        self.first_line = first_line

    def text(self):
        return "\n".join(text for _, text in self.lines)

    def line_at(self, offset):
        """The line number of the character at offset in text()."""
        for number, text in self.lines:
            if offset <= len(text):
                return number
            offset -= len(text) + 1
        return self.lines[-1][0]


def read_blocks(text):
    """Splits a page into its blocks, leaving code blocks out."""
    blocks = []
    current = None
    fence = None
    previous_blank = True
    in_indented_code = False
    for number, line in enumerate(text.split("\n"), start=1):
        if fence:
            if line.lstrip().startswith(fence):
                fence = None
            previous_blank = False
            continue
        m = FENCE.match(line)
        if m:
            fence = m.group(1)[0] * len(m.group(1))
            current = None
            continue
        if not line.strip():
            current = None
            previous_blank = True
            continue
        indented = line.startswith("    ") or line.startswith("\t")
        if indented and (previous_blank or in_indented_code) and (current is None):
            in_indented_code = True
            previous_blank = False
            continue
        in_indented_code = False
        previous_blank = False
        heading = HEADING.match(line)
        if heading:
            block = Block("heading", number)
            block.lines.append((number, heading.group(2)))
            blocks.append(block)
            current = None
            continue
        if line.lstrip().startswith("|"):
            if current is None or current.kind != "table":
                current = Block("table", number)
                blocks.append(current)
            current.lines.append((number, line))
            continue
        if current is None or current.kind != "text" or LIST_ITEM.match(line):
            current = Block("text", number)
            blocks.append(current)
        current.lines.append((number, line))
    return blocks


def code_spans(text):
    """Yields (start, end, content) of each code span in a block's text."""
    i = 0
    while i < len(text):
        if text[i] == "\\" and i + 1 < len(text):
            i += 2
            continue
        if text[i] != "`":
            i += 1
            continue
        width = len(re.match(r"`+", text[i:]).group(0))
        close = re.compile(r"(?<!`)" + "`" * width + r"(?!`)")
        m = close.search(text, i + width)
        if not m:
            i += width
            continue
        content = text[i + width:m.start()].replace("\n", " ")
        if content.startswith(" ") and content.endswith(" ") and content.strip():
            content = content[1:-1]
        yield i, m.end(), content
        i = m.end()


def masked(text):
    """The text with each code span's inside blanked out, so that nothing
    in it reads as a link or ends a sentence; offsets stay as they were."""
    out = list(text)
    for start, end, _ in code_spans(text):
        for k in range(start + 1, end - 1):
            if out[k] not in " \n":
                out[k] = "x"
    return "".join(out)


def plain_heading(text):
    """A heading's text as the page shows it: code spans' backticks,
    emphasis and links' targets dropped."""
    text = INLINE_LINK.sub(lambda m: m.group(1), text)
    text = re.sub(r"`+", "", text)
    text = re.sub(r"(\*\*|__|\*|_)(?=\S)(.+?)(?<=\S)\1", r"\2", text)
    return text


def anchor_of(text):
    """The hosting's anchor of a heading (before the repeat suffix)."""
    text = plain_heading(text).strip().lower()
    text = re.sub(r"[^\w\- ]", "", text)
    return text.replace(" ", "-")


def anchors(blocks):
    """Every anchor of a page's headings, repeats numbered."""
    seen = {}
    result = set()
    for block in blocks:
        if block.kind != "heading":
            continue
        base = anchor_of(block.text())
        count = seen.get(base, 0)
        seen[base] = count + 1
        name = base if count == 0 else f"{base}-{count}"
        # A numbered name can meet a heading that has it as its own text;
        # the hosting then counts on.
        while name in result:
            count += 1
            seen[base] = count + 1
            name = f"{base}-{count}"
        result.add(name)
    return result


class Tree:
    def __init__(self, source):
        self.source = source
        out = subprocess.run(["git", "-C", source, "ls-files", "-z", "--cached", "--others", "--exclude-standard"],
                             capture_output=True, check=True).stdout.decode("utf-8", "surrogateescape")
        self.files = {path for path in out.split("\0") if path and os.path.lexists(os.path.join(source, path))}
        self.folders = set()
        for path in self.files:
            parts = path.split("/")[:-1]
            for k in range(1, len(parts) + 1):
                self.folders.add("/".join(parts[:k]))
        self.tops = {folder for folder in self.folders if "/" not in folder}
        self.blocks = {}
        self.anchors = {}

    def has(self, path):
        return path in self.files or path in self.folders or path == ""

    def page_anchors(self, path):
        if path not in self.anchors:
            self.anchors[path] = anchors(self.page_blocks(path))
        return self.anchors[path]

    def page_blocks(self, path):
        if path not in self.blocks:
            with open(os.path.join(self.source, path), encoding="utf-8") as f:
                self.blocks[path] = read_blocks(f.read())
        return self.blocks[path]


def resolve(page, target):
    """The repository path a relative link of page names, or None when it
    leaves the tree."""
    folder = os.path.dirname(page)
    joined = os.path.normpath(os.path.join(folder, target)) if target else page
    if joined == ".":
        return ""
    if joined.startswith("..") or os.path.isabs(joined):
        return None
    return joined


def links_of(block, references):
    """Yields (line, written link, target) for each link of a block,
    those inside code spans left out."""
    text = masked(block.text())
    original = block.text()
    for m in INLINE_LINK.finditer(text):
        yield block.line_at(m.start()), original[m.start():m.end()], original[m.start(2):m.end(2)]
    for m in REFERENCE_LINK.finditer(text):
        key = (m.group(2) or m.group(1)).strip().lower()
        if key in references:
            yield block.line_at(m.start()), original[m.start():m.end()], references[key]


def check_page(tree, page, faults, linked, lengths):
    blocks = tree.page_blocks(page)
    references = {}
    for block in blocks:
        if block.kind == "text":
            for _, line in block.lines:
                m = REFERENCE.match(line)
                if m:
                    references[m.group(1).strip().lower()] = m.group(2)
    for block in blocks:
        if block.kind in ("text", "table"):
            for line, written, target in links_of(block, references):
                check_link(tree, page, line, written, target, faults, linked)
        if block.kind in ("text", "table"):
            for start, _end, content in code_spans(block.text()):
                check_span(tree, page, block.line_at(start), content, faults)
        if block.kind == "text":
            check_length(page, block, faults, lengths)


def check_link(tree, page, line, written, target, faults, linked):
    if not target or SCHEME.match(target):
        return
    path, _, anchor = target.partition("#")
    path = urllib.parse.unquote(path)
    resolved = resolve(page, path)
    if resolved is None or not tree.has(resolved.rstrip("/")):
        faults.append(f"{page}:{line}: {written}: {path} is no file or folder that git keeps")
        return
    resolved = resolved.rstrip("/")
    if page == "README.md":
        linked.add(resolved)
    if not anchor:
        return
    if not resolved.endswith(".md") or resolved not in tree.files:
        faults.append(f"{page}:{line}: {written}: #{anchor} needs a page, and {resolved or '.'} is none")
        return
    if urllib.parse.unquote(anchor) not in tree.page_anchors(resolved):
        faults.append(f"{page}:{line}: {written}: {resolved} has no heading whose anchor is #{anchor}")


def check_span(tree, page, line, content, faults):
    word = content.strip().split()[0] if content.strip() else ""
    if "/" not in word:
        return
    top = word.split("/")[0]
    if top.startswith("build") or top in SKIPPED_TOPS or top not in tree.tops:
        return
    path = os.path.normpath(word)
    if not tree.has(path):
        faults.append(f"{page}:{line}: `{content}`: {word} is no file or folder that git keeps")


WORD = re.compile(r"\S+")
SENTENCE_END = re.compile(r"[.!?][\"')\]]*\s+(?=[\"'(\[`*_]*[A-Z0-9])")


def prose(block):
    """A block's words as a reader reads them: each link's target
    dropped, code spans blanked inside (one word per word)."""
    text = masked(block.text())
    text = INLINE_LINK.sub(lambda m: m.group(1), text)
    text = REFERENCE_LINK.sub(lambda m: m.group(1), text)
    return LIST_ITEM.sub("", text, count=1)


def check_length(page, block, faults, lengths):
    text = prose(block)
    words = len(WORD.findall(text))
    where = f"{page}:{block.first_line}"
    if words > lengths["paragraph"][0]:
        lengths["paragraph"] = (words, where)
    if words > PARAGRAPH_LIMIT:
        faults.append(f"{where}: a paragraph of {words} words (at most {PARAGRAPH_LIMIT})")
    start = 0
    ends = [m.end() for m in SENTENCE_END.finditer(text)] + [len(text)]
    for end in ends:
        count = len(WORD.findall(text[start:end]))
        line = block.line_at(start + len(text[start:end]) - len(text[start:end].lstrip()))
        if count > lengths["sentence"][0]:
            lengths["sentence"] = (count, f"{page}:{line}")
        if count > SENTENCE_LIMIT:
            faults.append(f"{page}:{line}: a sentence of {count} words (at most {SENTENCE_LIMIT})")
        start = end


def pages_of(tree):
    pages = ["README.md"] if "README.md" in tree.files else []
    pages += sorted(p for p in tree.files if p.startswith("docs/") and p.endswith(".md"))
    return pages


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--source", required=True, help="the top of the tree")
    args = parser.parse_args(argv)
    try:
        tree = Tree(os.path.abspath(args.source))
    except (OSError, subprocess.CalledProcessError) as e:
        print(f"check_docs: cannot list the files git keeps in {args.source}: {e}", file=sys.stderr)
        return 2
    pages = pages_of(tree)
    if "README.md" not in pages:
        print(f"check_docs: {args.source} has no README.md", file=sys.stderr)
        return 2
    faults = []
    linked = set()
    lengths = {"sentence": (0, ""), "paragraph": (0, "")}
    for page in pages:
        try:
            check_page(tree, page, faults, linked, lengths)
        except (OSError, UnicodeDecodeError) as e:
            faults.append(f"{page}: cannot be read: {e}")
    for page in pages[1:]:
        if page not in linked:
            faults.append(f"{page}: no link in README.md names this page")
    print(f"read {len(pages)} pages; the longest sentence has {lengths['sentence'][0]} words "
          f"({lengths['sentence'][1]}), the longest paragraph {lengths['paragraph'][0]} "
          f"({lengths['paragraph'][1]})")
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
