#!/usr/bin/env python3
"""Writes the compiled encoding tables of one Encode table module.

Usage: gen_enctables.py MODULE CHARMAP_DIR OUT_FILE

MODULE is one of the keys of MODULES below. The tables are built from the
charmaps of the locales package (gzip'd, "<UXXXX> /xNN..." lines between
CHARMAP and END CHARMAP); the raw two-byte sets are the row and cell codes
of the corresponding EUC forms. OUT_FILE receives C++ source meant to be
included by the module's boot file: the byte pool `enctable`, the pages of
both directions, one `encoding_record` per encoding, and the list
`S_records` in registration order (null-ended). Encodings whose charmap is
not installed are left out and named on standard error.
"""
import gzip
import os
import re
import sys

# Per module: (name, source, replacement) in registration order. A source
# is ("charmap", FILE), ("euc2", FILE) for the two-byte EUC part less 0x80
# per byte, ("euc3", FILE, LEAD) for the three-byte part after LEAD, or
# ("builtin", NAME).
Q, EBC = b"?", b"\x6f"
MODULES = {
    "Encode": [
        ("ascii", ("builtin", "ascii"), Q),
        ("ascii-ctrl", ("builtin", "ascii-ctrl"), Q),
        ("iso-8859-1", ("builtin", "iso-8859-1"), Q),
        ("null", ("builtin", "null"), Q),
    ],
    "Byte": [
        ("AdobeStandardEncoding", ("charmap", None), Q),
        ("MacArabic", ("charmap", None), Q),
        ("MacCentralEurRoman", ("charmap", "MAC-CENTRALEUROPE"), Q),
        ("MacCroatian", ("charmap", None), Q),
        ("MacCyrillic", ("charmap", "MAC-CYRILLIC"), Q),
        ("MacFarsi", ("charmap", None), Q),
        ("MacGreek", ("charmap", None), Q),
        ("MacHebrew", ("charmap", None), Q),
        ("MacIcelandic", ("charmap", "MAC-IS"), Q),
        ("MacRoman", ("charmap", "MACINTOSH"), Q),
        ("MacRomanian", ("charmap", None), Q),
        ("MacRumanian", ("charmap", None), Q),
        ("MacSami", ("charmap", "MAC-SAMI"), Q),
        ("MacThai", ("charmap", None), Q),
        ("MacTurkish", ("charmap", None), Q),
        ("MacUkrainian", ("charmap", "MAC-UK"), Q),
        ("cp1006", ("charmap", None), Q),
    ] + [("cp%d" % n, ("charmap", "CP%d" % n), Q) for n in range(1250, 1259)] + [
        ("cp424", ("charmap", "IBM424"), EBC),
        ("cp437", ("charmap", "IBM437"), Q),
        ("cp737", ("charmap", "CP737"), Q),
        ("cp775", ("charmap", "CP775"), Q),
    ] + [("cp%d" % n, ("charmap", "IBM%d" % n), Q)
         for n in (850, 852, 855, 856, 857, 858, 860, 861, 862, 863, 864, 865, 866, 869, 874)] + [
        ("hp-roman8", ("charmap", "HP-ROMAN8"), Q),
    ] + [("iso-8859-%d" % n, ("charmap", "ISO-8859-%d" % n), Q)
         for n in (2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 14, 15, 16)] + [
        ("koi8-f", ("charmap", None), Q),
        ("koi8-r", ("charmap", "KOI8-R"), Q),
        ("koi8-u", ("charmap", "KOI8-U"), Q),
        ("nextstep", ("charmap", "NEXTSTEP"), Q),
        ("viscii", ("charmap", "VISCII"), Q),
    ],
    "JP": [
        ("jis0201-raw", ("charmap", "JIS_X0201"), Q),
        ("jis0208-raw", ("euc2", "EUC-JP"), b"\x21\x29"),
        ("euc-jp", ("charmap", "EUC-JP"), Q),
        ("cp932", ("charmap", "WINDOWS-31J"), Q),
        ("jis0212-raw", ("euc3", "EUC-JP", 0x8F), b"\x22\x44"),
        ("shiftjis", ("charmap", "SHIFT_JIS"), Q),
        ("MacJapanese", ("charmap", None), Q),
    ],
    "EBCDIC": [
        ("cp1026", ("charmap", "IBM1026"), EBC),
        ("cp1047", ("charmap", "IBM1047"), EBC),
        ("cp37", ("charmap", "IBM037"), EBC),
        ("cp500", ("charmap", "IBM500"), EBC),
        ("cp875", ("charmap", "IBM875"), EBC),
        ("posix-bc", ("charmap", None), EBC),
    ],
    "Symbol": [
        ("AdobeSymbol", ("charmap", None), Q),
        ("AdobeZdingbat", ("charmap", None), Q),
        ("MacDingbats", ("charmap", None), Q),
        ("MacSymbol", ("charmap", None), Q),
        ("dingbats", ("charmap", None), Q),
        ("symbol", ("charmap", None), Q),
    ],
    "CN": [
        ("gb12345-raw", ("charmap", None), b"\x22\x3f"),
        ("euc-cn", ("charmap", "GB2312"), Q),
        ("cp936", ("charmap", "GBK"), Q),
        ("iso-ir-165", ("charmap", None), b"\x22\x3f"),
        ("MacChineseSimp", ("charmap", None), Q),
        ("gb2312-raw", ("euc2", "GB2312"), b"\x22\x3f"),
    ],
    "KR": [
        ("MacKorean", ("charmap", None), Q),
        ("ksc5601-raw", ("euc2", "EUC-KR"), b"\x22\x3f"),
        ("johab", ("charmap", "JOHAB"), Q),
        ("euc-kr", ("charmap", "EUC-KR"), Q),
        ("cp949", ("charmap", "CP949"), Q),
    ],
    "TW": [
        ("big5-hkscs", ("charmap", "BIG5-HKSCS"), Q),
        ("MacChineseTrad", ("charmap", None), Q),
        ("cp950", ("charmap", "BIG5"), Q),
        ("big5-eten", ("charmap", "BIG5"), Q),
    ],
}

