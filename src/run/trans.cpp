// The run side of tr///: checks the target and rewrites it through the
// op's byte table or character map, returning how many characters matched.
#include "quon.h"
#include "regex/internal.h"

// Consulted again for each character decoded, so the flags follow the warning setting in force at
// that moment.
static inline U32 S_decode_flags(void) { return Quon_ckwarn(packWARN(WARNCAT_44)) ? 0 : 0x69; }

// Decodes one character and guarantees a length of at least 1 and at most the bytes left, provided
// s is before send. The loops rely on this to advance and to stop exactly at send: if two bytes
// remain and the decoder reports 3, the length becomes 1.
static inline UV S_decode(const U8 *s, const U8 *send, STRLEN *len) {
  const UV c = Quon_utf8n_to_uvuni(s, (STRLEN)(send - s), len, S_decode_flags());
  if (*len == 0 || *len > (STRLEN)(send - s)) *len = 1;
  return c;
}

// Fetches the table from the op being run, so the workers are only valid while QN_op is the tr op.
// Entries of 0 and up are replacements and negative ones are not; the complex worker further
// separates -1, keep, from other negatives, delete. The arguments serve only the panic message.
static const I16 *S_table(const char *worker, int line) {
  const I16 *const tbl = (const I16 *)cPVOPx(QN_op)->op_pv;
  if (!tbl) Quon_croak("panic: %s line %d", worker, line);
  return tbl;
}

// Replaces the string with the bytes of buf (or terminates it in place).
static void S_finish_output(SV *sv, char *buf, STRLEN len, bool separate) {
  // A separate buffer is copied into the SV and freed here, so the caller must not use it
  // afterwards. Otherwise the output already sits in the SV's own buffer, and only the terminator
  // and the new length are missing.
  if (separate) {
    Quon_sv_setpvn(sv, buf, len);
    Safefree(buf);
  } else {
    SvPVX(sv)[len] = '\0';
    SvCUR_set(sv, len);
  }
}

// ---- Byte tables ----

// Below this many bytes building the byte maps costs more than they save.
static const STRLEN S_BYTE_MAP_MIN = 512;

// A long byte string through the table (a sequence complemented whole, a
// file's text): the table made into a map of every byte to its result and
// one of every byte to 1 where it matches, so that each byte is a load, a
// store and an add with no test; four bytes a round.
static I32 S_trans_bytes_mapped(const I16 *tbl, U8 *s, STRLEN len) {
  U8 map[256], hit[256];
  // A byte with no replacement maps to itself, which is what lets the loops store without testing.
  // If entry 97 is 98, map[97] is 98 and hit[97] is 1; if entry 122 is -1, map[122] stays 122 and
  // hit[122] is 0.
  for (unsigned c = 0; c < 256; c++) {
    map[c] = tbl[c] >= 0 ? (U8)tbl[c] : (U8)c;
    hit[c] = tbl[c] >= 0;
  }
  STRLEN matches = 0;
  STRLEN i = 0;
  // The subtraction cannot wrap because i never passes len. For 514 bytes this loop handles 512 in
  // 128 rounds and the next one takes the last two.
  for (; len - i >= 4; i += 4) {
    const U8 a = s[i], b = s[i + 1], c = s[i + 2], d = s[i + 3];
    s[i] = map[a];
    s[i + 1] = map[b];
    s[i + 2] = map[c];
    s[i + 3] = map[d];
    matches += (U32)hit[a] + hit[b] + hit[c] + hit[d];
  }
  for (; i < len; i++) {
    const U8 a = s[i];
    s[i] = map[a];
    matches += hit[a];
  }
  return (I32)matches;
}

