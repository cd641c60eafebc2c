// Hash records: entries, key records and the auxiliary record; the access
// routine, iteration, whole-hash operations and the shared key table.
#ifndef QUON_HV_H
#define QUON_HV_H

#include "value/sv.h"

// Key record: hash, length, the key bytes, a NUL, one flags byte. A length
// of HEf_SVKEY means the bytes are a pointer to a key value instead.
struct hek {
  U32 hek_hash;
  I32 hek_len;
  char hek_key[1];  // key bytes, NUL, flags byte
};

struct he {
  HE *hent_next;
  HEK *hent_hek;
  union {
    SV *hent_val;
    size_t hent_refcount;  // shared key table entries
  } he_valu;
};

// An entry with its key record at the end of the same allocation: one
// entry of the shared key table (the chain link, the key record and the
// count of its holders), or an entry of a hash that does not share its
// keys (the chain link, the key record and the value).
struct shared_he {
  struct he shared_he_he;
  struct hek shared_he_hek;
};

struct mro_meta;

// Follows the bucket array in the same allocation when SVf_OOK is set.
struct xpvhv_aux {
  HEK *xhv_name;             // a stash's package name (shared), else NULL
  AV *xhv_backreferences;    // weak references to this hash
  HE *xhv_eiter;             // entry the iterator stands on
  I32 xhv_riter;             // bucket of the iterator, -1 when reset
  struct mro_meta *xhv_mro_meta;
};

#define HEf_SVKEY -2
#define HEKf_UTF8 1
#define HEKf_WASUTF8 2
#define HEKf_REHASH 4
#define HEKf_UNSHARED 8
#define HEKf_FREEKEY 0x100
// Key-flags argument only, never stored: a new entry takes a shared key
// record from the shared key table instead of a copy of its own. Ordinary
// stores keep their keys inline; the few callers that hand out the keys as
// shared-key strings ask for this (and a hash without SHAREKEYS ignores it).
#define HEKf_SHARE 0x200
#define HEKf_CANONICAL 0x400

// Action bits of Quon_hv_common.
#define HVACT_NO_KEYHOOK 0x01
#define HVACT_STORE 0x04
#define HVACT_EXISTS 0x08
#define HVACT_LVALUE 0x10
#define HVACT_SLOT 0x20
#define HVACT_DELETE 0x40

// Iterator flag: also return placeholder entries.
#define HV_ITERNEXT_WANTPLACEHOLDERS 0x01

#define HEK_HASH(hek) ((hek)->hek_hash)
#define HEK_LEN(hek) ((hek)->hek_len)
#define HEK_KEY(hek) ((hek)->hek_key)
#define HEK_FLAGS(hek) (*((unsigned char *)(HEK_KEY(hek)) + HEK_LEN(hek) + 1))
#define HEK_UTF8(hek) (HEK_FLAGS(hek) & HEKf_UTF8)
#define HEK_WASUTF8(hek) (HEK_FLAGS(hek) & HEKf_WASUTF8)
#define HEK_REHASH(hek) (HEK_FLAGS(hek) & HEKf_REHASH)
// Bytes of a key record holding a key of len bytes.
#define HEK_BASESIZE offsetof(struct hek, hek_key)

// The shared-table entry that holds a shared key record, and its count.
#define SHARED_HE_FROM_HEK(hek) ((struct shared_he *)((char *)(hek) - offsetof(struct shared_he, shared_he_hek)))
#define SHARED_HEK_REFCNT(hek) (SHARED_HE_FROM_HEK(hek)->shared_he_he.he_valu.hent_refcount)

#define HeNEXT(he) ((he)->hent_next)
#define HeKEY_hek(he) ((he)->hent_hek)
#define HeVAL(he) ((he)->he_valu.hent_val)
#define HeKLEN(he) HEK_LEN(HeKEY_hek(he))
#define HeKEY(he) HEK_KEY(HeKEY_hek(he))
#define HeHASH(he) HEK_HASH(HeKEY_hek(he))
#define HeKFLAGS(he) HEK_FLAGS(HeKEY_hek(he))
#define HeKUTF8(he) HEK_UTF8(HeKEY_hek(he))
#define HeKEY_sv(he) (*(SV **)HeKEY(he))
#define HeSVKEY(he) ((HeKEY(he) && HeKLEN(he) == HEf_SVKEY) ? HeKEY_sv(he) : (SV *)nullptr)

#define HvARRAY(hv) ((hv)->sv_u.svu_hash)
#define HvFILL(hv) ((hv)->sv_any->xhv_fill)
#define HvMAX(hv) ((hv)->sv_any->xhv_max)
#define HvKEYS_RAW(hv) ((hv)->sv_any->xiv_u.xivu_keys)
#define HvTOTALKEYS(hv) HvKEYS_RAW(hv)
#define HvSHAREKEYS(hv) (SvFLAGS(hv) & SVphv_SHAREKEYS)
#define HvREHASH(hv) (SvFLAGS(hv) & SVphv_REHASH)
#define HvLAZYDEL(hv) (SvFLAGS(hv) & SVphv_LAZYDEL)
#define HvHASKFLAGS(hv) (SvFLAGS(hv) & SVphv_HASKFLAGS)
#define HvAUX(hv) ((struct xpvhv_aux *)&(HvARRAY(hv)[HvMAX(hv) + 1]))
#define HvNAME_HEK(hv) (SvOOK(hv) && HvARRAY(hv) ? HvAUX(hv)->xhv_name : (HEK *)nullptr)
#define HvNAME_get(hv) (HvNAME_HEK(hv) ? HEK_KEY(HvNAME_HEK(hv)) : (char *)nullptr)
#define HvNAME(hv) HvNAME_get(hv)
#define HvNAMELEN_get(hv) (HvNAME_HEK(hv) ? HEK_LEN(HvNAME_HEK(hv)) : 0)
#define HvPLACEHOLDERS_get(hv) (SvMAGIC(hv) ? Quon_hv_placeholders_get(hv) : 0)
// Keys visible to scripts: all entries but the placeholders.
#define HvUSEDKEYS(hv) (HvKEYS_RAW(hv) - HvPLACEHOLDERS_get(hv))
#define HvKEYS(hv) HvUSEDKEYS(hv)

