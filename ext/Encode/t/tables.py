#!/usr/bin/env python3
"""Round trip of every table of one Encode table module.

Usage: tables.py QUON REPERTOIRE_FILE WORK_DIR [--uconv UCONV] [--tcl TCL_ENCODING_DIR] [--java JAVA]

REPERTOIRE_FILE is the listing the table generator writes beside the
module's tables: "= NAME" before each table, then one "HEX CODEPOINT
REVERSIBLE" line per mapping. Two checks:

1. quon decodes all the byte sequences of a table at once and must give
   all its characters, and encodes all its reversible characters (in byte
   order, then backwards, so that every kind of character follows every
   other kind somewhere) and must give their sequences back.
2. Where another codec of this machine knows the encoding (python3's
   codecs, glibc's iconv), it must decode every sequence of the table to
   the same character, and must decode no sequence that the table leaves
   unmapped; the few places where the two publish different forms of the
   same code page are listed in KNOWN with the reason. ICU's converters
   (through UCONV), Tcl's encoding files and Java's charsets stand in for
   the single-byte sets that python3 and iconv do not both know, since
   those tables are built from one of them or from the others; where the
   one a table needs is not installed, that table is checked by quon alone.
"""
import argparse
import codecs
import importlib.util
import os
import subprocess
import sys

# The generator's readers of glibc's iconv, of Tcl's files, of ICU and of
# Java serve here too.
_GEN = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools", "gen-enctables.py")
_spec = importlib.util.spec_from_file_location("gen_enctables", _GEN)
gen_enctables = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(gen_enctables)

# The independent codec of each table: ("py", CODEC), ("iconv", CHARSET),
# ("icu", CONVERTER) or ("java", CHARSET) (single-byte sets only) or
# ("tcl", FILE),
# with ("py", CODEC, "euc2"/"euc3") for a raw two-byte set read as its EUC
# form. Tables built from python3's codecs are checked against iconv or
# not at all; those with no second codec here are checked by quon alone.
REFERENCES = {
    "MacCentralEurRoman": ("py", "mac_latin2"), "MacCyrillic": ("py", "mac_cyrillic"),
    "MacRoman": ("py", "mac_roman"),
    "MacSami": ("iconv", "MAC-SAMI"), "MacUkrainian": ("iconv", "MAC-UK"),
    "cp37": ("py", "cp037"), "cp1047": ("iconv", "IBM1047"),
    "hp-roman8": ("py", "hp_roman8"), "koi8-r": ("py", "koi8_r"), "koi8-u": ("py", "koi8_u"),
    "viscii": ("iconv", "VISCII"),
    "jis0208-raw": ("py", "euc_jp", "euc2"), "jis0212-raw": ("py", "euc_jp", "euc3"),
    "euc-jp": ("py", "euc_jp"), "cp932": ("py", "cp932"), "shiftjis": ("py", "shift_jis"),
    "gb2312-raw": ("py", "gb2312", "euc2"), "euc-cn": ("py", "gb2312"), "cp936": ("py", "gbk"),
    "ksc5601-raw": ("py", "euc_kr", "euc2"), "johab": ("py", "johab"), "euc-kr": ("py", "euc_kr"),
    "cp949": ("py", "cp949"), "big5-hkscs": ("py", "big5hkscs"), "cp950": ("py", "cp950"),
}
REFERENCES.update({"cp%d" % n: ("py", "cp%d" % n) for n in (
    1026, 1250, 1251, 1252, 1253, 1254, 1255, 1256, 1257, 1258, 424, 437, 500, 737, 775, 850,
    852, 855, 856, 857, 858, 860, 861, 862, 863, 864, 865, 866, 869, 874, 875)})
REFERENCES.update({"MacIcelandic": ("tcl", "macIceland"), "MacCroatian": ("tcl", "macCroatian"),
                   "MacGreek": ("icu", "macos-6_2-10.4"), "MacTurkish": ("icu", "macos-35-10.2"),
                   "cp1006": ("icu", "ibm-1006_P100-1995"), "MacRumanian": ("java", "x-MacRomania"),
                   "MacArabic": ("java", "x-MacArabic"), "MacThai": ("java", "x-MacThai"),
                   "MacDingbats": ("java", "x-MacDingbat"),
                   "jis0201-raw": ("py", "shift_jis")})
