// The interpreter stacks: argument, mark, scope, save and temporaries
// stacks, and run levels (stack infos).
#include "run/internal.h"

static inline void S_check_wrap(size_t count, size_t size) {
  if (count > SIZE_MAX / size) Quon_croak("%s", QN_memory_wrap);
}

extern "C" SV **Quon_stack_grow(SV **sp, SV **p, SSize_t n) {
  QN_stack_sp = sp;
  Quon_av_extend(QN_curstack, (p - QN_stack_base) + n + 128);
  return QN_stack_sp;
}

// Fills fresh frames with a recognisable pattern; correct programs never
// read them before pushing.
static void S_poison_frames(struct context_frame *frames, I32 from, I32 to) {
  if (to > from) memset(frames + from, 0xAB, (size_t)(to - from) * sizeof(struct context_frame));
}

extern "C" STACKINFO *Quon_new_stackinfo(I32 stitems, I32 cxitems) {
  STACKINFO *si;
  Newxz(si, 1, STACKINFO);
  AV *stack = (AV *)Quon_newSV(0);
  Quon_sv_upgrade((SV *)stack, SVt_PVAV);
  AvREAL_off(stack);
  Quon_av_extend(stack, stitems > 0 ? stitems - 1 : 0);
  AvARRAY(stack)[0] = &QN_sv_undef;
  AvFILLp(stack) = 0;
  si->si_stack = stack;
  if (cxitems < 1) cxitems = 1;
  S_check_wrap((size_t)cxitems, sizeof(struct context_frame));
  Newx(si->si_cxstack, cxitems, struct context_frame);
  S_poison_frames(si->si_cxstack, 0, cxitems);
  si->si_prev = nullptr;
  si->si_next = nullptr;
  si->si_cxix = -1;
  si->si_cxmax = cxitems - 1;
  si->si_type = QUONSI_UNDEF;
  return si;
}

extern "C" I32 Quon_cxinc(void) {
  STACKINFO *si = QN_curstackinfo;
  const I32 old_max = si->si_cxmax;
  const I32 new_max = old_max * 3 / 2;
  S_check_wrap((size_t)new_max + 1, sizeof(struct context_frame));
  Renew(si->si_cxstack, (size_t)new_max + 1, struct context_frame);
  S_poison_frames(si->si_cxstack, old_max + 1, new_max + 1);
  si->si_cxmax = new_max;
  return si->si_cxix + 1;
}

extern "C" void Quon_push_scope(void) {
  if (UNLIKELY(QN_scopestack_ix == QN_scopestack_max)) {
    I32 new_max = QN_scopestack_max * 3 / 2;
    if (new_max <= QN_scopestack_max) new_max = QN_scopestack_max + 4;
    S_check_wrap((size_t)new_max, sizeof(I32));
    Renew(QN_scopestack, new_max, I32);
    QN_scopestack_max = new_max;
  }
  QN_scopestack[QN_scopestack_ix++] = QN_savestack_ix;
}

extern "C" void Quon_pop_scope(void) {
  const I32 oldsave = QN_scopestack[--QN_scopestack_ix];
  if (QN_savestack_ix > oldsave) Quon_leave_scope(oldsave);
}

// LEAVE of a loop's outer scope at its normal end, once its results are
// copied out: then nothing can still hand out the loop variable's last
// value, so a plain one that only the loop held is freed at once rather
// than made mortal for the next statement to free.
extern "C" void Quon_pop_loop_scope(void) {
  const I32 base = QN_scopestack[--QN_scopestack_ix];
  I32 ix = QN_savestack_ix;
  ANY *const ss = QN_savestack;
  if (ix - 4 >= base && ss[ix - 1].any_i32 == SAVEt_LOOP_LEXICAL) {
    SV **const svp = &AvARRAY((AV *)ss[ix - 3].any_ptr)[(PADOFFSET)ss[ix - 2].any_iv];
    SV *const cur = *svp;
    if (cur && SvREFCNT(cur) == 1 && SvTYPE(cur) < SVt_PVMG &&
        !(SvFLAGS(cur) & (SVf_ROK | SVs_TEMP | SVs_GMG | SVs_SMG | SVs_RMG))) {
      SV *const value = (SV *)ss[ix - 4].any_ptr;
      *svp = value;
      SvFLAGS(value) |= SVs_PADSTALE;
      QN_savestack_ix = ix -= 4;
      SvREFCNT_dec(cur);
    }
  }
  // What is usually left: the saved floor of the temporaries.
  if (ix - 3 == base && ss[ix - 1].any_i32 == SAVEt_IV) {
    *(IV *)ss[ix - 2].any_ptr = ss[ix - 3].any_iv;
    QN_savestack_ix = base;
    return;
  }
  if (ix > base) Quon_leave_scope(base);
}

extern "C" void Quon_markstack_grow(void) {
  const size_t oldmax = (size_t)(QN_markstack_max - QN_markstack);
  const size_t newmax = oldmax * 3 / 2 > oldmax ? oldmax * 3 / 2 : oldmax + 4;
  const ptrdiff_t depth = QN_markstack_ptr - QN_markstack;
  S_check_wrap(newmax, sizeof(I32));
  Renew(QN_markstack, newmax, I32);
  QN_markstack_ptr = QN_markstack + depth;
  QN_markstack_max = QN_markstack + newmax;
}

extern "C" void Quon_savestack_grow(void) {
  const size_t newmax = (size_t)QN_savestack_max * 3 / 2 + 4;
  if (newmax > (size_t)I32_MAX) Quon_croak("%s", QN_memory_wrap);
  Renew(QN_savestack, newmax, ANY);
  QN_savestack_max = (I32)newmax;
}

