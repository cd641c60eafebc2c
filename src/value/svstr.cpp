// String buffer operations: setting, handing over, appending, cutting and
// splicing a scalar's string, and forcing a value to a writable string.
//
// Invariants kept here: the buffer holds a NUL at CUR; LEN is the owned
// size (0: the buffer is not owned); a front cut is recorded with SVf_OOK.
// Setting or appending makes the string the only valid kind but leaves
// SVf_UTF8 as it was.
#include "value/internal.h"

// Reading from the value's own buffer while it may move: the offset of a
// source pointer inside the string, or -1 when it points elsewhere.
static inline SSize_t S_offset_in(const SV *sv, const char *p, STRLEN len) {
  if (SvTYPE(sv) < SVt_PV || !SvPVX_const(sv) || !p) return -1;
  const char *start = SvPVX_const(sv);
  return (p >= start && p <= start + len) ? (SSize_t)(p - start) : -1;
}

// ---- Front offsets ----

// Records the total front offset just before the string start: one byte
// 1..255, or a 0 byte preceded by the full-width count.
static void S_store_offset(char *start, size_t offset) {
  if (offset < 256) {
    start[-1] = (char)offset;
  } else {
    start[-1] = 0;
    memcpy(start - 1 - sizeof(size_t), &offset, sizeof(size_t));
  }
}

static size_t S_read_offset(const char *start) {
  size_t offset = (U8)start[-1];
  if (offset == 0) memcpy(&offset, start - 1 - sizeof(size_t), sizeof(size_t));
  return offset;
}

// The pointer lies inside the value's allocation (front cut included).
static bool S_inside_buffer(const SV *sv, const char *p) {
  const char *start = SvPVX_const(sv);
  if (!start || !SvLEN(sv)) return false;
  const uintptr_t lo = (uintptr_t)start - (SvOOK(sv) ? S_read_offset(start) : 0);
  const uintptr_t hi = (uintptr_t)start + SvLEN(sv);
  return (uintptr_t)p >= lo && (uintptr_t)p < hi;
}

// ---- Setting ----

extern "C" void Quon_sv_setpvn(SV *sv, const char *ptr, STRLEN len) {
  if (S_thinkfirst(sv)) Quon_sv_force_normal_flags(sv, SV_COW_DROP_PV);
  if (!ptr) {
    SvOK_off(sv);
    SvOOK_off(sv);
    return;
  }
  if ((SSize_t)len < 0) Quon_croak("panic: sv_setpvn called with negative strlen");
  SvUPGRADE(sv, SVt_PV);
  char *copy = nullptr;
  if ((SvOOK(sv) || SvLEN(sv) < len + 1) && S_inside_buffer(sv, ptr)) {
    // The bytes are inside the buffer that is about to move: copy them first.
    copy = Quon_savepvn(ptr, len);
    ptr = copy;
  }
  char *d = SvGROW(sv, len + 1);
  S_copy_short(d, ptr, len);
  d[len] = '\0';
  SvCUR_set(sv, len);
  SvPOK_only(sv);
  if (UNLIKELY(copy)) Safefree(copy);
  S_taint_if_tainted(sv);
}

extern "C" void Quon_sv_setpvn_mg(SV *sv, const char *ptr, STRLEN len) {
  Quon_sv_setpvn(sv, ptr, len);
  SvSETMAGIC(sv);
}

extern "C" void Quon_sv_setpv(SV *sv, const char *ptr) {
  if (!ptr) {
    if (S_thinkfirst(sv)) Quon_sv_force_normal_flags(sv, SV_COW_DROP_PV);
    SvOK_off(sv);
    SvOOK_off(sv);
    return;
  }
  Quon_sv_setpvn(sv, ptr, strlen(ptr));
}

extern "C" void Quon_sv_setpv_mg(SV *sv, const char *ptr) {
  Quon_sv_setpv(sv, ptr);
  SvSETMAGIC(sv);
}

