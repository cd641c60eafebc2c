#!/usr/bin/env python3
"""Writes the Unicode tables that the utf8 module serves, from the
Unicode Character Database files of the unicode-data package.

Usage: gen-unicore.py UCD_DIR OUT_DIR

OUT_DIR/Index.txt maps loose property names (lower case, without blanks,
underscores and hyphens) to table files; OUT_DIR/lib/*.txt hold the range
lists in the swash text format ("MIN\tMAX\n", or "MIN\tMAX\tVALUE\n" for
mappings, hexadecimal); OUT_DIR/Spec*.txt hold the special case mappings
as "KEYBYTES\tVALUEBYTES" in hexadecimal UTF-8 bytes; OUT_DIR/Version.txt
the Unicode version.

The composite classes the interpreter asks for are defined here:
  Word        Alphabetic, marks (gc=M), decimal digits (gc=Nd) and
              connector punctuation (gc=Pc)
  Alnum       Alphabetic and gc=Nd
  SpaceQuon   White_Space without U+000B (the \\s class)
  QuonSpace   the ASCII \\s characters [\\t\\n\\f\\r ]
  QuonWord    the ASCII word characters [A-Za-z0-9_]
  Space       White_Space
  Blank       gc=Zs and U+0009
  VertSpace   U+000A-U+000D, U+0085, U+2028, U+2029
  HorizSpace  Blank
  Digit       gc=Nd;  PosixDigit 0-9
  Upper       Uppercase;  Lower  Lowercase
  Cntrl       gc=Cc;  Punct  gc=P;  XDigit  Hex_Digit
  Graph       every assigned character but White_Space, gc=Cc and gc=Cs
  Print       Graph and gc=Zs
  M           gc=M
  _X_Begin    every character but gc=Cn that is not _X_Extend
  _X_Extend   GCB=Extend, GCB=SpacingMark and the zero width joiner
  _X_LV_LVT_V GCB=LV, GCB=LVT and GCB=V
  Any, All    U+0000-U+10FFFF;  Assigned  every character but gc=Cn
"""
import os
import re
import sys

MAX = 0x10FFFF


def loose(name):
    return re.sub(r"[\s_\-]", "", name).lower()


# ---- Range lists: sorted, non-overlapping, non-adjacent (lo, hi) pairs ----

def normalise(ranges):
    out = []
    for lo, hi in sorted(ranges):
        if out and lo <= out[-1][1] + 1:
            if hi > out[-1][1]:
                out[-1] = (out[-1][0], hi)
        else:
            out.append((lo, hi))
    return out


def union(*lists):
    return normalise([r for l in lists for r in l])


def complement(ranges):
    out, prev = [], 0
    for lo, hi in ranges:
        if lo > prev:
            out.append((prev, lo - 1))
        prev = hi + 1
    if prev <= MAX:
        out.append((prev, MAX))
    return out


def intersect(a, b):
    out, i, j = [], 0, 0
    while i < len(a) and j < len(b):
        lo, hi = max(a[i][0], b[j][0]), min(a[i][1], b[j][1])
        if lo <= hi:
            out.append((lo, hi))
        if a[i][1] < b[j][1]:
            i += 1
        else:
            j += 1
    return out


def minus(a, b):
    return intersect(a, complement(b))


def points(*cps):
    return normalise([(c, c) for c in cps])


# ---- Reading the database ----

def data_lines(path):
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.split("#", 1)[0].strip()
            if line:
                yield [field.strip() for field in line.split(";")]


def code_range(text):
    if ".." in text:
        lo, hi = text.split("..")
        return int(lo, 16), int(hi, 16)
    return int(text, 16), int(text, 16)


def property_file(path):
    """Ranges of each value of a 'range ; value' file."""
    props = {}
    for fields in data_lines(path):
        props.setdefault(fields[1], []).append(code_range(fields[0]))
    return {name: normalise(r) for name, r in props.items()}


def read_unicode_data(path):
    gc = {}
    upper, lower, title = {}, {}, {}
    first = None
    for fields in data_lines(path):
        cp = int(fields[0], 16)
        name, cat = fields[1], fields[2]
        if name.endswith(", First>"):
            first = cp
            continue
        lo = first if name.endswith(", Last>") else cp
        first = None
        gc.setdefault(cat, []).append((lo, cp))
        for table, field in ((upper, 12), (lower, 13), (title, 14)):
            if len(fields) > field and fields[field]:
                table[cp] = int(fields[field], 16)
    for t in (title,):
        for cp, v in upper.items():
            t.setdefault(cp, v)
    gc = {k: normalise(v) for k, v in gc.items()}
    assigned = union(*gc.values())
    gc["Cn"] = complement(assigned)
    return gc, upper, lower, title


def read_aliases(path):
    """Property value aliases: {property: [[short, long, more...], ...]}."""
    out = {}
    for fields in data_lines(path):
        out.setdefault(fields[0], []).append(fields[1:])
    return out


