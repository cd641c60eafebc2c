// The core's side of the engine boundary: engine choice, the default
// match entry, freeing and light copies of compiled patterns, trace
// colours, and the helpers shared with the tokenizer and the engines.
#include "regex/internal.h"

// Routes pattern compilation to an engine and manages what a compiled pattern owns. Quon_pregcomp
// reads the "regcomp" hint, checks it against the registered tables and falls back to the core's
// own compiler. Quon_reg_temp_copy and Quon_pregfree2 are a pair: a light copy shares its parent's
// program, names and text under one counted reference, but has its own offsets and substring
// records, and the free routine relies on exactly that split. The remaining helpers serve a
// running match, and Quon_save_re_context must run before a nested match touches the shared match
// state.
extern "C" const RegexEngine QN_core_reg_engine = {
    Quon_re_compile,
    REG_ENGINE_ENTRIES_AFTER_COMPILE,
};

// Engines whose tables the interpreter knows: only these may be named by
// the "regcomp" hint.
static const RegexEngine *S_known_engines[4] = {&QN_core_reg_engine, nullptr, nullptr, nullptr};

// Makes an engine table (the tracing engine of the re module) eligible for
// the "regcomp" hint.
extern "C" void Quon_reg_register_engine(const RegexEngine *eng) {
  // Slots fill from the front, so the first null one ends the list. The core's table holds slot 0,
  // which leaves room for three more; with all four taken, a new table is not recorded.
  for (const RegexEngine *&slot : S_known_engines) {
    if (slot == eng) return;
    if (!slot) {
      slot = eng;
      return;
    }
  }
}

extern "C" const RegexEngine *Quon_reg_engine_from_hint(SV *hint) {
  // The hint is an integer holding a table's address. It is only compared with the known tables
  // and never followed unless it equals one, so a stale or arbitrary number selects the core
  // engine.
  if (!hint || !(SvFLAGS(hint) & SVf_IOK) || SvTYPE(hint) < SVt_IV) return &QN_core_reg_engine;
  const RegexEngine *eng = INT2PTR(const RegexEngine *, SvIVX(hint));
  for (const RegexEngine *known : S_known_engines)
    if (known && known == eng) return eng;
  return &QN_core_reg_engine;
}

// The engine a statement's hints chain names (run-time compilation).
extern "C" const RegexEngine *Quon_reg_engine_of_cop(const COP *cop) {
  if (!cop || !cop->cop_hints_hash) return &QN_core_reg_engine;
  // A placeholder result means the chain has no such key, so it is passed on as null.
  SV *const hint = Quon_refcounted_he_fetch(cop->cop_hints_hash, nullptr, "regcomp", 7, 0, 0);
  return Quon_reg_engine_from_hint(hint == &QN_sv_placeholder ? nullptr : hint);
}

extern "C" REGEXP *Quon_pregcomp(SV *pattern, U32 flags) {
  HV *const hints = QN_hintgv && GvGP(QN_hintgv) ? GvHV(QN_hintgv) : nullptr;
  if (hints) {
    SV **const svp = (SV **)Quon_hv_common_key_len(hints, "regcomp", 7, HVACT_SLOT, nullptr, 0);
    const RegexEngine *const eng = Quon_reg_engine_from_hint(svp ? *svp : nullptr);
    if (eng != &QN_core_reg_engine) return eng->comp(pattern, flags);
  }
  return Quon_re_compile(pattern, flags);
}

extern "C" I32 Quon_pregexec(REGEXP *rx, char *stringarg, char *strend, char *strbeg, I32 minend, SV *sv,
                             U32 nosave) {
  return Quon_regexec_flags(rx, stringarg, strend, strbeg, minend, sv, nullptr,
                            nosave ? 0 : EXEC_COPY_SUBJECT);
}

extern "C" void Quon_pregfree(REGEXP *rx) { SvREFCNT_dec(rx); }

