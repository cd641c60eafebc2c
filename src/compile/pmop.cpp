// Pattern ops and transliteration tables: constant patterns are compiled at
// once, run-time patterns get a regcomp op, replacements become constants or
// code run per match, and tr/// lists become a byte table or a character map.
#include "quon.h"
#include "value/utf8uni.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>


// Turns a parsed match, substitution or transliteration into its final ops. Quon_pmruntime splits
// the replacement off the operand list and hands a transliteration to Quon_pmtrans; otherwise it
// compiles a constant pattern into op_pmregexp or threads a regcomp op in front, then decides how
// the replacement is evaluated. Quon_pmtrans builds a byte table when both lists are plain bytes
// and a character map when either is UTF-8. The builders set op_next by hand, so a subtree's start
// has to be read before its op_next is redirected.
static inline void S_retype(OP *o, unsigned type) {
  o->op_type = (U16)type;
  o->op_ppaddr = QN_ppaddr[type];
}
// A set op_next is taken as the subtree's entry point; otherwise Quon_linklist threads the subtree
// first. Once a caller has redirected op_next, the entry can no longer be found this way.
static inline OP *S_start(OP *o) { return o->op_next ? o->op_next : Quon_linklist(o); }

// The record is zeroed, so op_next and op_sibling start out null and the caller has to do the
// threading.
static LOGOP *S_new_logop(unsigned type, OP *first, OP *other) {
  LOGOP *logop = (LOGOP *)calloc(1, sizeof(LOGOP));
  if (!logop) Quon_write_no_mem();
  S_retype((OP *)logop, type);
  logop->op_first = first;
  logop->op_flags = OPf_KIDS;
  logop->op_private = 1;
  logop->op_other = other;
  return logop;
}

// Unlinks the last element of a list and returns it.
static OP *S_pop_last(OP *list) {
  OP *prev = nullptr;
  OP *kid = cLISTOPx(list)->op_first;
  while (kid->op_sibling) {
    prev = kid;
    kid = kid->op_sibling;
  }
  // For mark, pattern, replacement this makes the pattern op_last and returns the replacement.
  // Cutting the link keeps a later free of the list from reaching the returned op.
  if (prev) {
    prev->op_sibling = nullptr;
    cLISTOPx(list)->op_last = prev;
  }
  return kid;
}

// Whether a replacement's value cannot change between matches.
static bool S_constant_replacement(OP *repl, bool *has_vars) {
  *has_vars = false;
  if (repl->op_type == OP_CONST) return true;
  OP *prev = nullptr;
  // Walks in execution order and stops before repl, so the root op itself is not judged. prev
  // advances for skipped ops too, which makes it the op run immediately before cur.
  for (OP *cur = S_start(repl); cur && cur != repl; prev = cur, cur = cur->op_next) {
    const bool judged = cur->op_type == OP_LEAVE || cur->op_type == OP_SCOPE || (QN_opargs[cur->op_type] & OA_DANGEROUS);
    if (!judged) continue;
    switch (cur->op_type) {
      case OP_GV: {
        *has_vars = true;
        GV *gv = (GV *)cSVOPx(cur)->op_sv;
        GV *egv = gv && GvGP(gv) && GvEGV(gv) ? GvEGV(gv) : gv;
        const char c = egv ? GvNAME(egv)[0] : 0;
        // c is tested first because strchr also finds the terminating null. Looking at the first
        // character is enough: $1 and $12 are both refused by the '1'.
        if (c && strchr("&`'123456789+-\x0e\x12", c)) return false;
        break;
      }
      case OP_RV2CV:
        return false;
      case OP_RV2SV: case OP_RV2AV: case OP_RV2HV: case OP_RV2GV:
        // A dereference right after a GV op uses a fixed global. After anything else the variable
        // is picked at run time, so the value is not treated as constant.
        if (!prev || prev->op_type != OP_GV) return false;
        break;
      case OP_PADSV: case OP_PADAV: case OP_PADHV: case OP_PADANY:
        *has_vars = true;
        break;
      case OP_PUSHRE:
        break;
      default:
        return false;
    }
  }
  return true;
}

