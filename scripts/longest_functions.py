#!/usr/bin/env python3
"""The longest function bodies of C++ source folders, in lines from the line that names the
function to its closing brace, and of those the lines with code (not blank, not comment only).

  scripts/longest_functions.py [--top N] FOLDER...

A function is a brace block outside any other function whose header ends in ")" (with
qualifiers such as const, noexcept, override or a trailing return type after it); lambdas and
blocks inside a function belong to it."""
import pathlib
import re
import sys

HEADER_TAIL = re.compile(r"\)\s*(?:(?:const|noexcept|override|final|mutable)\s*|->\s*[\w:<>,\s*&]+?\s*)*$")
CONTROL = {"if", "for", "while", "switch", "catch", "return", "sizeof", "decltype", "alignof"}


def strip(text):
    """Comments, strings and character literals as blanks, newlines kept."""
    out, i, n = [], 0, len(text)
    while i < n:
        c = text[i]
        if text.startswith("//", i):
            j = text.find("\n", i)
            j = n if j < 0 else j
            out.append(" " * (j - i)); i = j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            out.append(re.sub(r"[^\n]", " ", text[i:j])); i = j
        elif c == 'R' and text.startswith('R"', i):
            m = re.match(r'R"([^(]*)\(', text[i:])
            end = text.find(")" + m.group(1) + '"', i) if m else -1
            j = n if end < 0 else end + len(m.group(1)) + 2
            out.append(re.sub(r"[^\n]", " ", text[i:j])); i = j
        elif c in "\"'" and not (c == "'" and i > 0 and text[i - 1].isalnum()):
            j = i + 1
            while j < n and text[j] != c:
                j += 2 if text[j] == "\\" else 1
            j = min(j + 1, n)
            out.append(c + re.sub(r"[^\n]", " ", text[i + 1:j - 1]) + c); i = j
        else:
            out.append(c); i += 1
    return "".join(out)


def functions(path):
    text = strip(path.read_text(errors="replace"))
    line_of = lambda at: text.count("\n", 0, at) + 1
    text_lines = text.split("\n")
    stack = []  # for each open brace: the start of its function, or None
    found = []
    for at, c in enumerate(text):
        if c == "{":
            if any(s is not None for s in stack):
                stack.append(-1)
                continue
            before = text[:at].rstrip()
            start = None
            if HEADER_TAIL.search(before):
                close = before.rfind(")")
                depth, k = 0, close
                while k >= 0:
                    depth += {")": 1, "(": -1}.get(before[k], 0)
                    if depth == 0:
                        break
                    k -= 1
                m = re.search(r"([\w:~<>=!+\-*/\[\]]+)\s*$", before[:k])
                if m and m.group(1).split("::")[-1] not in CONTROL:
                    start = (m.group(1), line_of(m.start(1)))
            stack.append(start)
        elif c == "}" and stack:
            start = stack.pop()
            if start not in (None, -1):
                last = line_of(at)
                body = text_lines[start[1] - 1:last]
                code = sum(1 for line in body if line.strip())
                found.append((last - start[1] + 1, code, start[0], f"{path}:{start[1]}"))
    return found


def main(argv):
    top = 1
    if argv[:1] == ["--top"]:
        top, argv = int(argv[1]), argv[2:]
    for folder in argv:
        found = []
        for path in sorted(pathlib.Path(folder).rglob("*")):
            if path.suffix in (".cpp", ".h"):
                found += functions(path)
        found.sort(reverse=True)
        for lines, code, name, where in found[:top]:
            print(f"{folder:12} {lines:4} lines ({code:4} of code)  {name}  ({where})")


main(sys.argv[1:])
