#!/usr/bin/env python3
"""Writes the normalization data of Unicode::Normalize.

Usage: gen-unf.py UCD_DIR OUT_FILE

Reads UnicodeData.txt, CompositionExclusions.txt and DerivedAge.txt of the
unicode-data package and keeps the characters assigned by Unicode 5.2, the
version the module implements. OUT_FILE receives C++ source, included by
the module: the three-level tables UNF_combin (combining classes),
UNF_canon and UNF_compat (full decompositions as UTF-8 strings), UNF_compos
(composition lists by first character), and the four property tests
isExclusion, isSingleton, isNonStDecomp and isComp2nd as range tests.
"""
import os
import sys

VERSION = (5, 2)
SBASE, SCOUNT = 0xAC00, 11172
LBASE, VBASE, TBASE = 0x1100, 0x1161, 0x11A7


def data_lines(path):
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.split("#", 1)[0].strip()
            if line:
                yield [x.strip() for x in line.split(";")]


def code_range(text):
    if ".." in text:
        lo, hi = text.split("..")
        return int(lo, 16), int(hi, 16)
    return int(text, 16), int(text, 16)


def read_ages(ucd):
    ages = {}
    for fields in data_lines(os.path.join(ucd, "DerivedAge.txt")):
        lo, hi = code_range(fields[0])
        age = tuple(int(x) for x in fields[1].split("."))
        for cp in range(lo, hi + 1):
            ages[cp] = age
    return ages


def read_unicode_data(ucd, known):
    combin, decomp = {}, {}
    for fields in data_lines(os.path.join(ucd, "UnicodeData.txt")):
        cp = int(fields[0], 16)
        if not known(cp):
            continue
        ccc = int(fields[3])
        if ccc:
            combin[cp] = ccc
        if fields[5]:
            parts = fields[5].split()
            compat = parts[0].startswith("<")
            if compat:
                parts = parts[1:]
            decomp[cp] = (compat, [int(x, 16) for x in parts])
    return combin, decomp


def full(cp, decomp, compat, memo):
    key = (cp, compat)
    if key in memo:
        return memo[key]
    d = decomp.get(cp)
    if d is None or (d[0] and not compat):
        result = [cp]
    else:
        result = []
        for c in d[1]:
            result += full(c, decomp, compat, memo)
    memo[key] = result
    return result


def ranges_of(points):
    out = []
    for cp in sorted(points):
        if out and cp == out[-1][1] + 1:
            out[-1][1] = cp
        else:
            out.append([cp, cp])
    return out


def predicate(name, points):
    tests = []
    for lo, hi in ranges_of(points):
        tests.append("uv == 0x%04X" % lo if lo == hi else "(uv >= 0x%04X && uv <= 0x%04X)" % (lo, hi))
    body = "\n      || ".join(tests) or "false"
    return "static bool %s(UV uv) {\n  return %s;\n}\n" % (name, body)


def utf8_literal(cps):
    data = "".join(chr(c) for c in cps).encode("utf-8", "surrogatepass")
    return '"' + "".join("\\x%02x" % b for b in data) + '"'


def three_level(w, table, leaf_type, values, null):
    """values: cp -> C initialiser text of the leaf."""
    planes = {}
    for cp, v in values.items():
        planes.setdefault(cp >> 16, {}).setdefault((cp >> 8) & 0xFF, {})[cp & 0xFF] = v
    for p in sorted(planes):
        for r in sorted(planes[p]):
            row = planes[p][r]
            w("static %s const %s_%02x_%02x[256] = {\n" % (leaf_type, table, p, r))
            cells = [row.get(i, null) for i in range(256)]
            for i in range(0, 256, 8):
                w("  " + ", ".join(cells[i:i + 8]) + ",\n")
            w("};\n")
        w("static %s const *const %s_%02x[256] = {\n" % (leaf_type, table, p))
        for r in range(256):
            if r in planes[p]:
                w("  %s_%02x_%02x,\n" % (table, p, r))
            else:
                w("  nullptr,\n")
        w("};\n")
    w("static %s const *const *const %s[17] = {\n" % (leaf_type, table))
    for p in range(17):
        w("  %s,\n" % ("%s_%02x" % (table, p) if p in planes else "nullptr"))
    w("};\n")


def main():
    ucd, out_file = sys.argv[1:3]
    ages = read_ages(ucd)

    def known(cp):
        return cp in ages and ages[cp] <= VERSION

    combin, decomp = read_unicode_data(ucd, known)
    exclusions = set()
    for fields in data_lines(os.path.join(ucd, "CompositionExclusions.txt")):
        lo, hi = code_range(fields[0])
        exclusions.update(cp for cp in range(lo, hi + 1) if known(cp))
    canon_one = {cp: d[1] for cp, d in decomp.items() if not d[0]}
    singletons = {cp for cp, d in canon_one.items() if len(d) == 1}
    nonstarter = {cp for cp, d in canon_one.items() if len(d) > 1 and combin.get(d[0], 0) != 0}
    pairs = {cp: d for cp, d in canon_one.items() if len(d) == 2 and cp not in nonstarter}
    comp2nd = {d[1] for cp, d in pairs.items() if cp not in exclusions}
    comp2nd |= set(range(VBASE, VBASE + 21)) | set(range(TBASE + 1, TBASE + 28))

    memo = {}
    canon = {}
    compat = {}
    for cp, d in decomp.items():
        if SBASE <= cp < SBASE + SCOUNT:
            continue
        if not d[0]:
            canon[cp] = full(cp, decomp, False, memo)
        compat[cp] = full(cp, decomp, True, memo)
    lists = {}
    for cp, (first, second) in pairs.items():
        lists.setdefault(first, []).append((second, cp))

    small = lambda s: sum(1 for cp in s if cp < 0x30000)
    print("gen-unf: %d classes, %d canonical, %d compatibility, %d pairs, %d exclusions, %d singletons, %d second"
          % (small(combin), small(canon), small(compat), sum(len(v) for v in lists.values()),
             len(exclusions), len(singletons), len(comp2nd)), file=sys.stderr)

    out = []
    w = out.append
    w("// Generated by gen-unf.py from the Unicode Character Database; do not edit.\n")
    three_level(w, "UNF_combin", "U8", {cp: "%d" % c for cp, c in combin.items()}, "0")
    three_level(w, "UNF_canon", "const char *", {cp: utf8_literal(d) for cp, d in canon.items()}, "nullptr")
    three_level(w, "UNF_compat", "const char *", {cp: utf8_literal(d) for cp, d in compat.items()}, "nullptr")
    for first in sorted(lists):
        w("static const UNF_complist UNF_complist_%06x[] = {" % first)
        w(", ".join("{0x%04X, 0x%04X}" % p for p in sorted(lists[first])) + ", {0, 0}};\n")
    three_level(w, "UNF_compos", "const UNF_complist *", {cp: "UNF_complist_%06x" % cp for cp in lists}, "nullptr")
    w(predicate("isExclusion", exclusions))
    w(predicate("isSingleton", singletons))
    w(predicate("isNonStDecomp", nonstarter))
    w(predicate("isComp2nd", comp2nd))
    tmp = out_file + ".tmp"
    with open(tmp, "w") as f:
        f.write("".join(out))
    os.replace(tmp, out_file)


if __name__ == "__main__":
    main()
