// The magic vtables, and the handlers of the magic kinds that are neither
// special variables, %ENV, %SIG nor tie: @ISA, overloading, keys(),
// breakpoints, $#array, pos, substr and vec lvalues, taint, deferred
// elements, weak references, user callbacks, caches and %^H.
#include "quon.h"

// ---- The tables ----
//
// One row per table: name, then the get, set, len, clear and free slots.
// The copy, dup and local slots are empty in every table.
#define QUON_VTBL_ROWS(X)                                                                      \
  X(sv, Quon_magic_get, Quon_magic_set, Quon_magic_len, nullptr, nullptr)                       \
  X(env, nullptr, Quon_magic_set_all_env, nullptr, Quon_magic_clear_all_env, nullptr)           \
  X(envelem, nullptr, Quon_magic_setenv, nullptr, Quon_magic_clearenv, nullptr)                 \
  X(sig, nullptr, nullptr, nullptr, nullptr, nullptr)                                           \
  X(sigelem, Quon_magic_getsig, Quon_magic_setsig, nullptr, Quon_magic_clearsig, nullptr)       \
  X(pack, nullptr, nullptr, Quon_magic_sizepack, Quon_magic_wipepack, nullptr)                  \
  X(packelem, Quon_magic_getpack, Quon_magic_setpack, nullptr, Quon_magic_clearpack, nullptr)   \
  X(dbline, nullptr, Quon_magic_setdbline, nullptr, nullptr, nullptr)                           \
  X(isa, nullptr, Quon_magic_setisa, nullptr, Quon_magic_clearisa, nullptr)                     \
  X(isaelem, nullptr, Quon_magic_setisa, nullptr, nullptr, nullptr)                             \
  X(arylen, S_getarylen, Quon_magic_setarylen, nullptr, nullptr, nullptr)                       \
  X(arylen_p, nullptr, nullptr, nullptr, nullptr, Quon_magic_freearylen_p)                      \
  X(mglob, nullptr, Quon_magic_setmglob, nullptr, nullptr, nullptr)                             \
  X(nkeys, Quon_magic_getnkeys, Quon_magic_setnkeys, nullptr, nullptr, nullptr)                 \
  X(taint, Quon_magic_gettaint, Quon_magic_settaint, nullptr, nullptr, nullptr)                 \
  X(substr, Quon_magic_getsubstr, Quon_magic_setsubstr, nullptr, nullptr, nullptr)              \
  X(vec, Quon_magic_getvec, Quon_magic_setvec, nullptr, nullptr, nullptr)                       \
  X(pos, Quon_magic_getpos, Quon_magic_setpos, nullptr, nullptr, nullptr)                       \
  X(bm, nullptr, Quon_magic_setregexp, nullptr, nullptr, nullptr)                               \
  X(fm, nullptr, Quon_magic_setregexp, nullptr, nullptr, nullptr)                               \
  X(uvar, Quon_magic_getuvar, Quon_magic_setuvar, nullptr, nullptr, nullptr)                    \
  X(defelem, Quon_magic_getdefelem, Quon_magic_setdefelem, nullptr, nullptr, nullptr)           \
  X(regexp, nullptr, Quon_magic_setregexp, nullptr, nullptr, nullptr)                           \
  X(regdata, nullptr, nullptr, Quon_magic_regdata_cnt, nullptr, nullptr)                        \
  X(regdatum, Quon_magic_regdatum_get, Quon_magic_regdatum_set, nullptr, nullptr, nullptr)      \
  X(amagic, nullptr, Quon_magic_setamagic, nullptr, nullptr, Quon_magic_setamagic)              \
  X(amagicelem, nullptr, Quon_magic_setamagic, nullptr, nullptr, Quon_magic_setamagic)          \
  X(backref, nullptr, nullptr, nullptr, nullptr, Quon_magic_killbackrefs)                       \
  X(ovrld, nullptr, nullptr, nullptr, nullptr, Quon_magic_freeovrld)                            \
  X(utf8, nullptr, Quon_magic_setutf8, nullptr, nullptr, nullptr)                               \
  X(collxfrm, nullptr, Quon_magic_setcollxfrm, nullptr, nullptr, nullptr)                       \
  X(hintselem, nullptr, Quon_magic_sethint, nullptr, Quon_magic_clearhint, nullptr)             \
  X(hints, nullptr, nullptr, nullptr, Quon_magic_clearhints, nullptr)