extern "C" void Quon_savestack_grow_cnt(I32 need) {
  if (need < 0) Quon_croak("%s", QN_memory_wrap);
  // At least half as much again, so that many small requests stay linear.
  size_t newmax = (size_t)QN_savestack_ix + (size_t)need;
  const size_t geometric = (size_t)QN_savestack_max * 3 / 2 + 4;
  if (newmax < geometric) newmax = geometric;
  if (newmax > (size_t)I32_MAX) newmax = (size_t)QN_savestack_ix + (size_t)need;
  if (newmax > (size_t)I32_MAX) Quon_croak("%s", QN_memory_wrap);
  Renew(QN_savestack, newmax, ANY);
  QN_savestack_max = (I32)newmax;
}

// Room for n more temporaries; the stack grows by half at least, so that
// pushing items one at a time costs linear time.
extern "C" void Quon_tmps_grow(SSize_t n) {
  if (n < 0) Quon_croak("%s", QN_memory_wrap);
  if (QN_tmps_ix + n < QN_tmps_max) return;
  SSize_t newmax = QN_tmps_ix + 1 + (n < 128 ? 128 : n);
  if (newmax < QN_tmps_max + QN_tmps_max / 2) newmax = QN_tmps_max + QN_tmps_max / 2;
  S_check_wrap((size_t)newmax, sizeof(SV *));
  Renew(QN_tmps_stack, newmax, SV *);
  QN_tmps_max = newmax;
}

extern "C" void Quon_free_tmps(void) {
  while (QN_tmps_ix > QN_tmps_floor) {
    // Empty the slot before freeing, so destructors may push new temporaries.
    SV *const sv = QN_tmps_stack[QN_tmps_ix];
    QN_tmps_stack[QN_tmps_ix--] = nullptr;
    if (sv && sv != &QN_sv_undef) {
      SvTEMP_off(sv);
      // The last count (a new reference, a sub's value) is dropped here,
      // freeing what it holds without the count checks of a general release.
      if (SvREFCNT(sv) == 1) {
        SvREFCNT(sv) = 0;
        Quon_sv_free2(sv);
      } else {
        SvREFCNT_dec(sv);
      }
    }
  }
}

extern "C" void Quon_cx_dump(struct context_frame *cx) { (void)cx; }

// ---- Run levels ----

static void S_make_current(STACKINFO *si) {
  AV *stack = si->si_stack;
  QN_stack_base = AvARRAY(stack);
  QN_stack_max = QN_stack_base + AvMAX(stack);
  QN_stack_sp = QN_stack_base + AvFILLp(stack);
  QN_curstack = stack;
  QN_curstackinfo = si;
}

extern "C" void Quon_push_stackinfo(I32 type) {
  Quon_stack_check("Subroutine calls");
  STACKINFO *next = QN_curstackinfo->si_next;
  if (!next) {
    next = Quon_new_stackinfo(32, 41);
    next->si_prev = QN_curstackinfo;
    QN_curstackinfo->si_next = next;
  }
  next->si_type = type;
  next->si_cxix = -1;
  AvFILLp(next->si_stack) = 0;
  AvFILLp(QN_curstack) = QN_stack_sp - QN_stack_base;
  S_make_current(next);
}

extern "C" void Quon_pop_stackinfo(void) {
  STACKINFO *prev = QN_curstackinfo->si_prev;
  if (!prev) {
    static const char msg[] = "panic: POPSTACK\n";
    Quon_write_to_error_log(msg, sizeof msg - 1);
    Quon_my_exit(1);
  }
  AvFILLp(QN_curstack) = QN_stack_sp - QN_stack_base;
  S_make_current(prev);
}

// Creates the stacks with their initial sizes and the main run level.
extern "C" void Quon_init_stacks(void) {
  QN_curstackinfo = Quon_new_stackinfo(128, 169);
  QN_curstackinfo->si_type = QUONSI_MAIN;
  QN_curstack = QN_mainstack = QN_curstackinfo->si_stack;
  S_make_current(QN_curstackinfo);

  Newx(QN_tmps_stack, 128, SV *);
  QN_tmps_floor = -1;
  QN_tmps_ix = -1;
  QN_tmps_max = 128;

  Newx(QN_markstack, 32, I32);
  QN_markstack_ptr = QN_markstack;
  QN_markstack_max = QN_markstack + 32;

  Newx(QN_scopestack, 32, I32);
  QN_scopestack_ix = 0;
  QN_scopestack_max = 32;

  Newx(QN_savestack, 128, ANY);
  QN_savestack_ix = 0;
  QN_savestack_max = 128;
}

// Frees every run level and the other stacks.
extern "C" void Quon_nuke_stacks(void) {
  while (QN_curstackinfo->si_next) QN_curstackinfo = QN_curstackinfo->si_next;
  while (QN_curstackinfo) {
    STACKINFO *p = QN_curstackinfo->si_prev;
    Safefree(QN_curstackinfo->si_cxstack);
    Safefree(QN_curstackinfo);
    QN_curstackinfo = p;
  }
  Safefree(QN_tmps_stack);
  Safefree(QN_markstack);
  Safefree(QN_scopestack);
  Safefree(QN_savestack);
  QN_tmps_stack = nullptr;
  QN_markstack = QN_markstack_ptr = QN_markstack_max = nullptr;
  QN_scopestack = nullptr;
  QN_savestack = nullptr;
  QN_curstack = QN_mainstack = nullptr;
  QN_stack_base = QN_stack_sp = QN_stack_max = nullptr;
}

// ---- The save stack: pushers ----

#define PRIVSHIFT 4  // private OK bits sit this far above the public ones

static inline void S_sscheck(I32 need) {
  while (UNLIKELY(QN_savestack_ix + need > QN_savestack_max)) Quon_savestack_grow();
}

extern "C" void Quon_save_pushptr(void *ptr, int type) {
  S_sscheck(2);
  SSPUSHPTR(ptr);
  SSPUSHINT(type);
}

extern "C" void Quon_save_pushptrptr(void *ptr1, void *ptr2, int type) {
  S_sscheck(3);
  SSPUSHPTR(ptr1);
  SSPUSHPTR(ptr2);
  SSPUSHINT(type);
}

