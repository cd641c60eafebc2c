#!/usr/bin/env python3
"""Writes the compiled encoding tables of one Encode table module.

Usage: gen-enctables.py MODULE OUT_FILE REPERTOIRE_FILE [--charmaps DIR]
       gen-enctables.py --refresh-maps [--tcl DIR] [--uconv PROGRAM] [--java PROGRAM]

MODULE is one of the keys of MODULES below. Each table comes from a
mapping source (see `mapping`): a charmap of the locales package, one of
python3's own codecs, one of glibc's iconv converters, or a mapping file
in ../maps/ beside this directory. The mapping files hold the tables whose
origin is an encoding file of the Tcl library, a converter of ICU or one
of Java's charsets, so that building needs none of those: the second form
of the command, for a maintainer, writes them again from Tcl, ICU (through
its uconv program) and Java (through DumpCharsets.java beside this file).

OUT_FILE receives C++ source meant to be included by the module's boot
file: the byte pool `enctable`, the pages of both directions, one
`encoding_record` per encoding, and the list `S_records` in registration
order (null-ended). REPERTOIRE_FILE receives every mapping of every table,
for the tests. A table whose source is missing, or which comes out empty
or short, stops the build.
"""
import argparse
import codecs
import ctypes
import gzip
import os
import re
import subprocess
import sys