extern "C" void Quon_pregfree2(REGEXP *rx) {
  struct regexp *const r = ReANY(rx);
  // A light copy holds one reference to its parent and borrows the compiled program and the names
  // table. Only a pattern without a parent may hand them to rxfree and release them.
  if (r->parent_re) {
    SvREFCNT_dec(r->parent_re);
  } else {
    if (r->engine && r->engine_private) r->engine->rxfree(rx);
    HV *names = RX_PAREN_NAMES(rx);
    RX_PAREN_NAMES_set(rx, nullptr);
    if (names) SvREFCNT_dec((SV *)names);
  }
  if (r->substrs) {
    // Only records 0 and 1 own references. Record 2, the check substring, repeats the pointers of
    // one of them, so releasing it too would drop a count twice.
    for (int i = 0; i < 2; i++) {
      SvREFCNT_dec(r->substrs->data[i].substr);
      SvREFCNT_dec(r->substrs->data[i].utf8_substr);
    }
    Safefree(r->substrs);
    r->substrs = nullptr;
  }
  // Without this flag subbeg is borrowed, as when a postponed pattern uses the outer match's
  // subject, and must not be freed.
  if (r->extflags & RXf_COPY_DONE) {
    Safefree(r->subbeg);
    r->extflags &= ~RXf_COPY_DONE;
  }
  r->subbeg = nullptr;
  r->suboffset = 0;
  r->sub_stretch = 0;
  Safefree(r->offs);
  r->offs = nullptr;
  if (r->parent_re) {
    // The text belongs to the parent.
    SvPV_set(rx, nullptr);
    SvLEN_set(rx, 0);
    r->parent_re = nullptr;
  }
}

extern "C" REGEXP *Quon_reg_temp_copy(REGEXP *dsv, REGEXP *ssv) {
  // This is the reference parent_re holds; Quon_pregfree2 gives it back.
  SvREFCNT_inc(ssv);
  REGEXP *const ret = dsv ? dsv : Quon_newSV(0);
  if (SvTYPE(ret) < SVt_REGEXP) Quon_sv_upgrade(ret, SVt_REGEXP);
  struct regexp *const src = ReANY(ssv);
  struct regexp *const dst = ReANY(ret);
  SvPV_set(ret, SvPVX(ssv));
  SvFLAGS(ret) |= SvFLAGS(ssv) & (SVf_POK | SVp_POK | SVf_UTF8);
  // Copies every field from xpv_cur to the end, owned pointers included. The steps below must
  // therefore replace or clear whatever the copy may not share.
  memcpy((char *)dst + offsetof(struct regexp, xpv_cur), (char *)src + offsetof(struct regexp, xpv_cur),
         sizeof(struct regexp) - offsetof(struct regexp, xpv_cur));
  // A zero allocated length marks the text buffer as not the copy's own.
  SvLEN_set(ret, 0);
  SvSTASH_set(ret, nullptr);
  SvMAGIC_set(ret, nullptr);
  // Pair 0 is the whole match, so a pattern with 2 groups needs 3 pairs.
  const size_t pairs = (size_t)src->nparens + 1;
  Newx(dst->offs, pairs, RegexParenPair);
  Copy(src->offs, dst->offs, pairs, RegexParenPair);
  if (src->substrs) {
    Newx(dst->substrs, 1, struct reg_substr_data);
    *dst->substrs = *src->substrs;
    for (int i = 0; i < 2; i++) {
      SvREFCNT_inc(dst->substrs->data[i].substr);
      SvREFCNT_inc(dst->substrs->data[i].utf8_substr);
    }
  }
  // The subject copy stays with the source; leaving the flag set would make both patterns free the
  // same block.
  dst->extflags &= ~RXf_COPY_DONE;
  dst->subbeg = nullptr;
  dst->sublen = dst->suboffset = 0;
  dst->sub_stretch = 0;
  dst->parent_re = ssv;
  return ret;
}

extern "C" void Quon_reginitcolors(void) {
  static char empty[] = "";
  const char *s = getenv("QUON_RE_COLORS");
  if (s) {
    // Splitting writes NULs over the tabs, so it works on a copy of the environment's string.
    // QN_colors keeps pointing into that copy, which must stay allocated.
    char *t = Quon_savepv(s);
    int i = 0;
    QN_colors[i++] = t;
    for (; i < 6; i++) {
      char *tab = t ? strchr(t, '\t') : nullptr;
      if (tab) {
        *tab = '\0';
        t = tab + 1;
        QN_colors[i] = t;
      } else {
        // Once the tabs run out, every later slot is empty: two fields fill slots 0 and 1 and
        // leave four empty strings.
        t = nullptr;
        QN_colors[i] = empty;
      }
    }
  } else {
    for (int i = 0; i < 6; i++) QN_colors[i] = empty;
  }
  QN_colorset = 1;
}

extern "C" void Quon_regprop(const REGEXP *, SV *, const regnode *) {}
extern "C" void Quon_regdump(const REGEXP *) {}

extern "C" regnode *Quon_regnext(regnode *p) {
  if (!p) return nullptr;
  // Some node types keep the distance in their argument instead of the 16-bit style offset field.
  // It counts regnode units, and 0 means there is no next node.
  const U32 offset = reg_off_by_arg[OP(p)] ? ARG(p) : NEXT_OFF(p);
  return offset ? p + offset : nullptr;
}

