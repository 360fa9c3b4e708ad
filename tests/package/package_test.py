#!/usr/bin/env python3
"""Checks ZRInternet as its users receive it: the installed tree, applications built against
it (find_package, pkg-config, add_subdirectory), the example programs, the Windows deliverables.

usage: package_test.py <command> [options]; see the sub-commands below. Each one stops by itself;
downloads go to the scripted test server on loopback (its state file is --state).
"""
import argparse
import json
import os
import re
import shutil
import subprocess
import sys

BODY = 300000  # three reads: 131072 + 131072 + 37856


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def run(cmd, timeout=300, **kw):
    r = subprocess.run(cmd, capture_output=True, text=True, timeout=timeout, **kw)
    if r.returncode != 0:
        raise Failure("%s: exit %d\n%s%s" % (" ".join(cmd), r.returncode, r.stdout, r.stderr))
    return r.stdout


def server_url(state_file, name):
    with open(state_file) as f:
        port = json.load(f)["port"]
    return "http://127.0.0.1:%d/t/package-%s-%d/%s?size=%d" % (port, name, os.getpid(), name, BODY)


def fresh_dir(path):
    shutil.rmtree(path, ignore_errors=True)
    os.makedirs(path)
    return path


# -- the installed tree ----------------------------------------------------------------------

def cmd_install(a):
    shutil.rmtree(a.prefix, ignore_errors=True)
    run(["cmake", "--install", a.build, "--prefix", a.prefix])


def dynamic(path):
    out = run(["readelf", "-d", path])
    tags = {}
    for m in re.finditer(r"\((\w+)\)\s+(?:Library \w+|Shared library): \[([^\]]*)\]", out):
        tags.setdefault(m.group(1), []).append(m.group(2))
    return tags


def exports(path):
    out = run(["nm", "-D", "--defined-only", path])
    return sorted(line.split()[-1] for line in out.splitlines() if line.strip())


def check_licence(p):
    """The MIT licence's text, and its SPDX identifier where tools look for one."""
    text = open(os.path.join(p, "share/doc/ZRInternet/LICENSE"), encoding="utf-8").read()
    check(text.startswith("MIT License") and "Permission is hereby granted, free of charge" in text,
          "LICENSE is not the MIT licence")
    pc = open(os.path.join(p, "lib/pkgconfig/zrinternet.pc"), encoding="utf-8").read()
    check(re.search(r"^License: MIT$", pc, re.M), "zrinternet.pc names no licence")
    config = open(os.path.join(p, "lib/cmake/ZRInternet/ZRInternetConfig.cmake"), encoding="utf-8").read()
    check("SPDX-License-Identifier: MIT" in config, "ZRInternetConfig.cmake names no licence")


def check_reference(p, source):
    """The installed API reference: a main page with the result codes and the limits, and a
    section for every operation and callback that the header declares."""
    html_dir = os.path.join(p, "share/doc/ZRInternet/html")
    check(os.path.isfile(os.path.join(html_dir, "index.html")), "the API reference is not installed")
    text = lambda name: re.sub(r"<[^>]+>", "", open(os.path.join(html_dir, name), encoding="utf-8").read())
    main = text("index.html")
    for heading in ("Result codes", "Limits by design", "HTTP_RESULT_FAILED", "256 KiB/s"):
        check(heading in main, "the main page lacks %r" % heading)
    pages = [n for n in os.listdir(html_dir) if "operations" in n]
    check(len(pages) == 1, "no single operations page: %s" % pages)
    operations = text(pages[0])
    header = open(os.path.join(source, "include", "ZRInternet.h"), encoding="utf-8").read()
    for name in re.findall(r"STDMETHODCALLTYPE (\w+)\(", header):
        owner = "IInternetHttpNotify" if name.startswith("On") else "IZRInternet"
        check("%s::%s" % (owner, name) in operations, "the operations page has no section for %s" % name)


