// Lexical pads: pad names and their visibility ranges, slot allocation for
// lexicals and op targets, lookup with closure capture, tidying, freeing,
// cloning of closures and pads per recursion depth.
//
// A pad list is an array: element 0 is the name array, element d (d >= 1)
// the pad of recursion depth d. Slot i of every pad belongs to name entry
// i; slot 0 holds @_ (undef in a unit that has none). A slot with a name
// (not null, not QN_sv_undef) is a lexical (SVs_PADMY, always allocated at
// the end of the pad); any other slot is an op target (SVs_PADTMP), handed
// out again by the QN_padix scan once released. While compiling, QN_curpad
// is AvARRAY(QN_comppad): anything that may grow the pad takes it afresh.
//
// Visibility is by statement sequence numbers (QN_cop_seqmax): a name is
// in view at sequence seq when low < seq <= high, both kept in the name
// value's number slot. A name just declared has high 0 and is not yet in
// view ("my $x = $x" sees the outer $x); intro_my opens its range at the
// next statement (low = that number, high = SEQ_MAX); leaving the block
// closes it (high = the sequence at the end). An "our" being introduced
// (low still SEQ_MAX) is found by its own initialiser.
//
// A fake entry (SvFAKE) is a capture of a lexical of an enclosing unit:
// lookup walks out through CvOUTSIDE at CvOUTSIDE_SEQ and adds a fake
// entry at every level between the user and the owner, so each unit finds
// the value in its own slot. In a fake entry the range slots hold instead
// the outer slot (PARENT_PAD_INDEX, for captures made when an anonymous
// sub or format is cloned) and the PAD_FAKELEX_* flags. A named sub
// captures at compile time, from the outer unit's current pad; an
// anonymous one is a prototype (CVf_CLONE) whose clone, made when the
// "sub {}" runs, takes the values of the running outer pad.
//
// Across depths: a new depth gets fresh lexicals, but the captures, the
// state variables and the "&" entries (inner anonymous prototypes) are
// shared with the depth before. Each clone gets fresh state variables,
// marked stale until their first initialisation.
#include "quon.h"
#include "diag/internal.h"

static const U32 SEQ_MAX = 0x7FFFFFFFU;

// The visibility range lives in the name value's number slot.
#define COP_SEQ_RANGE_LOW(sv) (((struct xpvnv_s *)SvANY(sv))->xnv_u.xpad_cop_seq.xlow)
#define COP_SEQ_RANGE_HIGH(sv) (((struct xpvnv_s *)SvANY(sv))->xnv_u.xpad_cop_seq.xhigh)
#define PARENT_PAD_INDEX(sv) COP_SEQ_RANGE_LOW(sv)
#define PARENT_FAKELEX_FLAGS(sv) COP_SEQ_RANGE_HIGH(sv)

static inline bool S_has_kind(const SV *name, U32 kind) {
  return (SvFLAGS(name) & (SVpad_NAME | kind)) == (SVpad_NAME | kind);
}
static inline bool S_is_our(const SV *name) { return S_has_kind(name, SVpad_OUR); }
static inline bool S_is_state(const SV *name) { return S_has_kind(name, SVpad_STATE); }
static inline bool S_is_typed(const SV *name) { return S_has_kind(name, SVpad_TYPED); }
static inline bool S_is_name(const SV *name) { return name && name != &QN_sv_undef; }
static inline bool S_is_fake(const SV *name) { return SvFAKE(name); }
static inline AV *S_names_of(PADLIST *padlist) { return (AV *)AvARRAY(padlist)[0]; }
static inline AV *S_pad_of(PADLIST *padlist, SSize_t depth) { return (AV *)AvARRAY(padlist)[depth]; }
static inline bool S_compiled(const CV *cv) { return CvROOT(cv) != nullptr; }
static inline bool S_late(const CV *cv) { return (CvFLAGS(cv) & CVf_ANON) || SvTYPE(cv) == SVt_PVFM; }

static inline SV *S_name_at(AV *names, SSize_t i) { return i <= AvFILLp(names) ? AvARRAY(names)[i] : nullptr; }

static bool S_name_equals(const SV *name, const char *s, STRLEN len) {
  return SvPOK(name) && SvCUR(name) == len && memcmp(SvPVX(name), s, len) == 0;
}

// A new @_: one reserved element, borrowing its elements until changed.
static AV *S_new_args_array(void) {
  AV *av = Quon_newAV();
  Quon_av_extend(av, 0);
  AvREAL_off(av);
  AvREIFY_on(av);
  return av;
}

// ---- Creating a pad list ----