// For a substitution or transliteration, expr has to be a list whose last element is the
// replacement. The result is o itself, with the pattern and replacement attached.
extern "C" OP *Quon_pmruntime(OP *o, OP *expr, bool isreg) {
  PMOP *pm = cPMOPx(o);
  OP *repl = nullptr;
  if (o->op_type == OP_SUBST || o->op_type == OP_TRANS) repl = S_pop_last(expr);
  if (isreg && expr->op_type == OP_LIST) {
    OP *pushmark = cLISTOPx(expr)->op_first;
    OP *only = pushmark->op_sibling;
    if (only && !only->op_sibling) {
      // The list goes, with its mark.
      pushmark->op_sibling = nullptr;
      cLISTOPx(expr)->op_last = pushmark;
      // The mark no longer links to the pattern op, so freeing the list leaves that op alive.
      Quon_op_free(expr);
      expr = only;
    }
  }
  if (o->op_type == OP_TRANS) return Quon_pmtrans(o, expr, repl);

  const bool pattern_list = expr->op_type == OP_LIST;
  if (pattern_list) Quon_op_null(expr);
  QN_hints |= 0x100;

  if (expr->op_type == OP_CONST) {
    U32 flags = pm->op_pmflags & PMf_COMPILETIME;
    if (o->op_flags & OPf_SPECIAL) flags |= RXf_SPLIT;
    SV *pattern = cSVOPx(expr)->op_sv;
    // The copy is made from bytes and length alone, so the UTF-8 flag is not carried over and a
    // two-byte character is compiled as two bytes.
    if (SvUTF8(pattern) && QN_curcop && (QN_curcop->cop_hints & 0x8)) {
      SV *bytes = Quon_sv_2mortal(Quon_newSVpvn(SvPVX(pattern), SvCUR(pattern)));
      pattern = bytes;
    }
    // A pattern that does not compile dies: the ops go with it.
    struct held_ops *held = Quon_hold_ops(o, expr, repl);
    pm->op_pmregexp = Quon_pregcomp(pattern, flags);
    Quon_release_ops(held);
    // pattern may be the scalar that expr owns, so expr is freed after the compile.
    Quon_op_free(expr);
  } else {
    OP *wrapper = nullptr;
    if ((pm->op_pmflags & PMf_KEEP) || !(QN_hints & 0x200000)) {
      wrapper = Quon_newUNOP((QN_hints & 0x200000) ? OP_REGCMAYBE : OP_REGCRESET, 0, expr);
      expr = wrapper;
    }
    LOGOP *rcop = S_new_logop(OP_REGCOMP, Quon_scalar(expr), o);
    if (QN_hints & 0x200000) rcop->op_flags |= OPf_SPECIAL;
    if (pattern_list) {
      rcop->op_flags |= OPf_STACKED;
      rcop->op_targ = Quon_pad_alloc(OP_REGCOMP, SVs_PADTMP);
    }
    QN_cv_has_eval = true;
    if (wrapper) {
      OP *inner = cUNOPx(wrapper)->op_first;
      rcop->op_next = wrapper;
      // The inner start is read before inner is pointed at rcop. The other way round S_start would
      // return rcop and the pattern's own ops would be skipped. The run order is wrapper, the
      // operands of inner, inner, rcop.
      wrapper->op_next = S_start(inner);
      inner->op_next = (OP *)rcop;
    } else {
      rcop->op_next = S_start(expr);
      expr->op_next = (OP *)rcop;
    }
    Quon_prepend_elem(o->op_type, Quon_scalar((OP *)rcop), o);
  }

  if (repl) {
    bool constant = false;
    bool has_vars = false;
    // A replacement under PMf_EVAL is not examined: constant stays false, so it goes under a
    // SUBSTCONT op.
    if (pm->op_pmflags & PMf_EVAL) {
      if (QN_parser && QN_curcop && CopLINE(QN_curcop) < (U32)QN_parser->multi_end_line)
        CopLINE(QN_curcop) = (U32)QN_parser->multi_end_line;
    } else {
      constant = S_constant_replacement(repl, &has_vars);
    }
    const bool compiled_without_code = pm->op_pmregexp && !(ReANY(pm->op_pmregexp)->extflags & RXf_EVAL_SEEN);
    // In s/a/b/ the replacement has no variables, and in s/a/$x/ the pattern is compiled and holds
    // no code, so both are evaluated as plain operands. In s/$p/$x/ the pattern is not known yet,
    // so the op is marked PMf_MAYBE_CONST and gets a SUBSTCONT. In s/a/$1/ the replacement is not
    // constant at all.
    if (constant && (!has_vars || compiled_without_code)) {
      pm->op_pmflags |= PMf_CONST;
      Quon_prepend_elem(o->op_type, Quon_scalar(repl), o);
    } else {
      if (constant && has_vars && !pm->op_pmregexp) pm->op_pmflags |= PMf_MAYBE_CONST;
      LOGOP *subst = S_new_logop(OP_SUBSTCONT, Quon_scalar(repl), o);
      // Read before the next line redirects repl's op_next to subst. The pattern op keeps both the
      // root of the tree and the op where running it starts.
      OP *start = S_start(repl);
      repl->op_next = (OP *)subst;
      pm->op_pmreplrootu.op_pmreplroot = Quon_scalar((OP *)subst);
      pm->op_pmstashstartu.op_pmreplstart = start;
      subst->op_next = nullptr;
    }
  }
  return o;
}

