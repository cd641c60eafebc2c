// mro: registers the C3 linearisation with the core's registry, answers
// the introspection subs over a class's method-resolution record, and
// finds the next method for next::method and its kin.
#include <cstring>

#include "run/internal.h"
#include "symbol/mro.h"
#include "quon.h"
#include "xsub.h"

// Computes C3 method resolution orders and answers class queries about them. boot_mro hands c3_alg
// to the core's registry and installs the subs. The resolver recurses into the parents, merges
// their orders with the parent list and stores the result in the class's mro_meta, where a later
// call finds it. mro::_nextcan reads the context stack to learn which method is asking, then
// searches the class's C3 order even if the class uses another algorithm, and remembers the answer
// per method name. Changing state lives in the class records and interpreter globals, not in this
// code.
static AV *S_mro_get_linear_isa_c3(HV *stash, U32 level);

// The address of this record matters as much as its contents: it is compared with MRO_WHICH and is
// the key under which the resolver's results are stored. The 2 is the length of "c3" without its
// terminator.
static const struct mro_alg c3_alg = {S_mro_get_linear_isa_c3, "c3", 2, 0, 0};

// Deeper inheritance than this is taken for a cycle.
static const U32 S_max_level = 100;

// ---- C3 linearisation ----

// A stash's @ISA when it has at least one element, else null.
static AV *S_parents(HV *stash) {
  SV **slot = Quon_hv_fetch(stash, "ISA", 3, 0);
  // A stash slot need not hold a full glob, and GvAV may only be applied to one, so another kind
  // of entry counts as having no parents.
  if (!slot || !isGV_with_GP(*slot)) return nullptr;
  AV *const isa = GvAV((GV *)*slot);
  return isa && AvFILLp(isa) >= 0 ? isa : nullptr;
}

static AV *S_one_name(SV *name) {
  AV *const av = Quon_newAV();
  Quon_av_push(av, Quon_newSVsv(name));
  return av;
}

// The class followed by copies of its only parent's linearisation.
static AV *S_extend_single(HEK *name, AV *parent) {
  AV *const result = Quon_newAV();
  // The second argument is a last index, not a count. For a parent order of B, A the last index is
  // 1, so the result is extended to index 2 for C, B, A.
  Quon_av_extend(result, AvFILLp(parent) + 1);
  Quon_av_push(result, Quon_newSVhek(name));
  for (SSize_t i = 0; i <= AvFILLp(parent); i++) Quon_av_push(result, Quon_newSVsv(AvARRAY(parent)[i]));
  return result;
}

// Every element after the first of each sequence counts once in the tails.
static HV *S_tail_counts(AV *seqs) {
  // Mortal, so the counts are also released when S_merge ends by dying.
  HV *const tails = (HV *)Quon_sv_2mortal((SV *)Quon_newHV());
  for (SSize_t s = 0; s <= AvFILLp(seqs); s++) {
    AV *const seq = (AV *)AvARRAY(seqs)[s];
    // Starts at 1 because a head is not part of its own tail. For D with parents B and C, both
    // children of A, the sequences are (B A), (C A) and (B C), which gives the counts A=2 and C=1.
    for (SSize_t i = 1; i <= AvFILLp(seq); i++) {
      HE *const he = Quon_hv_fetch_ent(tails, AvARRAY(seq)[i], 1, 0);
      SV *const count = HeVAL(he);
      if (SvIOK(count))
        SvIV_set(count, SvIVX(count) + 1);
      else
        Quon_sv_setiv(count, 1);
    }
  }
  return tails;
}

[[noreturn]] static void S_inconsistent(HEK *name, AV *result, SV *cand, I32 *heads) {
  SV *const msg = Quon_sv_2mortal(Quon_newSVpvf(
      "Inconsistent hierarchy during C3 merge of class '%s':\n\tcurrent merge results [\n", HEK_KEY(name)));
  for (SSize_t i = 0; i <= AvFILLp(result); i++) Quon_sv_catpvf(msg, "\t\t%-p,\n", (void *)AvARRAY(result)[i]);
  Quon_sv_catpvf(msg, "\t]\n\tmerging failed on '%-p'", (void *)cand);
  // The croak below does not return, so the two things no mortal owns are released here by hand.
  // The names in result have already been copied into msg, which is mortal.
  SvREFCNT_dec(result);
  Safefree(heads);
  Quon_croak("%-p", (void *)msg);
}