extern "C" void Quon_sv_usepvn_flags(SV *sv, char *ptr, STRLEN len, U32 flags) {
  if (S_thinkfirst(sv)) Quon_sv_force_normal_flags(sv, 0);
  SvUPGRADE(sv, SVt_PV);
  if (!ptr) {
    SvOK_off(sv);
    SvOOK_off(sv);
  } else {
    if (SvPVX(sv) && SvLEN(sv)) {
      SvOOK_off(sv);
      Safefree(SvPVX(sv));
    }
    STRLEN allocate;
    if (flags & SV_HAS_NUL) {
      allocate = len + 1;
    } else {
      if (len + 1 > SIZE_MAX - 8) Quon_croak("%s", QN_memory_wrap);
      allocate = (len + 1 + 3) & ~(STRLEN)3;
      ptr = (char *)Quon_safesysrealloc(ptr, allocate);
      ptr[len] = '\0';
    }
    SvFLAGS_off(sv, SVf_OOK);
    SvPV_set(sv, ptr);
    SvCUR_set(sv, len);
    SvLEN_set(sv, allocate);
    SvPOK_only(sv);
    S_taint_if_tainted(sv);
  }
  if (flags & SV_SET_MAGIC) SvSETMAGIC(sv);
}

// ---- Cutting from the front ----

extern "C" void Quon_sv_chop(SV *sv, const char *ptr) {
  if (!ptr || !SvPOKp(sv)) return;
  const char *start = SvPVX_const(sv);
  if (ptr == start) return;
  const STRLEN max_delta = SvLEN(sv) ? SvLEN(sv) : SvCUR(sv);
  if (ptr < start)
    Quon_croak("panic: sv_chop ptr=%p, start=%p, end=%p", (const void *)ptr, (const void *)start,
               (const void *)(start + max_delta));
  const STRLEN delta = (STRLEN)(ptr - start);
  if (S_thinkfirst(sv)) Quon_sv_force_normal_flags(sv, 0);
  start = SvPVX_const(sv);
  // Moving the start past the end of the string would leave a negative
  // length: refused like a pointer beyond the buffer.
  if (delta > max_delta || delta > SvCUR(sv))
    Quon_croak("panic: sv_chop ptr=%p (was %p), start=%p, end=%p", (const void *)(start + delta),
               (const void *)ptr, (const void *)start, (const void *)(start + max_delta));
  size_t old_offset = 0;
  if (!SvOOK(sv)) {
    if (!SvLEN(sv)) {
      char *own = Quon_sv_grow(sv, SvCUR(sv) + 1);
      own[SvCUR(sv)] = '\0';
    }
    SvFLAGS_on(sv, SVf_OOK);
  } else {
    old_offset = S_read_offset(SvPVX_const(sv));
  }
  SvLEN_set(sv, SvLEN(sv) - delta);
  SvCUR_set(sv, SvCUR(sv) - delta);
  SvPV_set(sv, SvPVX(sv) + delta);
  S_store_offset(SvPVX(sv), old_offset + delta);
}

// ---- Appending ----

// The value's own writable string, forcing it when it is not a plain one.
static inline char *S_plain_string(SV *sv, STRLEN *len, U32 flags) {
  if ((SvFLAGS(sv) & (SVf_POK | SVf_THINKFIRST)) == SVf_POK) {
    *len = SvCUR(sv);
    return SvPVX(sv);
  }
  return Quon_sv_pvn_force_flags(sv, len, flags);
}

// Appends len bytes (plus `extra` bytes after them, used to copy a NUL).
static void S_append(SV *dsv, const char *sstr, STRLEN len, STRLEN extra, U32 flags) {
  STRLEN dlen;
  S_plain_string(dsv, &dlen, flags);
  const SSize_t own = S_offset_in(dsv, sstr, dlen);
  if (len > SIZE_MAX - dlen - 1) Quon_croak("%s", QN_memory_wrap);
  char *d = SvGROW(dsv, dlen + len + 1);
  if (own >= 0) sstr = d + own;  // our own bytes, read from where they are now
  memmove(d + dlen, sstr, len + extra);
  SvCUR_set(dsv, dlen + len);
  d[dlen + len] = '\0';
  SvPOK_only(dsv);
  S_taint_if_tainted(dsv);
}