extern "C" void Quon_save_pushi32ptr(I32 i, void *ptr, int type) {
  S_sscheck(3);
  SSPUSHINT(i);
  SSPUSHPTR(ptr);
  SSPUSHINT(type);
}

// The array base a statement has now, for "local $[": scope exit puts it back.
extern "C" void Quon_save_cop_arybase(COP *cop) {
  S_sscheck(3);
  SSPUSHIV(Quon_cop_arybase(cop));
  SSPUSHPTR(cop);
  SSPUSHINT(SAVEt_COP_ARYBASE);
}

static void S_save_pushptri32ptr(void *ptr1, I32 i, void *ptr2, int type) {
  S_sscheck(4);
  SSPUSHPTR(ptr1);
  SSPUSHINT(i);
  SSPUSHPTR(ptr2);
  SSPUSHINT(type);
}

// The common localisation step: the slot gets a new value (unless the old
// one is kept), which inherits the old value's container magic.
static SV *S_save_scalar_at(SV **sptr, U32 flags) {
  SV *const osv = *sptr;
  SV *const sv = (flags & SAVEf_KEEPOLDELEM) ? osv : (*sptr = Quon_newSV(0));
  if (osv && SvTYPE(osv) >= SVt_PVMG && SvMAGIC(osv) && SvTYPE(osv) != SVt_PVGV) {
    if (SvGMAGICAL(osv)) {
      const bool oldtainted = QN_tainted;
      SvFLAGS(osv) |= (SvFLAGS(osv) & (SVp_IOK | SVp_NOK | SVp_POK)) >> PRIVSHIFT;
      QN_tainted = oldtainted;
    }
    if (!(flags & SAVEf_KEEPOLDELEM)) Quon_mg_localize(osv, sv, (flags & SAVEf_SETMAGIC) != 0);
  }
  return sv;
}

extern "C" SV *Quon_save_scalar(GV *gv) {
  SV **const sptr = &GvSV(gv);
  if (!*sptr) Quon_gv_add_by_type(gv, SVt_NULL);
  if (SvGMAGICAL(*sptr)) {
    QN_localizing = 1;
    Quon_mg_get(*sptr);
    QN_localizing = 0;
  }
  Quon_save_pushptrptr(SvREFCNT_inc(gv), SvREFCNT_inc(*sptr), SAVEt_SV);
  return S_save_scalar_at(sptr, SAVEf_SETMAGIC);
}

extern "C" SV *Quon_save_svref(SV **sptr) {
  if (*sptr) SvGETMAGIC(*sptr);
  Quon_save_pushptrptr(sptr, SvREFCNT_inc(*sptr), SAVEt_SVREF);
  return S_save_scalar_at(sptr, SAVEf_SETMAGIC);
}

extern "C" void Quon_save_generic_svref(SV **sptr) {
  Quon_save_pushptrptr(sptr, SvREFCNT_inc(*sptr), SAVEt_GENERIC_SVREF);
}

extern "C" void Quon_save_generic_pvref(char **str) {
  Quon_save_pushptrptr(*str, str, SAVEt_GENERIC_PVREF);
}

extern "C" void Quon_save_shared_pvref(char **str) {
  Quon_save_pushptrptr(str, *str, SAVEt_SHARED_PVREF);
}

extern "C" void Quon_save_set_svflags(SV *sv, U32 mask, U32 val) {
  S_sscheck(4);
  SSPUSHPTR(sv);
  SSPUSHINT(mask);
  SSPUSHINT(val);
  SSPUSHINT(SAVEt_SET_SVFLAGS);
}

extern "C" void Quon_save_gp(GV *gv, I32 empty) {
  GP *const ogp = GvGP(gv);
  Quon_save_pushptrptr(SvREFCNT_inc(gv), ogp, SAVEt_GP);
  if (!empty) {
    Quon_gp_ref(ogp);
    GvFLAGS(gv) |= GVf_INTRO;
    return;
  }
  const bool had_sub = ogp->gp_cv && ogp->gp_cvgen == 0;
  IO *const oio = ogp->gp_io;
  GP *const gp = Quon_newGP(gv);
  if (had_sub) Quon_mro_method_changed_in(GvSTASH(gv));
  if (oio && (IoFLAGS(oio) & IOFLAG_ARGV)) {
    IO *io = (IO *)Quon_newSV(0);
    Quon_sv_upgrade((SV *)io, SVt_PVIO);
    IoFLAGS(io) |= IOFLAG_ARGV | IOFLAG_START;
    gp->gp_io = io;
  }
  GvGP(gv) = gp;
  if (gv == QN_errgv) gp->gp_sv = Quon_newSV(0);  // $@ always exists
}

// Empties a glob's array or hash slot for local, keeping the old container
// in the entry; the new one inherits its container magic.
static SV *S_save_container(GV *gv, SV **slot, svtype type, int kind) {
  if (!*slot) Quon_gv_add_by_type(gv, type);
  SV *const old = *slot;
  if (type == SVt_PVAV && AvREIFY((AV *)old) && !AvREAL((AV *)old)) Quon_av_reify((AV *)old);
  Quon_save_pushptrptr(SvREFCNT_inc(gv), old, kind);
  *slot = nullptr;
  Quon_gv_add_by_type(gv, type);
  SV *const fresh = *slot;
  if (SvTYPE(old) >= SVt_PVMG && SvMAGIC(old)) Quon_mg_localize(old, fresh, true);
  return fresh;
}

extern "C" AV *Quon_save_ary(GV *gv) {
  return (AV *)S_save_container(gv, (SV **)&GvAV(gv), SVt_PVAV, SAVEt_AV);
}

// A package's hash made local, or put back, takes its subs and @ISA out of
// lookups, or brings them back, as a whole: its subclasses' inherited
// methods and linearisations are stale either way.
static void S_package_swapped(HV *hv) {
  if (hv && HvNAME_HEK(hv)) Quon_mro_isa_changed_in(hv);
}