// ---- Transliteration ----

static void S_trans_warnings(OP *o, STRLEN tlen, STRLEN rlen) {
  if (!Quon_ckwarn(WARNCAT_12)) return;
  // For the lists abc and xyz both lengths are 3, so every searched byte has a replacement and /d
  // has nothing to delete.
  if ((o->op_private & OPpTRANS_DELETE) && tlen == rlen)
    Quon_warner(WARNCAT_12, "Useless use of /d modifier in transliteration operator");
  else if (rlen > tlen)
    Quon_warner(WARNCAT_12, "Replacement list is longer than search list");
}

// Entries 0 to 255 hold a replacement byte, -1 for a byte left alone or -2 for one to delete,
// which is why the table is wider than a byte. With complement and no delete, entry 256 holds a
// count and further replacement bytes start at 257.
static void S_byte_table(OP *o, const U8 *t, STRLEN tlen, const U8 *r, STRLEN rlen) {
  I16 *tbl = (I16 *)cPVOPx(o)->op_pv;
  const bool complement = o->op_private & OPpTRANS_COMPLEMENT;
  const bool del = o->op_private & OPpTRANS_DELETE;
  const bool squash = o->op_private & OPpTRANS_SQUASH;
  if (complement) {
    for (int i = 0; i < 256; ++i) tbl[i] = 0;
    for (STRLEN i = 0; i < tlen; ++i) tbl[t[i]] = -1;
    STRLEN j = 0;
    for (int c = 0; c < 256; ++c) {
      if (tbl[c] == -1) continue;  // in the search list: left alone
      if (j < rlen)
        tbl[c] = r[j++];
      else if (del)
        tbl[c] = -2;
      else
        tbl[c] = rlen ? r[rlen - 1] : (I16)c;
    }
    if (!del) {
      if (rlen == 0) {
        if (!squash) o->op_private |= OPpTRANS_IDENTICAL;
        tbl[256] = 0;
      } else if (j < rlen) {
        // If the search list leaves 2 bytes uncovered and the replacement has 5, two go into the
        // main table, entry 256 becomes 3 and the rest fill 257 to 259. The block may move, so
        // op_pv is stored again.
        tbl = (I16 *)realloc(tbl, (257 + (rlen - j)) * sizeof(I16));
        if (!tbl) Quon_write_no_mem();
        cPVOPx(o)->op_pv = (char *)tbl;
        tbl[256] = (I16)(rlen - j);
        for (STRLEN k = 0; j < rlen; ++k, ++j) tbl[257 + k] = r[j];
      } else {
        // The count and the one byte fit the 258 entries that Quon_pmtrans allocates for this
        // case.
        tbl[256] = 1;
        tbl[257] = r[rlen - 1];
      }
    }
  } else {
    // An empty replacement without /d maps the list to itself. Squash keeps the identical flag
    // off, because runs of a character can still be shortened.
    if (rlen == 0 && !del) {
      r = t;
      rlen = tlen;
      if (!squash) o->op_private |= OPpTRANS_IDENTICAL;
    } else if (!squash && rlen == tlen && memcmp(t, r, tlen) == 0) {
      o->op_private |= OPpTRANS_IDENTICAL;
    }
    for (int i = 0; i < 256; ++i) tbl[i] = -1;
    for (STRLEN i = 0; i < tlen; ++i) {
      if (tbl[t[i]] != -1) continue;  // the first mention wins
      // For aab and xyz, a becomes x, the second a is skipped and b still takes z, since i counts
      // skipped bytes too. For abc and xy, c repeats y, or is deleted under /d.
      if (del)
        tbl[t[i]] = i < rlen ? r[i] : -2;
      else
        tbl[t[i]] = i < rlen ? r[i] : r[rlen - 1];
    }
  }
  // A byte below 128 takes one byte in UTF-8 and a value from 128 up takes two, so such a mapping
  // can lengthen a UTF-8 string.
  for (int i = 0; i < 128; ++i)
    if (tbl[i] >= 128) {
      o->op_private |= OPpTRANS_GROWS;
      break;
    }
}

