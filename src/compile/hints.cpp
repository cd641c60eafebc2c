// Hints chains and statement labels.
//
// A chain is shared by every statement compiled under the same hints; a
// change to the hints pushes one entry in front of the chain current then.
// The newest entry for a key decides its value. Entries live in system
// memory (they outlive any single interpreter structure) and are counted:
// statements, newer entries and saved hint states each hold one reference.
#include "quon.h"

#include <cstring>

static const unsigned char S_key_state_mask = HEKf_UTF8 | HEKf_WASUTF8;

static inline bool S_is_string_kind(unsigned kind) { return kind == HVrhek_PV || kind == HVrhek_PV_UTF8; }

// Key bytes of a value: a plain string directly, anything else through its
// string conversion (which runs get magic).
static inline const char *S_key_of(SV *keysv, STRLEN *klen) {
  if (SvPOK(keysv) && !SvGMAGICAL(keysv)) {
    *klen = SvCUR(keysv);
    return SvPVX_const(keysv);
  }
  return Quon_sv_2pv_flags(keysv, klen, SV_GET_MAGIC);
}

static inline void S_free_caller_key(const char *key, int flags) {
  if (flags & HEKf_FREEKEY) Safefree(key);
}

// The record. The key is shared under its key state: a UTF-8 key that can
// be downgraded is stored downgraded (flag HEKf_WASUTF8), which the shared
// key table decides. For string kinds word is the value's length and str
// its bytes; for the integer kinds word is the integer.
static struct refcounted_he *S_refcounted_he_new_common(struct refcounted_he *parent, const char *key, STRLEN klen,
                                                        bool key_utf8, unsigned kind, const char *str, UV word) {
  if (UNLIKELY(klen > (STRLEN)I32_MAX)) Quon_croak("panic: hash key too long (%lu)", (unsigned long)klen);
  const bool is_string = S_is_string_kind(kind);
  const size_t bytes = offsetof(struct refcounted_he, refcounted_he_data) + (is_string ? (size_t)word + 1 : 0);
  if (is_string && UNLIKELY(bytes <= (size_t)word)) Quon_croak_memory_wrap();
  // Out of memory ends the process, like every other allocation.
  struct refcounted_he *he = (struct refcounted_he *)Quon_safesysmalloc(bytes);
  if (is_string) {
    memcpy(he->refcounted_he_data, str, (size_t)word);
    he->refcounted_he_data[word] = '\0';
    he->refcounted_he_val.refcounted_he_u_len = (STRLEN)word;
  } else {
    he->refcounted_he_val.refcounted_he_u_uv = word;
  }
  const U32 hash = Quon_hash_oaat(QN_hash_seed, key, klen);
  he->refcounted_he_hek = Quon_share_hek(key, key_utf8 ? -(I32)klen : (I32)klen, hash);
  he->refcounted_he_flags = (unsigned char)(kind | (HEK_FLAGS(he->refcounted_he_hek) & S_key_state_mask));
  he->refcounted_he_refcnt = 1;
  he->refcounted_he_next = parent;
  return he;
}

extern "C" struct refcounted_he *Quon_refcounted_he_new(struct refcounted_he *parent, SV *keysv, SV *value) {
  STRLEN klen;
  const char *key = S_key_of(keysv, &klen);
  const bool key_utf8 = SvUTF8(keysv);

  if (SvPOK(value)) {
    return S_refcounted_he_new_common(parent, key, klen, key_utf8, SvUTF8(value) ? HVrhek_PV_UTF8 : HVrhek_PV,
                                      SvPVX_const(value), SvCUR(value));
  }
  if (SvIOK(value)) {
    return S_refcounted_he_new_common(parent, key, klen, key_utf8, SvIsUV(value) ? HVrhek_UV : HVrhek_IV, nullptr,
                                      SvUVX(value));
  }
  if (value == &QN_sv_placeholder) return S_refcounted_he_new_common(parent, key, klen, key_utf8, HVrhek_delete, nullptr, 0);
  if (SvOK(value)) {
    STRLEN vlen;
    const char *str = Quon_sv_2pv_flags(value, &vlen, SV_GET_MAGIC);
    return S_refcounted_he_new_common(parent, key, klen, key_utf8, SvUTF8(value) ? HVrhek_PV_UTF8 : HVrhek_PV, str,
                                      vlen);
  }
  return S_refcounted_he_new_common(parent, key, klen, key_utf8, HVrhek_undef, nullptr, 0);
}