extern "C" HV *Quon_save_hash(GV *gv) {
  HV *const old = GvHV(gv);
  HV *const fresh = (HV *)S_save_container(gv, (SV **)&GvHV(gv), SVt_PVHV, SAVEt_HV);
  S_package_swapped(old);
  return fresh;
}

extern "C" void Quon_save_item(SV *item) {
  Quon_save_pushptrptr(item, Quon_newSVsv(item), SAVEt_ITEM);
}

extern "C" void Quon_save_bool(bool *boolp) {
  S_sscheck(3);
  SSPUSHBOOL(*boolp);
  SSPUSHPTR(boolp);
  SSPUSHINT(SAVEt_BOOL);
}

extern "C" void Quon_save_int(int *intp) { Quon_save_pushi32ptr(*intp, intp, SAVEt_INT); }
extern "C" void Quon_save_I32(I32 *intp) { Quon_save_pushi32ptr(*intp, intp, SAVEt_I32); }
extern "C" void Quon_save_I16(I16 *intp) { Quon_save_pushi32ptr(*intp, intp, SAVEt_I16); }
extern "C" void Quon_save_I8(I8 *bytep) { Quon_save_pushi32ptr(*bytep, bytep, SAVEt_I8); }

extern "C" void Quon_save_long(long *longp) {
  S_sscheck(3);
  SSPUSHLONG(*longp);
  SSPUSHPTR(longp);
  SSPUSHINT(SAVEt_LONG);
}

extern "C" void Quon_save_iv(IV *ivp) {
  S_sscheck(3);
  SSPUSHIV(*ivp);
  SSPUSHPTR(ivp);
  SSPUSHINT(SAVEt_IV);
}

extern "C" void Quon_save_pptr(char **pptr) { Quon_save_pushptrptr(*pptr, pptr, SAVEt_PPTR); }
extern "C" void Quon_save_vptr(void *ptr) { Quon_save_pushptrptr(*(void **)ptr, ptr, SAVEt_VPTR); }
extern "C" void Quon_save_sptr(SV **sptr) { Quon_save_pushptrptr(*sptr, sptr, SAVEt_SPTR); }
extern "C" void Quon_save_hptr(HV **hptr) { Quon_save_pushptrptr(*hptr, hptr, SAVEt_HPTR); }
extern "C" void Quon_save_aptr(AV **aptr) { Quon_save_pushptrptr(*aptr, aptr, SAVEt_APTR); }

extern "C" void Quon_save_padsv_and_mortalize(PADOFFSET off) {
  S_sscheck(4);
  SSPUSHPTR(SvREFCNT_inc(QN_curpad[off]));
  SSPUSHPTR(QN_comppad);
  SSPUSHIV((IV)off);
  SSPUSHINT(SAVEt_PADSV_AND_MORTALIZE);
}

// The variable of "for my $x": one entry for what a set_svflags entry
// (the slot's own value goes stale again) and a padsv_and_mortalize entry
// would do, since every foreach over a fresh lexical pushes both.
extern "C" void Quon_save_loop_lexical(PADOFFSET off) {
  S_sscheck(4);
  SV *const sv = QN_curpad[off];
  SvFLAGS_off(sv, SVs_PADSTALE);
  SSPUSHPTR(SvREFCNT_inc_simple_NN(sv));
  SSPUSHPTR(QN_comppad);
  SSPUSHIV((IV)off);
  SSPUSHINT(SAVEt_LOOP_LEXICAL);
}

// The entry holds the slot itself, not its offset: the pad it is in need
// not be the current one when the entry is undone (a call gives its
// caller's pad back before its scope is left).
extern "C" void Quon_save_clearsv(SV **svp) {
  S_sscheck(2);
  SSPUSHPTR(svp);
  SSPUSHINT(SAVEt_CLEARSV);
  SvFLAGS(*svp) &= ~(U32)SVs_PADSTALE;
}

extern "C" void Quon_save_delete(HV *hv, char *key, I32 klen) {
  S_save_pushptri32ptr(key, klen, SvREFCNT_inc(hv), SAVEt_DELETE);
}

extern "C" void Quon_save_hdelete(HV *hv, SV *keysv) {
  STRLEN len;
  const char *pv = SvPOK(keysv) ? (len = SvCUR(keysv), SvPVX(keysv)) : Quon_sv_2pv_flags(keysv, &len, SV_GMAGIC);
  if (len > (STRLEN)I32_MAX) Quon_croak("%s", QN_memory_wrap);
  const I32 klen = SvUTF8(keysv) ? -(I32)len : (I32)len;
  Quon_save_delete(hv, Quon_savepvn(pv, len), klen);
}

extern "C" void Quon_save_adelete(AV *av, SSize_t key) {
  S_sscheck(3);
  SSPUSHIV((IV)key);
  SSPUSHPTR(SvREFCNT_inc(av));
  SSPUSHINT(SAVEt_ADELETE);
}

extern "C" void Quon_save_destructor(DESTRUCTORFUNC_NOCONTEXT_t f, void *p) {
  S_sscheck(3);
  SSPUSHDPTR(f);
  SSPUSHPTR(p);
  SSPUSHINT(SAVEt_DESTRUCTOR);
}

extern "C" void Quon_save_destructor_x(DESTRUCTORFUNC_t f, void *p) {
  S_sscheck(3);
  SSPUSHDXPTR(f);
  SSPUSHPTR(p);
  SSPUSHINT(SAVEt_DESTRUCTOR_X);
}

static inline HV **S_hints_hv_slot(void) {
  return QN_hintgv && GvGP(QN_hintgv) ? &GvHV(QN_hintgv) : nullptr;
}