namespace {
// Both ends are included; a single character has first equal to last.
struct Range {
  UV first, last;
};

// Reads UTF-8 list items: a character, optionally 0xFF and a second one.
class ItemReader {
 public:
  // The reader keeps pointers into the caller's buffer, which has to stay alive and unchanged
  // while it is in use.
  ItemReader(const U8 *s, STRLEN len, U32 flags) : p_(s), end_(s + len), flags_(flags) {}
  bool done() const { return p_ >= end_; }
  Range next() {
    UV first = decode();
    UV last = first;
    if (p_ < end_ && *p_ == 0xFF) {
      ++p_;
      last = decode();
    }
    return {first, last};
  }

 private:
  UV decode() {
    STRLEN used = 0;
    UV c = Quon_utf8n_to_uvuni(p_, (STRLEN)(end_ - p_), &used, flags_);
    // Steps at least one byte, so a decode that reports no length cannot stall the reader.
    p_ += used ? used : 1;
    return c;
  }
  const U8 *p_;
  const U8 *end_;
  U32 flags_;
};

int S_utf8_length_of(UV c) {
  return c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : c < 0x200000 ? 4 : c < 0x4000000 ? 5 : c < 0x80000000 ? 6 : 7;
}

void S_append_utf8(std::string *out, UV c, U32 flags) {
  U8 buf[16];
  U8 *e = Quon_uvuni_to_utf8_flags(buf, c, flags);
  out->append((const char *)buf, (size_t)(e - buf));
}
}  // namespace

static void S_char_map(OP *o, const U8 *t, STRLEN tlen, const U8 *r, STRLEN rlen, bool t_utf8, bool r_utf8) {
  const bool complement = o->op_private & OPpTRANS_COMPLEMENT;
  const bool del = o->op_private & OPpTRANS_DELETE;
  const bool squash = o->op_private & OPpTRANS_SQUASH;
  const U32 decode_flags = Quon_ckwarn(WARNCAT_44) ? 0 : 0x69;

  // Work on UTF-8 forms of both lists.
  std::string tbuf((const char *)t, tlen);
  std::string rbuf((const char *)r, rlen);
  // Bytes are encoded one at a time, so a literal 0xFF byte becomes C3 BF and is not mistaken for
  // the range mark.
  if (!t_utf8) {
    tbuf.clear();
    for (STRLEN i = 0; i < tlen; ++i) S_append_utf8(&tbuf, t[i], 0);
  }
  if (!r_utf8 && rlen) {
    rbuf.clear();
    for (STRLEN i = 0; i < rlen; ++i) S_append_utf8(&rbuf, r[i], 0);
  }

  if (complement) {
    std::vector<std::pair<UV, UV>> items;
    for (ItemReader in((const U8 *)tbuf.data(), tbuf.size(), decode_flags); !in.done();) {
      Range rg = in.next();
      items.push_back({rg.first, rg.last});
    }
    std::sort(items.begin(), items.end());
    std::string comp;
    UV m = 0;
    // Writes the gaps between the sorted items. For 61-63 and 65 (hex) it gives 0-60 and 64, and
    // the tail added after the loop runs from 66 to 7fffffff.
    for (const auto &item : items) {
      if (item.first > m) {
        S_append_utf8(&comp, m, 0);
        if (item.first - 1 > m) {
          comp += '\xFF';
          S_append_utf8(&comp, item.first - 1, 0);
        }
      }
      // m does not move back, so an item lying inside an earlier, wider one opens no false gap.
      if (item.second + 1 > m) m = item.second + 1;
    }
    S_append_utf8(&comp, m, 0);
    comp += '\xFF';
    S_append_utf8(&comp, 0x7fffffff, 0x1000 /* any code point */);
    tbuf = comp;
    if (!squash && rbuf.empty() && !del) o->op_private |= OPpTRANS_IDENTICAL;
  } else {
    if (rbuf.empty() && !del) {
      rbuf = tbuf;
      if (!squash) o->op_private |= OPpTRANS_IDENTICAL;
    } else if (!squash && rbuf == tbuf) {
      o->op_private |= OPpTRANS_IDENTICAL;
    }
  }

  SV *listsv = Quon_sv_2mortal(Quon_newSVpvn(STR_WITH_LEN("# comment\n")));
  ItemReader tin((const U8 *)tbuf.data(), tbuf.size(), decode_flags);
  ItemReader rin((const U8 *)rbuf.data(), rbuf.size(), decode_flags);
  // first above last means a used-up range. Both start that way, so the first pass reads from both
  // lists.
  UV tfirst = 1, tlast = 0, rfirst = 1, rlast = 0;
  UV largest = 0, final_char = 0;
  bool have_final = false, exhausted = false, grows = false;
  UV last_replacement = 0;
  while (!tin.done() || tfirst <= tlast) {
    if (tfirst > tlast) {
      Range rg = tin.next();
      tfirst = rg.first;
      tlast = rg.last;
    }
    if (!exhausted && rfirst > rlast) {
      if (rin.done()) {
        // The last replacement character is kept for the unmatched rest. With an empty replacement
        // there is none and have_final stays false.
        if (!have_final && !rbuf.empty()) {
          final_char = last_replacement;
          have_final = true;
        }
        exhausted = true;
      } else {
        Range rg = rin.next();
        rfirst = rg.first;
        rlast = rg.last;
        last_replacement = rg.last;
      }
    }
    if (exhausted) {
      if (tlast > tfirst)
        Quon_sv_catpvf(listsv, "%04lx\t%04lx\tXXXX\n", (unsigned long)tfirst, (unsigned long)tlast);
      else
        Quon_sv_catpvf(listsv, "%04lx\t\tXXXX\n", (unsigned long)tfirst);
      tfirst = tlast + 1;
      continue;
    }
    // n is one less than the length of the shorter range. With 61-65 searched and 41-43 as
    // replacement, n is 2: 61-63 map from 41, then 64-65 are written as XXXX and 43 becomes the
    // final character.
    const UV n = std::min(rlast - rfirst, tlast - tfirst);
    if (n > 0)
      Quon_sv_catpvf(listsv, "%04lx\t%04lx\t%04lx\n", (unsigned long)tfirst, (unsigned long)(tfirst + n),
                     (unsigned long)rfirst);
    else
      Quon_sv_catpvf(listsv, "%04lx\t\t%04lx\n", (unsigned long)tfirst, (unsigned long)rfirst);
    if (rfirst + n > largest) largest = rfirst + n;
    if (!grows && tfirst < rfirst && S_utf8_length_of(tfirst) < S_utf8_length_of(rfirst + n)) grows = true;
    rfirst += n + 1;
    tfirst += n + 1;
  }
  // Leaves one value above the largest, or two under /d, and takes the smallest width that holds
  // them. A largest value of 254 needs 8 bits, but 16 under /d.
  const UV limit = largest + (del ? 2 : 1);
  const I32 bits = limit < 256 ? 8 : limit < 65536 ? 16 : 32;
  Safefree(cPVOPx(o)->op_pv);
  // Building the map may die and free the held ops, so o must not still point at the freed table.
  cPVOPx(o)->op_pv = nullptr;
  SV *swash = Quon_swash_init("utf8", "", listsv, bits, (I32)(largest + 1));
  cSVOPx(o)->op_sv = swash;
  if (!del && have_final) {
    HV *hv = (HV *)SvRV(swash);
    Quon_hv_store(hv, "FINAL", 5, Quon_newSVuv(final_char), 0);
  }
  if (grows) o->op_private |= OPpTRANS_GROWS;
}

