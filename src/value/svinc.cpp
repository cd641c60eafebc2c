// Increment and decrement of a value in place: integers stay integers while
// they fit (signed, then unsigned, then floating point), strings of letters
// and digits get the magic increment.
#include "quon.h"
#include "value/svpriv.h"

static inline bool S_is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
static inline bool S_is_digit(char c) { return c >= '0' && c <= '9'; }

// Leaves only the integer form valid. The unsigned form keeps SVf_IVisUV.
static void S_integer_only(SV *sv, bool is_unsigned) {
  SvFLAGS(sv) &= is_unsigned ? 0xdfff00ffU : 0x5fff00ffU;
  SvOOK_off(sv);
  SvFLAGS(sv) |= SVf_IOK | SVp_IOK;
}

static void S_number_only(SV *sv) {
  SvFLAGS(sv) &= 0x5fff00ffU;
  SvOOK_off(sv);
  SvFLAGS(sv) |= SVf_NOK | SVp_NOK;
}

// A value with no string at all (or, for increment, an empty one) becomes
// the integer 'to'.
static void S_set_small_integer(SV *sv, IV to) {
  if (SvTYPE(sv) < SVt_PVIV) Quon_sv_upgrade(sv, SvTYPE(sv) <= SVt_IV ? SVt_IV : SVt_PVIV);
  S_integer_only(sv, false);
  SvIV_set(sv, to);
}

// Get-magic, read-only checks and references. Returns true when an
// overloaded ++ or -- already did the work.
static bool S_step_start(SV *sv, int method) {
  SvGETMAGIC(sv);
  if (!(SvFLAGS(sv) & (SVf_ROK | SVf_FAKE | SVf_READONLY))) return false;
  if ((SvFLAGS(sv) & (SVf_READONLY | SVf_FAKE)) == (SVf_READONLY | SVf_FAKE)) Quon_sv_force_normal_flags(sv, 0);
  if (SvREADONLY(sv) && !S_compiling()) Quon_croak("%s", QN_no_modify);
  if (SvROK(sv)) {
    SV *const referent = SvRV(sv);
    if (SvFLAGS(referent) & SVf_OVERLOAD) {
      if (Quon_amagic_call(sv, &QN_sv_undef, method, AMCALL_NORIGHT | AMCALL_UNARY)) return true;
    }
    const IV address = PTR2IV(referent);
    Quon_sv_unref_flags(sv, 0);
    Quon_sv_setiv(sv, address);
  }
  return false;
}

static bool S_integer_form(const SV *sv) {
  const U32 f = SvFLAGS(sv);
  return (f & SVf_IOK) || ((f & SVp_IOK) && !(f & SVp_NOK));
}

// True when the whole string is letters followed by digits, not empty.
static bool S_magic_incrementable(const char *s, STRLEN len) {
  STRLEN i = 0;
  while (i < len && S_is_letter(s[i])) i++;
  while (i < len && S_is_digit(s[i])) i++;
  return len > 0 && i == len;
}

static void S_magic_increment(SV *sv) {
  char *const start = SvPVX(sv);
  char *d = start + SvCUR(sv) - 1;
  for (; d >= start; d--) {
    if (S_is_digit(*d)) {
      if (*d != '9') {
        ++*d;
        return;
      }
      *d = '0';
    } else {
      const char c = *d;
      if (c != 'z' && c != 'Z') {
        ++*d;
        return;
      }
      *d = c == 'z' ? 'a' : 'A';
    }
  }
  // The carry left the string: it grows by one at the front.
  const STRLEN len = SvCUR(sv);
  char *const buf = SvGROW(sv, len + 2);
  memmove(buf + 1, buf, len + 1);
  buf[0] = S_is_digit(buf[1]) ? '1' : buf[1];
  SvCUR_set(sv, len + 1);
}

// The string parses as a number that converts to an exact integer.
static bool S_string_gives_integer(SV *sv) {
  UV value;
  const int numtype = Quon_grok_number(SvPVX(sv), SvCUR(sv), &value);
  if (!numtype || (numtype & IS_NUMBER_INFINITY)) return false;
  (void)Quon_sv_2iv_flags(sv, SV_GMAGIC);
  return SvIOK(sv);
}

