// Setting a scalar to one kind of value, and deriving the other kinds on
// demand: integers, numbers, strings and truth.
//
// A scalar can hold an integer, a number and a string at once. The public
// flags (SVf_IOK, SVf_NOK, SVf_POK) say which kinds are exact; the private
// ones (SVp_*) say which fields hold something, possibly derived or set by
// get-magic. Conversions cache what they derive, except on magical values,
// whose fields belong to the magic.
#include <cerrno>
#include <clocale>
#include <cctype>

#include "value/internal.h"

// Doubles below this convert to IV; at or above it (or NaN) to UV.
static const NV IV_LIMIT = (NV)IV_MAX + 0.5;

// ---- Number to text ----

// Writes the decimal text of an integer backwards, ending just before end.
// Returns the start of the text.
static char *S_uiv_2buf(char *end, IV iv, UV uv, bool is_uv) {
  char *p = end;
  const bool negative = !is_uv && iv < 0;
  UV magnitude = is_uv ? uv : negative ? (UV)0 - (UV)iv : (UV)iv;
  do {
    *--p = (char)('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude);
  if (negative) *--p = '-';
  return p;
}

// The significant-digit text of a number: "%g" style with 15 digits.
static STRLEN S_nv_2buf(NV nv, char *buf, size_t size) {
  const int n = snprintf(buf, size, "%.*g", NV_DIG_TEXT, nv);
  return n < 0 ? 0 : (STRLEN)n;
}

// ---- Messages ----

// The excerpt of a non-numeric string: printable bytes as they are, others
// escaped, cut with "..." after 56 bytes of output.
static void S_numeric_excerpt(const SV *sv, char *out) {
  char *d = out;
  const U8 *s = (const U8 *)SvPVX_const(sv);
  const U8 *const end = s + SvCUR(sv);
  for (; s < end; ++s) {
    if (d - out >= 56) {
      memcpy(d, "...", 3);
      d += 3;
      break;
    }
    int ch = *s;
    if ((ch & 0x80) && !isprint(ch)) {
      *d++ = 'M';
      *d++ = '-';
      ch &= 0x7f;
    }
    switch (ch) {
      case '\n': *d++ = '\\'; *d++ = 'n'; break;
      case '\r': *d++ = '\\'; *d++ = 'r'; break;
      case '\f': *d++ = '\\'; *d++ = 'f'; break;
      case '\\': *d++ = '\\'; *d++ = '\\'; break;
      case '\0': *d++ = '\\'; *d++ = '0'; break;
      default:
        if (isprint(ch)) {
          *d++ = (char)ch;
        } else {
          *d++ = '^';
          *d++ = (char)(toupper(ch) ^ 64);
        }
    }
  }
  *d = '\0';
}

// Warns that a string used as a number is not one. The caller has checked
// that the numeric category is enabled.
static void S_not_a_number(SV *sv) {
  char buf[64];
  const char *excerpt = buf;
  if (SvUTF8(sv) && !S_in_bytes()) {
    SV *dsv = Quon_newSVpvn_flags("", 0, SVs_TEMP);
    excerpt = Quon_sv_uni_display(dsv, sv, 10, 0);
  } else {
    S_numeric_excerpt(sv, buf);
  }
  const char *desc = S_op_desc();
  if (desc)
    Quon_warner(WARNCAT_13, "Argument \"%s\" isn't numeric in %s", excerpt, desc);
  else
    Quon_warner(WARNCAT_13, "Argument \"%s\" isn't numeric", excerpt);
}

// A glob used as a number: warns with its name; it counts as 0.
static void S_glob_2number(GV *gv) {
  if (!Quon_ckwarn(WARNCAT_13)) return;
  SV *name = Quon_sv_newmortal();
  const U32 fake = SvFLAGS(gv) & SVf_FAKE;
  SvFAKE_off(gv);
  Quon_gv_efullname4(name, gv, "*", true);
  SvFLAGS(gv) |= fake;
  S_not_a_number(name);
}

// Warns about an undefined value unless it is a pad temporary or a local is
// being set up.
static void S_uninit_value(SV *sv) {
  if (!SvPADTMP(sv) && !QN_localizing && Quon_ckwarn(WARNCAT_41)) Quon_report_uninit(sv);
}

[[noreturn]] static void S_croak_coerce(SV *sv, const char *kind, const char *opname) {
  if (opname) Quon_croak("Can't coerce %s to %s in %s", Quon_sv_reftype(sv, 0), kind, opname);
  Quon_croak("Can't coerce %s to %s", Quon_sv_reftype(sv, 0), kind);
}

// ---- Setters ----

static bool S_is_container_or_glob(SV *sv) {
  switch (SvTYPE(sv)) {
    case SVt_PVGV:
      return isGV_with_GP(sv);
    case SVt_PVAV:
    case SVt_PVHV:
    case SVt_PVCV:
    case SVt_PVFM:
    case SVt_PVIO:
      return true;
    default:
      return false;
  }
}

extern "C" void Quon_sv_setiv(SV *sv, IV i) {
  if (LIKELY(target_takes_plain(sv, IV_SLOT_TYPES))) {
    plain_store_iv(sv, i);
    return;
  }
  if (S_thinkfirst(sv)) Quon_sv_force_normal_flags(sv, 0);
  switch (SvTYPE(sv)) {
    case SVt_NULL:
    case SVt_NV:
      Quon_sv_upgrade(sv, SVt_IV);
      break;
    case SVt_PV:
      Quon_sv_upgrade(sv, SVt_PVIV);
      break;
    default:
      if (S_is_container_or_glob(sv)) S_croak_coerce(sv, "integer", S_op_desc());
  }
  SvOK_off(sv);
  SvOOK_off(sv);
  SvIV_set(sv, i);
  SvIOK_on(sv);
  S_taint_if_tainted(sv);
}

extern "C" void Quon_sv_setuv(SV *sv, UV u) {
  if (u <= (UV)IV_MAX) {
    Quon_sv_setiv(sv, (IV)u);
    return;
  }
  Quon_sv_setiv(sv, 0);
  SvIsUV_on(sv);
  SvUV_set(sv, u);
}

extern "C" void Quon_sv_setnv(SV *sv, NV n) {
  if (LIKELY(target_takes_plain(sv, NV_SLOT_TYPES))) {
    plain_store_nv(sv, n);
    return;
  }
  if (S_thinkfirst(sv)) Quon_sv_force_normal_flags(sv, 0);
  switch (SvTYPE(sv)) {
    case SVt_NULL:
    case SVt_IV:
      Quon_sv_upgrade(sv, SVt_NV);
      break;
    case SVt_PV:
    case SVt_PVIV:
      Quon_sv_upgrade(sv, SVt_PVNV);
      break;
    default:
      if (S_is_container_or_glob(sv)) S_croak_coerce(sv, "number", S_op_name());
  }
  SvOK_off(sv);
  SvOOK_off(sv);
  SvNV_set(sv, n);
  SvNOK_on(sv);
  S_taint_if_tainted(sv);
}

extern "C" void Quon_sv_setiv_mg(SV *sv, IV i) {
  Quon_sv_setiv(sv, i);
  SvSETMAGIC(sv);
}
extern "C" void Quon_sv_setuv_mg(SV *sv, UV u) {
  Quon_sv_setuv(sv, u);
  SvSETMAGIC(sv);
}
extern "C" void Quon_sv_setnv_mg(SV *sv, NV n) {
  Quon_sv_setnv(sv, n);
  SvSETMAGIC(sv);
}

// ---- Integer conversion ----

// Magic values are read and not cached; a Boyer-Moore table on a PVGV
// keeps its fields out of reach too.
static inline bool S_conversion_magical(const SV *sv) {
  return SvGMAGICAL(sv) || (SvFLAGS(sv) & (SVpbm_VALID | SVTYPEMASK)) == (SVpbm_VALID | SVt_PVGV);
}

// The "0+" overload of a reference, or NULL when it has none or returns
// the same referent.
static SV *S_numeric_overload(SV *sv, int method) {
  if (!SvAMAGIC(sv)) return nullptr;
  SV *tmp = Quon_amagic_call(sv, &QN_sv_undef, method, AMCALL_NORIGHT | AMCALL_UNARY);
  if (tmp && (!SvROK(tmp) || SvRV(tmp) != SvRV(sv))) return tmp;
  return nullptr;
}

// Below this magnitude every integer is a double: only there does a
// whole double stand for one exact integer. Above it the integer field is
// a rounding, kept private so that arithmetic stays in floating point.
static const NV NV_EXACT_LIMIT = 9007199254740992.0;  // 2**53

// S_cache_int_of_nv past the exact range, out of line.
[[gnu::noinline]] static void S_cache_int_of_large_nv(SV *sv, NV nv, bool exact) {
  SvIOKp_on(sv);
  if (nv < IV_LIMIT) {
    SvIV_set(sv, Quon_cast_iv(nv));
  } else {
    SvUV_set(sv, Quon_cast_uv(nv));
    SvIsUV_on(sv);
  }
  if (exact && nv > -NV_EXACT_LIMIT && nv < NV_EXACT_LIMIT && (NV)SvIVX(sv) == nv) SvIOK_on(sv);
}

// Caches the integer field of a value from its double; the integer counts
// as public when exact is allowed and the double is a whole number within
// the exact range.
static inline void S_cache_int_of_nv(SV *sv, NV nv, bool exact) {
  if (nv > -NV_EXACT_LIMIT && nv < NV_EXACT_LIMIT) {
    // The commonest case, where truncation is the saturating cast.
    const IV iv = (IV)nv;
    SvIV_set(sv, iv);
    SvFLAGS(sv) |= exact && (NV)iv == nv ? SVp_IOK | SVf_IOK : SVp_IOK;
    return;
  }
  S_cache_int_of_large_nv(sv, nv, exact);
}

// The integer field (and, for text that is no integer, the number) of a
// string with a buffer of its own, from one reading of the text.
[[gnu::always_inline]] static inline void S_string_2iuv(SV *sv) {
  UV value = 0;
  NV nv = 0.0;
  const int numtype = Quon_grok_number_nv(SvPVX_const(sv), SvCUR(sv), &value, &nv);
  if ((numtype & (IS_NUMBER_IN_UV | IS_NUMBER_NOT_INT)) == IS_NUMBER_IN_UV) {
    if (SvTYPE(sv) < SVt_PVIV) Quon_sv_upgrade(sv, SVt_PVIV);
    SvIOK_on(sv);
    if (!(numtype & IS_NUMBER_NEG)) {
      SvUV_set(sv, value);
      if (value > (UV)IV_MAX) SvIsUV_on(sv);
    } else if (value <= (UV)IV_MIN) {
      SvIV_set(sv, (IV)((UV)0 - value));
    } else {
      // Below IV_MIN: only the number is exact.
      if (SvTYPE(sv) < SVt_PVNV) Quon_sv_upgrade(sv, SVt_PVNV);
      SvNV_set(sv, -(NV)value);
      SvIV_set(sv, IV_MIN);
      SvFLAGS(sv) |= SVf_NOK | SVp_NOK | SVp_IOK;
      SvFLAGS(sv) &= ~(U32)(SVf_IOK | SVf_IVisUV);
    }
    return;
  }
  if (SvTYPE(sv) < SVt_PVNV) Quon_sv_upgrade(sv, SVt_PVNV);
  SvNV_set(sv, nv);
  if (!numtype && Quon_ckwarn(WARNCAT_13)) S_not_a_number(sv);
  SvFLAGS(sv) |= SVf_NOK | SVp_NOK;
  S_cache_int_of_nv(sv, nv, true);
  if (!numtype) SvFLAGS(sv) &= ~(U32)(SVf_IOK | SVf_NOK);
}

// A string holding no number yet, not magical, read-only, shared or a
// reference, of a type whose conversion takes no other turn first: the
// value most often converted (a field split off a record), taken straight
// to the reading of its text.
static inline bool S_plain_unconverted_string(const SV *sv) {
  const U32 f = SvFLAGS(sv);
  return (f & (SVp_POK | SVp_IOK | SVp_NOK | SVs_GMG | SVf_THINKFIRST)) == SVp_POK && (f & SVTYPEMASK) <= SVt_PVMG &&
         SvLEN(sv);
}

// Computes and caches the integer field of a value that does not hold a
// private integer. Returns true when the value was undefined.
static bool S_sv_2iuv_common(SV *sv) {
  if (SvNOKp(sv)) {
    if (SvTYPE(sv) == SVt_NV) Quon_sv_upgrade(sv, SVt_PVNV);
    S_cache_int_of_nv(sv, SvNVX(sv), SvNOK(sv));
    return false;
  }
  if (SvPOKp(sv) && SvLEN(sv)) {
    S_string_2iuv(sv);
    return false;
  }
  if (isGV_with_GP(sv)) {
    S_glob_2number((GV *)sv);
    return true;
  }
  S_uninit_value(sv);
  if (SvTYPE(sv) < SVt_IV) Quon_sv_upgrade(sv, SVt_IV);
  return true;
}

// The integer of a magical value's private fields, without caching.
static UV S_magical_2uv(SV *sv, bool want_uv, bool *done) {
  *done = true;
  if (SvIOKp(sv)) return SvUVX(sv);
  if (SvNOKp(sv)) return want_uv ? Quon_cast_uv(SvNVX(sv)) : (UV)Quon_cast_iv(SvNVX(sv));
  if (SvPOKp(sv) && SvLEN(sv)) {
    UV value = 0;
    NV nv = 0.0;
    const int numtype = Quon_grok_number_nv(SvPVX_const(sv), SvCUR(sv), &value, &nv);
    if ((numtype & (IS_NUMBER_IN_UV | IS_NUMBER_NOT_INT)) == IS_NUMBER_IN_UV) {
      if (numtype & IS_NUMBER_NEG) {
        if (value < (UV)IV_MIN) return (UV)0 - value;
      } else if (want_uv || value < (UV)IV_MAX) {
        return value;
      }
    }
    if (!numtype && Quon_ckwarn(WARNCAT_13)) S_not_a_number(sv);
    // An integer past the signed range is read again as a number.
    if ((numtype & (IS_NUMBER_IN_UV | IS_NUMBER_NOT_INT)) == IS_NUMBER_IN_UV) nv = Quon_my_atof(SvPVX_const(sv));
    return want_uv ? Quon_cast_uv(nv) : (UV)Quon_cast_iv(nv);
  }
  *done = false;
  return 0;
}

// Shared body of the integer conversions; the signed and unsigned results
// are the same bits of the integer field.
static UV S_sv_2iuv_flags(SV *sv, U32 flags, bool want_uv) {
  if (!sv) return 0;
  if (S_plain_unconverted_string(sv)) {
    S_string_2iuv(sv);
    return SvUVX(sv);
  }
  if (S_conversion_magical(sv)) {
    if (flags & SV_GET_MAGIC) Quon_mg_get(sv);
    bool done;
    const UV v = S_magical_2uv(sv, want_uv, &done);
    if (done) return v;
  } else if (S_thinkfirst(sv) && !SvROK(sv)) {
    if ((SvFLAGS(sv) & (SVf_READONLY | SVf_FAKE)) == (SVf_READONLY | SVf_FAKE))
      Quon_sv_force_normal_flags(sv, 0);
    if (SvREADONLY(sv) && !SvOK(sv)) {
      if (Quon_ckwarn(WARNCAT_41)) Quon_report_uninit(sv);
      return 0;
    }
  } else if (!SvROK(sv) && SvIOKp(sv)) {
    return SvUVX(sv);
  }
  if (SvROK(sv)) {
    if (SV *tmp = S_numeric_overload(sv, AMG_NUMER)) {
      if (SvIOK(tmp)) return SvUVX(tmp);
      return S_sv_2iuv_flags(tmp, SV_GET_MAGIC, want_uv);
    }
    return PTR2UV(SvRV(sv));
  }
  if (!SvIOKp(sv) && S_sv_2iuv_common(sv)) return 0;
  return SvUVX(sv);
}

extern "C" IV Quon_sv_2iv_flags(SV *sv, U32 flags) { return (IV)S_sv_2iuv_flags(sv, flags, false); }

extern "C" UV Quon_sv_2uv_flags(SV *sv, U32 flags) { return S_sv_2iuv_flags(sv, flags, true); }

// ---- Number conversion ----

static inline NV S_int_field_as_nv(const SV *sv) { return SvIsUV(sv) ? (NV)SvUVX(sv) : (NV)SvIVX(sv); }

// The number of a string classified as an integer in range, else atof.
static NV S_string_2nv(SV *sv, int *numtype_out) {
  UV value = 0;
  NV nv = 0.0;
  const int numtype = Quon_grok_number_nv(SvPVX_const(sv), SvCUR(sv), &value, &nv);
  *numtype_out = numtype;
  if (!numtype && Quon_ckwarn(WARNCAT_13)) S_not_a_number(sv);
  if ((numtype & (IS_NUMBER_IN_UV | IS_NUMBER_NOT_INT)) == IS_NUMBER_IN_UV)
    return (numtype & IS_NUMBER_NEG) ? -(NV)value : (NV)value;
  return nv;
}

static NV S_ref_2nv(SV *sv) {
  if (SV *tmp = S_numeric_overload(sv, AMG_NUMER)) return SvNOK(tmp) ? SvNVX(tmp) : Quon_sv_2nv(tmp);
  return (NV)PTR2UV(SvRV(sv));
}

extern "C" NV Quon_sv_2nv(SV *sv) {
  if (!sv) return 0.0;
  // A number cached already in a body that holds one, and nothing to run
  // first (the general steps end at the same field): a text that was no
  // number, whose public flag is off.
  if ((SvFLAGS(sv) & (SVp_NOK | SVs_GMG | SVf_THINKFIRST)) == SVp_NOK && SvTYPE(sv) >= SVt_NV && SvTYPE(sv) <= SVt_PVMG)
    return SvNVX(sv);
  // Nothing to run before the reading of the text.
  if (S_plain_unconverted_string(sv)) goto unmagical;
  if (S_conversion_magical(sv)) {
    Quon_mg_get(sv);
    if (SvNOKp(sv)) return SvNVX(sv);
    if (SvPOKp(sv) && SvLEN(sv) && !SvIOKp(sv)) {
      UV value = 0;
      NV nv = 0.0;
      const int numtype = Quon_grok_number_nv(SvPVX_const(sv), SvCUR(sv), &value, &nv);
      if (!numtype && Quon_ckwarn(WARNCAT_13)) S_not_a_number(sv);
      if ((numtype & (IS_NUMBER_IN_UV | IS_NUMBER_NOT_INT)) == IS_NUMBER_IN_UV) {
        // Up to 2**53 the integer is exactly the number any reading gives;
        // longer ones are read as a magical value's text always is.
        if (value <= (UV)1 << 53) return (numtype & IS_NUMBER_NEG) ? -(NV)value : (NV)value;
        return Quon_my_atof(SvPVX_const(sv));
      }
      return nv;
    }
    if (SvIOKp(sv)) return S_int_field_as_nv(sv);
    if (SvROK(sv)) return S_ref_2nv(sv);
  } else if (SvROK(sv)) {
    return S_ref_2nv(sv);
  } else if (S_thinkfirst(sv)) {
    if ((SvFLAGS(sv) & (SVf_READONLY | SVf_FAKE)) == (SVf_READONLY | SVf_FAKE))
      Quon_sv_force_normal_flags(sv, 0);
    if (SvREADONLY(sv) && !SvOK(sv)) {
      if (Quon_ckwarn(WARNCAT_41)) Quon_report_uninit(sv);
      return 0.0;
    }
  }
unmagical:
  if (SvTYPE(sv) < SVt_NV)
    Quon_sv_upgrade(sv, SVt_NV);
  else if (SvTYPE(sv) == SVt_PV || SvTYPE(sv) == SVt_PVIV)
    Quon_sv_upgrade(sv, SVt_PVNV);
  if (SvNOKp(sv)) return SvNVX(sv);
  if (SvIOKp(sv)) {
    SvNV_set(sv, S_int_field_as_nv(sv));
    SvFLAGS(sv) |= SvIOK(sv) ? SVf_NOK | SVp_NOK : SVp_NOK;
    return SvNVX(sv);
  }
  if (SvPOKp(sv) && SvLEN(sv)) {
    int numtype;
    SvNV_set(sv, S_string_2nv(sv, &numtype));
    SvFLAGS(sv) |= numtype ? SVf_NOK | SVp_NOK : SVp_NOK;
    return SvNVX(sv);
  }
  if (isGV_with_GP(sv)) {
    S_glob_2number((GV *)sv);
    return 0.0;
  }
  S_uninit_value(sv);
  return 0.0;
}

extern "C" SV *Quon_sv_2num(SV *sv) {
  while (SvROK(sv)) {
    SV *tmp = S_numeric_overload(sv, AMG_NUMER);
    if (!tmp) return Quon_sv_2mortal(Quon_newSVuv(PTR2UV(SvRV(sv))));
    sv = tmp;
  }
  return sv;
}

// ---- String conversion ----

static inline char *S_return_pv(char *pv, STRLEN len, STRLEN *lp) {
  if (lp) *lp = len;
  return pv;
}

// Stores text as the value's string: at least PV, buffer grown, NUL added.
static char *S_store_text(SV *sv, svtype at_least, const char *text, STRLEN len) {
  if (SvTYPE(sv) < at_least) Quon_sv_upgrade(sv, at_least);
  char *s = SvGROW(sv, len + 1);
  memcpy(s, text, len);
  s[len] = '\0';
  SvCUR_set(sv, len);
  return s;
}

// The text of a reference without overloading: "Class=TYPE(0xADDR)",
// "TYPE(0xADDR)", "NULLREF", or a pattern's own text. The buffer lives
// until the enclosing scope ends.
static char *S_ref_2pv(SV *sv, STRLEN *lp) {
  SV *referent = SvRV(sv);
  if (!referent) {
    char *buf = Quon_savepvn("NULLREF", 7);
    Quon_save_pushptr(buf, SAVEt_FREEPV);
    return S_return_pv(buf, 7, lp);
  }
  if (SvTYPE(referent) == SVt_REGEXP) {
    if (SvUTF8(referent))
      SvUTF8_on(sv);
    else
      SvUTF8_off(sv);
    // Interpolating a pattern with code blocks counts them for the
    // pattern compiler's "use re 'eval'" check.
    // The count saturates: it only ever needs to reach the number of
    // blocks of the pattern being compiled.
    if (const U32 evals = ReANY(referent)->seen_evals) {
      const I32 room = QN_reginterp_cnt < 0 ? I32_MAX : I32_MAX - QN_reginterp_cnt;
      QN_reginterp_cnt = evals >= (U32)room ? I32_MAX : QN_reginterp_cnt + (I32)evals;
    }
    return S_return_pv(SvPVX(referent), SvCUR(referent), lp);
  }
  const char *type = Quon_sv_reftype(referent, 0);
  const STRLEN typelen = strlen(type);
  const char *name = nullptr;
  STRLEN namelen = 0;
  HEK *hek = nullptr;
  if (SvOBJECT(referent)) {
    hek = SvSTASH(referent) ? HvNAME_HEK(SvSTASH(referent)) : nullptr;
    name = hek ? HEK_KEY(hek) : "__ANON__";
    namelen = hek ? (STRLEN)HEK_LEN(hek) : 8;
  }
  // "(0x" + up to 16 hex digits + ")" + NUL, plus the name and '='.
  const STRLEN size = typelen + 21 + (name ? namelen + 1 : 0);
  char *buf;
  Newx(buf, size, char);
  char *p = buf + size;
  *--p = '\0';
  *--p = ')';
  UV addr = PTR2UV(referent);
  do {
    *--p = "0123456789abcdef"[addr & 0xf];
    addr >>= 4;
  } while (addr);
  p -= 3;
  memcpy(p, "(0x", 3);
  p -= typelen;
  memcpy(p, type, typelen);
  if (name) {
    *--p = '=';
    p -= namelen;
    memcpy(p, name, namelen);
    if (hek) {
      if (HEK_UTF8(hek))
        SvUTF8_on(sv);
      else
        SvUTF8_off(sv);
    }
  }
  Quon_save_pushptr(buf, SAVEt_FREEPV);
  return S_return_pv(p, (STRLEN)(buf + size - 1 - p), lp);
}

static char *S_ref_2pv_flags(SV *sv, STRLEN *lp, U32 flags) {
  if (SvAMAGIC(sv)) {
    SV *tmp = Quon_amagic_call(sv, &QN_sv_undef, AMG_STRING, AMCALL_NORIGHT | AMCALL_UNARY);
    if (tmp && (!SvROK(tmp) || SvRV(tmp) != SvRV(sv))) {
      STRLEN len;
      char *pv = SvPOK(tmp) ? (len = SvCUR(tmp), SvPVX(tmp)) : Quon_sv_2pv_flags(tmp, &len, flags);
      if (SvUTF8(tmp))
        SvUTF8_on(sv);
      else
        SvUTF8_off(sv);
      return S_return_pv(pv, len, lp);
    }
  }
  return S_ref_2pv(sv, lp);
}

// "" for an undefined value (NULL with SV_UNDEF_NULL).
static char *S_undef_2pv(STRLEN *lp, U32 flags) {
  if (lp) *lp = 0;
  return (flags & SV_UNDEF_NULL) ? nullptr : (char *)"";
}

extern "C" char *Quon_sv_2pv_flags(SV *sv, STRLEN *lp, U32 flags) {
  if (!sv) return S_return_pv((char *)"", 0, lp);
  if (SvGMAGICAL(sv)) {
    if (flags & SV_GET_MAGIC) Quon_mg_get(sv);
    if (SvPOKp(sv)) return S_return_pv(SvPVX(sv), SvCUR(sv), lp);
    if (SvIOKp(sv) || SvNOKp(sv)) {
      char buf[64];
      const char *text = buf;
      STRLEN len;
      if (SvIOKp(sv)) {
        text = S_uiv_2buf(buf + sizeof buf, SvIVX(sv), SvUVX(sv), SvIsUV(sv));
        len = (STRLEN)(buf + sizeof buf - text);
      } else {
        len = S_nv_2buf(SvNVX(sv), buf, sizeof buf);
      }
      char *s = S_store_text(sv, SVt_PV, text, len);
      SvPOKp_on(sv);  // the string stays private to the magic
      return S_return_pv(s, len, lp);
    }
  }
  if (SvROK(sv)) return S_ref_2pv_flags(sv, lp, flags);
  // Callers that skip the inline test of SvPV reach here with a string.
  if (SvPOKp(sv)) return S_return_pv(SvPVX(sv), SvCUR(sv), lp);
  if (SvREADONLY(sv) && !SvOK(sv)) {
    if (!(flags & SV_UNDEF_NULL) && Quon_ckwarn(WARNCAT_41)) Quon_report_uninit(sv);
    return S_undef_2pv(lp, flags);
  }
  if (SvIOK(sv) || (SvIOKp(sv) && !SvNOKp(sv))) {
    char buf[IV_TEXT_SIZE];
    const char *text = S_uiv_2buf(buf + sizeof buf, SvIVX(sv), SvUVX(sv), SvIsUV(sv));
    const STRLEN len = (STRLEN)(buf + sizeof buf - text);
    char *s = S_store_text(sv, SVt_PVIV, text, len);
    SvPOK_on(sv);
    return S_return_pv(s, len, lp);
  }
  if (SvNOKp(sv)) {
    const int saved_errno = errno;
    if (SvTYPE(sv) < SVt_PVNV) Quon_sv_upgrade(sv, SVt_PVNV);
    char *s = SvGROW(sv, NV_TEXT_SIZE);
    const STRLEN len = S_nv_2buf(SvNVX(sv), s, SvLEN(sv));
    errno = saved_errno;
    SvCUR_set(sv, len);
    SvPOK_on(sv);
    return S_return_pv(s, len, lp);
  }
  if (isGV_with_GP(sv)) {
    SV *name = Quon_sv_newmortal();
    const U32 fake = SvFLAGS(sv) & SVf_FAKE;
    SvFAKE_off(sv);
    Quon_gv_efullname4(name, (GV *)sv, "*", true);
    SvFLAGS(sv) |= fake;
    if (!SvPOK(name)) return S_return_pv((char *)"", 0, lp);
    return S_return_pv(SvPVX(name), SvCUR(name), lp);
  }
  if (!(flags & SV_UNDEF_NULL)) S_uninit_value(sv);
  if (SvTYPE(sv) < SVt_PV) Quon_sv_upgrade(sv, SVt_PV);
  return S_undef_2pv(lp, flags);
}

// The string form: the buffer of a public string, else the conversion.
static inline char *S_string_form(SV *sv, STRLEN *lp) {
  if (SvPOK(sv)) return S_return_pv(SvPVX(sv), SvCUR(sv), lp);
  return Quon_sv_2pv_flags(sv, lp, SV_GET_MAGIC);
}

extern "C" void Quon_sv_copypv(SV *dsv, SV *ssv) {
  STRLEN len;
  const char *s = S_string_form(ssv, &len);
  Quon_sv_setpvn(dsv, s, len);
  if (SvUTF8(ssv))
    SvUTF8_on(dsv);
  else
    SvUTF8_off(dsv);
}

extern "C" char *Quon_sv_2pvbyte(SV *sv, STRLEN *lp) {
  Quon_sv_utf8_downgrade(sv, false);
  return S_string_form(sv, lp);
}

extern "C" char *Quon_sv_2pvutf8(SV *sv, STRLEN *lp) {
  Quon_sv_utf8_upgrade_flags_grow(sv, SV_GET_MAGIC, 0);
  return S_string_form(sv, lp);
}

extern "C" I32 Quon_looks_like_number(SV *sv) {
  const char *s;
  STRLEN len;
  if (SvPOK(sv)) {
    s = SvPVX_const(sv);
    len = SvCUR(sv);
  } else if (SvPOKp(sv)) {
    s = Quon_sv_2pv_flags(sv, &len, SV_GET_MAGIC);
  } else {
    return (I32)(SvFLAGS(sv) & (SVf_NOK | SVp_NOK | SVf_IOK | SVp_IOK));
  }
  return Quon_grok_number(s, len, nullptr);
}

extern "C" void Quon_sv_setpviv(SV *sv, IV iv) {
  char buf[IV_TEXT_SIZE];
  const char *text = S_uiv_2buf(buf + sizeof buf, iv, 0, false);
  Quon_sv_setpvn(sv, text, (STRLEN)(buf + sizeof buf - text));
}

extern "C" void Quon_sv_setpviv_mg(SV *sv, IV iv) {
  Quon_sv_setpviv(sv, iv);
  SvSETMAGIC(sv);
}

// ---- Truth ----

// Truth of a string: false when empty or exactly "0".
static inline bool S_pv_true(const SV *sv) {
  if (!SvANY(sv)) return false;
  const STRLEN len = SvCUR(sv);
  if (len > 1) return true;
  return len == 1 && SvPVX_const(sv)[0] != '0';
}

// Truth of the result of a "bool" overload.
static bool S_overload_result_true(SV *tmp) {
  if (SvPOK(tmp)) return S_pv_true(tmp);
  if (SvIOK(tmp)) return SvIVX(tmp) != 0;
  if (SvNOK(tmp)) return SvNVX(tmp) != 0.0;
  return Quon_sv_2bool(tmp);
}

extern "C" bool Quon_sv_2bool(SV *sv) {
  SvGETMAGIC(sv);
  if (!SvOK(sv)) return false;
  if (SvROK(sv)) {
    if (SvAMAGIC(sv)) {
      SV *tmp = Quon_amagic_call(sv, &QN_sv_undef, AMG_BOOL, AMCALL_NORIGHT | AMCALL_UNARY);
      if (tmp && (!SvROK(tmp) || SvRV(tmp) != SvRV(sv))) return S_overload_result_true(tmp);
    }
    return SvRV(sv) != nullptr;
  }
  if (SvPOKp(sv)) return S_pv_true(sv);
  if (SvIOKp(sv)) return SvIVX(sv) != 0;
  if (SvNOKp(sv)) return SvNVX(sv) != 0.0;
  return isGV_with_GP(sv);
}

extern "C" I32 Quon_sv_true(SV *sv) {
  if (!sv) return 0;
  if (SvPOK(sv)) return S_pv_true(sv);
  if (SvIOK(sv)) return SvIVX(sv) != 0;
  if (SvNOK(sv)) return SvNVX(sv) != 0.0;
  return Quon_sv_2bool(sv);
}