def cmd_posix_tree(a):
    p = a.prefix
    major, minor, patch = a.version.split(".")[:3]
    for header in ("include/ZRInternet.h", "include/zrinternet/zr_platform_app.h",
                   "include/zrinternet/win32_types.h", "include/zrinternet/win32_user.h",
                   "include/zrinternet/win32_oleaut.h", "lib/pkgconfig/zrinternet.pc",
                   "lib/cmake/ZRInternet/ZRInternetConfig.cmake",
                   "lib/cmake/ZRInternet/ZRInternetConfigVersion.cmake", "bin/zrget",
                   "share/doc/ZRInternet/LICENSE", "share/man/man1/zrget.1"):
        check(os.path.isfile(os.path.join(p, header)), "missing %s" % header)
    check_licence(p)
    # The manual page is made from the help: every option of --help is in it.
    page = open(os.path.join(p, "share/man/man1/zrget.1"), encoding="utf-8").read().replace("\\-", "-")
    helptext = run([os.path.join(p, "bin", "zrget"), "--help"])
    for option in sorted(set(re.findall(r"(?<![\w-])--[a-z][a-z-]+", helptext))):
        check(option in page, "zrget.1 lacks %s" % option)
    check(".SH LIMITS" in page and ".SH EXIT STATUS" in page, "zrget.1 lacks its limits or exit status")
    check_reference(p, a.source)
    # C++ names may only be the platform layer's own (its namespaces), never libstdc++'s.
    own = ("zrposix::", "zrinet::", "typeinfo for zrposix::", "typeinfo name for zrposix::")
    for lib in ("zrinternet", "zrplatform", "zrinet"):
        real = os.path.join(p, "lib", "lib%s.so.%s.%s.%s" % (lib, major, minor, patch))
        check(os.path.isfile(real) and not os.path.islink(real), "missing %s" % real)
        links = [("lib%s.so.%s" % (lib, major), os.path.basename(real))]
        if lib != "zrinternet":
            links.append(("lib%s.so" % lib, "lib%s.so.%s" % (lib, major)))
        for link, target in links:
            path = os.path.join(p, "lib", link)
            check(os.path.islink(path) and os.readlink(path) == target,
                  "%s should link to %s" % (link, target))
        tags = dynamic(real)
        check(tags.get("SONAME") == ["lib%s.so.%s" % (lib, major)], "%s: SONAME %s" % (lib, tags.get("SONAME")))
        check(tags.get("RUNPATH") == ["$ORIGIN"], "%s: RUNPATH %s" % (lib, tags.get("RUNPATH")))
        names = exports(real)
        mangled = [n for n in names if n.startswith("_Z")]
        demangled = run(["c++filt"], input="\n".join(mangled)).splitlines() if mangled else []
        foreign = [n for n in demangled if not n.startswith(own)]
        check(not foreign, "%s exports C++ names not of its own: %s" % (lib, foreign[:5]))
        if lib == "zrinternet":
            check(names == ["ZRInternet_GetInterface"], "libzrinternet exports %s" % names)
        if lib == "zrinet":
            check(all(re.match(r"(Http|Internet)\w+$", n) or n.startswith("_ZN6zrinet") for n in names),
                  "libzrinet exports %s" % names)
        if lib == "zrplatform":
            for n in ("CreateWindowExW", "PostMessageW", "GetMessageW", "SysFreeString"):
                check(n in names, "libzrplatform does not export %s" % n)
    # libzrinternet.so, the name -lzrinternet finds, is a linker script naming the module and
    # the platform library (the other tests link through it).
    script = os.path.join(p, "lib", "libzrinternet.so")
    check(os.path.isfile(script) and not os.path.islink(script), "libzrinternet.so is not a linker script")
    inputs = re.search(r"^INPUT\((.*)\)$", open(script).read(), re.M)
    check(inputs and inputs.group(1) == "libzrinternet.so.%s AS_NEEDED(libzrplatform.so.%s)" % (major, major),
          "libzrinternet.so: %r" % open(script).read())
    tags = dynamic(os.path.join(p, "bin", "zrget"))
    check(tags.get("RUNPATH") == ["$ORIGIN/../lib"], "zrget: RUNPATH %s" % tags.get("RUNPATH"))
    # Nothing installed names the build or source tree (the tree may be moved or packaged).
    for folder in ("lib/cmake/ZRInternet", "lib/pkgconfig"):
        for name in os.listdir(os.path.join(p, folder)):
            text = open(os.path.join(p, folder, name), encoding="utf-8").read()
            for tree in (os.path.realpath(a.build), os.path.realpath(a.source)):
                check(tree not in text, "%s/%s names %s" % (folder, name, tree))
    # The library component alone: everything an application builds against, without zrget.
    lib_only = p + "_library"
    shutil.rmtree(lib_only, ignore_errors=True)
    run(["cmake", "--install", a.build, "--prefix", lib_only, "--component", "library"])
    check(not os.path.exists(os.path.join(lib_only, "bin", "zrget")), "the library component installs zrget")
    for name in ("include/ZRInternet.h", "lib/libzrinternet.so", "lib/libzrplatform.so.%s" % major,
                 "lib/pkgconfig/zrinternet.pc", "lib/cmake/ZRInternet/ZRInternetConfig.cmake"):
        check(os.path.exists(os.path.join(lib_only, name)), "the library component lacks %s" % name)
    shutil.rmtree(lib_only)
    out = run([os.path.join(p, "bin", "zrget"), "--version"])
    check(out.splitlines() == ["zrget, ZRInternet library %s.%s (build %s)" % (major, minor, a.version.split(".")[3]),
                               "License: MIT (SPDX-License-Identifier: MIT)"],
          "zrget --version: %r" % out)
    print("installed tree: ok")