extern "C" void Quon_sv_catpvn_flags(SV *dsv, const char *sstr, STRLEN len, U32 flags) {
  S_append(dsv, sstr, len, 0, flags);
  if (flags & SV_SET_MAGIC) SvSETMAGIC(dsv);
}

extern "C" void Quon_sv_catsv_flags(SV *dsv, SV *ssv, U32 flags) {
  if (ssv) {
    STRLEN slen;
    const char *spv = SvPOK(ssv) ? (slen = SvCUR(ssv), SvPVX_const(ssv))
                                 : Quon_sv_2pv_flags(ssv, &slen, SV_GET_MAGIC);
    if (spv) {
      const bool s_flag = SvUTF8(ssv);
      if ((flags & SV_GET_MAGIC) && SvGMAGICAL(dsv)) Quon_mg_get(dsv);
      // The bytes pragma matters only when one side is UTF-8.
      const bool bytes = (s_flag || SvUTF8(dsv)) && S_in_bytes();
      const bool sutf8 = s_flag && !bytes;
      if (SvUTF8(dsv) && !bytes) {
        if (!sutf8) {
          SV *copy = Quon_newSVpvn_flags(spv, slen, SVs_TEMP);
          Quon_sv_utf8_upgrade_flags_grow(copy, SV_GET_MAGIC, 0);
          spv = SvPVX_const(copy);
          slen = SvCUR(copy);
        }
      } else if (sutf8) {
        Quon_sv_utf8_upgrade_flags_grow(dsv, 0, slen);
      }
      Quon_sv_catpvn_flags(dsv, spv, slen, 0);
    }
  }
  if (flags & SV_SET_MAGIC) SvSETMAGIC(dsv);
}

extern "C" void Quon_sv_catpv(SV *sv, const char *ptr) {
  if (!ptr) return;
  S_append(sv, ptr, strlen(ptr), 1, SV_GET_MAGIC);
}

extern "C" void Quon_sv_catpv_mg(SV *sv, const char *ptr) {
  Quon_sv_catpv(sv, ptr);
  SvSETMAGIC(sv);
}

// ---- Splicing ----

// Replaces a range by a shorter replacement, moving whichever side of the
// range is shorter.
static void S_insert_shrink(SV *bigstr, STRLEN offset, STRLEN len, const char *little, STRLEN littlelen) {
  char *big = SvPVX(bigstr);
  char *mid = big + offset;
  char *midend = mid + len;
  char *bigend = big + SvCUR(bigstr);
  if (midend > bigend) Quon_croak("panic: sv_insert");
  if (mid - big > bigend - midend) {
    if (littlelen) memmove(mid, little, littlelen);
    mid += littlelen;
    const STRLEN tail = (STRLEN)(bigend - midend);
    if (tail) memmove(mid, midend, tail);
    mid += tail;
    *mid = '\0';
    SvCUR_set(bigstr, (STRLEN)(mid - big));
    return;
  }
  // Move the head up so that it ends where the replacement starts, then
  // advance the start past the bytes no longer used.
  const STRLEN cut = len - littlelen;
  if (offset) memmove(big + cut, big, offset);
  Quon_sv_chop(bigstr, big + cut);
  if (littlelen) memmove(SvPVX(bigstr) + offset, little, littlelen);
}