// Merges the sequences into result: each pass takes the head of the first
// sequence that stands in no sequence's tail and removes it from the front
// of every sequence it heads.
static void S_merge(HEK *name, AV *result, AV *seqs) {
  HV *const tails = S_tail_counts(seqs);
  const SSize_t n = AvFILLp(seqs) + 1;
  I32 *heads;
  Newxz(heads, n, I32);
  SV **const seq_slots = AvARRAY(seqs);
  for (;;) {
    SV *cand = nullptr;
    SV *winner = nullptr;
    for (SSize_t s = 0; s < n; s++) {
      AV *const seq = (AV *)seq_slots[s];
      if (!seq) continue;
      // Needs every sequence to start non-empty. That holds because a linearisation contains at
      // least its own class and S_parents rejects an empty @ISA.
      SV *const head = AvARRAY(seq)[heads[s]];
      if (!winner) {
        cand = head;
        HE *const he = Quon_hv_fetch_ent(tails, head, 0, 0);
        // A blocked head is skipped for the rest of the pass. That loses nothing: counts do not
        // change until a winner is found, so an equal head in a later sequence would be blocked
        // too.
        if (he && SvIV(HeVAL(he)) > 0) continue;
        winner = Quon_newSVsv(cand);
        Quon_av_push(result, winner);
      }
      // With the counts A=2 and C=1 from the diamond above, pass one takes B and lowers both to 1
      // and 0, pass two takes C and lowers A to 0, and pass three takes A. The result is D B C A.
      if (Quon_sv_cmp(head, winner) != 0) continue;
      if (++heads[s] > AvFILLp(seq)) {
        // Drops the reference that seqs held. The slot must be cleared as well, or freeing seqs
        // would release the same array a second time.
        SvREFCNT_dec((SV *)seq);
        seq_slots[s] = nullptr;
        continue;
      }
      // The element that has just become the head leaves this sequence's tail, so its count falls
      // by one. The entry stays in the hash at 0, which is why the test above checks the value and
      // not just presence.
      HE *const he = Quon_hv_fetch_ent(tails, AvARRAY(seq)[heads[s]], 0, 0);
      if (he) Quon_sv_dec(HeVAL(he));
    }
    // No candidate means that every sequence is used up. A candidate without a winner means that
    // every remaining head is still in some tail, as when one parent orders A before B and another
    // B before A.
    if (!cand) break;
    if (!winner) S_inconsistent(name, result, cand, heads);
  }
  Safefree(heads);
}

static AV *S_mro_get_linear_isa_c3(HV *stash, U32 level) {
  HEK *const name = HvNAME_HEK(stash);
  if (!name) Quon_croak("Can't linearize anonymous symbol table");
  // Callers from outside start at level 0 and each parent adds one. In a cycle no class gets its
  // result stored before the recursion returns, so only this limit ends it.
  if (level > S_max_level) Quon_croak("Recursive inheritance detected in package '%s'", HEK_KEY(name));
  struct mro_meta *const meta = HvMROMETA(stash);
  // The result is borrowed from the class's record: callers take a reference of their own if they
  // keep it.
  AV *cached = MRO_WHICH(meta) == &c3_alg ? MRO_LINEAR_CURRENT(meta) : (AV *)Quon_mro_get_private_data(meta, &c3_alg);
  if (cached) return cached;

  AV *result = nullptr;
  AV *const isa = S_parents(stash);
  if (!isa) {
    result = Quon_newAV();
    Quon_av_push(result, Quon_newSVhek(name));
  } else {
    AV *const seqs = (AV *)Quon_sv_2mortal((SV *)Quon_newAV());
    const SSize_t count = AvFILLp(isa) + 1;
    for (SSize_t i = 0; i < count && !result; i++) {
      SV *const entry = AvARRAY(isa)[i] ? AvARRAY(isa)[i] : &QN_sv_undef;
      HV *const parent = Quon_gv_stashsv(entry, 0);
      // A parent without a package is treated as a class with no parents. If it is the only parent
      // P of C, the merge sees (P) and (P) and still yields C P.
      if (!parent) {
        Quon_av_push(seqs, (SV *)S_one_name(entry));
        continue;
      }
      AV *const lin = S_mro_get_linear_isa_c3(parent, level + 1);
      // One parent leaves nothing to reconcile, so its order is copied behind the class name and
      // the merge is skipped.
      if (count == 1)
        result = S_extend_single(name, lin);
      else
        Quon_av_push(seqs, SvREFCNT_inc((SV *)lin));
    }
    if (!result) {
      // Adding the parent list itself keeps the direct parents in their declared order. The merge
      // only advances its own indexes, so @ISA is not altered, but it drops a reference per
      // sequence, hence the increment.
      Quon_av_push(seqs, SvREFCNT_inc((SV *)isa));
      result = Quon_newAV();
      Quon_av_push(result, Quon_newSVhek(name));
      S_merge(name, result, seqs);
    }
  }
  // get_linear_isa gives scripts a reference to this very array, not a copy, so it is locked
  // before being stored.
  SvREADONLY_on((SV *)result);
  Quon_mro_set_private_data(meta, &c3_alg, (SV *)result);
  return result;
}