static void S_increment_integer(SV *sv) {
  if (SvIsUV(sv)) {
    if (SvUVX(sv) == UV_MAX) {
      Quon_sv_setnv(sv, (NV)UV_MAX + 1.0);
    } else {
      S_integer_only(sv, true);
      SvUV_set(sv, SvUVX(sv) + 1);
    }
  } else if (SvIVX(sv) == IV_MAX) {
    Quon_sv_setuv(sv, (UV)IV_MAX + 1);
  } else {
    S_integer_only(sv, false);
    SvIV_set(sv, SvIVX(sv) + 1);
  }
}

// 2^53: from here on adding one to a double is not exact.
static const NV S_precision_limit = 9007199254740992.0;

extern "C" void Quon_sv_inc(SV *sv) {
  if (!sv || S_step_start(sv, AMG_INC)) return;
  U32 flags = SvFLAGS(sv);
  if ((flags & SVp_NOK) && !(flags & (SVp_IOK | SVf_IOK))) {
    (void)Quon_sv_2iv_flags(sv, SV_GMAGIC);
    flags = SvFLAGS(sv);
  }
  if (S_integer_form(sv)) {
    S_increment_integer(sv);
    return;
  }
  if (flags & SVp_NOK) {
    const NV was = SvNVX(sv);
    if (was >= S_precision_limit && Quon_ckwarn(packWARN(WARNCAT_46)))
      Quon_warner(packWARN(WARNCAT_46), "Lost precision when incrementing %f by 1", was);
    S_number_only(sv);
    SvNV_set(sv, was + 1.0);
    return;
  }
  if (!(flags & SVp_POK) || !SvPVX(sv) || SvCUR(sv) == 0) {
    S_set_small_integer(sv, 1);
    return;
  }
  if (S_magic_incrementable(SvPVX(sv), SvCUR(sv))) {
    S_magic_increment(sv);
    return;
  }
  if (S_string_gives_integer(sv)) {
    S_increment_integer(sv);
    return;
  }
  Quon_sv_setnv(sv, Quon_my_atof(SvPVX(sv)) + 1.0);
}

static void S_decrement_number(SV *sv, NV was) {
  if (was <= -S_precision_limit && Quon_ckwarn(packWARN(WARNCAT_46)))
    Quon_warner(packWARN(WARNCAT_46), "Lost precision when decrementing %f by 1", was);
  S_number_only(sv);
  SvNV_set(sv, was - 1.0);
}

static void S_decrement_integer(SV *sv) {
  if (SvIsUV(sv)) {
    if (SvUVX(sv) == 0) {
      S_integer_only(sv, false);
      SvIV_set(sv, -1);
    } else {
      S_integer_only(sv, true);
      SvUV_set(sv, SvUVX(sv) - 1);
    }
  } else if (SvIVX(sv) == IV_MIN) {
    Quon_sv_setnv(sv, (NV)IV_MIN);
    S_decrement_number(sv, SvNVX(sv));
  } else {
    S_integer_only(sv, false);
    SvIV_set(sv, SvIVX(sv) - 1);
  }
}

extern "C" void Quon_sv_dec(SV *sv) {
  if (!sv || S_step_start(sv, AMG_DEC)) return;
  const U32 flags = SvFLAGS(sv);
  if (S_integer_form(sv)) {
    S_decrement_integer(sv);
    return;
  }
  if (flags & SVp_NOK) {
    S_decrement_number(sv, SvNVX(sv));
    return;
  }
  if (!(flags & SVp_POK) || !SvPVX(sv)) {
    S_set_small_integer(sv, -1);
    return;
  }
  if (S_string_gives_integer(sv)) {
    S_decrement_integer(sv);
    return;
  }
  Quon_sv_setnv(sv, Quon_my_atof(SvPVX(sv)) - 1.0);
}