extern "C" void Quon_sv_insert_flags(SV *bigstr, STRLEN offset, STRLEN len, const char *little, STRLEN littlelen,
                                     U32 flags) {
  if (!bigstr) Quon_croak("Can't modify non-existent substring");
  STRLEN curlen;
  S_plain_string(bigstr, &curlen, flags);
  SvPOK_only(bigstr);
  if (offset > SIZE_MAX - len - 1) Quon_croak("%s", QN_memory_wrap);
  // A replacement taken from the string itself (substr($s, 1, 2, $s))
  // would be moved or freed by the steps below before it is copied in.
  if (littlelen && SvPVX(bigstr) && little >= SvPVX(bigstr) && little < SvPVX(bigstr) + SvLEN(bigstr))
    little = SvPVX(Quon_sv_2mortal(Quon_newSVpvn(little, littlelen)));
  if (offset + len > curlen) {
    char *s = SvGROW(bigstr, offset + len + 1);
    memset(s + curlen, 0, offset + len + 1 - curlen);
    SvCUR_set(bigstr, offset + len);
  }
  S_taint_if_tainted(bigstr);
  if (littlelen > len) {
    const STRLEN grow = littlelen - len;
    if (SvCUR(bigstr) > SIZE_MAX - grow - 1) Quon_croak("%s", QN_memory_wrap);
    char *big = SvGROW(bigstr, SvCUR(bigstr) + grow + 1);
    const STRLEN tail = SvCUR(bigstr) - offset - len;
    big[SvCUR(bigstr) + grow] = '\0';
    memmove(big + offset + littlelen, big + offset + len, tail);
    memmove(big + offset, little, littlelen);
    SvCUR_set(bigstr, SvCUR(bigstr) + grow);
  } else if (littlelen == len) {
    if (len) memmove(SvPVX(bigstr) + offset, little, len);
  } else {
    S_insert_shrink(bigstr, offset, len, little, littlelen);
  }
  SvSETMAGIC(bigstr);
}

// ---- Forcing a writable string ----

extern "C" char *Quon_sv_pvn_force_flags(SV *sv, STRLEN *lp, U32 flags) {
  if (S_thinkfirst(sv) && !SvROK(sv)) Quon_sv_force_normal_flags(sv, 0);
  if (SvPOK(sv)) {
    if (lp) *lp = SvCUR(sv);
    return SvPVX(sv);
  }
  const char *opname = S_op_name();
  if (SvREADONLY(sv) && !(flags & SV_MUTABLE_RETURN)) {
    if (opname) Quon_croak("Can't coerce readonly %s to string in %s", Quon_sv_reftype(sv, 0), opname);
    Quon_croak("Can't coerce readonly %s to string", Quon_sv_reftype(sv, 0));
  }
  if ((SvTYPE(sv) > SVt_PVLV && SvTYPE(sv) != SVt_PVFM) || isGV_with_GP(sv)) {
    if (opname) Quon_croak("Can't coerce %s to string in %s", Quon_sv_reftype(sv, 0), opname);
    Quon_croak("Can't coerce %s to string", Quon_sv_reftype(sv, 0));
  }
  STRLEN len;
  char *s = Quon_sv_2pv_flags(sv, &len, flags);
  if (SvTYPE(sv) < SVt_PV || SvROK(sv) || s != SvPVX(sv)) {
    if (SvROK(sv)) Quon_sv_unref_flags(sv, 0);
    SvUPGRADE(sv, SVt_PV);
    char *d = SvGROW(sv, len + 1);
    memmove(d, s, len);
    d[len] = '\0';
    SvCUR_set(sv, len);
  }
  if (!SvPOK(sv)) {
    SvPOK_on(sv);
    S_taint_if_tainted(sv);
  }
  if (lp) *lp = SvCUR(sv);
  return SvPVX(sv);
}

extern "C" char *Quon_sv_pvbyten_force(SV *sv, STRLEN *lp) {
  Quon_sv_pvn_force_flags(sv, lp, SV_GET_MAGIC);
  Quon_sv_utf8_downgrade(sv, false);
  if (lp) *lp = SvCUR(sv);
  return SvPVX(sv);
}

extern "C" char *Quon_sv_pvutf8n_force(SV *sv, STRLEN *lp) {
  Quon_sv_pvn_force_flags(sv, lp, SV_GET_MAGIC);
  Quon_sv_utf8_upgrade_flags_grow(sv, SV_GET_MAGIC, 0);
  if (lp) *lp = SvCUR(sv);
  return SvPVX(sv);
}