REFERENCES.update({"iso-8859-%d" % n: ("py", "iso8859_%d" % n) for n in (2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 14, 15, 16)})

# Sequences (inclusive hex ranges) where a table and its reference differ
# on purpose, with the reason.
C1 = ("80", "9f", "the charmap passes the C1 controls through as single bytes")
KNOWN = {
    "MacCyrillic": [("a2", "a2", "python follows Apple's later revision: Ukrainian Ghe with upturn, not the cent sign"),
                    ("ff", "ff", "python follows Apple's later revision: the euro, not the currency sign")],
    "MacArabic": [("a0", "af", "python decodes the right-to-left forms of ASCII punctuation to the plain "
                   "characters; Java leaves them unmapped"), ("ba", "ba", ""), ("bc", "be", ""),
                  ("db", "df", ""), ("fb", "fd", ""),
                  ("c0", "c0", "Apple's table has U+274A; Java the Arabic five-pointed star")],
    "MacDingbats": [("80", "8d", "Apple's parenthesis ornaments (private-use codes in the older form the "
                     "Tcl file keeps); Java leaves them out")],
    "jis0201-raw": [("5c", "5c", "JIS X 0201 has the yen sign and the overline where python keeps ASCII"),
                    ("7e", "7e", ""), C1],
    "cp1006": [("b2", "b2", "IBM's table (ICU's) has a private-use code and other presentation forms"),
               ("c7", "c7", ""), ("d5", "d6", ""), ("e3", "e3", ""), ("f9", "fb", "")],
    "cp424": [("b3", "b3", "IBM's table has the bullet, python the middle dot"),
              ("bc", "bc", "IBM's table has the overline, python the macron")],
    "cp856": [("1a", "1a", "IBM's tables swap the controls SUB, FS and DEL; python does not"), ("1c", "1c", ""),
              ("7f", "7f", ""), ("ee", "ee", "IBM's table has the overline, python the macron"),
              ("fa", "fa", "IBM's table has the bullet, python the middle dot")],
    "cp1026": [("9a", "9a", "IBM's table has since put the Turkish lira sign there")],
    "cp875": [("dc", "fd", "python decodes IBM's unassigned codes to SUB")],
    "euc-jp": [C1, ("8fa2b7", "8fa2b7", "JIS X 0212's tilde: the charmap gives the fullwidth form")],
    "jis0212-raw": [("2237", "2237", "JIS X 0212's tilde: the charmap gives the fullwidth form")],
    "cp932": [("80", "80", "python passes 0x80 through; Microsoft's table leaves it unassigned"),
              ("a0", "a0", "python maps Windows' unassigned bytes to private-use codes"), ("fd", "ff", "")],
    "shiftjis": [("5c", "5c", "JIS X 0201 has the yen sign and the overline where python keeps ASCII"),
                 ("7e", "7e", "")],
    "cp936": [("80", "80", "Microsoft's code page has the euro at 0x80; python's GBK does not")],
    "ksc5601-raw": [("2268", "2268", "KS X 1001:2002 added the circled postal mark; python lacks it"),
                    ("2454", "2454", "the charmap gives the Hangul filler its compatibility jamo form")],
    "euc-kr": [C1, ("a2e8", "a2e8", "KS X 1001:2002 added the circled postal mark; python lacks it"),
               ("a4d4", "a4d4", "the charmap gives the Hangul filler its compatibility jamo form")],
    "johab": [("5c", "5c", "the charmap has the won sign where python keeps ASCII"),
              ("8441", "845d", "python also decodes the fill-code spellings of single jamo"),
              ("d9e8", "d9e8", "KS X 1001:2002 added the circled postal mark; python lacks it")],
    "big5-hkscs": [("80", "80", "the charmap passes 0x80 through"),
                   ("877a", "87df", "HKSCS-2008 additions, newer than python's HKSCS-2004"),
                   ("a15a", "a15a", "python decodes Big5 forms that the charmap gives only as their HKSCS codes"),
                   ("a1c3", "a1c3", ""), ("a1c5", "a1c5", ""), ("a1fe", "a1fe", ""), ("a240", "a240", ""),
                   ("a2cc", "a2cc", ""), ("a2ce", "a2ce", "")],
    "cp950": [("80", "80", "the charmap passes 0x80 through"),
              ("c6a1", "c8fe", "user-defined area in Microsoft's code page (private-use codes); "
               "python's cp950 puts the ETen extensions there")],
}