# -- applications of the installed tree and of the source tree --------------------------------

def compiler_env(a):
    env = dict(os.environ)
    env["CXX"] = a.cxx
    return env


def run_consumer(program, a, name):
    out = run([program, server_url(a.state, name), a.version_hex], timeout=60)
    check("result 0, %d bytes" % BODY in out, "%s: %r" % (name, out))
    print(out.strip())


def cmd_find_package(a):
    work = fresh_dir(a.work)
    # Same-major compatibility: a request for the next major version is refused.
    major = int(a.version.split(".")[0])
    refused = subprocess.run(["cmake", "-S", a.consumer, "-B", os.path.join(work, "next_major"), "-G", "Ninja",
                              "-DCMAKE_PREFIX_PATH=" + a.prefix, "-DCMAKE_CXX_COMPILER=" + a.cxx,
                              "-DZR_REQUIRED_VERSION=%d.0" % (major + 1)], capture_output=True, text=True, timeout=120)
    check(refused.returncode != 0 and "compatible with requested version" in refused.stderr,
          "find_package(ZRInternet %d.0) was not refused:\n%s" % (major + 1, refused.stderr))
    work = fresh_dir(os.path.join(a.work, "build"))
    run(["cmake", "-S", a.consumer, "-B", work, "-G", "Ninja", "-DCMAKE_PREFIX_PATH=" + a.prefix,
         "-DCMAKE_CXX_COMPILER=" + a.cxx], env=compiler_env(a))
    run(["cmake", "--build", work])
    run_consumer(os.path.join(work, "consumer"), a, "find_package")


def cmd_pkg_config(a):
    work = fresh_dir(a.work)
    env = dict(os.environ, PKG_CONFIG_PATH=os.path.join(a.prefix, "lib", "pkgconfig"))
    flags = run(["pkg-config", "--cflags", "--libs", "zrinternet"], env=env).split()
    version = run(["pkg-config", "--modversion", "zrinternet"], env=env).strip()
    check(version == a.version, "pkg-config version %s, expected %s" % (version, a.version))
    libdir = run(["pkg-config", "--variable=libdir", "zrinternet"], env=env).strip()
    include = run(["pkg-config", "--variable=includedir", "zrinternet"], env=env).strip()
    # -lzrinternet is all an application links, also one that calls the platform's window and
    # BSTR functions itself (the consumer does).
    check(flags == ["-I" + include, "-L" + libdir, "-lzrinternet"], "pkg-config flags %s" % flags)
    check(os.path.realpath(libdir) == os.path.realpath(os.path.join(a.prefix, "lib")), "libdir %s" % libdir)
    program = os.path.join(work, "consumer")
    # The program finds the libraries through its own RUNPATH; libzrinternet finds the platform
    # libraries through its own ($ORIGIN).
    run([a.cxx, "-std=c++11", "-Wall", "-Wextra", "-Werror", os.path.join(a.consumer, "consumer.cpp"),
         "-o", program, *flags, "-Wl,-rpath," + libdir])
    needed = dynamic(program).get("NEEDED", [])
    major = a.version.split(".")[0]
    check("libzrinternet.so." + major in needed and "libzrplatform.so." + major in needed,
          "consumer needs %s" % needed)
    run_consumer(program, a, "pkg_config")