LINE = re.compile(r"^(%IRREVERSIBLE%)?<U([0-9A-Fa-f]{4,8})>\s+((?:/x[0-9A-Fa-f]{2})+)(?:\s|$)")


def read_charmap(path):
    """(bytes, code point, reversible) in file order; multi-character
    entries, ranges and commented lines are not mappings of one character.
    An irreversible entry decodes but is never chosen when encoding."""
    pairs = []
    inside = False
    with gzip.open(path, "rt", encoding="latin-1") as f:
        for line in f:
            if line.startswith("CHARMAP"):
                inside = True
                continue
            if line.startswith("END CHARMAP"):
                break
            if not inside:
                continue
            m = LINE.match(line)
            if m:
                seq = bytes(int(h, 16) for h in m.group(3).split("/x")[1:])
                pairs.append((seq, int(m.group(2), 16), not m.group(1)))
    return pairs


def builtin(name):
    top = {"ascii": 0x80, "ascii-ctrl": 0x20, "iso-8859-1": 0x100}.get(name, 0)
    return [(bytes([b]), b, True) for b in range(top)]


def mapping(source, charmaps):
    kind = source[0]
    if kind == "builtin":
        return builtin(source[1])
    path = os.path.join(charmaps, source[1] + ".gz") if source[1] else None
    if not path or not os.path.exists(path):
        return None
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
        skey = tuple((r[0], r[1], r[2], bytes(r[3]) if r[3] is not None else None) for r in ranges)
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


def main():
    module, charmaps, out_file = sys.argv[1:4]
    em = Emitter()
    records = []
    for name, source, rep in MODULES[module]:
        pairs = mapping(source, charmaps)
        if pairs is None:
            print("gen_enctables: no charmap for %s (%s): left out" % (name, module), file=sys.stderr)
            continue
        e = ident(name)
        dec = [(s, utf8(u)) for s, u, _ in pairs]
        enc = []
        seen = set()
        for s, u, reversible in pairs:
            if reversible and u not in seen:
                seen.add(u)
                enc.append((utf8(u), s))
        if source == ("builtin", "null"):
            em.pages.append(("%s_utf8" % e, [("nullptr", "nullptr", 1, 255, 0, 0)]))
            em.pages.append(("utf8_%s" % e, [("nullptr", "nullptr", 1, 255, 0, 0)]))
        else:
            em.page(build_trie(dec), "%s_utf8" % e, "%s_utf8" % e)
            em.page(build_trie(enc), "utf8_%s" % e, "utf8_%s" % e)
        lens = [len(s) for s, _, _ in pairs] or [1]
        records.append((name, e, rep, min(lens), max(lens)))

    out = []
    w = out.append
    w("// Generated by gen_enctables.py from the installed charmaps; do not edit.\n")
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
    tmp = out_file + ".tmp"
    with open(tmp, "w") as f:
        f.write("".join(out))
    os.replace(tmp, out_file)


if __name__ == "__main__":
    main()
