#!/usr/bin/env python3
"""Checks what a built ZRInternet.dll asks of its host system, from `objdump -p`.

It must import only system DLLs (the C++ runtime is linked in), must not import the version
library (that is loaded at run time), and must export exactly one name, undecorated.

usage: check_module.py <objdump> <module.dll>
"""
import re
import subprocess
import sys

SYSTEM_DLLS = {"kernel32.dll", "user32.dll", "oleaut32.dll", "wininet.dll", "msvcrt.dll"}
REQUIRED_DLLS = {"kernel32.dll", "user32.dll", "oleaut32.dll", "wininet.dll"}
EXPORTS = ["ZRInternet_GetInterface"]


def parse(dump):
    imports = [m.group(1) for m in re.finditer(r"^\s*DLL Name:\s*(\S+)", dump, re.M)]
    names, addresses = [], 0
    section = None
    for line in dump.splitlines():
        if line.startswith("[Ordinal/Name Pointer] Table"):
            section = "names"
            continue
        if line.startswith("Export Address Table -- Ordinal Base"):
            section = "addresses"
            continue
        m = re.match(r"^\s*\[\s*\d+\]\s*(.*)$", line)
        if m and section == "names":
            names.append(m.group(1).strip())
        elif m and section == "addresses":
            addresses += 1
        elif line.strip() == "" or not line.startswith("\t"):
            section = None
    return imports, names, addresses


def main():
    objdump, module = sys.argv[1:3]
    dump = subprocess.run([objdump, "-p", module], check=True, capture_output=True,
                          text=True).stdout
    imports, names, addresses = parse(dump)
    found = {d.lower() for d in imports}
    problems = []
    for d in sorted(found - SYSTEM_DLLS):
        problems.append(f"imports a DLL that is not part of the system: {d}")
    for d in sorted(REQUIRED_DLLS - found):
        problems.append(f"does not import {d}")
    if names != EXPORTS:
        problems.append(f"exports {names}, expected {EXPORTS}")
    if addresses != len(EXPORTS):
        problems.append(f"export address table has {addresses} entries, expected {len(EXPORTS)}")
    print(f"{module}: imports {', '.join(imports)}; exports {', '.join(names) or 'nothing'}")
    for p in problems:
        print(f"FAIL: {p}")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