extern "C" void Quon_save_hints(void) {
  struct refcounted_he *chain = QN_compiling.cop_hints_hash;
  if (chain) Quon_refcounted_he_inc(chain);
  HV **hhp = S_hints_hv_slot();
  if (QN_hints & HINTBIT_LOCALIZE_HH) {
    HV *const ohh = hhp ? *hhp : nullptr;
    S_sscheck(5);
    SSPUSHPTR(ohh);
    SSPUSHINT(QN_hints);
    SSPUSHPTR(chain);
    SSPUSHINT(SAVEt_HINTS);
    if (hhp) *hhp = Quon_hv_copy_hints_hv(ohh);
  } else {
    S_sscheck(4);
    SSPUSHINT(QN_hints);
    SSPUSHPTR(chain);
    SSPUSHINT(SAVEt_HINTS);
  }
}

// A new element that is tied lives only until the next release of
// temporaries; the tie stores through it.
static void S_mortalize_tied_elem(SV *sv, U32 flags) {
  if (flags & SAVEf_KEEPOLDELEM) return;
  if (SvRMAGICAL(sv) && Quon_mg_find(sv, QUON_MAGIC_tiedelem)) Quon_sv_2mortal(sv);
}

extern "C" void Quon_save_aelem_flags(AV *av, SSize_t idx, SV **sptr, U32 flags) {
  if (*sptr) SvGETMAGIC(*sptr);
  S_sscheck(4);
  SSPUSHPTR(SvREFCNT_inc(av));
  SSPUSHIV((IV)idx);
  SSPUSHPTR(SvREFCNT_inc(*sptr));
  SSPUSHINT(SAVEt_AELEM);
  // Reifying the array would drop the element's borrowed count.
  if (!AvREAL(av) && AvREIFY(av)) SvREFCNT_inc(*sptr);
  SV *sv = S_save_scalar_at(sptr, flags);
  S_mortalize_tied_elem(sv, flags);
}

extern "C" void Quon_save_helem_flags(HV *hv, SV *key, SV **sptr, U32 flags) {
  if (*sptr) SvGETMAGIC(*sptr);
  S_sscheck(4);
  SSPUSHPTR(SvREFCNT_inc(hv));
  SSPUSHPTR(Quon_newSVsv(key));
  SSPUSHPTR(SvREFCNT_inc(*sptr));
  SSPUSHINT(SAVEt_HELEM);
  SV *sv = S_save_scalar_at(sptr, flags);
  S_mortalize_tied_elem(sv, flags);
}

// Reserves room for size bytes (after pad bytes of alignment) inside the
// save stack; the result is the area's byte offset from the stack's start.
extern "C" I32 Quon_save_alloc(I32 size, I32 pad) {
  if (size < 0 || pad < 0 || (IV)size + pad > I32_MAX - 2 * (IV)sizeof(ANY))
    Quon_croak("%s", QN_memory_wrap);
  const I32 start = QN_savestack_ix;
  if ((IV)start * (IV)sizeof(ANY) + pad > I32_MAX) Quon_croak("%s", QN_memory_wrap);
  const I32 elems = (I32)(((IV)size + pad - 1) / (IV)sizeof(ANY) + 1);
  if (start + elems + 2 > QN_savestack_max) Quon_savestack_grow_cnt(elems + 2);
  QN_savestack_ix = start + elems;
  SSPUSHINT(elems);
  SSPUSHINT(SAVEt_ALLOC);
  return (I32)((IV)start * (IV)sizeof(ANY) + pad);
}

// ---- The save stack: scope exit ----

// Makes the argument stack of the current run level the given array.
extern "C" void Quon_switch_argstack(AV *to) {
  AvFILLp(QN_curstack) = QN_stack_sp - QN_stack_base;
  QN_stack_base = AvARRAY(to);
  QN_stack_max = QN_stack_base + AvMAX(to);
  QN_stack_sp = QN_stack_base + AvFILLp(to);
  QN_curstack = to;
  QN_curstackinfo->si_stack = to;
}

static inline void S_set_magic_restoring(SV *sv) {
  if (SvSMAGICAL(sv)) {
    QN_localizing = 2;
    Quon_mg_set(sv);
    QN_localizing = 0;
  }
}

// Puts a saved value back into its slot: the slot's current value loses
// the slot's count, the restored one runs its set-magic and loses the
// extra count its entry held. A slot that was empty becomes empty again.
static void S_restore_sv(SV **slot, SV *value) {
  SV *const current = *slot;
  *slot = value;
  SvREFCNT_dec(current);
  if (!value) return;
  S_set_magic_restoring(value);
  SvREFCNT_dec(value);
}

static void S_undo_container(SV **slot, SV *old) {
  SvREFCNT_dec(*slot);
  *slot = old;
  if (SvTYPE(old) >= SVt_PVMG && SvMAGIC(old)) S_set_magic_restoring(old);
}

static void S_undo_gp(GV *gv, GP *gp) {
  const GP *const local_gp = GvGP(gv);
  const bool local_sub = local_gp && local_gp != gp && local_gp->gp_cv && local_gp->gp_cvgen == 0;
  Quon_gp_free(gv);
  GvGP(gv) = gp;
  HV *const stash = GvSTASH(gv);
  if (((gp->gp_cv && gp->gp_cvgen == 0) || local_sub) && stash && HvNAME_get(stash))
    Quon_mro_method_changed_in(stash);
  SvREFCNT_dec(gv);
}

static bool S_is_tied(SV *container) {
  return SvRMAGICAL(container) && Quon_mg_find(container, QUON_MAGIC_tied);
}

// Restores a localised array or hash element; the container may have lost
// the element (or the slot) meanwhile.
static void S_undo_elem(SV *container, SV **svp, SV *value) {
  if (svp && *svp != &QN_sv_undef) {
    if (S_is_tied(container)) SvREFCNT_inc(*svp);  // the tie store releases it
    S_restore_sv(svp, value);
    SvREFCNT_dec(container);
  } else {
    SvREFCNT_dec(container);
    SvREFCNT_dec(value);
  }
}

static void S_undo_aelem(void) {
  SV *const value = (SV *)SSPOPPTR;
  const IV idx = SSPOPIV;
  AV *const av = (AV *)SSPOPPTR;
  SV **svp = Quon_av_fetch(av, (SSize_t)idx, 1);
  if (!AvREAL(av) && AvREIFY(av)) SvREFCNT_dec(value);
  S_undo_elem((SV *)av, svp, value);
}