def read_property_aliases(path):
    out = []
    for fields in data_lines(path):
        out.append(fields)
    return out


def read_special_casing(path):
    lower, title, upper = {}, {}, {}
    for fields in data_lines(path):
        if len(fields) > 4 and fields[4]:
            continue  # conditional mappings are not applied
        cp = int(fields[0], 16)
        for table, field in ((lower, 1), (title, 2), (upper, 3)):
            table[cp] = [int(x, 16) for x in fields[field].split()]
    return lower, title, upper


def read_case_folding(path):
    simple, full = {}, {}
    for fields in data_lines(path):
        cp, status = int(fields[0], 16), fields[1]
        mapped = [int(x, 16) for x in fields[2].split()]
        if status in ("C", "S"):
            simple[cp] = mapped[0]
        if status in ("C", "F"):
            full[cp] = mapped
    return simple, full


# ---- Writing ----

def list_text(ranges):
    return "".join("%04X\t%04X\n" % r for r in ranges)


def mapping_text(mapping):
    """Consecutive code points mapped to consecutive values share a line."""
    lines, run = [], None
    for cp in sorted(mapping):
        v = mapping[cp]
        if run and cp == run[1] + 1 and v == run[2] + (cp - run[0]):
            run[1] = cp
            continue
        if run:
            lines.append(run)
        run = [cp, cp, v]
    if run:
        lines.append(run)
    return "".join("%04X\t%04X\t%04X\n" % (lo, hi, v) for lo, hi, v in lines)


def utf8_hex(cps):
    return "".join(chr(c).encode("utf-8", "surrogatepass").hex() for c in cps)


class Writer:
    def __init__(self, out):
        self.out = out
        self.index = {}
        os.makedirs(os.path.join(out, "lib"), exist_ok=True)

    def table(self, file, text, *names):
        with open(os.path.join(self.out, "lib", file + ".txt"), "w", encoding="ascii") as f:
            f.write(text)
        for name in names:
            self.index.setdefault(loose(name), file)

    def ranges(self, file, ranges, *names):
        self.table(file, list_text(ranges), *names)

    def special(self, file, mapping):
        with open(os.path.join(self.out, file + ".txt"), "w", encoding="ascii") as f:
            for cp in sorted(mapping):
                f.write("%s\t%s\n" % (utf8_hex([cp]), utf8_hex(mapping[cp])))

    def finish(self, version):
        with open(os.path.join(self.out, "Index.txt"), "w", encoding="ascii") as f:
            for name in sorted(self.index):
                f.write("%s\t%s\n" % (name, self.index[name]))
        with open(os.path.join(self.out, "Version.txt"), "w", encoding="ascii") as f:
            f.write(version + "\n")


def safe_file(prefix, name):
    return prefix + re.sub(r"[^A-Za-z0-9]", "_", name)