// ---- Introspection subs ----

extern "C" void XS_mro_get_linear_isa(CV *cv) {
  dXSARGS;
  if (items < 1 || items > 2) Quon_croak_xs_usage(cv, "classname [, type ]");
  SV *const classname = ST(0);
  HV *const stash = Quon_gv_stashsv(classname, 0);
  AV *lin;
  if (!stash) {
    lin = (AV *)Quon_sv_2mortal((SV *)S_one_name(classname));
  } else if (items > 1) {
    const struct mro_alg *alg = Quon_mro_get_from_name(ST(1));
    if (!alg) Quon_croak("Invalid mro name: '%-p'", (void *)ST(1));
    // Runs the named algorithm for this call only; the class's own choice is left as it was.
    lin = alg->resolve(stash, 0);
  } else {
    lin = Quon_mro_get_linear_isa(stash);
  }
  ST(0) = Quon_sv_2mortal(Quon_newRV((SV *)lin));
  XSRETURN(1);
}

extern "C" void XS_mro_set_mro(CV *cv) {
  dXSARGS;
  if (items != 2) Quon_croak_xs_usage(cv, "classname, type");
  // Creates the package if it does not exist, so an order can be chosen before the class has any
  // contents. The query subs pass 0 instead and create nothing.
  HV *const stash = Quon_gv_stashsv(ST(0), GVFETCH_ADD);
  if (!stash) Quon_croak("Cannot create class: '%-p'!", (void *)ST(0));
  Quon_mro_set_mro(HvMROMETA(stash), ST(1));
  XSRETURN_EMPTY;
}

extern "C" void XS_mro_get_mro(CV *cv) {
  dXSARGS;
  if (items != 1) Quon_croak_xs_usage(cv, "classname");
  HV *const stash = Quon_gv_stashsv(ST(0), 0);
  if (!stash) {
    ST(0) = Quon_sv_2mortal(Quon_newSVpvn("dfs", 3));
    XSRETURN(1);
  }
  const struct mro_alg *const alg = MRO_WHICH(HvMROMETA(stash));
  SV *const name = Quon_sv_2mortal(Quon_newSVpvn(alg->name, alg->length));
  if (alg->kflags & 1) SvUTF8_on(name);
  ST(0) = name;
  XSRETURN(1);
}

// The class's entry in the reverse inheritance map, or null.
static HV *S_isarev_of(SV *classname) {
  if (!QN_isarev) return nullptr;
  HE *const he = Quon_hv_fetch_ent(QN_isarev, classname, 0, 0);
  return he && SvTYPE(HeVAL(he)) == SVt_PVHV ? (HV *)HeVAL(he) : nullptr;
}

extern "C" void XS_mro_get_isarev(CV *cv) {
  dXSARGS;
  if (items != 1) Quon_croak_xs_usage(cv, "classname");
  AV *const result = (AV *)Quon_sv_2mortal((SV *)Quon_newAV());
  if (HV *const isarev = S_isarev_of(ST(0))) {
    Quon_hv_iterinit(isarev);
    while (HE *const he = Quon_hv_iternext(isarev)) Quon_av_push(result, Quon_newSVsv(Quon_hv_iterkeysv(he)));
  }
  ST(0) = Quon_sv_2mortal(Quon_newRV((SV *)result));
  XSRETURN(1);
}

extern "C" void XS_mro_is_universal(CV *cv) {
  dXSARGS;
  if (items != 1) Quon_croak_xs_usage(cv, "classname");
  STRLEN len;
  const char *const name = SvPV(ST(0), len);
  HV *const isarev = S_isarev_of(ST(0));
  // True for UNIVERSAL itself and for any class that UNIVERSAL inherits from, which shows as a
  // UNIVERSAL key in that class's reverse map.
  const bool yes = (len == 9 && memcmp(name, "UNIVERSAL", 9) == 0) ||
                   (isarev && Quon_hv_fetch(isarev, "UNIVERSAL", 9, 0));
  ST(0) = yes ? &QN_sv_yes : &QN_sv_no;
  XSRETURN(1);
}