extern "C" PADLIST *Quon_pad_new(int flags) {
  if (flags & PAD_NEW_SAVE) {
    SAVECOMPPAD();
    SAVESPTR(QN_comppad_name);
    if (!(flags & PAD_NEW_CLONE)) {
      SAVEI32(QN_padix);
      SAVEI32(QN_comppad_name_fill);
      SAVEI32(QN_min_intro_pending);
      SAVEI32(QN_max_intro_pending);
      SAVEBOOL(QN_cv_has_eval);
      if (flags & PAD_NEW_SAVESUB) SAVEBOOL(QN_pad_reset_pending);
    }
  }
  PADLIST *padlist = Quon_newAV();
  AV *names = Quon_newAV();
  AV *pad = Quon_newAV();
  Quon_av_store(pad, 0, (flags & PAD_NEW_CLONE) ? (SV *)S_new_args_array() : &QN_sv_undef);
  AvREAL_off(padlist);
  Quon_av_store(padlist, 0, (SV *)names);
  Quon_av_store(padlist, 1, (SV *)pad);
  QN_comppad_name = names;
  QN_comppad = pad;
  QN_curpad = AvARRAY(pad);
  if (!(flags & PAD_NEW_CLONE)) {
    QN_comppad_name_fill = 0;
    QN_min_intro_pending = 0;
    QN_padix = 0;
    QN_cv_has_eval = false;
  }
  return padlist;
}

// ---- Allocating slots ----

extern "C" PADOFFSET Quon_pad_alloc(I32 optype, U32 tmptype) {
  (void)optype;
  if (!QN_comppad || QN_curpad != AvARRAY(QN_comppad)) Quon_croak("panic: pad_alloc");
  QN_pad_reset_pending = false;
  SV *sv;
  PADOFFSET retval;
  if (tmptype & SVs_PADMY) {
    retval = (PADOFFSET)(AvFILLp(QN_comppad) + 1);
    sv = *Quon_av_fetch(QN_comppad, retval, 1);
  } else {
    AV *names = QN_comppad_name;
    for (;;) {
      ++QN_padix;
      if (names && QN_padix <= AvFILLp(names) && S_is_name(AvARRAY(names)[QN_padix])) continue;
      sv = *Quon_av_fetch(QN_comppad, QN_padix, 1);
      if (!(SvFLAGS(sv) & (SVs_PADTMP | SVs_PADMY))) break;
    }
    retval = (PADOFFSET)QN_padix;
  }
  SvFLAGS(sv) |= tmptype;
  QN_curpad = AvARRAY(QN_comppad);
  return retval;
}

static PADOFFSET S_pad_add_name_sv(SV *namesv, U32 flags, HV *typestash, HV *ourstash) {
  const PADOFFSET offset = Quon_pad_alloc(OP_PADSV, SVs_PADMY);
  if (typestash) {
    SvFLAGS(namesv) |= SVpad_NAME | SVpad_TYPED;
    SvSTASH_set(namesv, (HV *)SvREFCNT_inc((SV *)typestash));
  }
  if (ourstash) {
    SvFLAGS(namesv) |= SVpad_NAME | SVpad_OUR;
    SvOURSTASH(namesv) = (HV *)SvREFCNT_inc((SV *)ourstash);
  } else if (flags & PAD_ADD_STATE) {
    SvFLAGS(namesv) |= SVpad_NAME | SVpad_STATE;
  }
  Quon_av_store(QN_comppad_name, offset, namesv);
  return offset;
}

static void S_pad_check_dup(SV *namesv, bool is_our, HV *ourstash) {
  AV *names = QN_comppad_name;
  if (AvFILLp(names) < 0 || !Quon_ckwarn(WARNCAT_12)) return;
  SV **array = AvARRAY(names);
  const STRLEN len = SvCUR(namesv);
  const char *s = SvPVX(namesv);
  auto counts = [&](SV *sv) {
    return S_is_name(sv) && !S_is_fake(sv) &&
           (COP_SEQ_RANGE_HIGH(sv) == SEQ_MAX || COP_SEQ_RANGE_HIGH(sv) == 0) && S_name_equals(sv, s, len);
  };
  SSize_t off = AvFILLp(names);
  for (; off > QN_comppad_name_floor; --off) {
    SV *sv = array[off];
    if (!counts(sv)) continue;
    if (is_our && S_is_our(sv)) break;  // "our" masking "our" is reported below
    const char *what = is_our ? "our" : (QN_parser && QN_parser->declaring != 210) ? "my" : "state";
    Quon_warner(WARNCAT_12, "\"%s\" variable %-p masks earlier declaration in same %s", what, (void *)sv,
                COP_SEQ_RANGE_HIGH(sv) == SEQ_MAX ? "scope" : "statement");
  }
  if (!is_our) return;
  for (; off > 0; --off) {
    SV *sv = array[off];
    if (!counts(sv)) continue;
    HV *pkg = S_is_our(sv) ? SvOURSTASH(sv) : nullptr;
    if (pkg != ourstash) continue;
    Quon_warner(WARNCAT_12, "\"our\" variable %-p redeclared", (void *)sv);
    if (off <= QN_comppad_name_floor) Quon_warner(WARNCAT_12, "\t(Did you mean \"local\" instead of \"our\"?)\n");
    break;
  }
}