static void S_undo_helem(void) {
  SV *const value = (SV *)SSPOPPTR;
  SV *const key = (SV *)SSPOPPTR;
  HV *const hv = (HV *)SSPOPPTR;
  HE *he = (HE *)Quon_hv_common(hv, key, nullptr, 0, 0, HVACT_LVALUE, nullptr, 0);
  SvREFCNT_dec(key);
  // A package entry put back: the glob leaving it and the one returning
  // may each hold what subclasses inherit, announced once it is back.
  if (!he || !HvNAME_HEK(hv)) return S_undo_elem((SV *)hv, he ? &HeVAL(he) : nullptr, value);
  SV *const leaving = SvREFCNT_inc(HeVAL(he));
  SV *const back = SvREFCNT_inc(value);
  S_undo_elem((SV *)hv, &HeVAL(he), value);
  Quon_mro_entry_changed(hv, leaving);
  Quon_mro_entry_changed(hv, back);
  SvREFCNT_dec(leaving);
  SvREFCNT_dec(back);
}

// A `my` variable at the end of its scope: cleared in place when nothing
// else holds it, otherwise replaced in the pad by a fresh one.
[[gnu::noinline]] static void S_undo_clearsv(SV **const svp) {
  SV *const sv = *svp;
  if (QN_keep_main_lexicals) return;
  if (SvREFCNT(sv) <= 1 && !SvOBJECT(sv)) {
    if (SvPADMY(sv) && !SvFAKE(sv)) SvREADONLY_off(sv);
    if (SvTHINKFIRST(sv)) Quon_sv_force_normal_flags(sv, SV_UNREF_NOW);
    if (SvTYPE(sv) >= SVt_PVMG && SvMAGIC(sv)) Quon_mg_free(sv);
    switch (SvTYPE(sv)) {
      case SVt_NULL:
        break;
      case SVt_PVAV:
        Quon_av_clear((AV *)sv);
        break;
      case SVt_PVHV:
        Quon_hv_clear((HV *)sv);
        break;
      case SVt_PVCV:
        Quon_croak("panic: leave_scope pad code");
      default:
        SvOOK_off(sv);
        SvOK_off(sv);
        break;
    }
    SvFLAGS(sv) |= SVs_PADSTALE;
    return;
  }
  SV *fresh;
  switch (SvTYPE(sv)) {
    case SVt_PVAV:
      fresh = (SV *)Quon_newAV();
      break;
    case SVt_PVHV:
      fresh = (SV *)Quon_newHV();
      break;
    default:
      fresh = Quon_newSV(0);
      break;
  }
  put_fresh_lexical(svp, sv, fresh);
  SvREFCNT_dec(sv);
}

static void S_undo_hints(void) {
  struct refcounted_he *const chain = (struct refcounted_he *)SSPOPPTR;
  const U32 hints = (U32)SSPOPINT;
  HV **const hhp = S_hints_hv_slot();
  if ((QN_hints & HINTBIT_LOCALIZE_HH) && hhp && *hhp) {
    SvREFCNT_dec(*hhp);
    *hhp = nullptr;
  }
  if (QN_compiling.cop_hints_hash) Quon_refcounted_he_free(QN_compiling.cop_hints_hash);
  QN_compiling.cop_hints_hash = chain;
  QN_hints = hints;
  if (hints & HINTBIT_LOCALIZE_HH) {
    HV *const saved = (HV *)SSPOPPTR;
    if (hhp) {
      SvREFCNT_dec(*hhp);
      *hhp = saved;
    } else {
      SvREFCNT_dec(saved);
    }
  } else if (hhp && !*hhp) {
    HV *hv = Quon_newHV();
    Quon_sv_magic((SV *)hv, nullptr, QUON_MAGIC_hints, nullptr, 0);
    *hhp = hv;
  }
}

static void S_undo_cop_arybase(void) {
  COP *const cop = (COP *)SSPOPPTR;
  const IV base = SSPOPIV;
  if (cop == &QN_compiling) {
    Quon_set_compiling_arybase(base);
  } else if (base || (cop->cop_hints & HINTBIT_ARYBASE)) {
    cop->cop_hints |= HINTBIT_ARYBASE;
    SV *key = Quon_sv_2mortal(Quon_newSVpvn("$[", 2));
    SV *value = Quon_sv_2mortal(Quon_newSViv(base));
    cop->cop_hints_hash = Quon_refcounted_he_new(cop->cop_hints_hash, key, value);
  }
}

static void S_undo_compile_warnings(WarningsMask old) {
  WarningsMask current = QN_compiling.cop_warnings;
  if (!WARNBITS_IS_MARKER(current)) free(current);
  QN_compiling.cop_warnings = old;
}

static void S_undo_switchstack(void) {
  AV *const to = (AV *)SSPOPPTR;
  AV *const from = (AV *)SSPOPPTR;
  (void)to;
  Quon_switch_argstack(from);
}

static void S_undo_padsv_and_mortalize(void) {
  const PADOFFSET off = (PADOFFSET)SSPOPIV;
  AV *const pad = (AV *)SSPOPPTR;
  SV *const value = (SV *)SSPOPPTR;
  SV **const svp = &AvARRAY(pad)[off];
  Quon_sv_2mortal(*svp);
  *svp = value;
}

// The loop variable's last value, given back when its scope ends. It is
// made mortal, since an unwinding return may still hand it out; one that
// something else holds too frees nothing, so its count goes at once and
// the temporaries stack is spared.
static inline void S_give_back_loop_value(SV *cur) {
  if (cur && SvREFCNT(cur) > 1)
    --SvREFCNT(cur);
  else
    Quon_sv_2mortal(cur);
}

