#!/usr/bin/env python3
"""Writes Config.qm: the configuration of this build, from the figures CMake
wrote (paths, compiler, sizes, byte order) and what the C preprocessor and
the system report about this machine (signal names and numbers, uname)."""

import argparse
import os
import platform
import re
import subprocess
import sys


def read_input(path):
    values = {}
    with open(path) as f:
        for line in f:
            line = line.rstrip("\n")
            if "=" in line:
                key, value = line.split("=", 1)
                values[key] = value.strip()
    return values


def preprocessor_defines(cc, header):
    out = subprocess.run([cc, "-E", "-dM", "-x", "c", "-"], input="#include <%s>\n" % header,
                         capture_output=True, text=True, check=True).stdout
    raw = {}
    for line in out.splitlines():
        m = re.match(r"#define\s+(\w+)\s+(.*?)\s*$", line)
        if m:
            raw[m.group(1)] = m.group(2)
    return raw


def resolve(raw, name, depth=0):
    """The integer a macro stands for, when it is a constant expression of
    numbers, other such macros, + - and parentheses; else None."""
    text = raw.get(name)
    if text is None or depth > 10:
        return None

    def expand(m):
        word = m.group(0)
        if word.isdigit():
            return word
        value = resolve(raw, word, depth + 1)
        if value is None:
            raise ValueError(word)
        return str(value)

    try:
        expr = re.sub(r"\w+", expand, text)
    except ValueError:
        return None
    if not re.fullmatch(r"[0-9+\-() ]+", expr):
        return None
    return int(eval(expr, {"__builtins__": {}}))


def signals(cc):
    raw = preprocessor_defines(cc, "signal.h")
    nsig = resolve(raw, "_NSIG") or resolve(raw, "NSIG")
    if not nsig:
        sys.exit("gen-config: no signal count in <signal.h>")
    rtmin = resolve(raw, "__SIGRTMIN")
    rtmax = resolve(raw, "__SIGRTMAX")
    by_number = {}
    aliases = []
    for name in sorted(raw):
        if not re.fullmatch(r"SIG[A-Z0-9]+", name) or name in ("SIGRTMIN", "SIGRTMAX"):
            continue
        value = resolve(raw, name)
        if value is None or value <= 0 or value >= nsig:
            continue
        short = name[3:]
        target = raw[name].strip("()")
        if target.startswith("SIG") and target in raw:
            aliases.append((value, short))
        elif value in by_number:
            aliases.append((value, short))
        else:
            by_number[value] = short
    if rtmin is not None:
        by_number.setdefault(rtmin, "RTMIN")
    if rtmax is not None and rtmax < nsig:
        by_number.setdefault(rtmax, "RTMAX")
    names = ["ZERO"] + [by_number.get(n, "NUM%d" % n) for n in range(1, nsig)]
    nums = list(range(nsig))
    for value, short in sorted(aliases):
        names.append(short)
        nums.append(value)
    return names, nums


