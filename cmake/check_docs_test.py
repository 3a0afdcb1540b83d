#!/usr/bin/env python3
"""The documentation check's own test (the test docs_check_faults): a small
tree with a README and two pages that the check passes, and a table of
changes to it, each with the faults the check must print for it (file,
line and link, or the page) and its exit status. The check runs in this
process, as its main() runs from the command line."""

import contextlib
import io
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_docs  # noqa: E402

WORDS_60 = " ".join(["word"] * 59) + " end."

README = f"""# The Tree

See [the guide](docs/guide.md), [its part](docs/guide.md#a-part-two-and-snake_case) and
[the top](#the-tree). Also [a folder](tools/) and `tools/x/file.txt`, `tools/x/`,
`build/made/by/the/build`, `third_party/fetched` and `out/demo.wav`.

    [indented](docs/missing.md) `tools/none`

```sh
[fenced](docs/missing.md) `tools/none`
```

A span `[no link](docs/missing.md)` is no link.

| page | part |
|---|---|
| [guide](docs/guide.md) | [the second](docs/guide.md#repeated-1) |

{WORDS_60}
"""

GUIDE = """# The Guide

## A part: two, and `snake_case`!

## Repeated

## Repeated

Back to [the top](../README.md#the-tree).
"""


class Tree:
    """A tree of its own in a temporary folder, as git keeps it."""

    def __init__(self):
        self.top = tempfile.mkdtemp(prefix="docs-check-")
        subprocess.run(["git", "init", "-q", self.top], check=True)
        self.write("README.md", README)
        self.write("docs/guide.md", GUIDE)
        self.write("tools/x/file.txt", "kept\n")
        self.write(".gitignore", "/build*/\n")

    def write(self, path, text):
        full = os.path.join(self.top, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w", encoding="utf-8") as f:
            f.write(text)

    def edit(self, path, old, new):
        full = os.path.join(self.top, path)
        with open(full, encoding="utf-8") as f:
            text = f.read()
        assert old in text, f"{old!r} is not in {path}"
        self.write(path, text.replace(old, new, 1))

    def rename(self, old, new):
        os.rename(os.path.join(self.top, old), os.path.join(self.top, new))

    def check(self):
        """The check's exit status, its faults and all it printed."""
        out, err = io.StringIO(), io.StringIO()
        with contextlib.redirect_stdout(out), contextlib.redirect_stderr(err):
            status = check_docs.main(["--source", self.top])
        return status, out.getvalue().splitlines()[1:], out.getvalue() + err.getvalue()


def rename_page(tree):
    tree.rename("docs/guide.md", "docs/renamed.md")


def rename_heading(tree):
    tree.edit("docs/guide.md", "## A part: two, and `snake_case`!", "## A part, renamed")


def add_unlinked_page(tree):
    tree.write("docs/extra.md", "# Extra\n")


def drop_repeat(tree):
    tree.edit("docs/guide.md", "## Repeated\n\n## Repeated", "## Repeated")


def rename_top_heading(tree):
    tree.edit("README.md", "# The Tree", "# The Root")


def span_to_gone_file(tree):
    tree.edit("README.md", "`tools/x/file.txt`", "`tools/x/gone.txt --with args`")


def link_out_of_tree(tree):
    tree.edit("docs/guide.md", "../README.md#the-tree", "../../outside.md")


def link_to_ignored_file(tree):
    tree.write("build/made.txt", "made\n")
    tree.edit("docs/guide.md", "../README.md#the-tree", "../build/made.txt")


def anchor_on_no_page(tree):
    tree.edit("docs/guide.md", "../README.md#the-tree", "../tools/x/file.txt#kept")


def long_sentence(tree):
    tree.edit("README.md", WORDS_60, "one " + WORDS_60)


def paragraph_of(count):
    """A change that makes the guide's last paragraph count words long
    (its own four words, "Back to the top.", among them)."""
    return lambda tree: tree.edit("docs/guide.md", "Back to", ("Short words here. " * ((count - 4) // 3)) + "Back to")


def long_lines_in_table_and_code(tree):
    words = " ".join(["word"] * 300)
    tree.edit("docs/guide.md", "Back to", f"| {words} |\n|---|\n\n```text\n{words}\n```\n\nBack to")


CASES = [
    # (what changed, the change, the faults printed, in any order)
    ("a page renamed", rename_page, [
        "README.md:3: [the guide](docs/guide.md): docs/guide.md is no file or folder that git keeps",
        "README.md:3: [its part](docs/guide.md#a-part-two-and-snake_case): docs/guide.md is no file or folder that git keeps",
        "README.md:17: [guide](docs/guide.md): docs/guide.md is no file or folder that git keeps",
        "README.md:17: [the second](docs/guide.md#repeated-1): docs/guide.md is no file or folder that git keeps",
        "docs/renamed.md: no link in README.md names this page",
    ]),
    ("a heading renamed", rename_heading, [
        "README.md:3: [its part](docs/guide.md#a-part-two-and-snake_case): docs/guide.md has no heading whose anchor is "
        "#a-part-two-and-snake_case",
    ]),
    ("a page no README link names", add_unlinked_page, ["docs/extra.md: no link in README.md names this page"]),
    # The second of two headings of one text is the anchor with "-1".
    ("a repeated heading made single", drop_repeat, [
        "README.md:17: [the second](docs/guide.md#repeated-1): docs/guide.md has no heading whose anchor is "
        "#repeated-1",
    ]),
    ("the heading of an anchor of README.md's own renamed", rename_top_heading, [
        "README.md:4: [the top](#the-tree): README.md has no heading whose anchor is #the-tree",
        "docs/guide.md:9: [the top](../README.md#the-tree): README.md has no heading whose anchor is #the-tree",
    ]),
    # The span's first word is its path.
    ("a code span naming a file git does not keep", span_to_gone_file, [
        "README.md:4: `tools/x/gone.txt --with args`: tools/x/gone.txt is no file or folder that git keeps",
    ]),
    ("a link out of the tree", link_out_of_tree, [
        "docs/guide.md:9: [the top](../../outside.md): ../../outside.md is no file or folder that git keeps",
    ]),
    # The file is there, but git ignores it.
    ("a link to a file git ignores", link_to_ignored_file, [
        "docs/guide.md:9: [the top](../build/made.txt): ../build/made.txt is no file or folder that git keeps",
    ]),
    ("an anchor on a file that is no page", anchor_on_no_page, [
        "docs/guide.md:9: [the top](../tools/x/file.txt#kept): #kept needs a page, and tools/x/file.txt is none",
    ]),
    ("a sentence of 61 words", long_sentence, ["README.md:19: a sentence of 61 words (at most 60)"]),
    ("a paragraph of 250 words", paragraph_of(250), []),
    ("a paragraph of 253 words", paragraph_of(253), ["docs/guide.md:9: a paragraph of 253 words (at most 250)"]),
    ("300 words in a table row and in a code block", long_lines_in_table_and_code, []),
]


class DocsCheck(unittest.TestCase):
    def setUp(self):
        self.tree = Tree()
        self.addCleanup(shutil.rmtree, self.tree.top)

    def test_the_tree_as_made_passes(self):
        status, faults, output = self.tree.check()
        self.assertEqual((status, faults), (0, []), output)
        # Every page was read, and the longest sentence is the 60 words'.
        self.assertIn("read 2 pages; the longest sentence has 60 words (README.md:19)", output)

    def test_each_change_prints_its_faults(self):
        self.assertTrue(CASES)
        for what, change, expected in CASES:
            with self.subTest(what):
                tree = Tree()
                self.addCleanup(shutil.rmtree, tree.top)
                change(tree)
                status, faults, output = tree.check()
                self.assertEqual(sorted(faults), sorted(expected), output)
                self.assertEqual(status, 1 if expected else 0, output)

    def test_a_tree_git_does_not_keep_is_refused(self):
        shutil.rmtree(os.path.join(self.tree.top, ".git"))
        status, _, output = self.tree.check()
        self.assertEqual(status, 2, output)
        self.assertIn("cannot list the files git keeps", output)


if __name__ == "__main__":
    unittest.main()