// Undoes a SAVEt_LOOP_LEXICAL entry whose operands end at ss[ix - 2].
static inline void S_undo_loop_lexical(ANY *ss, I32 ix) {
  const PADOFFSET off = (PADOFFSET)ss[ix - 2].any_iv;
  AV *const pad = (AV *)ss[ix - 3].any_ptr;
  SV *const value = (SV *)ss[ix - 4].any_ptr;
  SV **const svp = &AvARRAY(pad)[off];
  SV *const cur = *svp;
  *svp = value;
  SvFLAGS(value) |= SVs_PADSTALE;
  S_give_back_loop_value(cur);
}

// The entry holds a whole copy of the matcher's state. The buffers the
// matcher allocated during the scope are released unless they are the saved
// ones.
static void S_undo_re_state(void) {
  const I32 words = (I32)((sizeof(struct re_save_state) + sizeof(ANY) - 1) / sizeof(ANY));
  QN_savestack_ix -= words;
  struct re_save_state saved;
  memcpy(&saved, &QN_savestack[QN_savestack_ix], sizeof saved);
  if (QN_reg_state.re_state_regopenpos != saved.re_state_regopenpos) Safefree(QN_reg_state.re_state_regopenpos);
  if (QN_reg_state.re_state_regcache != saved.re_state_regcache) Safefree(QN_reg_state.re_state_regcache);
  QN_reg_state = saved;
}

// Undoes one entry of the given kind; its operands are on top of the stack.
static inline void S_undo_iv(void) {
  IV *const p = (IV *)SSPOPPTR;
  *p = SSPOPIV;
}

static inline void S_undo_comppad(void) {
  AV *const pad = (AV *)SSPOPPTR;
  QN_comppad = pad;
  QN_curpad = pad ? AvARRAY(pad) : nullptr;
}

[[gnu::noinline]] static void S_undo_entry(int kind) {
  switch (kind) {
    case SAVEt_ITEM: {
      SV *const copy = (SV *)SSPOPPTR;
      SV *const sv = (SV *)SSPOPPTR;
      Quon_sv_replace(sv, copy);
      S_set_magic_restoring(sv);
      break;
    }
    case SAVEt_SV: {
      SV *const value = (SV *)SSPOPPTR;
      GV *const gv = (GV *)SSPOPPTR;
      S_restore_sv(&GvSV(gv), value);
      SvREFCNT_dec(gv);
      break;
    }
    case SAVEt_AV:
    case SAVEt_HV: {
      SV *const old = (SV *)SSPOPPTR;
      GV *const gv = (GV *)SSPOPPTR;
      S_undo_container(kind == SAVEt_AV ? (SV **)&GvAV(gv) : (SV **)&GvHV(gv), old);
      if (kind == SAVEt_HV) S_package_swapped((HV *)old);
      SvREFCNT_dec(gv);
      break;
    }
    case SAVEt_INT: {
      int *const p = (int *)SSPOPPTR;
      *p = (int)SSPOPINT;
      break;
    }
    case SAVEt_I32: {
      I32 *const p = (I32 *)SSPOPPTR;
      *p = SSPOPINT;
      break;
    }
    case SAVEt_LONG: {
      long *const p = (long *)SSPOPPTR;
      *p = SSPOPLONG;
      break;
    }
    case SAVEt_IV:
      S_undo_iv();
      break;
    case SAVEt_I16: {
      I16 *const p = (I16 *)SSPOPPTR;
      *p = (I16)SSPOPINT;
      break;
    }
    case SAVEt_I8: {
      I8 *const p = (I8 *)SSPOPPTR;
      *p = (I8)SSPOPINT;
      break;
    }
    case SAVEt_BOOL: {
      bool *const p = (bool *)SSPOPPTR;
      *p = SSPOPBOOL;
      break;
    }
    case SAVEt_SPTR:
    case SAVEt_APTR:
    case SAVEt_HPTR:
    case SAVEt_PPTR:
    case SAVEt_VPTR: {
      void **const p = (void **)SSPOPPTR;
      *p = SSPOPPTR;
      break;
    }
    case SAVEt_NSTAB:
      Quon_sv_clear((SV *)SSPOPPTR);
      break;
    case SAVEt_SVREF: {
      SV *const value = (SV *)SSPOPPTR;
      SV **const slot = (SV **)SSPOPPTR;
      S_restore_sv(slot, value);
      break;
    }
    case SAVEt_GP: {
      GP *const gp = (GP *)SSPOPPTR;
      S_undo_gp((GV *)SSPOPPTR, gp);
      break;
    }
    case SAVEt_FREESV:
      SvREFCNT_dec((SV *)SSPOPPTR);
      break;
    case SAVEt_FREEOP:
      Quon_op_free((OP *)SSPOPPTR);
      break;
    case SAVEt_FREEPV:
      Safefree(SSPOPPTR);
      break;
    case SAVEt_MORTALIZESV:
      Quon_sv_2mortal((SV *)SSPOPPTR);
      break;
    case SAVEt_CLEARSV:
      S_undo_clearsv((SV **)SSPOPPTR);
      break;
    case SAVEt_DELETE: {
      HV *const hv = (HV *)SSPOPPTR;
      const I32 klen = SSPOPINT;
      char *const key = (char *)SSPOPPTR;
      Quon_hv_common_key_len(hv, key, klen, HVACT_DELETE | G_DISCARD, nullptr, 0);
      SvREFCNT_dec(hv);
      Safefree(key);
      break;
    }
    case SAVEt_ADELETE: {
      AV *const av = (AV *)SSPOPPTR;
      const IV idx = SSPOPIV;
      Quon_av_delete(av, (SSize_t)idx, G_DISCARD);
      SvREFCNT_dec(av);
      break;
    }
    case SAVEt_DESTRUCTOR: {
      void *const arg = SSPOPPTR;
      DESTRUCTORFUNC_NOCONTEXT_t f = SSPOPDPTR;
      f(arg);
      break;
    }
    case SAVEt_DESTRUCTOR_X: {
      void *const arg = SSPOPPTR;
      DESTRUCTORFUNC_t f = SSPOPDXPTR;
      f(arg);
      break;
    }
    case SAVEt_REGCONTEXT:
    case SAVEt_ALLOC: {
      const I32 n = SSPOPINT;
      QN_savestack_ix -= n;
      break;
    }
    case SAVEt_STACK_POS:
      QN_stack_sp = QN_stack_base + SSPOPINT;
      break;
    case SAVEt_STACK_CXPOS: {
      const I32 cxix = (I32)PTR2IV(SSPOPPTR);
      QN_curstackinfo->si_cxstack[cxix].cx_u.cx_blk.hdr.cx_oldsp = SSPOPINT;
      break;
    }
    case SAVEt_AELEM:
      S_undo_aelem();
      break;
    case SAVEt_HELEM:
      S_undo_helem();
      break;
    case SAVEt_OP:
      QN_op = (OP *)SSPOPPTR;
      break;
    case SAVEt_HINTS:
      S_undo_hints();
      break;
    case SAVEt_GENERIC_SVREF: {
      SV *const value = (SV *)SSPOPPTR;
      SV **const slot = (SV **)SSPOPPTR;
      SV *const current = *slot;
      *slot = value;
      SvREFCNT_dec(current);
      SvREFCNT_dec(value);
      break;
    }
    case SAVEt_COMPPAD:
      S_undo_comppad();
      break;
    case SAVEt_GENERIC_PVREF: {
      char **const slot = (char **)SSPOPPTR;
      char *const old = (char *)SSPOPPTR;
      if (*slot != old) {
        Safefree(*slot);
        *slot = old;
      }
      break;
    }
    case SAVEt_SHARED_PVREF: {
      char *const old = (char *)SSPOPPTR;
      char **const slot = (char **)SSPOPPTR;
      if (*slot != old) {
        free(*slot);
        *slot = old;
      }
      break;
    }
    case SAVEt_PADSV_AND_MORTALIZE:
      S_undo_padsv_and_mortalize();
      break;
    case SAVEt_LOOP_LEXICAL:
      QN_savestack_ix -= 3;
      S_undo_loop_lexical(QN_savestack, QN_savestack_ix + 4);
      break;
    case SAVEt_SET_SVFLAGS: {
      const U32 val = (U32)SSPOPINT;
      const U32 mask = (U32)SSPOPINT;
      SV *const sv = (SV *)SSPOPPTR;
      SvFLAGS(sv) = (SvFLAGS(sv) & ~mask) | val;
      break;
    }
    case SAVEt_SAVESWITCHSTACK:
      S_undo_switchstack();
      break;
    case SAVEt_COP_ARYBASE:
      S_undo_cop_arybase();
      break;
    case SAVEt_RE_STATE:
      S_undo_re_state();
      break;
    case SAVEt_COMPILE_WARNINGS:
      S_undo_compile_warnings((WarningsMask)SSPOPPTR);
      break;
    case SAVEt_PARSER:
      Quon_parser_free((const struct parser_state *)SSPOPPTR);
      break;
    default:
      Quon_croak("panic: leave_scope inconsistency");
  }
}