def qm_quote(value):
    return "'" + value.replace("\\", "\\\\").replace("'", "\\'") + "'"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--input", required=True)
    ap.add_argument("--cc", required=True)
    ap.add_argument("--output", required=True)
    args = ap.parse_args()
    inp = read_input(args.input)

    version = inp["version"]
    revision, ver, sub = version.split(".")
    uname = platform.uname()
    little = inp.get("byteorder", "") == "LITTLE_ENDIAN"
    ivsize = int(inp["sizeof_long"])
    byteorder = "".join(str(i) for i in range(1, ivsize + 1))
    if not little:
        byteorder = byteorder[::-1]
    sig_name, sig_num = signals(args.cc)
    bindir = inp["bin"]
    d = "define"
    undef = None

    c = {
        "archname": inp["archname"],
        "osname": inp["osname"],
        "osvers": inp["osvers"] or uname.release,
        "myuname": " ".join(x for x in (uname.system.lower(), uname.node, uname.release,
                                        uname.version, uname.machine) if x).lower(),
        "myarchname": inp["archname"],
        "version": version,
        "revision": revision,
        "patchlevel": ver,
        "subversion": sub,
        "QUON_REVISION": revision,
        "QUON_VERSION": ver,
        "QUON_SUBVERSION": sub,
        "api_revision": revision,
        "api_version": ver,
        "api_subversion": "0",
        "api_versionstring": "%s.%s.0" % (revision, ver),
        "version_patchlevel_string": "version %s subversion %s" % (ver, sub),
        "prefix": inp["prefix"],
        "prefixexp": inp["prefix"],
        "installprefix": inp["prefix"],
        "installprefixexp": inp["prefix"],
        "bin": bindir,
        "binexp": bindir,
        "installbin": bindir,
        "scriptdir": bindir,
        "scriptdirexp": bindir,
        "installscript": bindir,
        "startquon": "#!" + bindir + "/quon",
        "quonpath": bindir + "/quon",
        "startsh": "#!/bin/sh",
        "sh": "/bin/sh",
        "privlib": inp["privlib"],
        "privlibexp": inp["privlib"],
        "installprivlib": inp["privlib"],
        "archlib": inp["archlib"],
        "archlibexp": inp["archlib"],
        "installarchlib": inp["archlib"],
        "sitelib": inp["sitelib"],
        "sitelibexp": inp["sitelib"],
        "installsitelib": inp["sitelib"],
        "sitearch": inp["sitearch"],
        "sitearchexp": inp["sitearch"],
        "installsitearch": inp["sitearch"],
        "sitelib_stem": os.path.dirname(inp["sitelib"]),
        "cc": inp["cc"],
        "ccversion": "",
        "gccversion": inp["cc_version"],
        "cpp": inp["cc"] + " -E",
        "cppflags": "",
        "ccflags": " ".join(inp.get("ccflags", "").split()),
        "optimize": " ".join(inp.get("optimize", "").split()),
        "cxx": inp["cxx"],
        "cxxversion": inp["cxx_version"],
        "ld": inp["cxx"],
        "ldflags": "",
        "lddlflags": "-shared",
        "ccdlflags": "-rdynamic",
        "cccdlflags": "-fPIC",
        "libs": "-ldl -lm -lcrypt",
        "quonlibs": "-ldl -lm -lcrypt",
        "libpth": "/usr/local/lib /usr/lib/x86_64-linux-gnu /lib/x86_64-linux-gnu /usr/lib /lib",
        "dlsrc": "dl_dlopen",
        "dlext": "so",
        "so": "so",
        "usedl": d,
        "_exe": "",
        "exe_ext": "",
        "_o": ".o",
        "obj_ext": ".o",
        "_a": ".a",
        "lib_ext": ".a",
        "path_sep": ":",
        "byteorder": byteorder,
        "shortsize": inp["sizeof_short"],
        "intsize": inp["sizeof_int"],
        "longsize": inp["sizeof_long"],
        "longlongsize": inp["sizeof_long_long"],
        "doublesize": inp["sizeof_double"],
        "longdblsize": inp["sizeof_long_double"],
        "ptrsize": inp["sizeof_ptr"],
        "sizesize": inp["sizeof_size_t"],
        "lseeksize": inp["sizeof_off_t"],
        "ivsize": inp["sizeof_long"],
        "uvsize": inp["sizeof_long"],
        "nvsize": inp["sizeof_double"],
        "ivtype": "long",
        "uvtype": "unsigned long",
        "nvtype": "double",
        "sizetype": "size_t",
        "lseektype": "off_t",
        "i8type": "signed char", "u8type": "unsigned char", "i8size": "1", "u8size": "1",
        "i16type": "short", "u16type": "unsigned short", "i16size": "2", "u16size": "2",
        "i32type": "int", "u32type": "unsigned int", "i32size": "4", "u32size": "4",
        "i64type": "long", "u64type": "unsigned long", "i64size": "8", "u64size": "8",
        "d_quad": d,
        "d_longlong": d,
        "d_longdbl": d,
        "use64bitint": d,
        "use64bitall": d,
        "uselongdouble": undef,
        "uselargefiles": d,
        "usequonio": d,
        "usethreads": undef,
        "useithreads": undef,
        "usemultiplicity": undef,
        "usesfio": undef,
        "usesocks": undef,
        "d_fork": d,
        "d_alarm": d,
        "d_readlink": d,
        "d_symlink": d,
        "d_link": d,
        "d_select": d,
        "d_sigaction": d,
        "d_waitpid": d,
        "d_setlocale": d,
        "d_flock": d,
        "d_gettimeod": d,
        "d_truncate": d,
        "sig_name": " ".join(sig_name),
        "sig_num": " ".join(str(n) for n in sig_num),
        "sig_name_init": ", ".join('"%s"' % n for n in sig_name) + ", 0",
        "sig_num_init": ", ".join(str(n) for n in sig_num) + ", 0",
        "sig_count": str(len([n for n in sig_name if not n.startswith("NUM")])),
        "sig_size": str(len(sig_name)),
        "build_type": inp["build_type"],
        "sanitize": d if inp.get("sanitize", "OFF") in ("ON", "1", "TRUE") else undef,
    }

    out = []
    add = out.append
    add("package Config;")
    add("")
    add("# Generated at build time from this build's configuration and this")
    add("# machine; do not edit.")
    add("")
    add("our $VERSION = '%s';" % version)
    add("")
    add("our %Data = (")
    for key in sorted(c, key=lambda k: (k.lower(), k)):
        value = c[key]
        add("  %s => %s," % (qm_quote(key), "undef" if value is None else qm_quote(str(value))))
    add(");")
    add("")
    with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "config-body.qm")) as f:
        add(f.read().rstrip("\n"))
    with open(args.output, "w") as f:
        f.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