# Per module: (name, source, replacement) in registration order; `mapping`
# describes the sources. A name with the source None has none on this
# machine and is left out.
Q, EBC = b"?", b"\x6f"
SBCS = [bytes([b]) for b in range(256)]
# Single bytes and every lead/trail pair of the two-byte sets of the Big5 family.
BIG5_SPACE = [bytes([b]) for b in range(0x80)] + [bytes([a, b]) for a in range(0x81, 0xFF) for b in range(0x40, 0xFF)]
MODULES = {
    "Encode": [
        ("ascii", ("builtin", "ascii"), Q),
        ("ascii-ctrl", ("builtin", "ascii-ctrl"), Q),
        ("iso-8859-1", ("builtin", "iso-8859-1"), Q),
        ("null", ("builtin", "null"), Q),
    ],
    "Byte": [
        ("AdobeStandardEncoding", ("icu", "ibm-1276_P100-1995"), Q),
        ("MacArabic", ("python", "mac_arabic", SBCS), Q),
        ("MacCentralEurRoman", ("charmap", "MAC-CENTRALEUROPE"), Q),
        ("MacCroatian", ("python", "mac_croatian", SBCS), Q),
        ("MacCyrillic", ("charmap", "MAC-CYRILLIC"), Q),
        ("MacFarsi", ("python", "mac_farsi", SBCS), Q),
        ("MacGreek", ("python", "mac_greek", SBCS), Q),
        ("MacHebrew", ("java", "x-MacHebrew"), Q),
        # The MAC-IS charmap keeps Mac Roman glyphs where Apple's Icelandic
        # table has its own letters; MACINTOSH differs from Apple's Roman
        # table at 0xC6 (increment sign) and 0xF0 (Apple logo).
        ("MacIcelandic", ("python", "mac_iceland", SBCS), Q),
        ("MacRoman", ("icu", "macos-0_2-10.2"), Q),
        ("MacRomanian", ("python", "mac_romanian", SBCS), Q),
        # The Romanian set as Apple first published it, with the cedilla
        # letters, the Omega sign and the currency sign that the later
        # revision (MacRomanian) replaced.
        ("MacRumanian", ("tcl", "macRomania"), Q),
        ("MacSami", ("charmap", "MAC-SAMI"), Q),
        ("MacThai", ("tcl", "macThai"), Q),
        ("MacTurkish", ("python", "mac_turkish", SBCS), Q),
        ("MacUkrainian", ("charmap", "MAC-UK"), Q),
        ("cp1006", ("python", "cp1006", SBCS), Q),
    ] + [("cp%d" % n, ("charmap", "CP%d" % n), Q) for n in range(1250, 1259)] + [
        # IBM's own table, as ICU ships it; the IBM424 charmap differs from it at 0x78 and 0x8F.
        ("cp424", ("icu", "ibm-424_P100-1995"), EBC),
        ("cp437", ("charmap", "IBM437"), Q),
        ("cp737", ("charmap", "CP737"), Q),
        ("cp775", ("charmap", "CP775"), Q),
    ] + [("cp%d" % n, ("charmap", "IBM%d" % n), Q)
         for n in (850, 852, 855, 856, 857, 858, 860, 861, 862, 863, 864, 865, 866, 869, 874)] + [
        ("hp-roman8", ("charmap", "HP-ROMAN8"), Q),
    ] + [("iso-8859-%d" % n, ("charmap", "ISO-8859-%d" % n), Q)
         for n in (2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 14, 15, 16)] + [
        ("koi8-f", None, Q),
        ("koi8-r", ("charmap", "KOI8-R"), Q),
        ("koi8-u", ("charmap", "KOI8-U"), Q),
        ("nextstep", ("charmap", "NEXTSTEP"), Q),
        ("viscii", ("charmap", "VISCII"), Q),
    ],
    "JP": [
        # The JIS_X0201 charmap gives the katakana their fullwidth forms;
        # the set's own are the halfwidth ones (as in python's shift_jis).
        ("jis0201-raw", ("with", ("charmap", "JIS_X0201"), ("python", "shift_jis", SBCS), b"\xa1", b"\xdf"), Q),
        ("jis0208-raw", ("euc2", "EUC-JP"), b"\x21\x29"),
        ("euc-jp", ("charmap", "EUC-JP"), Q),
        ("cp932", ("charmap", "WINDOWS-31J"), Q),
        ("jis0212-raw", ("euc3", "EUC-JP", 0x8F), b"\x22\x44"),
        ("shiftjis", ("charmap", "SHIFT_JIS"), Q),
        ("MacJapanese", ("tcl", "macJapan"), Q),
    ],
    "EBCDIC": [
        # IBM's tables as ICU ships them; the IBM1026 and IBM875 charmaps
        # differ from them (0x9D, 0xBC; 0x6A, 0x74, 0xDD).
        ("cp1026", ("icu", "ibm-1026_P100-1995"), EBC),
        ("cp1047", ("charmap", "IBM1047"), EBC),
        ("cp37", ("charmap", "IBM037"), EBC),
        ("cp500", ("charmap", "IBM500"), EBC),
        ("cp875", ("icu", "ibm-875_P100-1995"), EBC),
        ("posix-bc", None, EBC),
    ],
    # Tcl's symbol and dingbats files are the Adobe Symbol and Zapf
    # Dingbats font encodings; both names of each are built from them.
    "Symbol": [
        ("AdobeSymbol", ("tcl", "symbol"), Q),
        ("AdobeZdingbat", ("tcl", "dingbats"), Q),
        ("MacDingbats", ("tcl", "macDingbats"), Q),
        ("MacSymbol", ("java", "x-MacSymbol"), Q),
        ("dingbats", ("tcl", "dingbats"), Q),
        ("symbol", ("tcl", "symbol"), Q),
    ],
    "CN": [
        ("gb12345-raw", ("tcl", "gb12345"), b"\x22\x3f"),
        ("euc-cn", ("charmap", "GB2312"), Q),
        ("cp936", ("charmap", "GBK"), Q),
        # glibc knows ISO-IR-165 as the set that ISO-2022-CN-EXT designates with ESC $ ) E.
        ("iso-ir-165", ("iso2022", "ISO-2022-CN-EXT", b"\x1b$)E\x0e", b"\x0f"), b"\x22\x3f"),
        ("MacChineseSimp", None, Q),
        ("gb2312-raw", ("euc2", "GB2312"), b"\x22\x3f"),
    ],
    "KR": [
        ("MacKorean", None, Q),
        ("ksc5601-raw", ("euc2", "EUC-KR"), b"\x22\x3f"),
        ("johab", ("charmap", "JOHAB"), Q),
        ("euc-kr", ("charmap", "EUC-KR"), Q),
        ("cp949", ("charmap", "CP949"), Q),
    ],
    "TW": [
        ("big5-hkscs", ("charmap", "BIG5-HKSCS"), Q),
        ("MacChineseTrad", None, Q),
        ("cp950", ("charmap", "BIG5"), Q),
        # Big5 with the ETen rows C6A1-C7FC (python's big5) and the seven
        # characters and box-drawing forms of F9D6-F9FE (the BIG5 charmap).
        ("big5-eten", ("with", ("python", "big5", BIG5_SPACE), ("charmap", "BIG5"), b"\xf9\xd6", b"\xf9\xfe"), Q),
    ],
}