extern "C" PADOFFSET Quon_pad_add_name(const char *name, STRLEN len, U32 flags, HV *typestash, HV *ourstash) {
  if (flags > 7) Quon_croak("panic: pad_add_name illegal flag bits 0x%lx", (unsigned long)flags);
  SV *namesv = Quon_newSV_type((typestash || ourstash) ? SVt_PVMG : SVt_PVNV);
  Quon_sv_setpvn(namesv, name, len);
  if (!(flags & PAD_ADD_NODUPCHECK)) S_pad_check_dup(namesv, flags & PAD_ADD_OUR, ourstash);
  const PADOFFSET offset = S_pad_add_name_sv(namesv, flags, typestash, ourstash);
  COP_SEQ_RANGE_LOW(namesv) = SEQ_MAX;
  COP_SEQ_RANGE_HIGH(namesv) = 0;
  if (!QN_min_intro_pending) QN_min_intro_pending = (I32)offset;
  QN_max_intro_pending = (I32)offset;
  SV *slot_value = nullptr;
  if (*name == '@')
    slot_value = (SV *)Quon_newAV();
  else if (*name == '%')
    slot_value = (SV *)Quon_newHV();
  if (slot_value) {
    Quon_av_store(QN_comppad, offset, slot_value);
    QN_curpad = AvARRAY(QN_comppad);
  }
  SvFLAGS(QN_curpad[offset]) |= SVs_PADMY;
  return offset;
}

extern "C" PADOFFSET Quon_pad_add_anon(SV *sv, I32 op_type) {
  (void)op_type;
  SV *name = Quon_newSV_type(SVt_PVNV);
  Quon_sv_setpvn(name, "&", 1);
  COP_SEQ_RANGE_LOW(name) = 1;
  COP_SEQ_RANGE_HIGH(name) = 0xFFFFFFFFU;
  const PADOFFSET offset = Quon_pad_alloc(op_type, SVs_PADMY);
  Quon_av_store(QN_comppad_name, offset, name);
  // Storing releases the placeholder value the allocation made.
  Quon_av_store(QN_comppad, offset, sv);
  QN_curpad = AvARRAY(QN_comppad);
  SvFLAGS(sv) |= SVs_PADMY;
  CV *cv = (CV *)sv;
  if (SvTYPE(sv) >= SVt_PVCV && CvOUTSIDE(cv) && !(CvFLAGS(cv) & CVf_WEAKOUTSIDE)) {
    CvFLAGS(cv) |= CVf_WEAKOUTSIDE;
    SvREFCNT_dec(CvOUTSIDE(cv));
  }
  return offset;
}

extern "C" HV *Quon_pad_compname_type(PADOFFSET po) {
  SV *name = S_name_at(QN_comppad_name, (SSize_t)po);
  return name && S_is_name(name) && S_is_typed(name) ? SvSTASH(name) : nullptr;
}

// ---- Lookup with closure capture ----

static SV *S_fresh_value_for(const SV *name) {
  const char sigil = SvPVX(name)[0];
  if (sigil == '@') return Quon_sv_2mortal((SV *)Quon_newAV());
  if (sigil == '%') return Quon_sv_2mortal((SV *)Quon_newHV());
  return Quon_sv_newmortal();
}