def cmd_subproject(a):
    work = fresh_dir(a.work)
    run(["cmake", "-S", a.consumer, "-B", work, "-G", "Ninja", "-DZR_SOURCE_DIR=" + a.source,
         "-DCMAKE_CXX_COMPILER=" + a.cxx, "-DCMAKE_C_COMPILER=" + a.cc])
    cache = open(os.path.join(work, "CMakeCache.txt")).read()
    check(re.search(r"^CMAKE_BUILD_TYPE:STRING=$", cache, re.M), "the build type of the parent was set")
    for option in ("ZR_BUILD_TESTS", "ZR_BUILD_TOOLS", "ZR_BUILD_BENCH", "ZR_BUILD_EXAMPLES"):
        check(re.search(r"^%s:BOOL=OFF$" % option, cache, re.M), "%s is not OFF in a subproject" % option)
    run(["cmake", "--build", work, "-j", "2"], timeout=600)
    # The application compiles against the public include folder alone, as from an installed tree.
    ninja = open(os.path.join(work, "build.ninja")).read()
    rule = re.search(r"^build CMakeFiles/consumer\.dir/consumer\.cpp\.o:.*?^  INCLUDES = (.*?)$", ninja, re.M | re.S)
    check(rule and rule.group(1).split() == ["-I" + os.path.join(a.source, "include")],
          "the subproject's application compiles with %s" % (rule.group(1) if rule else "no include flags"))
    run_consumer(os.path.join(work, "consumer"), a, "subproject")


# -- the example programs ----------------------------------------------------------------------

def cmd_example(a):
    work = fresh_dir(a.work)
    runner = [w for w in a.runner.split("|") if w]
    url = server_url(a.state, a.name)
    args = [url] + (["downloads/file.bin"] if a.name == "window_messages" else [])
    r = subprocess.run([*runner, a.program, *args], cwd=work, capture_output=True, text=True,
                       stdin=subprocess.DEVNULL, timeout=120)
    check(r.returncode == 0, "%s: exit %d\n%s%s" % (a.name, r.returncode, r.stdout, r.stderr))
    lines = r.stdout.replace("\r", "").splitlines()
    if a.name == "callback_sink":
        check(lines == ["result 0, %d bytes (length %d)" % (BODY, BODY)], "output %r" % lines)
    else:
        expected = ["%d of %d" % (n, BODY) for n in (0, 131072, 262144, BODY)] + ["result 0"]
        check(lines == expected, "output %r" % lines)
        size = os.path.getsize(os.path.join(work, "downloads", "file.bin"))
        check(size == BODY, "file of %d bytes" % size)
    print("\n".join(lines))


def cmd_readme(a):
    """Every line of the README's C++ examples is a line of the program in examples/ that its
    heading names (### Callback sink: callback_sink.cpp), in the same order, so what the README
    shows is what the builds compile and the tests run."""
    heading, block, blocks = None, None, []
    for line in open(a.readme, encoding="utf-8").read().splitlines():
        if block is not None:
            if line.startswith("```"):
                blocks.append((heading, block))
                block = None
            else:
                block.append(line)
        elif line.startswith("### "):
            heading = line[4:].strip()
        elif line.startswith("## "):
            heading = None
        elif line.startswith("```cpp"):
            block = []
    names = sorted(f for f in os.listdir(a.examples) if f.endswith(".cpp"))
    shown = sorted("%s.cpp" % h.lower().replace(" ", "_") for h, _ in blocks if h)
    check(shown == names, "README examples %s, programs %s" % (shown, names))
    for name, lines in blocks:
        source = os.path.join(a.examples, "%s.cpp" % name.lower().replace(" ", "_"))
        program = [l.strip() for l in open(source, encoding="utf-8").read().splitlines() if l.strip()]
        at = 0
        for line in (l.strip() for l in lines if l.strip()):
            while at < len(program) and program[at] != line:
                at += 1
            check(at < len(program), "README, %s: %r is not a line of %s (after the lines before it)"
                  % (name, line, os.path.basename(source)))
            at += 1
        print("%s: %d lines, all in %s" % (name, len(lines), os.path.basename(source)))


# -- the Windows deliverables ------------------------------------------------------------------