# Fewest mappings a table may have: a single-byte set maps at least the
# 128 positions of its base set, a two-byte set thousands of characters.
MIN_SINGLE, MIN_DOUBLE = 128, 6000

LINE = re.compile(r"^(%IRREVERSIBLE%)?<U([0-9A-Fa-f]{4,8})>\s+((?:/x[0-9A-Fa-f]{2})+)(?:\s|$)")


class SourceError(Exception):
    pass


def read_charmap(path):
    """(bytes, code point, reversible) in file order; multi-character
    entries, ranges and commented lines are not mappings of one character.
    An irreversible entry decodes but is never chosen when encoding. The
    mappings stand between CHARMAP and END CHARMAP; a file without those
    markers holds them after its header. A name ending in .gz is read
    through gzip."""
    opener = gzip.open if path.endswith(".gz") else open
    with opener(path, "rt", encoding="latin-1") as f:
        lines = f.read().splitlines()
    if any(line.startswith("CHARMAP") for line in lines):
        start = next(i for i, line in enumerate(lines) if line.startswith("CHARMAP")) + 1
        lines = lines[start:]
    pairs = []
    for line in lines:
        if line.startswith("END CHARMAP"):
            break
        m = LINE.match(line)
        if m:
            seq = bytes(int(h, 16) for h in m.group(3).split("/x")[1:])
            pairs.append((seq, int(m.group(2), 16), not m.group(1)))
    return pairs


# The mapping files of the sources that the build does not read directly.
MAPS_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "maps")
KEPT = {"tcl": "the Tcl library's encoding file %s.enc", "icu": "ICU's converter %s",
        "java": "Java's charset %s"}


def map_path(source):
    return os.path.join(MAPS_DIR, "%s-%s.map" % source[:2])


def write_map(source, pairs):
    """Writes the mapping file of a source, in the charmap form that
    read_charmap reads back to the same list."""
    lines = ["% The mappings of " + KEPT[source[0]] % source[1] + ", in order, as charmap lines;",
             "% written by gen-enctables.py --refresh-maps (do not edit).",
             "CHARMAP"]
    for s, u, reversible in pairs:
        lines.append("%s<U%04X> %s" % ("" if reversible else "%IRREVERSIBLE%", u,
                                       "".join("/x%02x" % b for b in s)))
    lines.append("END CHARMAP")
    write_file(map_path(source), "\n".join(lines) + "\n")


def kept_sources():
    """The Tcl, ICU and Java sources of every module, each once, in order."""
    seen = []

    def walk(source):
        if source is None:
            return
        if source[0] == "with":
            walk(source[1])
            walk(source[2])
        elif source[0] in KEPT and source not in seen:
            seen.append(source)
    for tables in MODULES.values():
        for _, source, _ in tables:
            walk(source)
    return seen


def refresh_maps(opts):
    """Writes every mapping file again from Tcl, ICU and Java."""
    sources = kept_sources()
    java = read_java(opts.java, [s[1] for s in sources if s[0] == "java"])
    for source in sources:
        if source[0] == "tcl":
            pairs = read_tcl(os.path.join(opts.tcl, source[1] + ".enc"))
        elif source[0] == "icu":
            pairs = read_icu(opts.uconv, source[1])
        else:
            pairs = java[source[1]]
        write_map(source, pairs)