static PADOFFSET S_pad_findlex(const char *name, STRLEN len, CV *cv, U32 seq, bool warn, SV **out_capture,
                               SV **out_name, U32 *out_flags) {
  *out_flags = 0;
  PADLIST *padlist = CvPADLIST(cv);
  if (padlist) {
    AV *names = S_names_of(padlist);
    SV **array = AvARRAY(names);
    SSize_t fake = -1;
    SSize_t found = -1;
    for (SSize_t off = AvFILLp(names); off > 0; --off) {
      SV *sv = array[off];
      if (!S_is_name(sv) || !S_name_equals(sv, name, len)) continue;
      if (S_is_fake(sv)) {
        fake = off;
        continue;
      }
      if (seq > COP_SEQ_RANGE_LOW(sv) && seq <= COP_SEQ_RANGE_HIGH(sv)) {
        found = off;
        break;
      }
    }
    bool is_fake = false;
    if (found >= 0) {
      *out_name = array[found];
      if (CvFLAGS(cv) & CVf_ANON)
        *out_flags = PAD_FAKELEX_ANON;
      else if (!(CvFLAGS(cv) & CVf_UNIQUE) && !S_compiled(cv))
        *out_flags = PAD_FAKELEX_MULTI;
    } else if (fake >= 0) {
      found = fake;
      is_fake = true;
      *out_name = array[fake];
      *out_flags = PARENT_FAKELEX_FLAGS(array[fake]);
    }
    if (found >= 0) {
      if (!out_capture) return (PADOFFSET)found;
      SV *namesv = *out_name;
      if (S_is_our(namesv)) {
        *out_capture = nullptr;
        return (PADOFFSET)found;
      }
      const bool prototype = S_compiled(cv) ? ((CvFLAGS(cv) & (CVf_ANON | CVf_CLONE | CVf_CLONED)) ==
                                              (CVf_ANON | CVf_CLONE))
                                            : (*out_flags & PAD_FAKELEX_ANON) != 0;
      if (prototype) {
        if (warn && Quon_ckwarn(WARNCAT_01)) Quon_warner(WARNCAT_01, "Variable \"%s\" is not available", name);
        *out_capture = nullptr;
      } else {
        bool inner_warn = warn;
        if (!S_compiled(cv) && (*out_flags & PAD_FAKELEX_MULTI) && !S_is_state(namesv) && warn &&
            Quon_ckwarn(WARNCAT_01)) {
          Quon_warner(WARNCAT_01, "Variable \"%s\" will not stay shared", name);
          inner_warn = false;
        }
        if (is_fake && (CvFLAGS(cv) & (CVf_ANON | CVf_CLONE | CVf_CLONED)) == (CVf_ANON | CVf_CLONE)) {
          SV *outer_name;
          U32 outer_flags;
          S_pad_findlex(name, len, CvOUTSIDE(cv), CvOUTSIDE_SEQ(cv), inner_warn, out_capture, &outer_name,
                        &outer_flags);
          return (PADOFFSET)found;
        }
        const SSize_t depth = CvDEPTH(cv) ? CvDEPTH(cv) : 1;
        SV *value = AvARRAY(S_pad_of(padlist, depth))[found];
        if (value && SvPADSTALE(value) && !S_is_state(namesv)) {
          if (Quon_ckwarn(WARNCAT_01)) Quon_warner(WARNCAT_01, "Variable \"%s\" is not available", name);
          value = nullptr;
        }
        *out_capture = value;
      }
      if (!*out_capture) *out_capture = S_fresh_value_for(namesv);
      return (PADOFFSET)found;
    }
  }

  // Not here: look in the enclosing code.
  CV *outside = CvOUTSIDE(cv);
  if (!outside) return NOT_IN_PAD;
  SV *local_capture = nullptr;
  SV **capture = out_capture ? out_capture : (S_late(cv) ? nullptr : &local_capture);
  SV *outer_name = nullptr;
  U32 outer_flags = 0;
  const PADOFFSET outer = S_pad_findlex(name, len, outside, CvOUTSIDE_SEQ(cv), true, capture, &outer_name,
                                        &outer_flags);
  if (outer == NOT_IN_PAD) return NOT_IN_PAD;
  if (S_compiled(cv) || !padlist || CvDEPTH(cv) > 0) {
    // No entry is added to code already compiled, but the caller (a string
    // eval compiled inside it) still needs the name that was found. A
    // running eval or file, which has no root of its own, counts as
    // compiled: a new slot could move its pad, and the scope entries and
    // loop variables that point into that pad would then write where it
    // used to be.
    *out_name = outer_name;
    *out_flags = outer_flags;
    return 0;
  }

  // Add a capture entry so each level between user and owner sees it.
  SV *entry = Quon_newSVsv(outer_name);
  AV *saved_names = QN_comppad_name;
  AV *saved_pad = QN_comppad;
  QN_comppad_name = S_names_of(padlist);
  QN_comppad = S_pad_of(padlist, 1);
  QN_curpad = AvARRAY(QN_comppad);
  const PADOFFSET offset = S_pad_add_name_sv(entry, S_is_state(outer_name) ? PAD_ADD_STATE : 0,
                                             S_is_typed(outer_name) ? SvSTASH(outer_name) : nullptr,
                                             S_is_our(outer_name) ? SvOURSTASH(outer_name) : nullptr);
  SvFAKE_on(entry);
  PARENT_FAKELEX_FLAGS(entry) = outer_flags;
  PARENT_PAD_INDEX(entry) = 0;
  if (!S_is_our(entry)) {
    if (S_late(cv)) {
      PARENT_PAD_INDEX(entry) = outer;
      CvFLAGS(cv) |= CVf_CLONE;
    } else if (capture && *capture) {
      SvREFCNT_dec(QN_curpad[offset]);
      QN_curpad[offset] = SvREFCNT_inc(*capture);
    }
  }
  QN_comppad_name = saved_names;
  QN_comppad = saved_pad;
  // The entry may have been added to the compiling pad itself, moving its
  // slots: take the array afresh rather than the pointer saved above.
  QN_curpad = saved_pad ? AvARRAY(saved_pad) : nullptr;
  *out_name = entry;
  *out_flags = PARENT_FAKELEX_FLAGS(entry);
  return offset;
}