// Undoes every entry above base, newest first. Handlers run while undoing
// may push entries of their own, so the index is read again after each
// one; an error raised by one leaves the entries below it for the
// unwinding code. The entries every sub call and block leaves (saved IVs,
// pads, plain lexical scalars) are undone in line, on a local copy of the
// index, since none of them runs code that could push.
extern "C" void Quon_leave_scope(I32 base) {
  if (base < -1) Quon_croak("panic: corrupt saved stack index");
  const bool was_tainted = QN_tainted;
  I32 ix = QN_savestack_ix;
  while (ix > base) {
    ANY *const ss = QN_savestack;
    const int kind = ss[ix - 1].any_i32;
    if (kind == SAVEt_CLEARSV) {
      SV *const sv = *(SV **)ss[ix - 2].any_ptr;
      // A plain scalar that nothing else holds just loses its value.
      if (!QN_keep_main_lexicals && SvREFCNT(sv) <= 1 && SvTYPE(sv) < SVt_PVMG) {
        const U32 awkward = SvFLAGS(sv) & (SVf_THINKFIRST | SVs_GMG | SVs_SMG | SVs_RMG | SVf_OOK);
        if (!awkward) {
          SvOK_off(sv);
          SvFLAGS(sv) |= SVs_PADSTALE;
          ix -= 2;
          continue;
        }
        if (awkward == SVf_ROK && !SvWEAKREF(sv)) {
          // A strong reference: dropped now. Its referent's destructor
          // may push entries of its own, so the index is published first.
          SV *const target = SvRV(sv);
          SvRV_set(sv, nullptr);
          SvOK_off(sv);
          SvFLAGS(sv) |= SVs_PADSTALE;
          QN_savestack_ix = ix - 2;
          QN_tainted = false;
          SvREFCNT_dec(target);
          ix = QN_savestack_ix;
          continue;
        }
      }
    }
    if (kind == SAVEt_IV) {
      *(IV *)ss[ix - 2].any_ptr = ss[ix - 3].any_iv;
      ix -= 3;
      continue;
    }
    if (kind == SAVEt_COMPPAD) {
      AV *const pad = (AV *)ss[ix - 2].any_ptr;
      QN_comppad = pad;
      QN_curpad = pad ? AvARRAY(pad) : nullptr;
      ix -= 2;
      continue;
    }
    if (kind == SAVEt_LOOP_LEXICAL) {
      S_undo_loop_lexical(ss, ix);
      ix -= 4;
      continue;
    }
    QN_savestack_ix = ix - 1;
    QN_tainted = false;
    if (kind == SAVEt_CLEARSV)
      S_undo_clearsv((SV **)SSPOPPTR);
    else
      S_undo_entry(kind);
    ix = QN_savestack_ix;
  }
  QN_savestack_ix = ix;
  QN_tainted = was_tainted;
}