def first_reversible(pairs):
    """Marks as reversible the first sequence of each character."""
    seen = set()
    out = []
    for s, u in pairs:
        out.append((s, u, u not in seen))
        seen.add(u)
    return out


def read_python(codec, space):
    """python3's codec over a candidate space: a candidate that decodes to
    one character maps to it, reversibly when the codec encodes the
    character back to it."""
    dec = codecs.getdecoder(codec)
    enc = codecs.getencoder(codec)
    pairs = []
    for cand in space:
        try:
            text = dec(cand)[0]
        except UnicodeError:
            continue
        if len(text) != 1:
            continue
        try:
            back = enc(text)[0]
        except UnicodeError:
            back = None
        pairs.append((cand, ord(text), back == cand))
    return pairs


def read_tcl(path):
    """A Tcl encoding file: a type line (S single-byte, D double-byte, M
    mixed), a line "FALLBACK SYMBOL PAGES", then per page its lead byte in
    hex and 256 four-digit code points (0000 except at 00 00, and FFFD:
    unmapped)."""
    with open(path, encoding="latin-1") as f:
        lines = [l.strip() for l in f if not l.startswith("#") and l.strip()]
    kind, (_, symbol_font, pages) = lines[0], lines[1].split()
    pos, pairs = 2, []
    for _ in range(int(pages)):
        lead = int(lines[pos], 16)
        cells = "".join(lines[pos + 1:pos + 17])
        pos += 17
        if len(cells) != 1024:
            raise SourceError("%s: page %02X is not 256 entries" % (path, lead))
        for trail in range(256):
            u = int(cells[4 * trail:4 * trail + 4], 16)
            if (u == 0 and (lead, trail) != (0, 0)) or u == 0xFFFD:
                continue
            # A symbol font's file fills its unused C1 positions with the controls.
            if symbol_font == "1" and lead == 0 and 0x80 <= trail <= 0x9F and u == trail:
                continue
            pairs.append((bytes([trail]) if lead == 0 and kind != "D" else bytes([lead, trail]), u))
    return first_reversible(pairs)


def read_java(java, charsets):
    """Java's single-byte charsets, all asked in one run of DumpCharsets
    beside this file: {name: [(bytes, code point, reversible)]}."""
    prog = os.path.join(os.path.dirname(os.path.abspath(__file__)), "DumpCharsets.java")
    try:
        out = subprocess.run([java, prog] + list(charsets), capture_output=True, check=True, text=True).stdout
    except (OSError, subprocess.CalledProcessError) as e:
        raise SourceError("java %s: %s" % (" ".join(charsets), getattr(e, "stderr", "") or e))
    tables, cur = {}, None
    for line in out.splitlines():
        if line.startswith("= "):
            cur = tables.setdefault(line[2:], [])
        else:
            hexs, cp, back = line.split()
            cur.append((bytes.fromhex(hexs), int(cp, 16), back == "1"))
    return tables


def read_icu(uconv, converter):
    """A single-byte ICU converter, asked through uconv for all 256 bytes
    at once; an unmapped byte comes back as the text \\xNN."""
    try:
        out = subprocess.run([uconv, "-f", converter, "-t", "UTF-8", "--from-callback", "escape-c"],
                             input=bytes(range(256)), capture_output=True, check=True).stdout.decode("utf-8")
    except (OSError, subprocess.CalledProcessError) as e:
        raise SourceError("uconv %s: %s" % (converter, e))
    pairs, pos = [], 0
    for b in range(256):
        esc = "\\x%02X" % b
        if out.startswith(esc, pos):
            pos += len(esc)
            continue
        pairs.append((bytes([b]), ord(out[pos])))
        pos += 1
    if pos != len(out):
        raise SourceError("uconv %s: output is not one character per byte" % converter)
    return first_reversible(pairs)