// Accepts "{3}", "{3,}" and "{3,5}"; rejects "{,5}", "{}" and anything with spaces. The bounds are
// not compared, and the string must end in NUL.
extern "C" bool Quon_regcurly(const char *s) {
  if (*s++ != '{') return false;
  if (!isdigit((U8)*s)) return false;
  while (isdigit((U8)*s)) s++;
  if (*s == ',') {
    s++;
    while (isdigit((U8)*s)) s++;
  }
  return *s == '}';
}

// Saves the whole match state as one save-stack block (restored at scope
// exit) and clears the scratch fields a nested match would otherwise share.
extern "C" void Quon_save_re_context(void) {
  SAVEVPTR(QN_curcop);
  // Rounds up to whole stack slots: with 8-byte slots, 20 bytes take (20 + 7) / 8 = 3.
  const I32 words = (I32)((sizeof(struct re_save_state) + sizeof(ANY) - 1) / sizeof(ANY));
  if (QN_savestack_ix + words + 2 > QN_savestack_max) Quon_savestack_grow_cnt(words + 2);
  memcpy(&QN_savestack[QN_savestack_ix], &QN_reg_state, sizeof(struct re_save_state));
  QN_savestack_ix += words;
  // The tag goes on last because unwinding reads from the top and needs it to recognise the block
  // beneath.
  QN_savestack[QN_savestack_ix++].any_i32 = SAVEt_RE_STATE;
  // Null with capacity 0 makes a nested S_regtry allocate its own array instead of resizing the
  // one the outer match still uses. The cache fields below are cleared for the same reason.
  QN_regopenpos = nullptr;
  QN_regopencap = 0;
  QN_regsavedsubj = nullptr;
  QN_regsavedsubjlen = 0;
  QN_regcachedelay = 0;
  QN_regcachecountdown = 0;
  QN_regcache = nullptr;
  QN_regcachesize = 0;
  // The digit variables of the last successful match keep their values for
  // the rest of the scope.
  if (QN_curpm && QN_curpm->op_pmregexp) {
    const U32 n = ReANY(QN_curpm->op_pmregexp)->nparens;
    for (U32 i = 1; i <= n; i++) {
      char digits[12];
      const int len = snprintf(digits, sizeof digits, "%lu", (unsigned long)i);
      SV **const gvp = QN_defstash ? Quon_hv_fetch(QN_defstash, digits, len, 0) : nullptr;
      if (gvp && *gvp && SvTYPE(*gvp) == SVt_PVGV && GvGP((GV *)*gvp) && GvSV((GV *)*gvp))
        Quon_save_scalar((GV *)*gvp);
    }
  }
}

extern "C" SV *Quon_regclass_swash(const REGEXP *prog, const regnode *node, bool doinit, SV **listsvp,
                                   SV **altsvp) {
  SV *sw = nullptr, *si = nullptr, *alt = nullptr;
  const RegexPrivate *ri = prog ? RXi_GET(prog) : nullptr;
  if (ri && ri->data) {
    const U32 n = ARG(node);
    // An argument outside the data table, or an entry of another kind, means the class has no
    // list, and all results stay null.
    if (n < ri->data->count && ri->data->what[n] == 's') {
      SV *const rv = (SV *)ri->data->data[n];
      AV *const av = (AV *)SvRV(rv);
      SV **const ary = AvARRAY(av);
      si = ary[0];
      SV *const cache = ary[1];
      if (SvROK(cache)) {
        sw = cache;
      } else if (si && doinit) {
        // Built on first use and stored in slot 1, so later calls find it there. The array owns
        // it; callers only borrow what is returned.
        sw = Quon_swash_init("utf8", "", si, 1, 0);
        SvREFCNT_dec(ary[1]);
        ary[1] = sw;
      }
      if (SvROK(ary[2]) && SvTYPE(SvRV(ary[2])) == SVt_PVAV) alt = ary[2];
    }
  }
  if (listsvp) *listsvp = si;
  if (altsvp) *altsvp = alt;
  return sw;
}

extern "C" SV *Quon_reg_qr_package(REGEXP *rx) {
  (void)rx;
  SV *sv = Quon_newSV(0);
  Quon_sv_upgrade(sv, SVt_PV);
  // Seven bytes hold the six letters and the closing NUL. The caller owns the new value.
  char *buf = Quon_sv_grow(sv, 7);
  memcpy(buf, "Regexp", 7);
  SvCUR_set(sv, 6);
  SvFLAGS(sv) |= SVf_POK | SVp_POK;
  return sv;
}