// The get slot takes a non-const record; $#array's handler promises not to
// change it.
static int S_getarylen(SV *sv, MAGIC *mg) { return Quon_magic_getarylen(sv, mg); }

extern "C" {
// Each row becomes one global table. The isa row, for example, gives QN_vtbl_isa with
// Quon_magic_setisa in the set slot and Quon_magic_clearisa in the clear slot. Slots are filled by
// position, so a handler in the wrong column of a row lands in the wrong slot.
#define QUON_VTBL_DEFINE(name, get, set, len, clear, free) \
  MGVTBL QN_vtbl_##name = {get, set, len, clear, free, nullptr, nullptr, nullptr};
QUON_VTBL_ROWS(QUON_VTBL_DEFINE)
#undef QUON_VTBL_DEFINE
}

// Every row expands to +1 whatever its arguments, so the assertion sums 0 +1 +1 and so on. A row
// added or removed stops the build until the 33 is changed too.
#define QUON_VTBL_COUNT(...) +1
static_assert(0 QUON_VTBL_ROWS(QUON_VTBL_COUNT) == 33, "one table per magic behaviour");
#undef QUON_VTBL_COUNT

// When this holds, the position handlers below take offsets as bytes even for a UTF-8 string. With
// no current op the answer is no.
static bool S_byte_semantics(void) { return QN_curcop && (QN_curcop->cop_hints & 0x8); }

// ---- @ISA ----

extern "C" int Quon_magic_setisa(SV *, MAGIC *mg) {
  // Elements of an array being list-assigned: the whole array is handled
  // once the assignment ends.
  if ((QN_delaymagic & 0x4) && mg->mg_type == QUON_MAGIC_isaelem) return 0;
  // The null sv keeps Quon_magic_clearisa from emptying the array that was just assigned; only the
  // notification of the stash is wanted here.
  return Quon_magic_clearisa(nullptr, mg);
}

// Serves both as the clear handler, with the array in sv, and as the second half of
// Quon_magic_setisa, with sv null.
extern "C" int Quon_magic_clearisa(SV *sv, MAGIC *mg) {
  if (QN_dirty) return 0;
  // The array is emptied before the stash is told, so that whatever is recomputed from @ISA sees
  // it empty.
  if (sv) Quon_av_clear((AV *)sv);
  SV *obj = mg->mg_obj;
  // An element's record points at its array, not at a glob; the array's own isa record supplies
  // the glob in one further step.
  if (mg->mg_type == QUON_MAGIC_isaelem && obj) {
    MAGIC *isa = Quon_mg_find(obj, QUON_MAGIC_isa);
    obj = isa ? isa->mg_obj : nullptr;
  }
  if (!obj || SvTYPE(obj) != SVt_PVGV || !isGV_with_GP(obj)) return 0;
  HV *stash = GvSTASH((GV *)obj);
  if (stash) Quon_mro_isa_changed_in(stash);
  return 0;
}

// ---- Overloading ----

extern "C" int Quon_magic_setamagic(SV *, MAGIC *) {
  // No single cache entry is looked up: raising the counter outdates everything stamped with an
  // older generation. The amagic tables also use this handler in their free slot, so dropping the
  // record counts as a change too.
  ++QN_amagic_generation;
  return 0;
}

// ---- keys() as an lvalue ----