class Iconv:
    """glibc's iconv through ctypes, converting to UTF-32BE."""

    def __init__(self, charset):
        self.libc = ctypes.CDLL(None, use_errno=True)
        self.libc.iconv_open.restype = ctypes.c_void_p
        self.libc.iconv_open.argtypes = [ctypes.c_char_p, ctypes.c_char_p]
        pp, sp = ctypes.POINTER(ctypes.c_char_p), ctypes.POINTER(ctypes.c_size_t)
        self.libc.iconv.argtypes = [ctypes.c_void_p, pp, sp, pp, sp]
        self.libc.iconv.restype = ctypes.c_size_t
        self.cd = self.libc.iconv_open(b"UTF-32BE", charset.encode())
        if self.cd in (None, ctypes.c_void_p(-1).value):
            raise SourceError("iconv has no converter %s" % charset)

    def decode(self, data):
        """The code points of data, or None when it does not convert whole."""
        self.libc.iconv(self.cd, None, None, None, None)
        inb, outb = ctypes.create_string_buffer(data, len(data)), ctypes.create_string_buffer(256)
        ip, op = ctypes.cast(inb, ctypes.c_char_p), ctypes.cast(outb, ctypes.c_char_p)
        il, ol = ctypes.c_size_t(len(data)), ctypes.c_size_t(256)
        r = self.libc.iconv(self.cd, ctypes.byref(ip), ctypes.byref(il), ctypes.byref(op), ctypes.byref(ol))
        if r == ctypes.c_size_t(-1).value or il.value:
            return None
        raw = outb.raw[:256 - ol.value]
        return [int.from_bytes(raw[i:i + 4], "big") for i in range(0, len(raw), 4)]


def read_iso2022(charset, enter, leave):
    """A 94x94 set that a stateful glibc converter designates with the
    escape `enter`: each row and cell pair, converted alone."""
    conv = Iconv(charset)
    pairs = []
    for row in range(0x21, 0x7F):
        for cell in range(0x21, 0x7F):
            cps = conv.decode(enter + bytes([row, cell]) + leave)
            if cps is not None and len(cps) == 1:
                pairs.append((bytes([row, cell]), cps[0]))
    return first_reversible(pairs)


def builtin(name):
    top = {"ascii": 0x80, "ascii-ctrl": 0x20, "iso-8859-1": 0x100}.get(name, 0)
    return [(bytes([b]), b, True) for b in range(top)]


def mapping(source, opts):
    """The (bytes, code point, reversible) list of a source:
    ("charmap", FILE): a locales charmap; ("euc2", FILE): its two-byte part
    less 0x80 per byte; ("euc3", FILE, LEAD): its three-byte part after
    LEAD, likewise; ("python", CODEC, SPACE); ("tcl", NAME); ("icu",
    CONVERTER); ("java", CHARSET) (these three from their mapping files);
    ("iso2022", CHARSET, ENTER, LEAVE);
    ("with", BASE, EXTRA, LO, HI): BASE with the sequences LO..HI of EXTRA
    in place of its own; ("builtin", NAME)."""
    kind = source[0]
    if kind == "builtin":
        return builtin(source[1])
    if kind == "python":
        return read_python(source[1], source[2])
    if kind in KEPT:
        path = map_path(source)
        if not os.path.exists(path):
            raise SourceError("no mapping file %s" % path)
        return read_charmap(path)
    if kind == "iso2022":
        return read_iso2022(*source[1:])
    if kind == "with":
        lo, hi = source[3], source[4]
        inside = lambda s: len(s) == len(lo) and lo <= s <= hi
        return ([p for p in mapping(source[1], opts) if not inside(p[0])]
                + [p for p in mapping(source[2], opts) if inside(p[0])])
    path = os.path.join(opts.charmaps, source[1] + ".gz")
    if not os.path.exists(path):
        raise SourceError("no charmap %s" % path)
    pairs = read_charmap(path)
    if kind == "charmap":
        return pairs
    if kind == "euc2":
        return [(bytes(b - 0x80 for b in s), u, r) for s, u, r in pairs
                if len(s) == 2 and s[0] >= 0xA1 and s[1] >= 0xA1]
    return [(bytes(b - 0x80 for b in s[1:]), u, r) for s, u, r in pairs
            if len(s) == 3 and s[0] == source[2] and s[1] >= 0xA1 and s[2] >= 0xA1]