def version_strings(path):
    """The StringFileInfo values of a PE file's version resource, by key."""
    data = open(path, "rb").read()
    values = {}
    for key in ("FileVersion", "ProductVersion", "LegalCopyright", "FileDescription",
                "OriginalFilename", "InternalName", "CompanyName"):
        raw = (key + "\0").encode("utf-16-le")
        at = data.find(raw)
        if at < 0:
            continue
        at += len(raw)
        at += (-at) % 4  # values are 32-bit aligned in the resource
        end = at
        while data[end:end + 2] != b"\0\0":
            end += 2
        values[key] = data[at:end].decode("utf-16-le")
    return values


def cmd_windows_tree(a):
    p = a.prefix
    for name in ("bin/ZRInternet.dll", "bin/ZRInternet.dll.debug", "bin/zrget.exe",
                 "lib/libZRInternet.dll.a", "lib/ZRInternet.lib", "lib/ZRInternet.def",
                 "include/ZRInternet.h", "include/zrinternet/zr_platform_app.h",
                 "lib/pkgconfig/zrinternet.pc", "lib/cmake/ZRInternet/ZRInternetConfig.cmake"):
        check(os.path.isfile(os.path.join(p, name)), "missing %s" % name)
    check_licence(p)
    # The system's headers stand for the POSIX build's Win32 declarations.
    posix_only = [n for n in os.listdir(os.path.join(p, "include", "zrinternet")) if n.startswith("win32_")]
    check(not posix_only, "the Windows tree has the POSIX headers %s" % posix_only)
    dll = os.path.join(p, "bin", "ZRInternet.dll")
    headers = run([a.objdump, "-h", dll])
    sections = re.findall(r"^\s*\d+\s+(\S+)", headers, re.M)
    check(not [s for s in sections if s.startswith(".debug")], "debug sections left: %s" % sections)
    check(".gnu_debuglink" in sections, "no .gnu_debuglink in %s" % sections)
    link = run([a.objdump, "-s", "-j", ".gnu_debuglink", dll])
    check("ZRInternet.dll.d" in link, "debuglink does not name ZRInternet.dll.debug:\n" + link)
    debug_sections = re.findall(r"^\s*\d+\s+(\S+)", run([a.objdump, "-h", os.path.join(p, "bin", "ZRInternet.dll.debug")]), re.M)
    check(".debug_info" in debug_sections, "the debug file has no .debug_info")
    check(os.path.getsize(dll) < 512 * 1024, "stripped DLL of %d bytes" % os.path.getsize(dll))
    check("no symbols" in run([a.objdump, "-t", dll]), "the installed DLL keeps its symbol table")
    exe_sections = re.findall(r"^\s*\d+\s+(\S+)", run([a.objdump, "-h", os.path.join(p, "bin", "zrget.exe")]), re.M)
    check(not [s for s in exe_sections if s.startswith(".debug")], "zrget.exe keeps debug sections")
    # The debug file is a component of its own: the library component has the linked DLL alone.
    lib_only = p + "_library"
    shutil.rmtree(lib_only, ignore_errors=True)
    run(["cmake", "--install", a.build, "--prefix", lib_only, "--component", "library"])
    check(os.path.isfile(os.path.join(lib_only, "bin", "ZRInternet.dll")), "the library component lacks the DLL")
    check(not os.path.exists(os.path.join(lib_only, "bin", "ZRInternet.dll.debug")),
          "the library component installs the debug file")
    check(".gnu_debuglink" in run([a.objdump, "-h", os.path.join(lib_only, "bin", "ZRInternet.dll")]),
          "the library component's DLL has no .gnu_debuglink")
    shutil.rmtree(lib_only)
    debug_only = p + "_debug"
    shutil.rmtree(debug_only, ignore_errors=True)
    run(["cmake", "--install", a.build, "--prefix", debug_only, "--component", "debug"])
    check(sorted(os.listdir(debug_only)) == ["bin"] and os.listdir(os.path.join(debug_only, "bin")) == ["ZRInternet.dll.debug"],
          "the debug component installs more than the debug file")
    shutil.rmtree(debug_only)

    # Exports and imports of the installed DLL (the same check as for the built one).
    run([sys.executable, a.check_module, a.objdump, dll])
    definition = open(os.path.join(p, "lib", "ZRInternet.def")).read().split()
    check(definition == ["LIBRARY", "ZRInternet.dll", "EXPORTS", "ZRInternet_GetInterface"],
          "ZRInternet.def: %s" % definition)
    for lib in ("ZRInternet.lib", "libZRInternet.dll.a"):
        symbols = run([a.nm, os.path.join(p, "lib", lib)])
        check("__imp__ZRInternet_GetInterface" in symbols and " T _ZRInternet_GetInterface" in symbols,
              "%s lacks the import of ZRInternet_GetInterface:\n%s" % (lib, symbols))

    for name, kind in (("ZRInternet.dll", "ZRInternet"), ("zrget.exe", "zrget")):
        values = version_strings(os.path.join(p, "bin", name))
        check(values.get("FileVersion") == a.version and values.get("ProductVersion") == a.version,
              "%s: version strings %s" % (name, values))
        check(values.get("LegalCopyright", "").startswith("Copyright") and
              "SPDX-License-Identifier: MIT" in values.get("LegalCopyright", ""), "%s: LegalCopyright %s" % (name, values))
        check(values.get("OriginalFilename") == name and values.get("InternalName") == kind,
              "%s: names %s" % (name, values))
    print("Windows tree: ok")