// A new value for an entry. A string value borrows the entry's bytes (not
// owned, allocated length 0) and is read-only, so the entry must outlive it.
static SV *S_refcounted_he_value(const struct refcounted_he *he) {
  const unsigned kind = he->refcounted_he_flags & HVrhek_typemask;
  switch (kind) {
    case HVrhek_undef:
      return Quon_newSV(0);
    case HVrhek_delete:
      return &QN_sv_placeholder;
    case HVrhek_IV:
      return Quon_newSViv(he->refcounted_he_val.refcounted_he_u_iv);
    case HVrhek_UV:
      return Quon_newSVuv(he->refcounted_he_val.refcounted_he_u_uv);
    case HVrhek_PV:
    case HVrhek_PV_UTF8: {
      SV *sv = Quon_newSV_type(SVt_PV);
      SvPV_set(sv, (char *)he->refcounted_he_data);
      SvCUR_set(sv, he->refcounted_he_val.refcounted_he_u_len);
      SvLEN_set(sv, 0);
      SvPOK_only(sv);
      SvREADONLY_on(sv);
      if (kind == HVrhek_PV_UTF8) SvUTF8_on(sv);
      return sv;
    }
    default:
      Quon_croak("panic: refcounted_he_value bad flags %x", (unsigned)he->refcounted_he_flags);
  }
}

static inline bool S_key_matches(const HEK *hek, U32 hash, const char *key, STRLEN klen, bool key_utf8) {
  return HEK_HASH(hek) == hash && (STRLEN)HEK_LEN(hek) == klen && memcmp(HEK_KEY(hek), key, klen) == 0 &&
         (bool)(HEK_FLAGS(hek) & HEKf_UTF8) == key_utf8;
}

static inline bool S_is_shared_key_sv(const SV *sv) {
  return SvTYPE(sv) >= SVt_PV && (SvFLAGS(sv) & (SVf_READONLY | SVf_FAKE)) == (SVf_READONLY | SVf_FAKE) &&
         SvPOKp(sv) && SvLEN(sv) == 0 && SvPVX(sv);
}

// The key is looked up as given: a UTF-8 key is not downgraded, so it does
// not find an entry stored from the same key downgraded. The interpreter's
// own hint keys are plain ASCII.
extern "C" SV *Quon_refcounted_he_fetch(const struct refcounted_he *chain, SV *keysv, const char *key, STRLEN klen,
                                        int flags, U32 hash) {
  if (!chain) {
    S_free_caller_key(key, flags);
    return &QN_sv_placeholder;
  }
  const char *const caller_key = key;
  bool key_utf8;
  if (keysv) {
    S_free_caller_key(key, flags);
    flags &= ~HEKf_FREEKEY;
    key = S_key_of(keysv, &klen);
    key_utf8 = SvUTF8(keysv);
    if (!hash) {
      hash = S_is_shared_key_sv(keysv) ? HEK_HASH((const HEK *)(SvPVX_const(keysv) - offsetof(struct hek, hek_key)))
                                       : Quon_hash_oaat(QN_hash_seed, key, klen);
    }
  } else {
    key_utf8 = flags & HEKf_UTF8;
    if (!hash) hash = Quon_hash_oaat(QN_hash_seed, key, klen);
  }

  SV *result = &QN_sv_placeholder;
  for (const struct refcounted_he *he = chain; he; he = he->refcounted_he_next) {
    if (!S_key_matches(he->refcounted_he_hek, hash, key, klen, key_utf8)) continue;
    result = S_refcounted_he_value(he);
    if (result != &QN_sv_placeholder) Quon_sv_2mortal(result);
    break;
  }
  if (!keysv) S_free_caller_key(caller_key, flags);
  return result;
}

// A newer entry for this key is already in the hash (placeholders included).
static bool S_already_decided(HV *hv, const HEK *hek) {
  for (HE *entry = HvARRAY(hv)[HEK_HASH(hek) & HvMAX(hv)]; entry; entry = HeNEXT(entry)) {
    const HEK *seen = HeKEY_hek(entry);
    if (seen == hek || (HEK_LEN(seen) == HEK_LEN(hek) && HEK_UTF8(seen) == HEK_UTF8(hek) &&
                        memcmp(HEK_KEY(seen), HEK_KEY(hek), (size_t)HEK_LEN(hek)) == 0))
      return true;
  }
  return false;
}