def utf8(cp):
    return chr(cp).encode("utf-8", "surrogatepass")


# ---- Tries and pages ----
# A trie node is a dict: byte -> bytes (a leaf: the output of the completed
# character) or byte -> dict (the page for the next byte).

def build_trie(pairs):
    root = {}
    for src, out in pairs:
        node = root
        ok = True
        for b in src[:-1]:
            nxt = node.get(b)
            if isinstance(nxt, bytes):
                ok = False
                break
            if nxt is None:
                nxt = node[b] = {}
            node = nxt
        if ok and src[-1] not in node:
            node[src[-1]] = out
    return root


class Emitter:
    def __init__(self):
        self.pool = bytearray()
        self.pool_index = {}
        self.pages = []        # (name, entries) in definition order
        self.page_ids = {}     # structural key -> name
        self.minrem = {}

    def seq(self, data):
        off = self.pool_index.get(data)
        if off is None:
            off = self.pool.find(data) if len(data) <= 4 and len(self.pool) < 4096 else -1
            if off < 0:
                off = len(self.pool)
                self.pool += data
            self.pool_index[data] = off
        return off

    def page(self, node, name, root_name):
        """Emits the page of node (sharing an identical one) and returns its
        name and the fewest bytes that complete a character from it."""
        children = {}
        for b in sorted(node):
            v = node[b]
            if isinstance(v, dict):
                children[b] = self.page(v, "%s_%02x" % (name, b), root_name)
        ranges = []
        for b in range(256):
            v = node.get(b)
            if v is None:
                key = ("none",)
            elif isinstance(v, bytes):
                key = ("leaf", len(v))
            else:
                cname, rem = children[b]
                key = ("inner", cname, rem + 1)
            if ranges and ranges[-1][0] == key:
                ranges[-1][2] = b
                if key[0] == "leaf":
                    ranges[-1][3] += v
            else:
                ranges.append([key, b, b, bytearray(v) if key[0] == "leaf" else None])
        rem = min([1 if r[0][0] == "leaf" else r[0][2] for r in ranges if r[0][0] != "none"] or [1])
        # A completed character leads back to the root of its own table, so
        # pages of different tables are never shared, however alike.
        skey = (root_name,) + tuple((r[0], r[1], r[2], bytes(r[3]) if r[3] is not None else None) for r in ranges)
        if name != root_name and skey in self.page_ids:
            return self.page_ids[skey], rem
        entries = []
        for key, lo, hi, data in ranges:
            if key[0] == "none":
                entries.append(("nullptr", "nullptr", lo, hi, 0, 0))
            elif key[0] == "leaf":
                entries.append(("enctable + %d" % self.seq(bytes(data)), root_name, lo, hi, key[1], 1))
            else:
                entries.append(("nullptr", key[1], lo, hi, 0, key[2]))
        if name != root_name:
            self.page_ids[skey] = name
        self.pages.append((name, entries))
        return name, rem


def ident(name):
    return re.sub(r"[^A-Za-z0-9_]", "_", name)