// One-for-one replacement without squashing or deletion. A byte string keeps its length and is
// rewritten in place; a UTF-8 string is re-encoded character by character, since a replacement may
// differ in width.
static I32 S_do_trans_simple(SV *sv) {
  const I16 *const tbl = S_table("do_trans_simple", __LINE__);
  STRLEN len;
  U8 *s = (U8 *)SvPV_force_flags(sv, len, 0);
  I32 matches = 0;
  if (!SvUTF8(sv)) {
    if (len >= S_BYTE_MAP_MIN) {
      matches = S_trans_bytes_mapped(tbl, s, len);
      SvSETMAGIC(sv);
      return matches;
    }
    for (STRLEN i = 0; i < len; i++) {
      const I16 ch = tbl[s[i]];
      if (ch >= 0) {
        s[i] = (U8)ch;
        matches++;
      }
    }
    SvSETMAGIC(sv);
    return matches;
  }
  const bool grows = QN_op->op_private & OPpTRANS_GROWS;
  char *out = (char *)s;
  // A replacement below 256 needs at most two UTF-8 bytes, so two output bytes per input byte are
  // enough, plus one spare. Turning "a" into U+00E9, for instance, takes one byte to two.
  if (grows) Newx(out, 2 * len + 1, char);
  U8 *d = (U8 *)out;
  const U8 *const send = s + len;
  for (const U8 *p = s; p < send;) {
    STRLEN clen;
    const UV c = S_decode(p, send, &clen);
    // The range test has to come first, as it guards the index. Characters from 256 up are copied
    // unchanged by this worker.
    if (c < 256 && tbl[c] >= 0) {
      d = Quon_uvuni_to_utf8_flags(d, (UV)tbl[c], 0);
      matches++;
    } else {
      // The regions can overlap when working in place: once U+00E9 has become "e", d trails p by
      // one byte. That is why this is memmove and not memcpy.
      memmove(d, p, clen);
      d += clen;
    }
    p += clen;
  }
  S_finish_output(sv, out, (STRLEN)((char *)d - out), grows);
  SvUTF8_on(sv);
  SvSETMAGIC(sv);
  return matches;
}

// Only counts, leaving the string untouched. It reads without get-magic because Quon_do_trans has
// already fetched the value.
static I32 S_do_trans_count(SV *sv) {
  const I16 *const tbl = S_table("do_trans_count", __LINE__);
  STRLEN len;
  const U8 *s = (const U8 *)SvPV_nomg(sv, len);
  I32 matches = 0;
  if (!SvUTF8(sv)) {
    for (STRLEN i = 0; i < len; i++)
      if (tbl[s[i]] >= 0) matches++;
    return matches;
  }
  const bool complement = QN_op->op_private & OPpTRANS_COMPLEMENT;
  for (const U8 *p = s, *send = s + len; p < send;) {
    STRLEN clen;
    const UV c = S_decode(p, send, &clen);
    // The byte table says nothing about characters above 255. They lie outside a search list of
    // bytes, so they match exactly when the list is complemented.
    if (c < 256 ? tbl[c] >= 0 : complement) matches++;
    p += clen;
  }
  return matches;
}

// Marks that no replacement is available to squash against. It lies above the Unicode range, so no
// Unicode code point compares equal to it.
static const UV S_NOTHING_REMEMBERED = 0xFEEDFACE;

// Handles squashing, deletion and complemented lists with replacements. Byte strings are compacted
// in place, with d never ahead of the byte being read; UTF-8 strings go through the second half.
static I32 S_do_trans_complex(SV *sv) {
  const I16 *const tbl = S_table("do_trans_complex", __LINE__);
  STRLEN len;
  U8 *s = (U8 *)SvPV_force_flags(sv, len, 0);
  const bool squash = QN_op->op_private & OPpTRANS_SQUASH;
  I32 matches = 0;
  if (!SvUTF8(sv)) {
    U8 *d = s;
    U8 *last_translated = nullptr;
    for (STRLEN i = 0; i < len; i++) {
      const I16 ch = tbl[s[i]];
      if (ch >= 0) {
        matches++;
        // Drops a replacement equal to the one just written. The test against d - 1 makes sure the
        // last output byte came from a translation: with a to b and squash, "aab" gives "bb", the
        // second "a" being dropped and the literal "b" kept. The dropped one was already counted,
        // so the result is 2.
        if (squash && last_translated && last_translated == d - 1 && *last_translated == (U8)ch) continue;
        *d = (U8)ch;
        last_translated = d++;
      } else if (ch == -1) {
        *d++ = s[i];
        if (squash) last_translated = nullptr;
      } else {
        matches++;  // deleted; a squash run goes on across it
      }
    }
    *d = '\0';
    SvCUR_set(sv, (STRLEN)(d - s));
    SvSETMAGIC(sv);
    return matches;
  }
  const U8 priv = QN_op->op_private;
  const bool grows = priv & OPpTRANS_GROWS;
  const bool complement = priv & OPpTRANS_COMPLEMENT;
  const bool del = priv & OPpTRANS_DELETE;
  // For a complemented list, entry 256 holds how many replacements follow it for characters from
  // 256 up. It is read only in the case that uses it.
  const I16 extra = complement && !del ? tbl[256] : 0;
  char *out = (char *)s;
  if (grows) Newx(out, 2 * len + 1, char);
  U8 *d = (U8 *)out;
  UV remembered = S_NOTHING_REMEMBERED;
  const U8 *const send = s + len;
  for (const U8 *p = s; p < send;) {
    STRLEN clen;
    const UV c = S_decode(p, send, &clen);
    UV replacement;
    bool translated = false, copy = false;
    if (c >= 256) {
      if (!complement) {
        copy = true;
      } else {
        matches++;
        if (del) {
          remembered = S_NOTHING_REMEMBERED;
          p += clen;
          continue;
        }
        // Entry 257 belongs to U+0100, hence c + 1. With extra at 2, U+0100 takes entry 257,
        // U+0101 takes 258, and later characters repeat 258, the last one. When squashing with no
        // extra entries, the character stands for itself, so only repeats of it collapse.
        if ((UV)(c - 256) < (UV)extra)
          replacement = (UV)tbl[c + 1];
        else
          replacement = (squash && extra == 0) ? c : (UV)tbl[256 + extra];
        translated = true;
      }
    } else if (tbl[c] >= 0) {
      matches++;
      replacement = (UV)tbl[c];
      translated = true;
    } else if (tbl[c] == -1) {
      copy = true;
    } else {
      matches++;
      remembered = S_NOTHING_REMEMBERED;
      p += clen;
      continue;
    }
    if (copy) {
      memmove(d, p, clen);
      d += clen;
      remembered = S_NOTHING_REMEMBERED;
    } else if (translated) {
      // A repeat is left out of the output but has been counted. Copying an unmatched character
      // resets remembered, so squashing does not reach across it.
      if (!(squash && replacement == remembered)) d = Quon_uvuni_to_utf8_flags(d, replacement, 0);
      if (squash) remembered = replacement;
    }
    p += clen;
  }
  S_finish_output(sv, out, (STRLEN)((char *)d - out), grows);
  SvUTF8_on(sv);
  SvSETMAGIC(sv);
  return matches;
}