extern "C" OP *Quon_pmtrans(OP *o, OP *expr, OP *repl) {
  SV *tsv = cSVOPx(expr)->op_sv;
  SV *rsv = cSVOPx(repl)->op_sv;
  STRLEN tlen, rlen;
  const U8 *t = (const U8 *)SvPV_const(tsv, tlen);
  const U8 *r = (const U8 *)SvPV_const(rsv, rlen);
  QN_hints |= 0x100;
  if (SvUTF8(tsv)) o->op_private |= OPpTRANS_FROM_UTF;
  if (SvUTF8(rsv)) o->op_private |= OPpTRANS_TO_UTF;
  if (o->op_private & (OPpTRANS_FROM_UTF | OPpTRANS_TO_UTF)) {
    // The character map comes from script code, which may die (loading
    // it after a compile error): the ops go with it.
    struct held_ops *held = Quon_hold_ops(o, expr, repl);
    S_char_map(o, t, tlen, r, rlen, SvUTF8(tsv), SvUTF8(rsv));
    Quon_release_ops(held);
  } else {
    // The two extra entries are the count and repeated last byte that a complement without /d
    // stores.
    if (!cPVOPx(o)->op_pv) {
      const bool complement = o->op_private & OPpTRANS_COMPLEMENT;
      const bool del = o->op_private & OPpTRANS_DELETE;
      short *table;
      Newxz(table, complement && !del ? 258 : 256, short);
      cPVOPx(o)->op_pv = (char *)table;
    }
    S_byte_table(o, t, tlen, r, rlen);
    S_trans_warnings(o, tlen, rlen);
  }
  // t and r point into the scalars of these ops, so both ops have to outlive the table building.
  Quon_op_free(expr);
  Quon_op_free(repl);
  return o;
}