extern "C" PADOFFSET Quon_pad_findmy(const char *name, STRLEN len, U32 flags) {
  if (flags) Quon_croak("panic: pad_findmy illegal flag bits 0x%lx", (unsigned long)flags);
  if (len < 2) return NOT_IN_PAD;
  SV *found_name;
  U32 found_flags;
  const PADOFFSET offset = S_pad_findlex(name, len, QN_compcv, QN_cop_seqmax, true, nullptr, &found_name,
                                         &found_flags);
  if (offset != NOT_IN_PAD) return offset;
  // An our still being introduced: "our $x = 1 unless defined $x;"
  AV *names = S_names_of(CvPADLIST(QN_compcv));
  for (SSize_t off = AvFILLp(names); off > 0; --off) {
    SV *sv = AvARRAY(names)[off];
    if (S_is_name(sv) && !S_is_fake(sv) && S_is_our(sv) && S_name_equals(sv, name, len) &&
        COP_SEQ_RANGE_LOW(sv) == SEQ_MAX)
      return (PADOFFSET)off;
  }
  return NOT_IN_PAD;
}

extern "C" PADOFFSET Quon_find_rundefsvoffset(void) {
  SV *name;
  U32 flags;
  U32 seq;
  CV *cv = Quon_find_runcv(&seq);
  return S_pad_findlex("$_", 2, cv, QN_curcop ? QN_curcop->cop_seq : 0, true, nullptr, &name, &flags);
}

// ---- Scope edges ----

extern "C" void Quon_pad_block_start(int full) {
  SAVEI32(QN_comppad_name_floor);
  QN_comppad_name_floor = (I32)AvFILLp(QN_comppad_name);
  if (full) QN_comppad_name_fill = QN_comppad_name_floor;
  if (QN_comppad_name_floor < 0) QN_comppad_name_floor = 0;
  SAVEI32(QN_min_intro_pending);
  SAVEI32(QN_max_intro_pending);
  QN_min_intro_pending = 0;
  SAVEI32(QN_comppad_name_fill);
  SAVEI32(QN_padix_floor);
  QN_padix_floor = QN_padix;
  QN_pad_reset_pending = false;
}

extern "C" U32 Quon_intro_my(void) {
  if (!QN_min_intro_pending) return QN_cop_seqmax;
  SV **array = AvARRAY(QN_comppad_name);
  for (I32 i = QN_min_intro_pending; i <= QN_max_intro_pending; ++i) {
    SV *sv = array[i];
    if (S_is_name(sv) && !S_is_fake(sv) && COP_SEQ_RANGE_HIGH(sv) == 0) {
      COP_SEQ_RANGE_LOW(sv) = QN_cop_seqmax;
      COP_SEQ_RANGE_HIGH(sv) = SEQ_MAX;
    }
  }
  QN_min_intro_pending = 0;
  QN_comppad_name_fill = QN_max_intro_pending;
  return QN_cop_seqmax++;
}

extern "C" void Quon_pad_leavemy(void) {
  QN_pad_reset_pending = false;
  SV **array = AvARRAY(QN_comppad_name);
  if (QN_min_intro_pending && QN_comppad_name_fill < QN_min_intro_pending) {
    for (I32 off = QN_max_intro_pending; off >= QN_min_intro_pending; --off) {
      SV *sv = array[off];
      if (S_is_name(sv) && !S_is_fake(sv) && Quon_ckwarn_d(WARNCAT_24))
        Quon_warner(WARNCAT_24, "%-p never introduced", (void *)sv);
    }
  }
  for (SSize_t off = AvFILLp(QN_comppad_name); off > QN_comppad_name_fill; --off) {
    SV *sv = array[off];
    if (S_is_name(sv) && !S_is_fake(sv) && COP_SEQ_RANGE_HIGH(sv) == SEQ_MAX) COP_SEQ_RANGE_HIGH(sv) = QN_cop_seqmax;
  }
  ++QN_cop_seqmax;
}

// ---- Releasing slots ----