// The visible keys of a chain as a hash. A deletion is stored as a
// placeholder so that older entries for its key stay hidden, and all
// placeholders are removed at the end.
extern "C" HV *Quon_refcounted_he_chain_2hv(const struct refcounted_he *chain) {
  HV *hv = Quon_newHV();
  HvARRAY(hv) = (HE **)Quon_safesyscalloc(HvMAX(hv) + 1, sizeof(HE *));
  for (const struct refcounted_he *he = chain; he; he = he->refcounted_he_next) {
    const HEK *hek = he->refcounted_he_hek;
    if (S_already_decided(hv, hek)) continue;
    SV *value = S_refcounted_he_value(he);
    Quon_hv_common(hv, nullptr, HEK_KEY(hek), (STRLEN)HEK_LEN(hek), HEK_FLAGS(hek) | HEKf_CANONICAL,
                   HVACT_STORE, value, HEK_HASH(hek));
  }
  Quon_hv_clear_placeholders(hv);
  SvFLAGS_on(hv, SVphv_HASKFLAGS);
  return hv;
}

extern "C" void Quon_refcounted_he_free(struct refcounted_he *he) {
  while (he) {
    if (--he->refcounted_he_refcnt > 0) return;
    struct refcounted_he *const next = he->refcounted_he_next;
    Quon_unshare_hek(he->refcounted_he_hek);
    Quon_safesysfree(he);
    he = next;
  }
}

extern "C" struct refcounted_he *Quon_refcounted_he_inc(struct refcounted_he *he) {
  if (he) ++he->refcounted_he_refcnt;
  return he;
}

// The label's UTF-8 state is not recorded.
extern "C" struct refcounted_he *Quon_store_cop_label(struct refcounted_he *chain, const char *label) {
  return S_refcounted_he_new_common(chain, ":", 1, false, HVrhek_PV, label, strlen(label));
}

// Only the newest entry can be a label: statement creation pushes it last.
extern "C" const char *Quon_fetch_cop_label(const struct refcounted_he *chain, STRLEN *len, U32 *flags) {
  if (!chain) return nullptr;
  const HEK *hek = chain->refcounted_he_hek;
  const unsigned kind = chain->refcounted_he_flags & HVrhek_typemask;
  if (HEK_LEN(hek) != 1 || HEK_KEY(hek)[0] != ':' || !S_is_string_kind(kind)) return nullptr;
  if (len) *len = chain->refcounted_he_val.refcounted_he_u_len;
  if (flags) *flags = kind == HVrhek_PV_UTF8 ? SVf_UTF8 : 0;
  return chain->refcounted_he_data;
}

// The hint bit says the chain holds "$["; without it the base is 0 whatever
// an older state left in the chain. The fetched value is a mortal copy.
extern "C" IV Quon_cop_arybase(const COP *cop) {
  if (!cop || !(cop->cop_hints & HINTBIT_ARYBASE)) return 0;
  SV *const base = Quon_refcounted_he_fetch(cop->cop_hints_hash, nullptr, "$[", 2, 0, 0);
  if (base == &QN_sv_placeholder) return 0;
  return SvIOK(base) ? SvIVX(base) : Quon_sv_2iv_flags(base, 0);
}

// Makes base the array base of the code compiled from here on: the value
// goes into %^H under "$[", whose element magic pushes it onto the compiling
// statement's chain, and the hints bit tells the statements built from now
// on to look it up. A zero base where none was set changes nothing, so code
// that never sets one keeps the bit clear.
extern "C" void Quon_set_compiling_arybase(IV base) {
  if (!base && !(QN_compiling.cop_hints & HINTBIT_ARYBASE)) return;
  QN_compiling.cop_hints |= HINTBIT_ARYBASE;
  QN_hints |= HINTBIT_ARYBASE;
  if (!QN_hintgv || !GvGP(QN_hintgv)) return;
  SV **const slot = Quon_hv_fetch(GvHVn(QN_hintgv), "$[", 2, 1);
  if (!slot) return;
  Quon_sv_setiv(*slot, base);
  SvSETMAGIC(*slot);
}
