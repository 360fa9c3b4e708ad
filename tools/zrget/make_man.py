#!/usr/bin/env python3
"""Writes the zrget(1) manual page from the text of zrget --help (usage.txt).

make_man.py USAGE VERSION OUT. The help's layout is read as it is: the "Usage:" line, the
paragraph after it, the option lines (an option at an indent of 2 to 6, its text after two spaces; a deeper line continues it),
then paragraphs, of which "Exit status:" and the "Limits" list get sections of their own.
"""
import re
import sys


def roff(text):
    text = text.replace("\\", "\\e").replace("-", "\\-")
    return "\\&" + text if text.startswith((".", "'")) else text


def main():
    usage_path, version, out_path = sys.argv[1:4]
    lines = open(usage_path, encoding="utf-8").read().splitlines()
    blocks, current = [], []
    for line in lines:
        if line.startswith("Exit status:") and current:
            blocks.append(current)
            current = [line]
        elif line.strip():
            current.append(line)
        elif current:
            blocks.append(current)
            current = []
    if current:
        blocks.append(current)
    head = blocks.pop(0)
    synopsis = head[0].split(":", 1)[1].strip()
    description = " ".join(l.strip() for l in head[1:])
    options = blocks.pop(0)
    page = ['.TH ZRGET 1 "" "ZRInternet %s" "User Commands"' % version,
            ".SH NAME", "zrget \\- download http:// URLs with the ZRInternet library",
            ".SH SYNOPSIS", ".B " + roff(synopsis),
            ".SH DESCRIPTION", roff(description), ".SH OPTIONS"]
    for line in options:
        m = re.match(r"^ {2,6}(-\S.*?)\s{2,}(\S.*)$", line)
        if m:
            page += [".TP", ".B " + roff(m.group(1)), roff(m.group(2))]
        else:
            page.append(roff(line.strip()))
    for block in blocks:
        text = " ".join(l.strip() for l in block)
        if block[0].startswith("Exit status:"):
            page += [".SH EXIT STATUS", roff(text.split(":", 1)[1].strip())]
        elif block[0].startswith("Limits"):
            page += [".SH LIMITS", roff(block[0].rstrip(":") + ".")]
            items = []
            for line in block[1:]:
                if line.lstrip().startswith("- "):
                    items.append(line.strip()[2:])
                else:
                    items[-1] += " " + line.strip()
            for item in items:
                page += [".IP \\(bu 2", roff(item)]
        else:
            page += [".PP", roff(text)]
    page += [".SH LICENSE", "MIT (SPDX\\-License\\-Identifier: MIT)."]
    with open(out_path, "w", encoding="utf-8") as f:
        f.write("\n".join(page) + "\n")


if __name__ == "__main__":
    main()