def reference(spec, opts):
    """A function from bytes to the text they decode to, or None when the
    codec is not on this machine."""
    if spec[0] == "java":
        if opts["java"] is None:
            return None
        return {s: chr(u) for s, u, _ in opts["java"][spec[1]]}.get
    if spec[0] == "iconv":
        conv = gen_enctables.Iconv(spec[1])

        def decode_iconv(data):
            cps = conv.decode(data)
            return None if cps is None else "".join(map(chr, cps))
        return decode_iconv
    if spec[0] == "tcl":
        if not os.path.exists(os.path.join(opts["tcl"], spec[1] + ".enc")):
            return None
        return {s: chr(u) for s, u, _ in gen_enctables.read_tcl(os.path.join(opts["tcl"], spec[1] + ".enc"))}.get
    if spec[0] == "icu":
        if opts["uconv"] is None:
            return None
        return {s: chr(u) for s, u, _ in gen_enctables.read_icu(opts["uconv"], spec[1])}.get
    dec = codecs.getdecoder(spec[1])
    lift = {None: lambda b: b, "euc2": lambda b: bytes(x | 0x80 for x in b),
            "euc3": lambda b: b"\x8f" + bytes(x | 0x80 for x in b)}[spec[2] if len(spec) > 2 else None]
    raw = len(spec) > 2

    def decode(data):
        if raw and not all(0x21 <= x <= 0x7E for x in data):
            return None
        try:
            return dec(lift(data))[0]
        except UnicodeError:
            return None
    return decode


def candidates(table):
    """Every sequence of the shape of the table's own sequences: each
    byte for a single-byte set; for the others each byte, each pair of
    bytes from 0x21 (0x81 first bytes only where the set has no raw
    pairs) and, for three-byte sets, each triple after a lead byte they
    use."""
    lens = {len(b) for b in table}
    out = [bytes([b]) for b in range(256)] if 1 in lens or lens == {1} else []
    if 2 in lens:
        low = min(b[0] for b in table if len(b) == 2)
        out += [bytes([a, b]) for a in range(low, 256) for b in range(0x21, 256)]
    for lead in sorted({b[0] for b in table if len(b) == 3}):
        out += [bytes([lead, a, b]) for a in range(0xA1, 0xFF) for b in range(0xA1, 0xFF)]
    return out


def read_repertoire(path):
    tables, cur = {}, None
    with open(path) as f:
        for line in f:
            if line.startswith("= "):
                cur = tables.setdefault(line[2:].strip(), {})
                continue
            hexs, cp, rev = line.split()
            cur[bytes.fromhex(hexs)] = (int(cp, 16), rev == "1")
    return tables


QUON_CHECK = r'''
use Encode;
my $dir = shift;
sub slurp { open my $fh, '<:raw', "$dir/$_[0]" or die "$_[0]: $!"; local $/; my $d = <$fh>; close $fh; $d }
sub first_diff { my ($a, $b) = @_; my $i = 0; $i++ while $i < length $a && substr($a, $i, 1) eq substr($b, $i, 1); $i }
foreach my $name (@ARGV) {
  my $bytes = slurp("$name.dec");
  my $chars = decode_utf8(slurp("$name.chars"));
  my $got = decode($name, $bytes);
  if ($got ne $chars) { printf "%s: decoding differs at character %d\n", $name, first_diff($got, $chars); next }
  my ($enc_chars, $enc_bytes) = (decode_utf8(slurp("$name.enc")), slurp("$name.encbytes"));
  my $out = encode($name, $enc_chars);
  if ($out ne $enc_bytes) { printf "%s: encoding differs at byte %d\n", $name, first_diff($out, $enc_bytes); next }
  my ($rev_chars, $rev_bytes) = (decode_utf8(slurp("$name.rev")), slurp("$name.revbytes"));
  $out = encode($name, $rev_chars);
  if ($out ne $rev_bytes) { printf "%s: encoding backwards differs at byte %d\n", $name, first_diff($out, $rev_bytes); next }
  print "ok $name\n";
}
'''