extern "C" void XS_mro_invalidate_all_method_caches(CV *cv) {
  dXSARGS;
  if (items != 0) Quon_croak_xs_usage(cv, "");
  QN_sub_generation++;
  XSRETURN_EMPTY;
}

extern "C" void XS_mro_get_pkg_gen(CV *cv) {
  dXSARGS;
  if (items != 1) Quon_croak_xs_usage(cv, "classname");
  HV *const stash = Quon_gv_stashsv(ST(0), 0);
  ST(0) = Quon_sv_2mortal(Quon_newSViv(stash ? (IV)PKG_GEN(HvMROMETA(stash)) : 0));
  XSRETURN(1);
}

// ---- Redispatch ----

// The method that called the redispatch sub: its full name, sub name and
// package.
struct Enclosing {
  // Owns the bytes that subname points into, and is mortal. For "Foo::bar", subname is "bar",
  // sublen is 3 and pkglen is 3.
  SV *fullname;
  const char *subname;
  STRLEN sublen;
  STRLEN pkglen;
};

static I32 S_sub_frame_at(const struct context_frame *frames, I32 ix) {
  for (; ix >= 0; ix--)
    if ((CxTYPEBYTE(&frames[ix]) & CXTYPEMASK) == CXt_SUB) return ix;
  return -1;
}

// Walks down from *ix (moving to outer run levels as needed) to the next
// named sub frame; leaves *si and *ix at it.
static void S_next_named_sub(const STACKINFO **si, I32 *ix, Enclosing *out) {
  for (;;) {
    *ix = S_sub_frame_at((*si)->si_cxstack, *ix);
    while (*ix < 0) {
      if ((*si)->si_type == QUONSI_MAIN || !(*si)->si_prev)
        Quon_croak("next::method/next::can/maybe::next::method must be used in method context");
      *si = (*si)->si_prev;
      *ix = S_sub_frame_at((*si)->si_cxstack, (*si)->si_cxix);
    }
    const struct context_frame *const cx = &(*si)->si_cxstack[*ix];
    CV *const sub = cx->blk_sub.cv;
    GV *const gv = sub ? CvGV(sub) : nullptr;
    const bool db = QN_DBsub && GvCV(QN_DBsub) && GvCV(QN_DBsub) == sub;
    // Debugger frames and anonymous subs are passed over, so a redispatch from a closure inside a
    // method is credited to the method around it.
    if (db || !gv || !isGV_with_GP(gv) || strcmp(GvNAME(gv), "__ANON__") == 0) {
      (*ix)--;
      continue;
    }
    SV *const full = Quon_sv_newmortal();
    Quon_gv_efullname4(full, gv, nullptr, true);
    STRLEN len = 0;
    const char *const s = SvPOK(full) ? SvPVX(full) : nullptr;
    if (s) len = SvCUR(full);
    const char *const colon = s ? (const char *)memrchr(s, ':', len) : nullptr;
    if (!colon) Quon_croak("next::method/next::can/maybe::next::method cannot find enclosing method");
    out->fullname = full;
    out->subname = colon + 1;
    out->sublen = len - (STRLEN)(colon + 1 - s);
    out->pkglen = colon + 1 - s >= 2 ? (STRLEN)(colon - 1 - s) : 0;
    if (out->sublen == 8 && memcmp(out->subname, "__ANON__", 8) == 0) {
      (*ix)--;
      continue;
    }
    (*ix)--;
    return;
  }
}

static SV *S_cached_next(HV *cache, SV *fullname, bool *known) {
  HE *const he = Quon_hv_fetch_ent(cache, fullname, 0, 0);
  *known = he != nullptr;
  return he ? HeVAL(he) : nullptr;
}