extern "C" int Quon_magic_getnkeys(SV *sv, MAGIC *) {
  HV *hv = (HV *)LvTARG(sv);
  IV count = 0;
  if (hv) {
    // Reading the count therefore restarts any iteration in progress over the hash.
    Quon_hv_iterinit(hv);
    // A tied hash keeps its keys behind the tie object, so they have to be walked one by one.
    // Otherwise the stored total serves, less the placeholders of deleted keys: 5 entries with 2
    // placeholders count as 3.
    if (SvRMAGICAL(hv) && Quon_mg_find((SV *)hv, QUON_MAGIC_tied)) {
      while (Quon_hv_iternext_flags(hv, 0)) ++count;
    } else {
      count = (IV)HvTOTALKEYS(hv);
      if (SvMAGICAL(hv)) count -= Quon_hv_placeholders_get(hv);
    }
  }
  Quon_sv_setiv(sv, count);
  return 0;
}

extern "C" int Quon_magic_setnkeys(SV *sv, MAGIC *) {
  // The assigned number is only a size request for the hash. It is not remembered as the count,
  // since the next read counts the keys again.
  if (LvTARG(sv)) Quon_hv_ksplit((HV *)LvTARG(sv), SvIV(sv));
  return 0;
}

// ---- Debugger breakpoints ----

extern "C" int Quon_magic_setdbline(SV *sv, MAGIC *mg) {
  const bool on = sv && SvTRUE(sv);
  // The key is either an SV or plain characters, depending on mg_len; both are read as a decimal
  // line number below.
  const char *key = mg->mg_len == HEf_SVKEY ? SvPV_nolen((SV *)mg->mg_ptr) : mg->mg_ptr;
  if (!key || !QN_DBline || !GvGP(QN_DBline) || !GvAV(QN_DBline)) return 0;
  SV **svp = Quon_av_fetch(GvAV(QN_DBline), atoi(key), 0);
  // A line's entry carries the address of its op in the integer slot. A line with no integer
  // there, or zero, has no op to mark, and the request is ignored.
  if (!svp || !*svp || !SvIOKp(*svp) || !SvIVX(*svp)) return 0;
  OP *o = INT2PTR(OP *, SvIVX(*svp));
  if (on)
    o->op_flags |= OPf_SPECIAL;
  else
    o->op_flags &= ~OPf_SPECIAL;
  return 0;
}

// ---- $#array ----

extern "C" int Quon_magic_getarylen(SV *sv, const MAGIC *mg) {
  AV *av = (AV *)mg->mg_obj;
  if (av) {
    // A magical array must be asked for its size, because its own fill mark need not reflect the
    // contents. Three elements give a fill of 2, which reads as 2 with array base 0 and as 3 with
    // base 1.
    const SSize_t fill = SvRMAGICAL(av) ? Quon_mg_size((SV *)av) : AvFILLp(av);
    Quon_sv_setiv(sv, (IV)fill + Quon_array_base());
  } else {
    SvFLAGS(sv) &= ~(U32)0xa000ff00U;
    SvOOK_off(sv);
  }
  return 0;
}

// Undoes the base adjustment of the getter: with base 1, assigning 3 asks for a fill of 2. If the
// array has gone, the assignment only warns.
extern "C" int Quon_magic_setarylen(SV *sv, MAGIC *mg) {
  AV *av = (AV *)mg->mg_obj;
  if (av)
    Quon_av_fill(av, (SSize_t)(SvIV(sv) - Quon_array_base()));
  else
    Quon_ck_warner(packWARN(WARNCAT_12), "Attempt to set length of freed array");
  return 0;
}

// The array goes away: its $#array value must not point at it any more.
extern "C" int Quon_magic_freearylen_p(SV *, MAGIC *mg) {
  if (QN_in_clean_all || !mg->mg_obj) return 0;
  // Here mg_obj is the $#array value, whose own record points back at the array. Once that pointer
  // is null, the getter and setter above take their branch for a freed array.
  MAGIC *len = Quon_mg_find(mg->mg_obj, QUON_MAGIC_arylen);
  if (len) len->mg_obj = nullptr;
  return 0;
}

// ---- pos() ----