def quon_check(quon, tables, work):
    """Runs check 1; returns the failures."""
    os.makedirs(work, exist_ok=True)
    for name, table in tables.items():
        seqs = sorted(table)
        rev = [b for b in seqs if table[b][1]]
        files = {
            "dec": b"".join(seqs), "chars": "".join(chr(table[b][0]) for b in seqs).encode("utf-8", "surrogatepass"),
            "enc": "".join(chr(table[b][0]) for b in rev).encode("utf-8", "surrogatepass"), "encbytes": b"".join(rev),
            "rev": "".join(chr(table[b][0]) for b in reversed(rev)).encode("utf-8", "surrogatepass"),
            "revbytes": b"".join(reversed(rev)),
        }
        for ext, data in files.items():
            with open(os.path.join(work, "%s.%s" % (name, ext)), "wb") as f:
                f.write(data)
    script = os.path.join(work, "check.qn")
    with open(script, "w") as f:
        f.write(QUON_CHECK)
    run = subprocess.run([quon, script, work] + list(tables), capture_output=True, text=True)
    ok = {line[3:] for line in run.stdout.splitlines() if line.startswith("ok ")}
    failures = [line for line in run.stdout.splitlines() if not line.startswith("ok ")]
    failures += ["%s: not checked (%s)" % (n, run.stderr.strip()) for n in tables if n not in ok and
                 not any(l.startswith(n + ":") for l in failures)]
    return failures


def known(name, seq):
    return any(bytes.fromhex(lo) <= seq <= bytes.fromhex(hi) and len(seq) == len(bytes.fromhex(lo))
               for lo, hi, _ in KNOWN.get(name, ()))


def reference_check(name, table, opts):
    """Runs check 2 for one table; returns the failures, or None when its
    second codec is not installed."""
    decode = reference(REFERENCES[name], opts)
    if decode is None:
        return None
    failures = []
    for seq in candidates(table):
        if known(name, seq):
            continue
        got = decode(seq)
        mine = table.get(seq)
        if mine is None:
            if got is not None and len(got) == 1:
                failures.append("%s: %s is unmapped here, U+%04X there" % (name, seq.hex(), ord(got)))
        elif got != chr(mine[0]):
            failures.append("%s: %s is U+%04X here, %s there" % (
                name, seq.hex(), mine[0], "unmapped" if got is None else " ".join("U+%04X" % ord(c) for c in got)))
    return failures


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("quon")
    ap.add_argument("repertoire_file")
    ap.add_argument("work_dir")
    ap.add_argument("--uconv")
    ap.add_argument("--tcl", default="/usr/share/tcltk/tcl8.6/encoding")
    ap.add_argument("--java")
    args = ap.parse_args()
    tables = read_repertoire(args.repertoire_file)
    opts = {"uconv": args.uconv, "tcl": args.tcl, "java": None}
    # Java starts slowly: its charsets are all read in one run.
    wanted = [REFERENCES[n][1] for n in tables if REFERENCES.get(n, ("",))[0] == "java"]
    if args.java and wanted:
        opts["java"] = gen_enctables.read_java(args.java, wanted)
    failures = quon_check(args.quon, tables, args.work_dir)
    checked, absent = 0, []
    for name, table in tables.items():
        if name in REFERENCES:
            found = reference_check(name, table, opts)
            if found is None:
                absent.append(name)
            else:
                checked += 1
                failures += found
    for line in failures[:200]:
        print(line)
    if failures:
        print("%d failures" % len(failures))
        return 1
    print("%d tables, %d checked against another codec" % (len(tables), checked))
    if absent:
        print("not checked against another codec (%s not installed): %s" % (
            "/".join(sorted({REFERENCES[n][0] for n in absent})), " ".join(absent)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