// ---- Character maps ----

struct S_swash_info {
  // Borrowed from the op; no reference is taken, so nothing is released after use.
  SV *rv;
  // Divides the map's results: a value below none is a replacement code point, none itself means
  // unmatched, and none + 1 means matched without a replacement of its own.
  UV none;
  // Replacement for the none + 1 case; it carries a value from the map only when has_final is set.
  UV final;
  bool has_final;
};

// Reads the limits from the hash behind the op's reference. Without a NONE key the default is far
// above the Unicode range, so ordinary replacement values still fall below it.
static S_swash_info S_swash(void) {
  S_swash_info info{cSVOPx(QN_op)->op_sv, 0x7FFFFFFF, 0, false};
  HV *const hv = (HV *)SvRV(info.rv);
  if (SV **svp = Quon_hv_fetch(hv, "NONE", 4, 0)) info.none = SvUV(*svp);
  if (SV **svp = Quon_hv_fetch(hv, "FINAL", 5, 0)) {
    info.final = SvUV(*svp);
    info.has_final = true;
  }
  return info;
}

// The subject as UTF-8: the string itself, or an upgraded copy of a byte
// string holding bytes above 0x7F (*copy is then set and owned by the
// caller).
static const U8 *S_utf8_subject(SV *sv, STRLEN *len, U8 **copy) {
  // Reads the buffer directly, so callers first run one of the SvPV macros to make sure there is a
  // string.
  const U8 *s = (const U8 *)SvPVX(sv);
  *len = SvCUR(sv);
  *copy = nullptr;
  // Pure ASCII has the same bytes in both encodings and needs no copy. Otherwise the length
  // changes as well: the single byte 0xE9 becomes two, and *len then describes the copy.
  if (!SvUTF8(sv) && !Quon_is_ascii_string(s, *len)) {
    *copy = Quon_bytes_to_utf8(s, len);
    s = *copy;
  }
  return s;
}

// The map's value for the character at p; a malformed byte is no
// character: none (it stays as it is), with *clen one byte.
static UV S_fetch(const S_swash_info &sw, const U8 *p, const U8 *send, STRLEN *clen) {
  if (!utf8_whole_char_len(p, send)) {
    *clen = 1;
    return sw.none;
  }
  return Quon_swash_fetch(sw.rv, p, true);
}

// Output for the character-map workers: a growable buffer, or in place.
struct S_output {
  // Either a heap block or the SV's own buffer. Renew may move it, so writers go through buf + pos
  // and hold no pointer into it.
  char *buf;
  STRLEN pos = 0;
  // Highest position allowed. A heap block is 13 bytes larger than this.
  STRLEN limit;
  bool grows;
  STRLEN step;
  // Call before each append. In place the limit is the subject's length, and passing it is a
  // panic, not an overrun. A heap buffer is extended once, which suffices for any need up to step
  // + 13: with a length of 10 and limit 30, position 29 and need 3 raise the limit to 53 and the
  // block to 66.
  void reserve(STRLEN need, const char *worker, int line) {
    if (pos + need <= limit) return;
    if (!grows) Quon_croak("panic: %s line %d", worker, line);
    limit += step + 13;
    Renew(buf, limit + 13, char);
  }
};