static void S_release_slot(PADOFFSET po, const char *what, bool swipe, bool drop) {
  if (!QN_curpad) return;
  if (!QN_comppad || QN_curpad != AvARRAY(QN_comppad)) Quon_croak("panic: %s curpad", what);
  // A slot past the pad's end belongs to another unit's pad.
  if (!po || po > (PADOFFSET)AvFILLp(QN_comppad)) Quon_croak("panic: %s po", what);
  SV *sv = QN_curpad[po];
  if (sv && sv != &QN_sv_undef) SvFLAGS(sv) &= ~(U32)SVs_PADTMP;
  if (swipe) {
    if (drop) SvREFCNT_dec(sv);
    QN_curpad[po] = &QN_sv_undef;
  }
  if ((I32)po < QN_padix) QN_padix = (I32)po - 1;
}

extern "C" void Quon_pad_free(PADOFFSET po) { S_release_slot(po, "pad_free", false, false); }

extern "C" void Quon_pad_swipe(PADOFFSET po, bool refadjust) { S_release_slot(po, "pad_swipe", true, refadjust); }

// ---- Tidying and freeing ----

extern "C" void Quon_pad_tidy(int type) {
  if (QN_cv_has_eval || QN_quondb) {
    for (CV *cv = QN_compcv; cv; cv = CvOUTSIDE(cv)) {
      if (cv != QN_compcv && S_compiled(cv)) break;
      if (CvFLAGS(cv) & CVf_ANON) CvFLAGS(cv) |= CVf_CLONE;
    }
  }
  AV *names = QN_comppad_name;
  if (AvFILLp(names) < AvFILLp(QN_comppad)) Quon_av_store(names, AvFILLp(QN_comppad), nullptr);
  SV **slots = AvARRAY(QN_comppad);
  if (type == PAD_TIDY_CLONEABLE_SUB) {
    for (SSize_t ix = AvFILLp(QN_comppad); ix > 0; --ix) {
      SV *sv = slots[ix];
      if (!sv || SvIMMORTAL(sv)) continue;
      SV *name = S_name_at(names, ix);
      if (S_is_name(name) && SvPOK(name) && SvPVX(name)[0] == '&') continue;
      SvREFCNT_dec(sv);
      slots[ix] = nullptr;
    }
  } else if (type == PAD_TIDY_SUB) {
    SvREFCNT_dec(slots[0]);
    slots[0] = (SV *)S_new_args_array();
  }
  if (type == PAD_TIDY_SUB || type == PAD_TIDY_FORMAT) {
    for (SSize_t ix = AvFILLp(QN_comppad); ix > 0; --ix) {
      SV *sv = slots[ix];
      if (!sv || SvIMMORTAL(sv) || SvPADMY(sv)) continue;
      SvFLAGS(sv) |= SVs_PADTMP;
    }
  }
  QN_curpad = AvARRAY(QN_comppad);
}

extern "C" void Quon_pad_undef(CV *cv) {
  PADLIST *padlist = CvPADLIST(cv);
  if (!padlist || SvIS_FREED(padlist)) return;
  if (!QN_dirty) {
    AV *names = S_names_of(padlist);
    AV *pad1 = S_pad_of(padlist, 1);
    for (SSize_t ix = AvFILLp(names); ix > 0; --ix) {
      SV *name = AvARRAY(names)[ix];
      if (!S_is_name(name) || !SvPOK(name) || SvPVX(name)[0] != '&') continue;
      CV *child = (CV *)AvARRAY(pad1)[ix];
      AvARRAY(names)[ix] = nullptr;
      SvREFCNT_dec(name);
      if (SvREFCNT(pad1) < 2) {
        AvARRAY(pad1)[ix] = nullptr;
        SvREFCNT_dec(child);
      }
      if (!child || SvIS_FREED(child) || SvREFCNT(child) == 0 || CvOUTSIDE(child) != cv) continue;
      CV *outer = CvOUTSIDE(cv);
      if (outer && SvREFCNT(outer)) {
        CvFLAGS(child) &= ~CVf_WEAKOUTSIDE;
        CvOUTSIDE(child) = (CV *)SvREFCNT_inc((SV *)outer);
        CvOUTSIDE_SEQ(child) = CvOUTSIDE_SEQ(cv);
      } else {
        CvOUTSIDE(child) = nullptr;
      }
    }
  }
  for (SSize_t ix = AvFILLp(padlist); ix >= 0; --ix) {
    SV *sv = AvARRAY(padlist)[ix];
    AvARRAY(padlist)[ix] = nullptr;
    if (!sv) continue;
    if ((AV *)sv == QN_comppad_name) QN_comppad_name = nullptr;
    if ((AV *)sv == QN_comppad) {
      QN_comppad = nullptr;
      QN_curpad = nullptr;
    }
    SvREFCNT_dec(sv);
  }
  AvFILLp(padlist) = -1;
  SvREFCNT_dec((SV *)padlist);
  CvPADLIST(cv) = nullptr;
}