extern "C" int Quon_magic_getpos(SV *sv, MAGIC *) {
  SV *lsv = LvTARG(sv);
  // The type is tested first because only bodies from SVt_PVMG upwards have a magic chain to read.
  MAGIC *found = lsv && SvTYPE(lsv) >= SVt_PVMG && SvMAGIC(lsv) ? Quon_mg_find(lsv, QUON_MAGIC_regex_global) : nullptr;
  if (found && found->mg_len >= 0) {
    I32 i = found->mg_len;
    // The record holds a byte offset, while pos() counts characters. After a two-byte character
    // and one ASCII letter, a stored 3 reads as 2.
    if (SvUTF8(lsv) && !S_byte_semantics()) Quon_sv_pos_b2u(lsv, &i);
    Quon_sv_setiv(sv, (IV)i + Quon_array_base());
    return 0;
  }
  SvOK_off(sv);
  return 0;
}

// Clamps a position to [0, len], counting a negative one from the end.
static SSize_t S_clamp_pos(SSize_t pos, SSize_t len) {
  // With length 5, -2 becomes 3, -9 becomes 0 and 8 becomes 5.
  if (pos < 0) {
    pos += len;
    if (pos < 0) pos = 0;
  } else if (pos > len) {
    pos = len;
  }
  return pos;
}

extern "C" int Quon_magic_setpos(SV *sv, MAGIC *) {
  SV *lsv = LvTARG(sv);
  if (!lsv) return 0;
  MAGIC *found = SvTYPE(lsv) >= SVt_PVMG && SvMAGIC(lsv) ? Quon_mg_find(lsv, QUON_MAGIC_regex_global) : nullptr;
  if (!found) {
    // Undef means "no position". Without a record that is already so, and none is created; an
    // existing record is kept and set to -1.
    if (!SvOK(sv)) return 0;
    found = Quon_sv_magicext(lsv, nullptr, QUON_MAGIC_regex_global, &QN_vtbl_mglob, nullptr, 0);
  } else if (!SvOK(sv)) {
    found->mg_len = -1;
    return 0;
  }
  SSize_t pos = (SSize_t)(SvIV(sv) - Quon_array_base());
  const SSize_t blen = (SSize_t)(SvPOK(lsv) ? SvCUR(lsv) : Quon_sv_len(lsv));
  SSize_t ulen = 0;
  // The clamp has to be done in characters before the conversion to bytes. For a two-byte
  // character followed by "ab", -1 becomes character 2 and is stored as byte 3. A string of zero
  // characters takes the byte branch, which clamps to its byte length.
  if (SvUTF8(lsv) && !S_byte_semantics() && (ulen = (SSize_t)Quon_sv_len_utf8(lsv)) != 0) {
    I32 p = (I32)S_clamp_pos(pos, ulen);
    Quon_sv_pos_u2b(lsv, &p, nullptr);
    pos = p;
  } else {
    pos = S_clamp_pos(pos, blen);
  }
  found->mg_len = (I32)pos;
  // A position set by hand starts afresh, so the mark left by an earlier match must not carry over
  // to it.
  found->mg_flags &= ~MGf_MINMATCH;
  return 0;
}

// Assigning to the string forgets its match position.
extern "C" int Quon_magic_setmglob(SV *sv, MAGIC *mg) {
  // Quon_magic_getpos reads a negative length as undef. The record stays attached, so a later
  // position can reuse it.
  mg->mg_len = -1;
  if (!isGV_with_GP(sv)) SvFLAGS(sv) &= ~(U32)SVp_SCREAM;
  return 0;
}

// ---- substr() as an lvalue ----