def cmd_windows_consumer(a):
    """The callback example built against the installed tree three ways, through find_package
    and through zrinternet.pc (both with the mingw import library) and through ZRInternet.lib
    (the one made for MSVC), and run beside the installed DLL under Wine."""
    work = fresh_dir(a.work)
    shutil.copy(os.path.join(a.prefix, "bin", "ZRInternet.dll"), work)
    programs = []
    build = os.path.join(work, "find_package")
    run(["cmake", "-S", a.consumer, "-B", build, "-G", "Ninja", "-DCMAKE_TOOLCHAIN_FILE=" + a.toolchain,
         "-DCMAKE_PREFIX_PATH=" + a.prefix, "-DZR_CONSUMER_SOURCE=" + a.source,
         "-DCMAKE_EXE_LINKER_FLAGS=-static-libgcc -static-libstdc++"], timeout=120)
    run(["cmake", "--build", build], timeout=300)
    programs.append(("find_package", os.path.join(work, "callback_sink_find_package.exe")))
    shutil.copy(os.path.join(build, "bin", "consumer.exe"), programs[-1][1])
    env = dict(os.environ, PKG_CONFIG_PATH=os.path.join(a.prefix, "lib", "pkgconfig"),
               PKG_CONFIG_LIBDIR=os.path.join(a.prefix, "lib", "pkgconfig"))
    pc_flags = run(["pkg-config", "--cflags", "--libs", "zrinternet"], env=env).split()
    msvc_flags = ["-I" + os.path.join(a.prefix, "include"), os.path.join(a.prefix, "lib", "ZRInternet.lib"),
                  "-luser32", "-loleaut32"]
    runner = [w for w in a.runner.split("|") if w]
    for name, flags in (("pc", pc_flags), ("msvc_lib", msvc_flags)):
        program = os.path.join(work, "callback_sink_%s.exe" % name)
        run([a.cxx, "-std=c++11", "-Wall", "-Wextra", "-Werror", a.source, "-o", program, *flags,
             "-static-libgcc", "-static-libstdc++"])
        programs.append((name, program))
    for name, program in programs:
        r = subprocess.run([*runner, program, server_url(a.state, "windows_" + name)], cwd=work,
                           capture_output=True, text=True, stdin=subprocess.DEVNULL, timeout=120)
        out = r.stdout.replace("\r", "").strip()
        check(r.returncode == 0 and out == "result 0, %d bytes (length %d)" % (BODY, BODY),
              "%s: exit %d, %r %r" % (name, r.returncode, out, r.stderr))
        print("%s: %s" % (name, out))


def main():
    ap = argparse.ArgumentParser()
    sub = ap.add_subparsers(dest="command", required=True)
    for name in ("install", "posix-tree", "find-package", "pkg-config", "subproject", "example", "readme",
                 "windows-tree", "windows-consumer"):
        s = sub.add_parser(name)
        for opt in ("--build", "--prefix", "--version", "--version-hex", "--consumer", "--work",
                    "--state", "--cxx", "--cc", "--source", "--program", "--name", "--objdump",
                    "--nm", "--check-module", "--readme", "--examples", "--toolchain"):
            s.add_argument(opt)
        s.add_argument("--runner", default="")
    a = ap.parse_args()
    try:
        globals()["cmd_" + a.command.replace("-", "_")](a)
    except Failure as e:
        print("FAIL: %s" % e)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