extern "C" void Quon_do_dump_pad(I32 level, QuonIO *file, PADLIST *padlist, int full) {
  if (!padlist) return;
  AV *names = S_names_of(padlist);
  AV *pad = S_pad_of(padlist, 1);
  Quon_dump_indent(level, file, "PADNAME = 0x%lx(0x%lx) PAD = 0x%lx(0x%lx)\n", (unsigned long)PTR2UV(names),
                   (unsigned long)PTR2UV(AvARRAY(names)), (unsigned long)PTR2UV(pad),
                   (unsigned long)PTR2UV(AvARRAY(pad)));
  for (SSize_t ix = 1; ix <= AvFILLp(names); ++ix) {
    SV *name = AvARRAY(names)[ix];
    SV *value = ix <= AvFILLp(pad) ? AvARRAY(pad)[ix] : nullptr;
    const unsigned long count = value ? (unsigned long)SvREFCNT(value) : 0;
    if (S_is_name(name)) {
      if (S_is_fake(name))
        Quon_dump_indent(level + 1, file, "%2d. 0x%lx<%lu> FAKE \"%s\" flags=0x%lx index=%lu\n", (int)ix,
                         (unsigned long)PTR2UV(value), count, SvPVX(name),
                         (unsigned long)PARENT_FAKELEX_FLAGS(name), (unsigned long)PARENT_PAD_INDEX(name));
      else
        Quon_dump_indent(level + 1, file, "%2d. 0x%lx<%lu> (%lu,%lu) \"%s\"\n", (int)ix,
                         (unsigned long)PTR2UV(value), count, (unsigned long)COP_SEQ_RANGE_LOW(name),
                         (unsigned long)COP_SEQ_RANGE_HIGH(name), SvPVX(name));
    } else if (full) {
      Quon_dump_indent(level + 1, file, "%2d. 0x%lx<%lu>\n", (int)ix, (unsigned long)PTR2UV(value), count);
    }
  }
}

// ---- Closures and recursion ----

static SV *S_fresh_slot_value(const SV *name) {
  const char sigil = SvPVX(name)[0];
  SV *sv = sigil == '@' ? (SV *)Quon_newAV() : sigil == '%' ? (SV *)Quon_newHV() : Quon_newSV(0);
  SvFLAGS(sv) |= SVs_PADMY;
  return sv;
}

extern "C" CV *Quon_cv_clone(CV *proto) {
  PADLIST *protolist = CvPADLIST(proto);
  AV *protonames = S_names_of(protolist);
  AV *protopad = S_pad_of(protolist, 1);
  const SSize_t fname = AvFILLp(protonames);
  const SSize_t fpad = AvFILLp(protopad);

  CV *outside = CvOUTSIDE(proto);
  if (outside && (CvFLAGS(outside) & (CVf_CLONE | CVf_CLONED)) == CVf_CLONE) outside = Quon_find_runcv(nullptr);
  const SSize_t depth = outside && CvDEPTH(outside) ? CvDEPTH(outside) : 1;
  AV *outpad = outside ? S_pad_of(CvPADLIST(outside), depth) : nullptr;

  ENTER;
  SAVESPTR(QN_compcv);
  CV *cv = (CV *)Quon_newSV_type(SvTYPE(proto));
  QN_compcv = cv;
  CvFLAGS(cv) = (U16)((CvFLAGS(proto) & ~(CVf_CLONE | CVf_WEAKOUTSIDE)) | CVf_CLONED);
  CvFILE(cv) = CvFILE(proto);
  Quon_cv_set_gv(cv, CvGV(proto));
  CvSTASH(cv) = CvSTASH(proto);
  CvSTART(cv) = CvSTART(proto);
  CvROOT(cv) = CvROOT(proto);
  if (CvROOT(cv)) ++CvROOT(cv)->op_targ;  // the shared tree gains an owner
  CvOUTSIDE(cv) = (CV *)SvREFCNT_inc((SV *)outside);
  CvOUTSIDE_SEQ(cv) = CvOUTSIDE_SEQ(proto);
  if (SvPOK(proto)) Quon_sv_setpvn((SV *)cv, SvPVX(proto), SvCUR(proto));

  CvPADLIST(cv) = Quon_pad_new(PAD_NEW_CLONE | PAD_NEW_SAVE);
  Quon_av_extend(QN_comppad, fpad);
  for (SSize_t ix = fname; ix >= 0; --ix) {
    SV *name = AvARRAY(protonames)[ix];
    Quon_av_store(QN_comppad_name, ix, name ? SvREFCNT_inc(name) : nullptr);
  }
  for (SSize_t ix = fpad; ix > 0; --ix) {
    SV *name = ix <= fname ? AvARRAY(protonames)[ix] : nullptr;
    SV *sv = nullptr;
    if (S_is_name(name) && SvPOK(name)) {
      if (S_is_fake(name) && outpad) {
        SV *outer = AvARRAY(outpad)[PARENT_PAD_INDEX(name)];
        if (outer && SvPADSTALE(outer) && !S_is_state(name)) {
          if (Quon_ckwarn(WARNCAT_01)) Quon_warner(WARNCAT_01, "Variable \"%s\" is not available", SvPVX(name));
        } else if (outer) {
          sv = SvREFCNT_inc(outer);
        }
      }
      if (!sv) {
        if (SvPVX(name)[0] == '&') {
          sv = SvREFCNT_inc(AvARRAY(protopad)[ix]);
        } else {
          sv = S_fresh_slot_value(name);
          if (S_is_state(name)) SvFLAGS(sv) |= SVs_PADSTALE;  // re-initialised in each clone
        }
      }
    } else {
      sv = Quon_newSV(0);
      SvFLAGS(sv) |= SVs_PADTMP;
    }
    Quon_av_store(QN_comppad, ix, sv);
  }
  QN_curpad = AvARRAY(QN_comppad);
  LEAVE;

  if (CvFLAGS(cv) & CVf_CONST) {
    SV *const_sv = Quon_op_const_sv(CvSTART(cv), cv);
    if (const_sv) {
      SvREFCNT_dec((SV *)cv);
      return Quon_newCONSTSUB(CvSTASH(proto), nullptr, const_sv);
    }
    CvFLAGS(cv) &= ~CVf_CONST;
  }
  return cv;
}