static I32 S_do_trans_simple_utf8(SV *sv) {
  const S_swash_info sw = S_swash();
  STRLEN len;
  U8 *copy;
  (void)SvPV_force_flags(sv, len, 0);
  const U8 *s = S_utf8_subject(sv, &len, &copy);
  // An upgraded copy forces a separate buffer even when the op is not marked as growing, because
  // the UTF-8 text can be longer than the SV's original bytes.
  const bool grows = (QN_op->op_private & OPpTRANS_GROWS) || copy;
  S_output out{nullptr, 0, len, grows, len};
  if (grows) {
    out.limit = 3 * len;
    Newx(out.buf, 3 * len + 13, char);
  } else {
    out.buf = SvPVX(sv);
  }
  I32 matches = 0;
  for (const U8 *p = s, *send = s + len; p < send;) {
    STRLEN clen;
    // Needed for clen: S_fetch sets it only for a malformed character, so the decode has to come
    // first.
    const UV c = S_decode(p, send, &clen);
    const UV v = S_fetch(sw, p, send, &clen);
    U8 tmp[UTF8_MAXBYTES + 1];
    // Output is built in tmp and then appended. A map value above none + 1 leaves e at tmp, so
    // that character is neither written nor counted.
    U8 *e = tmp;
    if (v < sw.none) {
      e = Quon_uvuni_to_utf8_flags(tmp, v, 0);
      matches++;
    } else if (v == sw.none) {
      memcpy(tmp, p, clen);
      e = tmp + clen;
    } else if (v == sw.none + 1) {
      e = Quon_uvuni_to_utf8_flags(tmp, sw.final, 0);
      matches++;
    }
    (void)c;
    out.reserve((STRLEN)(e - tmp), "do_trans_simple_utf8", __LINE__);
    memcpy(out.buf + out.pos, tmp, (size_t)(e - tmp));
    out.pos += (STRLEN)(e - tmp);
    p += clen;
  }
  S_finish_output(sv, out.buf, out.pos, grows);
  if (copy) Quon_safesysfree(copy);
  SvSETMAGIC(sv);
  SvUTF8_on(sv);
  return matches;
}

// Works on a temporary upgrade where one is needed, so the SV keeps its own encoding.
static I32 S_do_trans_count_utf8(SV *sv) {
  const S_swash_info sw = S_swash();
  STRLEN len;
  U8 *copy;
  (void)SvPV_nomg(sv, len);
  const U8 *s = S_utf8_subject(sv, &len, &copy);
  I32 matches = 0;
  for (const U8 *p = s, *send = s + len; p < send;) {
    STRLEN clen;
    (void)S_decode(p, send, &clen);
    const UV v = S_fetch(sw, p, send, &clen);
    // A character matched without its own replacement still counts; only none is left out.
    if (v < sw.none || v == sw.none + 1) matches++;
    p += clen;
  }
  if (copy) Quon_safesysfree(copy);
  return matches;
}

static I32 S_do_trans_complex_utf8(SV *sv) {
  const S_swash_info sw = S_swash();
  const U8 priv = QN_op->op_private;
  const bool squash = priv & OPpTRANS_SQUASH, del = priv & OPpTRANS_DELETE;
  STRLEN len;
  U8 *copy;
  (void)SvPV_force_flags(sv, len, 0);
  const U8 *s = S_utf8_subject(sv, &len, &copy);
  const bool grows = (priv & OPpTRANS_GROWS) || copy;
  S_output out{nullptr, 0, len, grows, len};
  if (grows) {
    out.limit = 3 * len;
    Newx(out.buf, 3 * len + 13, char);
  } else {
    out.buf = SvPVX(sv);
  }
  I32 matches = 0;
  UV remembered = S_NOTHING_REMEMBERED;
  // Appends one replacement character. Encoding it into tmp first gives the exact size to reserve.
  auto emit = [&](UV cp) {
    U8 tmp[UTF8_MAXBYTES + 1];
    U8 *const e = Quon_uvuni_to_utf8_flags(tmp, cp, 0);
    out.reserve((STRLEN)(e - tmp), "do_trans_complex_utf8", __LINE__);
    memcpy(out.buf + out.pos, tmp, (size_t)(e - tmp));
    out.pos += (STRLEN)(e - tmp);
  };
  for (const U8 *p = s, *send = s + len; p < send;) {
    STRLEN clen;
    const UV c = S_decode(p, send, &clen);
    const UV v = S_fetch(sw, p, send, &clen);
    if (v < sw.none) {
      matches++;
      if (!(squash && v == remembered)) emit(v);
      if (squash) remembered = v;
    } else if (v == sw.none) {
      out.reserve(clen, "do_trans_complex_utf8", __LINE__);
      memcpy(out.buf + out.pos, p, clen);
      out.pos += clen;
      remembered = S_NOTHING_REMEMBERED;
    } else if (v == sw.none + 1 && !del) {
      matches++;
      // With no FINAL value the character replaces itself. Under squash, two U+00E9 in a row then
      // come out as one, with both counted.
      const UV w = sw.has_final ? sw.final : c;
      if (!(squash && w == remembered)) emit(w);
      if (squash) remembered = w;
    } else {
      // Counted but not written. Since remembered is left alone, a squash run continues across the
      // dropped character.
      matches++;
    }
    p += clen;
  }
  S_finish_output(sv, out.buf, out.pos, grows);
  if (copy) Quon_safesysfree(copy);
  SvUTF8_on(sv);
  SvSETMAGIC(sv);
  return matches;
}