def main():
    ucd, out = sys.argv[1], sys.argv[2]
    path = lambda name: os.path.join(ucd, name)
    gc, upper, lower, title = read_unicode_data(path("UnicodeData.txt"))
    aliases = read_aliases(path("PropertyValueAliases.txt"))
    binary = property_file(path("PropList.txt"))
    binary.update(property_file(path("DerivedCoreProperties.txt")))
    scripts = property_file(path("Scripts.txt"))
    blocks = property_file(path("Blocks.txt"))
    gcb = property_file(path("auxiliary/GraphemeBreakProperty.txt"))
    hst = property_file(path("HangulSyllableType.txt"))
    w = Writer(out)

    # General categories, single and grouped.
    groups = {}
    for cat, ranges in gc.items():
        groups.setdefault(cat[0], []).append(ranges)
    for letter, lists in groups.items():
        gc[letter] = union(*lists)
    gc["LC"] = union(gc.get("Lu", []), gc.get("Ll", []), gc.get("Lt", []))
    for names in aliases["gc"]:
        short = names[0]
        if short not in gc:
            continue
        all_names = [n for n in names if n]
        keys = all_names + ["gc=" + n for n in all_names] + ["generalcategory=" + n for n in all_names] + \
            ["category=" + n for n in all_names]
        w.ranges(safe_file("gc_", short), gc[short], *keys)
    w.index.setdefault(loose("L&"), "gc_LC")

    # Binary properties, with their long and short names.
    prop_names = {}
    for fields in read_property_aliases(path("PropertyAliases.txt")):
        prop_names.setdefault(fields[1], fields)
    for prop, ranges in sorted(binary.items()):
        names = prop_names.get(prop, [prop])
        w.ranges(safe_file("bp_", prop), ranges, *names)

    # Scripts and blocks.
    script_alias = {names[1]: names for names in aliases["sc"]}
    for script, ranges in sorted(scripts.items()):
        names = [n for n in script_alias.get(script, [script]) if n]
        keys = names + ["sc=" + n for n in names] + ["script=" + n for n in names]
        w.ranges(safe_file("sc_", script), ranges, *keys)
    block_alias = {}
    for names in aliases["blk"]:
        for n in names:
            block_alias[loose(n)] = names
    for block, ranges in sorted(blocks.items()):
        names = block_alias.get(loose(block), [block])
        keys = [block] + names
        keys = ["in" + n for n in keys] + ["blk=" + n for n in keys] + ["block=" + n for n in keys]
        w.ranges(safe_file("blk_", block), ranges, *keys)

    # Grapheme cluster pieces.
    for value, ranges in sorted(gcb.items()):
        w.ranges(safe_file("gcb_", value), ranges, "gcb=" + value, "graphemeclusterbreak=" + value)
    hangul = union(*hst.values())
    w.ranges("hst_NA", complement(hangul), "hst=NA", "hst=Not_Applicable", "hangulsyllabletype=NotApplicable")
    for value, ranges in sorted(hst.items()):
        w.ranges(safe_file("hst_", value), ranges, "hst=" + value)

    # The composite classes (see the module docstring).
    alpha = binary["Alphabetic"]
    white = binary["White_Space"]
    blank = union(gc["Zs"], points(0x09))
    graph = minus(complement(gc["Cn"]), union(white, gc["Cc"], gc["Cs"]))
    extend = union(gcb.get("Extend", []), gcb.get("SpacingMark", []), points(0x200D))
    composites = {
        "Word": union(alpha, gc["M"], gc["Nd"], gc["Pc"]),
        "Alnum": union(alpha, gc["Nd"]),
        "Alpha": alpha,
        "ASCII": [(0, 0x7F)],
        "SpaceQuon": minus(white, points(0x0B)),
        "QuonSpace": points(0x09, 0x0A, 0x0C, 0x0D, 0x20),
        "QuonWord": normalise([(0x30, 0x39), (0x41, 0x5A), (0x5F, 0x5F), (0x61, 0x7A)]),
        "Space": white,
        "Blank": blank,
        "HorizSpace": blank,
        "VertSpace": union([(0x0A, 0x0D)], points(0x85, 0x2028, 0x2029)),
        "Digit": gc["Nd"],
        "PosixDigit": [(0x30, 0x39)],
        "Upper": binary["Uppercase"],
        "Lower": binary["Lowercase"],
        "Cntrl": gc["Cc"],
        "Punct": gc["P"],
        "XDigit": binary["Hex_Digit"],
        "Graph": graph,
        "Print": union(graph, gc["Zs"]),
        "_X_Begin": minus(complement(gc["Cn"]), extend),
        "_X_Extend": extend,
        "_X_LV_LVT_V": union(gcb.get("LV", []), gcb.get("LVT", []), gcb.get("V", [])),
        "Any": [(0, MAX)],
        "Assigned": complement(gc["Cn"]),
    }
    for name, ranges in composites.items():
        w.ranges(safe_file("q_", name), ranges, "Is" + name, name)
    w.index[loose("All")] = "q_Any"
    w.index[loose("IdStart")] = "bp_ID_Start"
    w.index[loose("IdContinue")] = "bp_ID_Continue"
    w.index[loose("IsUppercase")] = "bp_Uppercase"
    w.index[loose("IsLowercase")] = "bp_Lowercase"
    w.index[loose("IsM")] = "gc_M"

    # Case mappings: the simple tables, then the special multi-character ones.
    simple_fold, full_fold = read_case_folding(path("CaseFolding.txt"))
    w.table("To_Upper", mapping_text(upper), "ToUpper")
    w.table("To_Lower", mapping_text(lower), "ToLower")
    w.table("To_Title", mapping_text(title), "ToTitle")
    w.table("To_Fold", mapping_text(simple_fold), "ToFold")
    sp_lower, sp_title, sp_upper = read_special_casing(path("SpecialCasing.txt"))
    for file, special, simple in (("SpecUpper", sp_upper, upper), ("SpecLower", sp_lower, lower),
                                  ("SpecTitle", sp_title, title), ("SpecFold", full_fold, simple_fold)):
        w.special(file, {cp: m for cp, m in special.items() if len(m) > 1 or m[0] != simple.get(cp, cp)})

    # Character names for \N{NAME}: "NAME\tHEX" lines, with the aliases.
    with open(os.path.join(out, "Name.txt"), "w", encoding="ascii") as f:
        f.write("\n")
        for fields in data_lines(path("UnicodeData.txt")):
            if not fields[1].startswith("<"):
                f.write("%s\t%s\n" % (fields[1], fields[0]))
        for fields in data_lines(path("NameAliases.txt")):
            f.write("%s\t%s\n" % (fields[1], fields[0]))

    version = "unknown"
    for name in ("ReadMe.txt", "DerivedAge.txt"):
        try:
            with open(path(name), encoding="utf-8") as f:
                m = re.search(r"(\d+\.\d+\.\d+)", f.read(4096))
                if m:
                    version = m.group(1)
                    break
        except OSError:
            pass
    w.finish(version)


if __name__ == "__main__":
    main()