extern "C" void Quon_pad_push(PADLIST *padlist, int depth) {
  if (depth <= AvFILLp(padlist)) return;
  AV *names = S_names_of(padlist);
  AV *prev = S_pad_of(padlist, depth - 1);
  const SSize_t fill = AvFILLp(S_pad_of(padlist, 1));
  AV *pad = Quon_newAV();
  Quon_av_extend(pad, fill);
  for (SSize_t ix = fill; ix > 0; --ix) {
    SV *name = S_name_at(names, ix);
    SV *sv;
    if (name && name != &QN_sv_undef && SvPOK(name)) {
      if (S_is_fake(name) || S_is_state(name) || SvPVX(name)[0] == '&')
        sv = SvREFCNT_inc(AvARRAY(prev)[ix]);
      else
        sv = S_fresh_slot_value(name);
    } else {
      sv = Quon_newSV(0);
      SvFLAGS(sv) |= SVs_PADTMP;
    }
    Quon_av_store(pad, ix, sv);
  }
  Quon_av_store(pad, 0, (SV *)S_new_args_array());
  Quon_av_store(padlist, depth, (SV *)pad);
  AvFILLp(padlist) = depth;
}

extern "C" void Quon_pad_fixup_inner_anons(PADLIST *padlist, CV *old_cv, CV *new_cv) {
  (void)old_cv;
  AV *names = S_names_of(padlist);
  AV *pad = S_pad_of(padlist, 1);
  for (SSize_t ix = AvFILLp(names); ix > 0; --ix) {
    SV *name = AvARRAY(names)[ix];
    if (!S_is_name(name) || !SvPOK(name) || SvPVX(name)[0] != '&') continue;
    CV *inner = (CV *)AvARRAY(pad)[ix];
    if (inner) CvOUTSIDE(inner) = new_cv;
  }
}

// ---- Sub bodies ----

extern "C" I32 Quon_start_subparse(I32 is_format, U32 flags) {
  const I32 oldsavestack_ix = QN_savestack_ix;
  SAVEI32(QN_subline);
  if (QN_subname) Quon_save_item(QN_subname);
  SAVESPTR(QN_compcv);
  CV *outside = QN_compcv;
  QN_compcv = (CV *)Quon_newSV_type(is_format ? SVt_PVFM : SVt_PVCV);
  CvFLAGS(QN_compcv) |= (U16)flags;
  QN_subline = QN_curcop ? (I32)CopLINE(QN_curcop) : 0;
  CvPADLIST(QN_compcv) = Quon_pad_new(PAD_NEW_SAVE | PAD_NEW_SAVESUB);
  CvOUTSIDE(QN_compcv) = (CV *)SvREFCNT_inc((SV *)outside);
  CvOUTSIDE_SEQ(QN_compcv) = QN_cop_seqmax;
  return oldsavestack_ix;
}