extern "C" int Quon_magic_getsubstr(SV *sv, MAGIC *) {
  SV *lsv = LvTARG(sv);
  STRLEN len;
  const char *tmps = SvPV_const(lsv, len);
  STRLEN offs = LvTARGOFF(sv);
  STRLEN rem = LvTARGLEN(sv);
  if (SvUTF8(lsv)) offs = Quon_sv_pos_u2b_flags(lsv, offs, &rem, SV_CONST_RETURN);
  // The string may have become shorter since the lvalue was made. The offset is cut first, so that
  // the unsigned len - offs cannot wrap: with length 5, offset 3 and length 4 give 2 bytes, and
  // offset 9 gives an empty string.
  if (offs > len) offs = len;
  if (rem > len - offs) rem = len - offs;
  Quon_sv_setpvn(sv, tmps + offs, rem);
  if (SvUTF8(lsv)) SvUTF8_on(sv);
  return 0;
}

// The replacement and the target must agree on encoding before the bytes are spliced, hence the
// three branches. Each one also sets LvTARGLEN to the length of the new text, so a two-character
// window given five characters covers all five on the next read.
extern "C" int Quon_magic_setsubstr(SV *sv, MAGIC *) {
  STRLEN len;
  const char *tmps = SvPV_const(sv, len);
  SV *lsv = LvTARG(sv);
  STRLEN lvoff = LvTARGOFF(sv);
  STRLEN lvlen = LvTARGLEN(sv);
  if (SvUTF8(sv) && !S_byte_semantics()) {
    // The upgrade can move bytes, so the character offsets are converted only after it.
    Quon_sv_utf8_upgrade_flags_grow(lsv, SV_GET_MAGIC, 0);
    lvoff = Quon_sv_pos_u2b_flags(lsv, lvoff, &lvlen, SV_CONST_RETURN);
    Quon_sv_insert_flags(lsv, lvoff, lvlen, tmps, len, SV_GET_MAGIC);
    LvTARGLEN(sv) = Quon_sv_len_utf8(sv);
    SvUTF8_on(lsv);
  } else if (lsv && SvUTF8(lsv)) {
    lvoff = Quon_sv_pos_u2b_flags(lsv, lvoff, &lvlen, SV_CONST_RETURN);
    // Stored before the conversion, which overwrites len with the encoded size. Each source byte
    // is one character, so the byte count is the right window length in characters.
    LvTARGLEN(sv) = len;
    U8 *utf8 = Quon_bytes_to_utf8((const U8 *)tmps, &len);
    Quon_sv_insert_flags(lsv, lvoff, lvlen, (const char *)utf8, len, SV_GET_MAGIC);
    Safefree(utf8);
  } else {
    Quon_sv_insert_flags(lsv, lvoff, lvlen, tmps, len, SV_GET_MAGIC);
    LvTARGLEN(sv) = len;
  }
  return 0;
}

// ---- Taint marks ----

extern "C" int Quon_magic_gettaint(SV *, MAGIC *mg) {
  // Reading can only switch the taint state on; an unmarked value leaves it as it was. While
  // QN_localizing is 1 the mark is not passed on.
  if (QN_localizing != 1 && (mg->mg_len & 1)) QN_tainted = true;
  return 0;
}

extern "C" int Quon_magic_settaint(SV *, MAGIC *mg) {
  // Only the lowest bit of mg_len is the mark, and its other bits are kept.
  if (QN_tainted)
    mg->mg_len |= 1;
  else
    mg->mg_len &= ~1;
  return 0;
}

// ---- vec() as an lvalue ----

extern "C" int Quon_magic_getvec(SV *sv, MAGIC *) {
  SV *lsv = LvTARG(sv);
  if (!lsv) {
    SvOK_off(sv);
    return 0;
  }
  Quon_sv_setuv(sv, Quon_do_vecget(lsv, (SSize_t)LvTARGOFF(sv), (int)LvTARGLEN(sv)));
  return 0;
}

extern "C" int Quon_magic_setvec(SV *sv, MAGIC *) {
  // The lvalue itself is passed, as it holds the target, offset and width along with the new
  // value.
  Quon_do_vecset(sv);
  return 0;
}

// ---- Deferred elements ----

static void S_defelem_drop_key(MAGIC *mg) {
  // The reference is released only if the record owns one. Clearing the pointer and the flag
  // together keeps it from being released a second time.
  if (mg->mg_flags & MGf_REFCOUNTED) SvREFCNT_dec(mg->mg_obj);
  mg->mg_obj = nullptr;
  mg->mg_flags &= ~MGf_REFCOUNTED;
}