def table_pairs(name, source, opts):
    """The mappings of one table, checked: a missing source or a table
    that comes out empty or short is an error."""
    if source is None:
        return None
    pairs = mapping(source, opts)
    if source[0] == "builtin":
        return pairs
    least = MIN_SINGLE if max(len(s) for s, _, _ in pairs or [(b"", 0, 0)]) == 1 else MIN_DOUBLE
    if len(pairs) < least or not any(r for _, _, r in pairs):
        raise SourceError("%s comes out with %d mappings (at least %d expected)" % (name, len(pairs), least))
    return pairs


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("module", nargs="?")
    ap.add_argument("out_file", nargs="?")
    ap.add_argument("repertoire_file", nargs="?")
    ap.add_argument("--charmaps", default="/usr/share/i18n/charmaps")
    ap.add_argument("--refresh-maps", action="store_true")
    ap.add_argument("--tcl", default="/usr/share/tcltk/tcl8.6/encoding")
    ap.add_argument("--uconv", default="uconv")
    ap.add_argument("--java", default="java")
    opts = ap.parse_args()
    if opts.refresh_maps:
        try:
            refresh_maps(opts)
        except (SourceError, OSError) as e:
            sys.exit("gen-enctables: %s" % e)
        return
    if opts.repertoire_file is None:
        ap.error("MODULE, OUT_FILE and REPERTOIRE_FILE are needed")
    module, out_file = opts.module, opts.out_file
    em = Emitter()
    records = []
    listing = []
    for name, source, rep in MODULES[module]:
        try:
            pairs = table_pairs(name, source, opts)
        except (SourceError, OSError, LookupError) as e:
            sys.exit("gen-enctables: %s (%s): %s" % (name, module, e))
        if pairs is None:
            continue
        e = ident(name)
        dec = [(s, utf8(u)) for s, u, _ in pairs]
        enc = []
        seen = set()
        listing.append("= %s\n" % name)
        for s, u, reversible in pairs:
            if reversible and u not in seen:
                seen.add(u)
                enc.append((utf8(u), s))
            listing.append("%s %X %d\n" % (s.hex(), u, 1 if reversible else 0))
        if source == ("builtin", "null"):
            em.pages.append(("%s_utf8" % e, [("nullptr", "nullptr", 1, 255, 0, 0)]))
            em.pages.append(("utf8_%s" % e, [("nullptr", "nullptr", 1, 255, 0, 0)]))
        else:
            em.page(build_trie(dec), "%s_utf8" % e, "%s_utf8" % e)
            em.page(build_trie(enc), "utf8_%s" % e, "utf8_%s" % e)
        lens = [len(s) for s, _, _ in pairs] or [1]
        records.append((name, e, rep, min(lens), max(lens)))
    write_file(opts.repertoire_file, "".join(listing))

    out = []
    w = out.append
    w("// Generated by gen-enctables.py from the mapping sources; do not edit.\n")
    w("namespace {\n")
    w("const U8 enctable[%d] = {\n" % max(len(em.pool), 1))
    pool = bytes(em.pool) or b"\0"
    for i in range(0, len(pool), 24):
        w("  " + ",".join("%d" % b for b in pool[i:i + 24]) + ",\n")
    w("};\n")
    for name, entries in em.pages:
        w("extern const page_entry %s[%d];\n" % (name, len(entries)))
    for name, entries in em.pages:
        w("const page_entry %s[%d] = {\n" % (name, len(entries)))
        for seq, nxt, lo, hi, dlen, slen in entries:
            w("  {%s, %s, 0x%02x, 0x%02x, %d, %d},\n" % (seq, nxt, lo, hi, dlen, slen))
        w("};\n")
    for name, e, rep, lo, hi in records:
        w("const U8 %s_encoding_rep_character[] = {%s};\n" % (e, ",".join("0x%02x" % b for b in rep)))
        w("const char %s_encoding_enc_name[] = \"%s\";\n" % (e, name))
        w("const encoding_record %s_encoding = {%s_utf8, utf8_%s, %s_encoding_rep_character, %d, %d, %d, {%s_encoding_enc_name, nullptr}};\n"
          % (e, e, e, e, len(rep), lo, hi, e))
    w("const encoding_record *const S_records[] = {%s};\n"
      % ", ".join(["&%s_encoding" % r[1] for r in records] + ["nullptr"]))
    w("}  // namespace\n")
    write_file(out_file, "".join(out))


def write_file(path, text):
    tmp = path + ".tmp"
    with open(tmp, "w") as f:
        f.write(text)
    os.replace(tmp, path)


if __name__ == "__main__":
    main()