// The first real definition of the sub after the enclosing package in the
// class's C3 order, or null.
static CV *S_search_next(HV *stash, const Enclosing &m) {
  AV *const lin = S_mro_get_linear_isa_c3(stash, 0);
  SV *const pkg = Quon_sv_2mortal(Quon_newSVpvn(SvPVX(m.fullname), m.pkglen));
  SSize_t i = 0;
  const SSize_t last = AvFILLp(lin);
  while (i <= last && !Quon_sv_eq(AvARRAY(lin)[i], pkg)) i++;
  // Steps past the enclosing package first. If that package is not in the order, i is already
  // beyond last and the search finds nothing.
  for (i++; i <= last; i++) {
    SV *const name = AvARRAY(lin)[i];
    HV *const cstash = Quon_gv_stashsv(name, 0);
    if (!cstash) {
      if (Quon_ckwarn(WARNCAT_28))
        Quon_warner(WARNCAT_28, "Can't locate package %-p for @%s::ISA", (void *)name, HvNAME_get(stash));
      continue;
    }
    SV **const slot = Quon_hv_fetch(cstash, m.subname, (I32)m.sublen, 0);
    if (!slot) continue;
    GV *const gv = (GV *)*slot;
    // The slot may hold something less than a full glob; it is upgraded in place so that GvCV can
    // be read.
    if (SvTYPE(gv) != SVt_PVGV) Quon_gv_init(gv, cstash, m.subname, m.sublen, 1);
    // A nonzero GvCVGEN marks a cached inherited method rather than one defined in this package,
    // so it is not accepted.
    if (GvCV(gv) && !GvCVGEN(gv)) return GvCV(gv);
  }
  return nullptr;
}

extern "C" void XS_mro__nextcan(CV *) {
  dXSARGS;
  SV *const self = items > 0 ? ST(0) : &QN_sv_undef;
  const bool throw_nomethod = items > 1 && SvIV(ST(1));
  HV *stash;
  if (SvROK(self) && SvOBJECT(SvRV(self)))
    stash = SvSTASH(SvRV(self));
  else
    stash = Quon_gv_stashsv(self, GVFETCH_ADD);
  if (!stash || !HvNAME_HEK(stash)) Quon_croak("Can't use anonymous symbol table for method lookup");

  const STACKINFO *si = QN_curstackinfo;
  I32 ix = si->si_cxix;
  Enclosing m;
  S_next_named_sub(&si, &ix, &m);
  // The first call finds the redispatch sub itself; the second continues outward from there and
  // overwrites m with the method that called it.
  S_next_named_sub(&si, &ix, &m);

  struct mro_meta *const meta = HvMROMETA(stash);
  SV *found = nullptr;
  bool known = false;
  if (!MRO_NEXTMETHOD(meta))
    MRO_NEXTMETHOD(meta) = Quon_newHV();
  else
    found = S_cached_next(MRO_NEXTMETHOD(meta), m.fullname, &known);
  if (!known) {
    CV *const next = S_search_next(stash, m);
    // A failed search is stored as undef, so known tells "looked up, none found" from "not looked
    // up yet" and the walk is not repeated.
    found = next ? (SV *)next : &QN_sv_undef;
    (void)Quon_hv_store_ent(MRO_NEXTMETHOD(meta), m.fullname, SvREFCNT_inc(found), 0);
  }
  if (found && found != &QN_sv_undef) {
    ST(0) = Quon_sv_2mortal(Quon_newRV(found));
    XSRETURN(1);
  }
  if (throw_nomethod)
    Quon_croak("No next::method '%.*s' found for %s", (int)m.sublen, m.subname, HvNAME_get(stash));
  XSRETURN_EMPTY;
}

// ---- Boot ----

extern "C" void boot_mro(CV *) {
  dXSARGS;
  XS_VERSION_CHECK("1.02");
  Quon_newXS_flags("mro::get_linear_isa", XS_mro_get_linear_isa, "mro", "$;$", 0);
  Quon_newXS_flags("mro::set_mro", XS_mro_set_mro, "mro", "$$", 0);
  Quon_newXS_flags("mro::get_mro", XS_mro_get_mro, "mro", "$", 0);
  Quon_newXS_flags("mro::get_isarev", XS_mro_get_isarev, "mro", "$", 0);
  Quon_newXS_flags("mro::is_universal", XS_mro_is_universal, "mro", "$", 0);
  Quon_newXS_flags("mro::invalidate_all_method_caches", XS_mro_invalidate_all_method_caches, "mro", "", 0);
  Quon_newXS_flags("mro::get_pkg_gen", XS_mro_get_pkg_gen, "mro", "$", 0);
  Quon_newXS("mro::_nextcan", XS_mro__nextcan, "mro");
  Quon_mro_register(&c3_alg);
  XS_BOOT_UNITCHECK;
  XSRETURN_YES;
}