// Makes the lvalue stand for elem from now on.
static void S_defelem_switch(SV *sv, MAGIC *mg, SV *elem) {
  // The new reference is taken before the old one is dropped: LvTARG still holds the container,
  // and letting that go first could free the element with it.
  SvREFCNT_inc(elem);
  SvREFCNT_dec(LvTARG(sv));
  LvTARG(sv) = elem;
  // Zero marks the lvalue as bound, with LvTARG being the element itself. While it is nonzero,
  // LvTARG is the container and the key or index is still pending.
  LvTARGLEN(sv) = 0;
  S_defelem_drop_key(mg);
}

// The element as it stands, or NULL when it does not exist yet.
static SV *S_defelem_lookup(SV *sv, MAGIC *mg) {
  SV *targ = LvTARG(sv);
  if (!targ) return nullptr;
  if (SvTYPE(targ) == SVt_PVHV) {
    // An action of 0 makes this a plain lookup, so reading does not create the key.
    HE *he = (HE *)Quon_hv_common((HV *)targ, mg->mg_obj, nullptr, 0, 0, 0, nullptr, 0);
    return he ? HeVAL(he) : nullptr;
  }
  AV *av = (AV *)targ;
  const SSize_t top = SvRMAGICAL(av) ? Quon_mg_size((SV *)av) : AvFILLp(av);
  if ((SSize_t)LvTARGOFF(sv) > top) return nullptr;
  SV **svp = Quon_av_fetch(av, (SSize_t)LvTARGOFF(sv), 0);
  return svp ? *svp : nullptr;
}

extern "C" int Quon_magic_getdefelem(SV *sv, MAGIC *mg) {
  SV *targ = nullptr;
  if (LvTARGLEN(sv)) {
    SV *elem = S_defelem_lookup(sv, mg);
    // A slot holding the shared undef counts as not existing, so the lvalue stays pending and
    // reads as undef. A real element is bound for good, and later reads skip the lookup.
    if (elem && elem != &QN_sv_undef) {
      S_defelem_switch(sv, mg, elem);
      targ = elem;
    }
  } else {
    targ = LvTARG(sv);
  }
  Quon_sv_setsv_flags(sv, targ ? targ : &QN_sv_undef, SV_GET_MAGIC);
  return 0;
}

extern "C" int Quon_magic_setdefelem(SV *sv, MAGIC *) {
  // Assignment, unlike reading, must bring the element into being first. LvTARG may still be null
  // afterwards, and then the value goes nowhere.
  if (LvTARGLEN(sv)) Quon_vivify_defelem(sv);
  if (SV *targ = LvTARG(sv)) {
    Quon_sv_setsv_flags(targ, sv, SV_GET_MAGIC);
    // The copy does not run the target's own set magic, which an element of a tied container, for
    // instance, needs to see the store.
    SvSETMAGIC(targ);
  }
  return 0;
}

extern "C" void Quon_vivify_defelem(SV *sv) {
  MAGIC *mg;
  if (!LvTARGLEN(sv) || !(mg = Quon_mg_find(sv, QUON_MAGIC_defelem))) return;
  SV *value = nullptr;
  if (SvTYPE(LvTARG(sv)) == SVt_PVHV) {
    HE *he = (HE *)Quon_hv_common((HV *)LvTARG(sv), mg->mg_obj, nullptr, 0, 0, HVACT_LVALUE, nullptr, 0);
    value = he ? HeVAL(he) : nullptr;
    if (!value || value == &QN_sv_undef)
      Quon_croak("Modification of non-creatable hash value attempted, subscript \"%-p\"", mg->mg_obj);
  } else {
    AV *av = (AV *)LvTARG(sv);
    // A negative LvTARGLEN, read as signed, forbids extending the array. An index past the end
    // then leaves the lvalue bound to nothing: index 5 in a three-element array adds no elements.
    if ((I64)(IV)LvTARGLEN(sv) < 0 && (SSize_t)LvTARGOFF(sv) > AvFILL(av)) {
      value = nullptr;
    } else {
      SV **svp = Quon_av_fetch(av, (SSize_t)LvTARGOFF(sv), 1);
      if (!svp || *svp == &QN_sv_undef)
        Quon_croak("Modification of non-creatable array value attempted, subscript %ld", (long)LvTARGOFF(sv));
      value = *svp;
    }
  }
  // As in S_defelem_switch, the element is secured before its container is released.
  SvREFCNT_inc(value);
  SvREFCNT_dec(LvTARG(sv));
  LvTARG(sv) = value;
  LvTARGLEN(sv) = 0;
  S_defelem_drop_key(mg);
}