// One byte's step of the one-at-a-time hash.
static inline U32 Quon_hash_oaat_step(U32 h, unsigned char c) {
  h += c;
  h += h << 10;
  return h ^ (h >> 6);
}

// The one-at-a-time hash of len bytes, started from the seed. Four bytes a
// round: the steps are the same, with a quarter of the loop's own work.
static inline U32 Quon_hash_oaat(U32 seed, const char *str, STRLEN len) {
  const unsigned char *s = (const unsigned char *)str;
  const unsigned char *const end = s + len;
  U32 h = seed;
  for (; end - s >= 4; s += 4) {
    h = Quon_hash_oaat_step(h, s[0]);
    h = Quon_hash_oaat_step(h, s[1]);
    h = Quon_hash_oaat_step(h, s[2]);
    h = Quon_hash_oaat_step(h, s[3]);
  }
  for (; s < end; ++s) h = Quon_hash_oaat_step(h, *s);
  h += h << 3;
  h ^= h >> 11;
  h += h << 15;
  return h;
}
// Hash value of a key under the standard seed.
#define QUON_HASH(hash, str, len) ((hash) = Quon_hash_oaat(QN_hash_seed, (str), (len)))
#define QUON_HASH_INTERNAL(hash, str, len) ((hash) = Quon_hash_oaat(QN_rehash_seed, (str), (len)))

extern "C" {
// The access routine (fetch, lvalue fetch, store, exists, delete).
void *Quon_hv_common(HV *hv, SV *keysv, const char *key, STRLEN klen, int kflags, int action, SV *val,
                     U32 hash);
void *Quon_hv_common_key_len(HV *hv, const char *key, I32 klen_i32, int action, SV *val, U32 hash);
void Quon_hv_ksplit(HV *hv, IV newmax);
I32 *Quon_hv_placeholders_p(HV *hv);
I32 Quon_hv_placeholders_get(HV *hv);
void Quon_hv_placeholders_set(HV *hv, I32 ph);
void Quon_hv_clear_placeholders(HV *hv);
void Quon_free_tied_hv_pool(void);

// Iteration.
I32 Quon_hv_iterinit(HV *hv);
HE *Quon_hv_iternext_flags(HV *hv, I32 flags);
char *Quon_hv_iterkey(HE *entry, I32 *retlen);
SV *Quon_hv_iterkeysv(HE *entry);
SV *Quon_hv_iterval(HV *hv, HE *entry);
SV **Quon_hv_push_entries(HV *hv, SV **sp, bool want_keys, bool want_values);
SV *Quon_hv_iternextsv(HV *hv, char **key, I32 *retlen);
I32 *Quon_hv_riter_p(HV *hv);
HE **Quon_hv_eiter_p(HV *hv);
void Quon_hv_riter_set(HV *hv, I32 riter);
void Quon_hv_eiter_set(HV *hv, HE *eiter);
SV *Quon_hv_scalar(HV *hv);

// Whole hashes.
HV *Quon_newHVhv(HV *ohv);
HV *Quon_hv_copy_hints_hv(HV *ohv);
void Quon_hv_clear(HV *hv);
void Quon_hv_undef(HV *hv);
void Quon_hv_free_ent(HV *hv, HE *entry);
void Quon_hv_delayfree_ent(HV *hv, HE *entry);
void Quon_hv_name_set(HV *hv, const char *name, U32 len, U32 flags);
AV **Quon_hv_backreferences_p(HV *hv);
void Quon_hv_kill_backrefs(HV *hv);

// The shared key table.
HEK *Quon_share_hek(const char *str, I32 len, U32 hash);
// Global destruction: reports and frees every entry left in the shared
// key table, then the table.
void Quon_free_strtab(void);
void Quon_unshare_hek(HEK *hek);
void Quon_unsharepvn(const char *str, I32 len, U32 hash);

// Frees a block that holds at least size bytes (a bucket array): blocks of
// the size of a new hash's array are kept for the next zeroed request of it.
void Quon_safesysfree_sized(void *block, size_t size);

// Entry points with fixed actions. A negative length marks a UTF-8 key.
HV *Quon_newHV(void);
SV **Quon_hv_fetch(HV *hv, const char *key, I32 klen, I32 lval);
SV **Quon_hv_store(HV *hv, const char *key, I32 klen, SV *val, U32 hash);
SV **Quon_hv_store_flags(HV *hv, const char *key, I32 klen, SV *val, U32 hash, int flags);
bool Quon_hv_exists(HV *hv, const char *key, I32 klen);
SV *Quon_hv_delete(HV *hv, const char *key, I32 klen, I32 flags);
HE *Quon_hv_fetch_ent(HV *hv, SV *keysv, I32 lval, U32 hash);
HE *Quon_hv_store_ent(HV *hv, SV *keysv, SV *val, U32 hash);
bool Quon_hv_exists_ent(HV *hv, SV *keysv, U32 hash);
SV *Quon_hv_delete_ent(HV *hv, SV *keysv, I32 flags, U32 hash);
HE *Quon_hv_iternext(HV *hv);
}

#endif
