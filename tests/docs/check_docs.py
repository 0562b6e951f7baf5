#!/usr/bin/env python3
"""Checks of the Markdown pages.

  check_docs.py links ROOT          every relative link and image of every page resolves:
                                    the file exists, and a #anchor names a heading in it
  check_docs.py options ROOT ISP    the command-line reference of docs/line.md lists exactly
                                    the options that ISP --help lists
"""
import os
import re
import subprocess
import sys

REFERENCE_PAGE = "docs/line.md"
REFERENCE_HEADING = "## Command-line reference"

FENCE = re.compile(r"^\s*(```|~~~)")
CODE_SPAN = re.compile(r"`+[^`]*`+")
LINK = re.compile(r"!?\[[^\]]*\]\(([^)\s]+)(?:\s+\"[^\"]*\")?\)")
HEADING = re.compile(r"^(#{1,6})\s+(.*?)\s*#*\s*$")
# "  --name VALUE   text" in isp --help; its wrapped lines are indented further.
HELP_OPTION = re.compile(r"^  (--[a-z][a-z0-9-]*)(?: ([A-Z][A-Z_]*))? +\S")
# "| `--name VALUE` | ..." in the reference table.
TABLE_OPTION = re.compile(r"^\|\s*`(--[a-z][a-z0-9-]*)(?: ([A-Z][A-Z_]*))?`\s*\|")


def prose_lines(text):
    """The lines outside fenced code blocks."""
    in_fence = False
    for line in text.splitlines():
        if FENCE.match(line):
            in_fence = not in_fence
            continue
        if not in_fence:
            yield line


def anchors(text):
    """The anchors GitHub gives the headings of a page."""
    seen = {}
    result = set()
    for line in prose_lines(text):
        match = HEADING.match(line)
        if not match:
            continue
        title = re.sub(r"\[([^\]]*)\]\([^)]*\)", r"\1", match.group(2))  # link text only
        slug = re.sub(r"[^\w\- ]", "", title.lower()).replace(" ", "-")
        count = seen.get(slug, 0)
        seen[slug] = count + 1
        result.add(slug if count == 0 else f"{slug}-{count}")
    return result


def pages(root):
    for folder, subfolders, files in os.walk(root):
        subfolders[:] = sorted(
            d for d in subfolders
            if not d.startswith((".", "build")) and d not in ("third_party", "release"))
        for name in sorted(files):
            if name.endswith(".md"):
                yield os.path.join(folder, name)


def check_links(root):
    problems = []
    anchor_cache = {}

    def anchors_of(path):
        if path not in anchor_cache:
            with open(path, encoding="utf-8") as f:
                anchor_cache[path] = anchors(f.read())
        return anchor_cache[path]

    count = 0
    for page in pages(root):
        with open(page, encoding="utf-8") as f:
            text = f.read()
        name = os.path.relpath(page, root)
        for number, line in enumerate(prose_lines(text), 1):
            for target in LINK.findall(CODE_SPAN.sub("", line)):
                if re.match(r"^[a-z][a-z0-9+.-]*:", target):  # http:, mailto:, ...
                    continue
                count += 1
                path, _, anchor = target.partition("#")
                resolved = os.path.normpath(os.path.join(os.path.dirname(page), path)) if path else page
                if not os.path.exists(resolved):
                    problems.append(f"{name}: link to {target}: no file {os.path.relpath(resolved, root)}")
                elif anchor and not resolved.endswith(".md"):
                    problems.append(f"{name}: link to {target}: an anchor into a file that is no page")
                elif anchor and anchor not in anchors_of(resolved):
                    problems.append(f"{name}: link to {target}: no heading with the anchor #{anchor}")
    if count == 0:
        problems.append("no links found: the pages were not read")
    return problems


def help_options(isp):
    result = subprocess.run([isp, "--help"], capture_output=True, text=True, timeout=30,
                            env=dict(os.environ, QT_QPA_PLATFORM="offscreen"))
    if result.returncode != 0:
        sys.exit(f"{isp} --help ended with {result.returncode}: {result.stderr.strip()}")
    options = {}
    for line in result.stdout.splitlines():
        match = HELP_OPTION.match(line)
        if match:
            options[" ".join(filter(None, match.groups()))] = line.split(None, 2 if match.group(2) else 1)[-1]
    return options


def reference_options(root):
    with open(os.path.join(root, REFERENCE_PAGE), encoding="utf-8") as f:
        lines = f.read().splitlines()
    if REFERENCE_HEADING not in lines:
        sys.exit(f"{REFERENCE_PAGE}: no section '{REFERENCE_HEADING}'")
    rows = []
    for line in lines[lines.index(REFERENCE_HEADING) + 1:]:
        if line.startswith("## "):
            break
        match = TABLE_OPTION.match(line)
        if match:
            rows.append(" ".join(filter(None, match.groups())))
    return rows


def check_options(root, isp):
    in_help = help_options(isp)
    rows = reference_options(root)
    problems = []
    if not in_help:
        problems.append(f"{isp} --help lists no options: its layout changed")
    if not rows:
        problems.append(f"{REFERENCE_PAGE}: the reference table has no rows")
    for option in sorted({r for r in rows if rows.count(r) > 1}):
        problems.append(f"{REFERENCE_PAGE}: {option} has more than one row")
    for option, text in in_help.items():
        if option not in rows:
            problems.append(f"{REFERENCE_PAGE}: no row for `{option}` (isp --help: {text})")
    for option in rows:
        if option not in in_help:
            problems.append(f"{REFERENCE_PAGE}: a row for `{option}`, which isp --help does not list")
    return problems


def main(argv):
    if len(argv) == 3 and argv[1] == "links":
        problems = check_links(argv[2])
    elif len(argv) == 4 and argv[1] == "options":
        problems = check_options(argv[2], argv[3])
    else:
        sys.exit(__doc__)
    for problem in problems:
        print(problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