// ---- Weak back-references ----

extern "C" int Quon_magic_killbackrefs(SV *sv, MAGIC *mg) {
  return Quon_sv_kill_backrefs(sv, (AV *)mg->mg_obj);
}

// ---- User callbacks ----

extern "C" int Quon_magic_getuvar(SV *sv, MAGIC *mg) {
  const struct ufuncs *uf = (const struct ufuncs *)mg->mg_ptr;
  // The record's pointer leads to the callback table, and either callback may be absent. The get
  // callback runs on the value itself and can fill it in before it is read.
  if (uf && uf->uf_val) uf->uf_val(uf->uf_index, sv);
  return 0;
}

extern "C" int Quon_magic_setuvar(SV *sv, MAGIC *mg) {
  const struct ufuncs *uf = (const struct ufuncs *)mg->mg_ptr;
  if (uf && uf->uf_set) uf->uf_set(uf->uf_index, sv);
  return 0;
}

// ---- Caches invalidated by assignment ----

extern "C" int Quon_magic_setutf8(SV *, MAGIC *mg) {
  Safefree(mg->mg_ptr);
  // The record outlives its cache, so the pointer is cleared to keep the freed buffer from being
  // used or freed again.
  mg->mg_ptr = nullptr;
  mg->mg_len = -1;
  return 0;
}

extern "C" int Quon_magic_setcollxfrm(SV *, MAGIC *mg) {
  if (mg->mg_ptr) {
    Safefree(mg->mg_ptr);
    mg->mg_ptr = nullptr;
    mg->mg_len = -1;
  }
  return 0;
}

// ---- %^H ----

static SV *S_hint_key(const MAGIC *mg) {
  // The key comes either as an SV, used as it is, or as bytes with a length, which are copied into
  // a temporary.
  if (mg->mg_len == HEf_SVKEY) return (SV *)mg->mg_ptr;
  return Quon_sv_2mortal(Quon_newSVpvn(mg->mg_ptr, (STRLEN)mg->mg_len));
}

extern "C" int Quon_magic_sethint(SV *sv, MAGIC *mg) {
  SV *key = S_hint_key(mg);
  QN_hints |= 0x20000;
  // The previous chain is passed in and the returned one takes its place as the hints of the code
  // being compiled.
  QN_compiling.cop_hints_hash = Quon_refcounted_he_new(QN_compiling.cop_hints_hash, key, sv);
  return 0;
}

extern "C" int Quon_magic_clearhint(SV *, MAGIC *mg) {
  SV *key = S_hint_key(mg);
  QN_hints |= 0x20000;
  // Deletion is recorded as a new entry whose placeholder value hides the earlier one, using the
  // same call as a store.
  QN_compiling.cop_hints_hash = Quon_refcounted_he_new(QN_compiling.cop_hints_hash, key, &QN_sv_placeholder);
  return 0;
}

extern "C" int Quon_magic_clearhints(SV *, MAGIC *) {
  Quon_refcounted_he_free(QN_compiling.cop_hints_hash);
  // Reset to null so that the next hint starts a new chain instead of building on the one just
  // released.
  QN_compiling.cop_hints_hash = nullptr;
  return 0;
}