// Checks that the target may be changed, normalises its flags and picks a worker from the op's
// private bits. The return value is the number of matches.
extern "C" I32 Quon_do_trans(SV *sv) {
  const U8 priv = QN_op->op_private;
  const bool identical = priv & OPpTRANS_IDENTICAL;
  // An identical translation may be run on a read-only value. Otherwise a value that is also
  // marked fake gets a chance to be made normal, and it is an error if it is still read-only. This
  // comes before the length test, so an empty read-only string is refused too.
  if (SvREADONLY(sv) && !identical) {
    if (SvFAKE(sv)) Quon_sv_force_normal_flags(sv, 0);
    if (SvREADONLY(sv)) Quon_croak("%s", QN_no_modify);
  }
  STRLEN len;
  (void)SvPV_const(sv, len);
  if (len == 0) return 0;
  if (!identical) {
    if (!SvPOKp(sv)) (void)Quon_sv_pvn_force_flags(sv, &len, 0);
    // The UTF-8 flag is kept aside and put back around the mask. Just the string flags are then
    // set, as a number cached from "12" would be stale once the text became "34".
    const bool utf8 = SvUTF8(sv);
    SvFLAGS(sv) &= SVf_OK_CLEAR_MASK;
    SvFLAGS(sv) |= SVf_POK | SVp_POK;
    if (utf8) SvUTF8_on(sv);
  }
  // One UTF-8 side is enough to require the character map instead of the byte table.
  const bool swash = priv & (OPpTRANS_FROM_UTF | OPpTRANS_TO_UTF);
  // OPpTRANS_GROWS is left out, as it affects only the buffer choice inside a worker.
  const U8 kind = priv & (OPpTRANS_IDENTICAL | OPpTRANS_SQUASH | OPpTRANS_COMPLEMENT | OPpTRANS_DELETE);
  if (kind == 0) return swash ? S_do_trans_simple_utf8(sv) : S_do_trans_simple(sv);
  // Complementing alone does not stop an identical translation from being a plain count. Squash,
  // delete, or a complement that is not identical goes to the complex workers.
  if (kind == OPpTRANS_IDENTICAL || kind == (OPpTRANS_IDENTICAL | OPpTRANS_COMPLEMENT))
    return swash ? S_do_trans_count_utf8(sv) : S_do_trans_count(sv);
  return swash ? S_do_trans_complex_utf8(sv) : S_do_trans_complex(sv);
}

// Takes the target from the stack, the op's pad target or $_, and pushes the match count as a new
// mortal.
extern "C" OP *Quon_pp_trans(void) {
  SV **sp = QN_stack_sp;
  SV *sv;
  if (QN_op->op_flags & OPf_STACKED) {
    sv = *sp--;
  } else if (QN_op->op_private & OPpTARGET_MY) {
    sv = op_target();
  } else {
    sv = GvSVn(QN_defgv);
    // Nothing was popped here, so room for the result has to be made; a popped target leaves its
    // own slot free.
    sp = stack_extend(sp, 1);
  }
  // The global pointer is brought up to date before the translation, which may run magic that uses
  // the stack. For the same reason sp is reloaded from it afterwards.
  QN_stack_sp = sp;
  SV *const result = Quon_sv_newmortal();
  Quon_sv_setiv(result, Quon_do_trans(sv));
  SvSETMAGIC(result);
  sp = stack_extend(QN_stack_sp, 1);
  *++sp = result;
  QN_stack_sp = sp;
  return NORMAL;
}
