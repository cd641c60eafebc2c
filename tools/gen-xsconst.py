#!/usr/bin/env python3
"""Writes an extension's constant tables (the records of src/xsconst.h)
from its constants list, asking this machine's compiler which names exist.

The list is plain text. '#include <...>' lines name the headers; a line
'[kind]' starts a section, kind being one of
  iv nv uv pv yes   proxy tables: integer, number, unsigned, string, true
  missing           names known but never given a value
  lookup            the lookup table (integer values)
and every other word is one entry:
  NAME              the platform's symbol NAME (missing when it has none)
  NAME=EXPR         the value of the C expression EXPR
  NAME|EXPR         NAME when the platform has it, else EXPR
Text after '//' is a comment.

The compiler probes every symbol and expression in one run; a probe that
does not compile marks its name as missing (proxy tables) or not defined
(lookup). The tables use the symbols themselves, so the values are the
ones the compiler sees.
"""

import argparse
import os
import re
import subprocess
import sys
import tempfile

KINDS = ("iv", "nv", "uv", "pv", "yes", "missing", "lookup")
CAST = {"iv": "(long long)", "nv": "(double)", "uv": "(unsigned long long)", "pv": "(const char *)",
        "yes": "(long long)", "lookup": "(long long)"}


def parse(path):
    includes, entries, kind = [], [], None
    for lineno, raw in enumerate(open(path, encoding="utf-8"), 1):
        line = raw.split("//", 1)[0].strip()
        if not line:
            continue
        if line.startswith("#include"):
            includes.append(line)
            continue
        m = re.fullmatch(r"\[(\w+)\]", line)
        if m:
            kind = m.group(1)
            if kind not in KINDS:
                sys.exit(f"{path}:{lineno}: unknown section [{kind}]")
            continue
        if kind is None:
            sys.exit(f"{path}:{lineno}: entry before any section")
        for word in line.split():
            m = re.fullmatch(r"(\w+)(?:([=|])(.+))?", word)
            if not m:
                sys.exit(f"{path}:{lineno}: bad entry {word!r}")
            name, op, expr = m.groups()
            entries.append({"kind": kind, "name": name, "op": op, "expr": expr})
    return includes, entries


def error_limit_flag(cxx):
    """The flag that lifts the compiler's cap on reported errors: every
    failing probe must be reported, not only the first few."""
    version = subprocess.run([cxx, "--version"], capture_output=True, text=True).stdout
    return "-ferror-limit=0" if "clang" in version else "-fmax-errors=0"


def probe(cxx, flags, includes, exprs):
    """The set of indexes into exprs (pairs kind, text) that do not compile."""
    lines = list(includes) + [""]
    first = len(lines) + 1
    for i, (kind, text) in enumerate(exprs):
        lines.append(f"void xsconst_probe_{i}() {{ (void){CAST[kind]}({text}); }}")
    with tempfile.TemporaryDirectory() as tmp:
        src = os.path.join(tmp, "probe.cpp")
        with open(src, "w", encoding="utf-8") as f:
            f.write("\n".join(lines) + "\n")
        run = subprocess.run([cxx, *flags, "-fsyntax-only", error_limit_flag(cxx), "-w", src],
                             capture_output=True, text=True)
    # With warnings off, every diagnostic placed in the probe file (an error,
    # or the note of a macro whose expansion failed inside a header) marks
    # the probe of that line.
    failed = set()
    for line in run.stderr.splitlines():
        m = re.match(re.escape(src) + r":(\d+):(?:\d+:)? (?:fatal )?(?:error|note):", line)
        if m:
            failed.add(int(m.group(1)) - first)
    if run.returncode != 0 and not failed:
        sys.exit("gen-xsconst: the probe failed outside its probes:\n" + run.stderr)
    return failed


def resolve(cxx, flags, includes, entries):
    """Gives each entry its 'value' (a C expression) or None when missing."""
    exprs = []
    for e in entries:
        e["probes"] = []
        if e["kind"] == "missing":
            continue
        if e["op"] != "=":
            e["probes"].append(len(exprs))
            exprs.append((e["kind"], e["name"]))
        if e["op"]:
            e["probes"].append(len(exprs))
            exprs.append((e["kind"], e["expr"]))
    failed = probe(cxx, flags, includes, exprs)
    for e in entries:
        e["value"] = None
        texts = [] if e["kind"] == "missing" else ([e["name"]] if e["op"] != "=" else []) + ([e["expr"]] if e["op"] else [])
        for index, text in zip(e["probes"], texts):
            if index not in failed:
                e["value"] = text
                break


def c_string(name):
    return '"' + name + '"'


def emit(includes, entries, guard):
    out = ["// Generated at build time by tools/gen-xsconst.py from this machine's",
           "// headers; do not edit.",
           f"#ifndef {guard}", f"#define {guard}", ""]
    out += includes
    out += ["", '#include "xsconst.h"', ""]
    ctype = {"iv": ("XsConstIV", "(IV)"), "nv": ("XsConstNV", "(NV)"), "uv": ("XsConstUV", "(UV)"),
             "pv": ("XsConstPV", "")}
    for kind, (record, cast) in ctype.items():
        out.append(f"[[maybe_unused]] static const {record} xsc_{kind}[] = {{")
        for e in entries:
            if e["kind"] == kind and e["value"] is not None:
                out.append(f"    {{{c_string(e['name'])}, {len(e['name'])}, {cast}({e['value']})}},")
        out.append("    {nullptr, 0, 0}};")
    out.append("[[maybe_unused]] static const XsConstName xsc_yes[] = {")
    for e in entries:
        if e["kind"] == "yes" and e["value"] is not None:
            out.append(f"    {{{c_string(e['name'])}, {len(e['name'])}}},")
    out.append("    {nullptr, 0}};")
    out.append("[[maybe_unused]] static const XsConstName xsc_missing[] = {")
    for e in entries:
        if e["kind"] != "lookup" and e["value"] is None:
            out.append(f"    {{{c_string(e['name'])}, {len(e['name'])}}},")
    out.append("    {nullptr, 0}};")
    lookup = sorted((e for e in entries if e["kind"] == "lookup"), key=lambda e: (len(e["name"]), e["name"]))
    out.append("[[maybe_unused]] static const XsLookupEntry xsc_lookup[] = {")
    for e in lookup:
        if e["value"] is None:
            out.append(f"    {{{c_string(e['name'])}, {len(e['name'])}, XSCONST_NOTDEF, 0}},")
        else:
            out.append(f"    {{{c_string(e['name'])}, {len(e['name'])}, XSCONST_IV, (IV)({e['value']})}},")
    out.append("    {nullptr, 0, 0, 0}};")
    out.append(f"[[maybe_unused]] static const size_t xsc_lookup_count = {len(lookup)};")
    out += ["", "#endif", ""]
    return "\n".join(out)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--cxx", required=True)
    ap.add_argument("--flag", action="append", default=[])
    ap.add_argument("--list", required=True)
    ap.add_argument("--output", required=True)
    args = ap.parse_args()
    includes, entries = parse(args.list)
    names = [e["name"] for e in entries]
    dup = {n for n in names if names.count(n) > 1}
    if dup:
        sys.exit(f"gen-xsconst: {args.list}: names listed twice: {' '.join(sorted(dup))}")
    resolve(args.cxx, args.flag, includes, entries)
    text = emit(includes, entries, "QUON_XSCONST_TABLES_H")
    old = open(args.output, encoding="utf-8").read() if os.path.exists(args.output) else None
    if old != text:
        with open(args.output, "w", encoding="utf-8") as f:
            f.write(text)


if __name__ == "__main__":
    main()
