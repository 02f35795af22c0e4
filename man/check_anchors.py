#!/usr/bin/env python3
"""Checks that every link to a heading in the Markdown pages leads to one.

Usage: check_anchors.py PAGE.md...

A link "(#name)" must name a heading of its own page, and "(other.md#name)" a
heading of that page (relative to the linking page), by the name GitHub gives
a heading: its text in lower case, without punctuation other than "-" and
"_", spaces made "-", and "-1", "-2"... after a name that came before. A
linked page that does not exist fails too. Headings inside code blocks are
text, not headings. Prints each broken link with its page and line; exits 1
when there is one.
"""
import os
import re
import sys

LINK = re.compile(r"\]\(([^()\s]*)\)")
FENCE = re.compile(r"^\s*(```|~~~)")
HEADING = re.compile(r"^(#{1,6})\s+(.*?)\s*#*\s*$")


def slug(text):
    # What a reader sees: code spans, emphasis and links as their text.
    text = re.sub(r"\[([^\]]*)\]\([^)]*\)", r"\1", text)
    text = text.replace("`", "").replace("*", "")
    text = re.sub(r"[^\w\- ]", "", text.lower())
    return text.replace(" ", "-")


def anchors(path):
    seen = {}
    names = set()
    in_code = False
    with open(path, encoding="utf-8") as page:
        for line in page:
            if FENCE.match(line):
                in_code = not in_code
                continue
            match = None if in_code else HEADING.match(line)
            if not match:
                continue
            name = slug(match.group(2))
            count = seen.get(name, 0)
            seen[name] = count + 1
            names.add(name if count == 0 else f"{name}-{count}")
    return names


def broken_links(path, known):
    in_code = False
    with open(path, encoding="utf-8") as page:
        for number, line in enumerate(page, start=1):
            if FENCE.match(line):
                in_code = not in_code
            if in_code:
                continue
            for target in LINK.findall(line):
                if "://" in target or target.startswith("mailto:"):
                    continue
                file_part, _, anchor = target.partition("#")
                linked = os.path.normpath(os.path.join(os.path.dirname(path), file_part)) if file_part else path
                if not os.path.exists(linked):
                    yield number, target, f"there is no {linked}"
                    continue
                if not anchor or not linked.endswith(".md"):
                    continue
                if linked not in known:
                    known[linked] = anchors(linked)
                if anchor not in known[linked]:
                    yield number, target, f"{linked} has no heading named {anchor}"


def main(pages):
    known = {}
    problems = [f"{page}:{number}: ({target}): {why}"
                for page in pages for number, target, why in broken_links(page, known)]
    for problem in problems:
        print(problem, file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
