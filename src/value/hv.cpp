// Hash tables: the access routine, splitting and rehashing, placeholders,
// iteration, whole-hash operations and the shared key table.
//
// A hash is a power-of-two array of chains. The invariants kept by every
// routine here: FILL counts the non-empty buckets, KEYS counts all entries
// (placeholders included), MAX + 1 is the bucket count, and when SVf_OOK is
// set the auxiliary record lies directly behind bucket MAX in the same
// allocation.
#include "quon.h"
#include "value/internal.h"

#include <sys/mman.h>

// A chain that reaches this length marks the hash as degenerate.
static const int HV_MAX_CHAIN = 14;
static const size_t HE_ARENA_BYTES = 4080;
static const STRLEN HV_BUCKETS_LIMIT = (STRLEN)1 << 30;  // RITER is 32-bit
static const size_t HV_HUGE_PAGE = (size_t)2 << 20;

static const char S_msg_disallowed[] = "Attempt to access disallowed key '%-p' in a restricted hash";
static const char S_msg_delete_readonly[] = "Attempt to delete readonly key '%-p' from a restricted hash";
static const char S_msg_delete_disallowed[] = "Attempt to delete disallowed key '%-p' from a restricted hash";
static const char S_msg_strtab[] = "Cannot modify shared string table in hv_%s";

static void S_hsplit(HV *hv);
static HEK *S_share_hek_flags(const char *str, I32 len, U32 hash, int flags);
static void S_unshare_hek_or_pvn(const HEK *hek, const char *str, I32 len, U32 hash);
static struct xpvhv_aux *S_hv_auxinit(HV *hv);

// ---- Small helpers ----

static inline MAGIC *S_tied_magic(HV *hv) { return SvRMAGICAL(hv) ? Quon_mg_find((SV *)hv, 'P') : nullptr; }

static inline size_t S_array_bytes(HV *hv, STRLEN buckets) {
  MEM_WRAP_CHECK(buckets, HE *);
  return buckets * sizeof(HE *) + (SvOOK(hv) ? sizeof(struct xpvhv_aux) : 0);
}

static inline void S_free_key(const char *key, int flags) {
  if (flags & HEKf_FREEKEY) Safefree(key);
}

static inline bool S_is_shared_key_sv(const SV *sv) {
  return SvTYPE(sv) >= SVt_PV && (SvFLAGS(sv) & (SVf_READONLY | SVf_FAKE)) == (SVf_READONLY | SVf_FAKE) &&
         SvPOKp(sv) && SvLEN(sv) == 0 && SvPVX(sv);
}

static inline const HEK *S_hek_of_shared_sv(const SV *sv) {
  return (const HEK *)(SvPVX_const(sv) - offsetof(struct hek, hek_key));
}

// Key records of tied-access entries hold a key value instead of bytes.
static HEK *S_new_svkey_hek(SV *keysv) {
  HEK *hek = (HEK *)Quon_safesyscalloc(1, HEK_BASESIZE + sizeof(SV *));
  HEK_LEN(hek) = HEf_SVKEY;
  *(SV **)HEK_KEY(hek) = keysv;
  return hek;
}

// ---- Entries ----

static HE *S_more_he(void) {
  const size_t count = HE_ARENA_BYTES / sizeof(HE);
  HE *he = (HE *)Quon_get_arena(HE_ARENA_BYTES, SVt_NULL);
  for (size_t i = 0; i + 1 < count; ++i) HeNEXT(&he[i]) = &he[i + 1];
  HeNEXT(&he[count - 1]) = nullptr;
  QN_body_roots[SVt_NULL] = he;
  return he;
}

static inline HE *S_new_he(void) {
  HE *he = (HE *)QN_body_roots[SVt_NULL];
  if (UNLIKELY(!he)) he = S_more_he();
  QN_body_roots[SVt_NULL] = HeNEXT(he);
  return he;
}

static inline void S_del_he(HE *he) {
  HeNEXT(he) = (HE *)QN_body_roots[SVt_NULL];
  QN_body_roots[SVt_NULL] = he;
}

static inline void S_fill_hek(HEK *hek, const char *str, I32 len, U32 hash, unsigned char stored) {
  S_copy_short(HEK_KEY(hek), str, (STRLEN)len);
  HEK_KEY(hek)[len] = '\0';
  HEK_LEN(hek) = len;
  HEK_HASH(hek) = hash;
  HEK_FLAGS(hek) = stored;
}

// An unshared key record: hash, length, bytes, NUL, flags | HEKf_UNSHARED.
static HEK *S_save_hek_flags(const char *str, I32 len, U32 hash, int flags) {
  HEK *hek = (HEK *)Quon_safesysmalloc(HEK_BASESIZE + (size_t)len + 2);
  S_fill_hek(hek, str, len, hash, (unsigned char)((flags & 0xff) | HEKf_UNSHARED));
  S_free_key(str, flags);
  return hek;
}

// ---- Entries with their key inline ----
//
// Every hash announces SHAREKEYS, as the interface has always shown, but
// only a store that asks for it (HEKf_SHARE) takes a record from the shared
// key table: the table lookup and its cache misses were most of the cost of
// insert and delete. Any other new entry is one block: the entry, then its
// key record (flags | HEKf_UNSHARED). Each record, not the hash, tells how
// it is released, copied and rehashed, so one hash may hold both kinds. Blocks are rounded up
// to 8 bytes; sizes up to HE_INLINE_CLASSES steps come from per-size free
// lists filled from arenas, longer keys get a block of their own. An entry
// whose key record lies directly behind it is always such a block: entries
// from S_new_he sit in arenas of entries, and their key records are
// allocated elsewhere.

static const size_t HE_INLINE_MIN = 40;  // block of an empty key

static inline HEK *S_inline_hek(HE *entry) { return &((struct shared_he *)entry)->shared_he_hek; }

static inline bool S_key_is_inline(HE *entry) { return HeKEY_hek(entry) == S_inline_hek(entry); }

static constexpr size_t S_inline_bytes(STRLEN len) {
  return (offsetof(struct shared_he, shared_he_hek) + HEK_BASESIZE + len + 2 + 7) & ~(size_t)7;
}

static_assert(S_inline_bytes(0) == HE_INLINE_MIN, "smallest inline block");

// A hash of millions of keys reads its entries at random, and on ordinary
// pages each such read also missed the address translation cache. A hash
// this large takes its new entries from arenas of HV_BIG_ARENA_BYTES that
// start on a huge-page boundary (the block is asked for with a huge page to
// spare, whose unused pages are never touched), so that all of the arena is
// backed by huge pages where the system allows it; the arena is written in
// full at once, as any arena is.
static const STRLEN HV_BIG_ARENA_BUCKETS = (STRLEN)1 << 16;
static const size_t HV_BIG_ARENA_BYTES = HV_HUGE_PAGE * 2;

static void S_advise_huge(char *start, size_t bytes) {
  const uintptr_t from = ((uintptr_t)start + HV_HUGE_PAGE - 1) & ~(uintptr_t)(HV_HUGE_PAGE - 1);
  const uintptr_t to = ((uintptr_t)start + bytes) & ~(uintptr_t)(HV_HUGE_PAGE - 1);
  if (from < to) madvise((void *)from, to - from, MADV_HUGEPAGE);
}

static void *S_more_inline_he(size_t cls, size_t bytes, bool big) {
  const size_t arena_bytes = big ? HV_BIG_ARENA_BYTES : HE_ARENA_BYTES;
  const size_t count = arena_bytes / bytes;
  char *start;
  if (big) {
    char *const raw = (char *)Quon_get_arena(arena_bytes + HV_HUGE_PAGE, SVt_NULL);
    start = (char *)(((uintptr_t)raw + HV_HUGE_PAGE - 1) & ~(uintptr_t)(HV_HUGE_PAGE - 1));
    S_advise_huge(start, arena_bytes);
  } else {
    start = (char *)Quon_get_arena(arena_bytes, SVt_NULL);
  }
  char *const last = start + (count - 1) * bytes;
  for (char *p = start; p < last; p += bytes) *(void **)p = p + bytes;
  *(void **)last = nullptr;
  QN_he_inline_roots[cls] = start;
  return start;
}

// A new entry whose key record (already filled in) is inline; big asks
// for a large arena should the free list be empty.
[[gnu::always_inline]] static inline HE *S_new_inline_he(const char *key, STRLEN len, U32 hash, int flags, bool big) {
  const size_t bytes = S_inline_bytes(len);
  const size_t cls = (bytes - HE_INLINE_MIN) / 8;
  HE *entry;
  if (LIKELY(cls < HE_INLINE_CLASSES)) {
    void *block = QN_he_inline_roots[cls];
    if (UNLIKELY(!block)) block = S_more_inline_he(cls, bytes, big);
    // Once a hash has been freed the list runs through memory in the
    // order of that hash's buckets, that is at random: the next block is
    // asked for now, as it will be written by the next insert.
    void *const next = *(void **)block;
    QN_he_inline_roots[cls] = next;
    __builtin_prefetch(next, 1);
    entry = (HE *)block;
  } else {
    entry = (HE *)Quon_safesysmalloc(bytes);
  }
  HEK *hek = S_inline_hek(entry);
  S_fill_hek(hek, key, (I32)len, hash, (unsigned char)((flags & 0xff) | HEKf_UNSHARED));
  HeKEY_hek(entry) = hek;
  return entry;
}

static void S_del_inline_he(HE *entry) {
  const size_t cls = (S_inline_bytes((STRLEN)HeKLEN(entry)) - HE_INLINE_MIN) / 8;
  if (LIKELY(cls < HE_INLINE_CLASSES)) {
    *(void **)entry = QN_he_inline_roots[cls];
    QN_he_inline_roots[cls] = entry;
  } else {
    Safefree(entry);
  }
}

[[noreturn]] static void S_hv_notallowed(int flags, const char *key, STRLEN klen, const char *msg) {
  SV *sv = Quon_sv_newmortal();
  Quon_sv_setpvn(sv, key, klen);
  S_free_key(key, flags);
  if (flags & HEKf_UTF8) SvUTF8_on(sv);
  Quon_croak(msg, (void *)sv);
}

static inline void S_check_key_length(STRLEN klen) {
  if (UNLIKELY(klen > (STRLEN)I32_MAX)) Quon_croak("panic: hash key too long (%lu)", (unsigned long)klen);
}

// Downgrades a UTF-8 key to bytes where possible; see Quon_hv_common.
static void S_downgrade_key(const char **key, STRLEN *klen, int *flags, U32 *hash) {
  const char *const before = *key;
  bool is_utf8 = true;
  *key = (const char *)Quon_bytes_from_utf8((const U8 *)before, klen, &is_utf8);
  if (is_utf8)
    *flags |= HEKf_UTF8;
  else
    *flags &= ~HEKf_UTF8;
  if (*key != before) {
    S_free_key(before, *flags);
    *flags |= HEKf_WASUTF8 | HEKf_FREEKEY;
    *hash = 0;
  }
}

static inline U32 S_key_hash(HV *hv, SV *keysv, const char *key, STRLEN klen, int *flags, U32 hash) {
  if (HvREHASH(hv)) {
    *flags |= HEKf_REHASH;
    return Quon_hash_oaat(QN_rehash_seed, key, klen);
  }
  if (hash) return hash;
  if (keysv && (*flags & HEKf_CANONICAL)) return HEK_HASH(S_hek_of_shared_sv(keysv));
  return Quon_hash_oaat(QN_hash_seed, key, klen);
}

// As S_short_bytes_equal with no library call for long keys, for the
// access routine's common case, which then needs no frame of its own.
static inline bool S_key_bytes_equal_leaf(const char *a, const char *b, STRLEN n) {
  if (n > 16) {
    for (STRLEN i = 0; i + 8 < n; i += 8) {
      U64 x, y;
      memcpy(&x, a + i, sizeof x);
      memcpy(&y, b + i, sizeof y);
      if (x != y) return false;
    }
    return S_words_equal<U64>(a, b, n);
  }
  return S_short_bytes_equal(a, b, n);
}

static inline bool S_entry_matches(const HE *entry, U32 hash, const char *key, STRLEN klen, int flags) {
  const HEK *hek = HeKEY_hek(entry);
  return HEK_HASH(hek) == hash && HEK_LEN(hek) == (I32)klen &&
         (HEK_KEY(hek) == key || S_short_bytes_equal(HEK_KEY(hek), key, klen)) &&
         !((HEK_FLAGS(hek) ^ flags) & HEKf_UTF8);
}

// Sets needs_copy at the first upper-case magic; a tie makes the tie's
// STORE do the storing, so needs_store ends false there.
static void S_hv_magic_check(HV *hv, bool *needs_copy, bool *needs_store) {
  *needs_copy = false;
  *needs_store = true;
  for (const MAGIC *mg = SvMAGIC(hv); mg; mg = mg->mg_moremagic) {
    if (mg->mg_type >= 'A' && mg->mg_type <= 'Z') {
      *needs_copy = true;
      if (mg->mg_type == 'P') {
        *needs_store = false;
        return;
      }
    }
  }
}

// ---- The access routine ----

// Runs the key-transforming hook of 'U' magic; returns the key to use.
static SV *S_run_key_hook(HV *hv, SV *keysv, const char *key, STRLEN klen, int flags, int action, U32 *hash) {
  MAGIC *mg = Quon_mg_find((SV *)hv, 'U');
  if (!mg || !mg->mg_ptr) return keysv;
  struct ufuncs *uf = (struct ufuncs *)mg->mg_ptr;
  if (uf->uf_set) return keysv;
  if (!keysv) {
    keysv = Quon_sv_2mortal(Quon_newSVpvn(key, klen));
    if (flags & HEKf_UTF8) SvUTF8_on(keysv);
  }
  SV *const saved_obj = mg->mg_obj;
  mg->mg_obj = keysv;
  uf->uf_index = action;
  Quon_magic_getuvar((SV *)hv, mg);
  keysv = mg->mg_obj;
  mg->mg_obj = saved_obj;
  *hash = 0;
  return keysv;
}

// A fetch from a tied hash: an entry from the pool whose value is a mortal
// proxy carrying the element magic, so that reading it calls FETCH.
static void *S_tied_fetch(HV *hv, SV *keysv, const char *key, STRLEN klen, int flags, int action) {
  SV *keycopy = keysv ? Quon_newSVsv(keysv) : Quon_newSVpvn(key, klen);
  if (!keysv && (flags & HEKf_UTF8)) SvUTF8_on(keycopy);
  SV *sv = Quon_sv_newmortal();
  Quon_mg_copy((SV *)hv, sv, (const char *)keycopy, HEf_SVKEY);
  HE *entry = QN_hv_fetch_ent_mh;
  if (entry) {
    QN_hv_fetch_ent_mh = HeNEXT(entry);
    HeKEY_sv(entry) = keycopy;
  } else {
    entry = S_new_he();
    HeKEY_hek(entry) = S_new_svkey_hek(keycopy);
  }
  HeNEXT(entry) = nullptr;
  HeVAL(entry) = sv;
  Quon_sv_upgrade(sv, SVt_PVLV);
  LvTYPE(sv) = 'T';
  LvTARG(sv) = (SV *)entry;
  S_free_key(key, flags);
  return (action & HVACT_SLOT) ? (void *)&HeVAL(entry) : (void *)entry;
}

static void *S_tied_exists(HV *hv, SV *keysv, const char *key, STRLEN klen, int flags) {
  SV *sv = Quon_sv_newmortal();
  if (keysv)
    Quon_mg_copy((SV *)hv, sv, (const char *)keysv, HEf_SVKEY);
  else
    Quon_mg_copy((SV *)hv, sv, key, (I32)klen);
  MAGIC *mg = Quon_mg_find(sv, 'p');
  if (mg) Quon_magic_existspack(sv, mg);
  S_free_key(key, flags);
  return SvTRUE(sv) ? (void *)hv : nullptr;
}

// Gives the value to be stored the element form of the hash's magic.
static void S_copy_element_magic(HV *hv, SV *keysv, const char *key, STRLEN klen, SV *val) {
  const bool was_tainted = QN_tainted;
  if (keysv) {
    SV *keycopy = Quon_sv_2mortal(Quon_newSVsv(keysv));
    if (QN_tainting) QN_tainted = Quon_sv_tainted(keysv);
    Quon_mg_copy((SV *)hv, val, (const char *)keycopy, HEf_SVKEY);
  } else {
    Quon_mg_copy((SV *)hv, val, key, (I32)klen);
  }
  if (was_tainted) QN_tainted = true;
}

static void S_note_key_flags(HV *hv, int flags) {
  if (flags & (HEKf_UTF8 | HEKf_WASUTF8)) SvFLAGS_on(hv, SVphv_HASKFLAGS);
}

// A store or lvalue fetch found the key: bring its flags up to date.
static void S_refresh_key_flags(HV *hv, HE *entry, const char *key, STRLEN klen, U32 hash, int flags) {
  HEK *hek = HeKEY_hek(entry);
  const int stored = HEK_FLAGS(hek) & ~HEKf_UNSHARED;
  if (stored == (flags & 0xff)) return;
  // Decided by the record, not the hash: a hash may hold both kinds.
  if (!(HEK_FLAGS(hek) & HEKf_UNSHARED)) {
    HeKEY_hek(entry) = S_share_hek_flags(key, (I32)klen, hash, flags & 0xff);
    Quon_unshare_hek(hek);
  } else {
    HEK_FLAGS(hek) = (unsigned char)((flags & 0xff) | (HEK_FLAGS(hek) & HEKf_UNSHARED));
  }
  S_note_key_flags(hv, flags);
}

// The entry of the chain from entry that holds the key, or null; *chain
// ends as the number of entries passed over, which an insert needs to
// decide on a split without walking the bucket again.
static inline HE *S_find(HE *entry, U32 hash, const char *key, STRLEN klen, int flags, int *chain) {
  for (; entry; entry = HeNEXT(entry), ++*chain)
    if (S_entry_matches(entry, hash, key, klen, flags)) return entry;
  return nullptr;
}

// Puts a new entry at the head of a bucket that held chain entries.
static void *S_insert(HV *hv, HE **bucket, const char *key, STRLEN klen, U32 hash, int flags, SV *val, int action,
                      int chain) {
  HE *entry;
  if ((flags & HEKf_SHARE) && HvSHAREKEYS(hv)) {
    entry = S_new_he();
    HeKEY_hek(entry) = S_share_hek_flags(key, (I32)klen, hash, flags & 0xff);
  } else {
    entry = S_new_inline_he(key, klen, hash, flags, HvMAX(hv) >= HV_BIG_ARENA_BUCKETS);
  }
  S_free_key(key, flags);
  HeVAL(entry) = val;
  HeNEXT(entry) = *bucket;
  *bucket = entry;
  if (val == &QN_sv_placeholder) Quon_hv_placeholders_set(hv, Quon_hv_placeholders_get(hv) + 1);
  S_note_key_flags(hv, flags);
  ++HvKEYS_RAW(hv);
  if (chain == 0)
    ++HvFILL(hv);
  else if ((STRLEN)HvKEYS_RAW(hv) > HvMAX(hv) || (!HvREHASH(hv) && chain > HV_MAX_CHAIN))
    S_hsplit(hv);
  return (action & HVACT_SLOT) ? (void *)&HeVAL(entry) : (void *)entry;
}

static void *S_hv_delete_common(HV *hv, SV *keysv, const char *key, STRLEN klen, int flags, int action, U32 hash);
static void *S_unlink_deleted(HV *hv, HE **first, HE **link, HE *entry, int action);

// A delete from a plain hash that is not restricted, of a key of bytes
// whose hash is known.
[[gnu::noinline]] static void *S_plain_delete(HV *hv, HE **first, U32 hash, const char *kp, STRLEN kl, int action) {
  HE **link = first;
  HE *entry;
  for (entry = *link; entry; link = &HeNEXT(entry), entry = *link)
    if (S_entry_matches(entry, hash, kp, kl, 0)) break;
  if (!entry || HeVAL(entry) == &QN_sv_placeholder) return nullptr;
  return S_unlink_deleted(hv, first, link, entry, action);
}

[[gnu::noinline]] static void *S_hv_common_general(HV *hv, SV *keysv, const char *key, STRLEN klen, int flags,
                                                   int action, SV *val, U32 hash);

// A key missing from a plain hash, to be added by a store or an lvalue
// fetch (how carries the action and the share bit of the key flags).
[[gnu::noinline]] static void *S_plain_insert(HV *hv, const char *kp, STRLEN kl, HE **bucket, U32 hash, int how,
                                              SV *val) {
  int chain = 0;
  for (const HE *entry = *bucket; entry; entry = HeNEXT(entry)) ++chain;
  if (how & HVACT_LVALUE) val = Quon_newSV(0);
  return S_insert(hv, bucket, kp, kl, hash, how & HEKf_SHARE, val, how, chain);
}

// A store over a value of a plain hash. A package's entry replaced so is
// announced as on the general path: a method call site may remember it.
[[gnu::noinline]] static void *S_plain_replace(HE *entry, SV *val, int action, HV *hv) {
  if (HvNAME_HEK(hv)) ++QN_method_stamp;
  SV *const old = HeVAL(entry);
  HeVAL(entry) = val;
  SvREFCNT_dec(old);
  return (action & HVACT_SLOT) ? (void *)&HeVAL(entry) : (void *)entry;
}

// Key-flags bit of the general path alone: the key value's get-magic has
// run already (the common path ran it and then left), so that it runs
// once for the access.
static const int HEKf_KEY_READ = 0x800;
static_assert(!(HEKf_KEY_READ & (HEKf_UTF8 | HEKf_WASUTF8 | HEKf_REHASH | HEKf_UNSHARED | HEKf_FREEKEY | HEKf_SHARE |
                                 HEKf_CANONICAL | 0xff)),
              "a bit of its own");

// Whether the common case may take the hash: a plain table (no hash reads
// as flags of no type; a separate early test of it made the compiler split
// off a head that every call went through)...
static inline bool S_plain_table(HV *hv, int flags) {
  const U32 hvflags = LIKELY(hv != nullptr) ? SvFLAGS(hv) : 0;
  return (hvflags & (SVTYPEMASK | SVs_GMG | SVs_SMG | SVphv_REHASH)) == SVt_PVHV && HvARRAY(hv) &&
         LIKELY(hv != QN_strtab) && !(flags & HEKf_FREEKEY);
}

// ... and one whose magic only rides along (a package's overload table)
// leaves a fetch or an exists as on a plain hash; a tie does not.
static inline bool S_plain_for_action(HV *hv, int action) {
  if (!SvRMAGICAL(hv)) return true;
  if (action & (HVACT_LVALUE | HVACT_STORE | HVACT_DELETE)) return false;
  for (const MAGIC *mg = SvMAGIC(hv); mg; mg = mg->mg_moremagic)
    if (mg->mg_type == 'P') return false;
  return true;
}

template <bool KeyRead>
static inline void *S_leave_plain(HV *hv, SV *keysv, int flags, int action, SV *val, U32 hash) {
  return S_hv_common_general(hv, keysv, nullptr, 0, KeyRead ? flags | HEKf_KEY_READ : flags, action, val, hash);
}

// The rest of the common case once the key's bytes kp[0 .. kl) are known
// (the key value's own string, its magic, if any, run already; or the
// digits of a plain integer key); KeyRead says the key value was read, so
// that what leaves for the general path does not read it again this way.
template <bool KeyRead>
[[gnu::always_inline]] static inline void *S_plain_access(HV *hv, SV *keysv, const char *kp, STRLEN kl, int flags,
                                                          int action, SV *val, U32 hash) {
  if (UNLIKELY(kl > (STRLEN)I32_MAX)) return S_leave_plain<KeyRead>(hv, keysv, flags, action, val, hash);
  if (!hash)
    hash = S_is_shared_key_sv(keysv) ? HEK_HASH(S_hek_of_shared_sv(keysv)) : Quon_hash_oaat(QN_hash_seed, kp, kl);
  HE **const bucket = &HvARRAY(hv)[hash & HvMAX(hv)];
  // Its discard bit is the store bit: decided before any test of that.
  if (UNLIKELY(action & HVACT_DELETE)) {
    if (SvREADONLY(hv)) return S_leave_plain<KeyRead>(hv, keysv, flags, action, val, hash);
    return S_plain_delete(hv, bucket, hash, kp, kl, action);
  }
  HE *entry = *bucket;
  for (; entry; entry = HeNEXT(entry)) {
    const HEK *const hek = HeKEY_hek(entry);
    if (HEK_HASH(hek) == hash && HEK_LEN(hek) == (I32)kl &&
        (HEK_KEY(hek) == kp || S_key_bytes_equal_leaf(HEK_KEY(hek), kp, kl)) && !(HEK_FLAGS(hek) & HEKf_UTF8))
      break;
  }
  if (!entry) {
    if (SvREADONLY(hv)) return S_leave_plain<KeyRead>(hv, keysv, flags, action, val, hash);
    if (!(action & (HVACT_LVALUE | HVACT_STORE))) return nullptr;
    return S_plain_insert(hv, kp, kl, bucket, hash, action | (flags & HEKf_SHARE), val);
  }
  if (HeVAL(entry) == &QN_sv_placeholder) return S_leave_plain<KeyRead>(hv, keysv, flags, action, val, hash);
  // The caller reads the value next, and it lies apart from its entry.
  if (!(action & HVACT_EXISTS)) __builtin_prefetch(HeVAL(entry));
  if (action & (HVACT_LVALUE | HVACT_STORE)) {
    if (HEK_FLAGS(HeKEY_hek(entry)) & ~HEKf_UNSHARED)
      return S_leave_plain<KeyRead>(hv, keysv, flags, action, val, hash);
    if (action & HVACT_STORE) return S_plain_replace(entry, val, action, hv);
  }
  return (action & HVACT_SLOT) ? (void *)&HeVAL(entry) : (void *)entry;
}

// A key value with get-magic, on a hash the common case takes: the magic
// runs here, once, and a value then holding bytes goes on as a plain key;
// any other goes back to the general path told not to run it again.
[[gnu::noinline]] static void *S_magic_key(HV *hv, SV *keysv, int flags, int action, SV *val, U32 hash) {
  Quon_mg_get(keysv);
  // As the general path reads it: the string a magic value holds is
  // private to the magic.
  if ((SvFLAGS(keysv) & (SVp_POK | SVf_UTF8)) == SVp_POK && SvPVX_const(keysv))
    return S_plain_access<true>(hv, keysv, SvPVX_const(keysv), SvCUR(keysv), flags, action, val, hash);
  return S_hv_common_general(hv, keysv, nullptr, 0, flags | HEKf_KEY_READ, action, val, hash);
}

// A plain integer key (`$h{$i}`), on a hash the common case takes: its
// digits, written here as the general path writes them, are the key, and
// the key value is left as it is (no string is cached in it). What leaves
// for the general path is told the key was read, so it does not come back.
[[gnu::noinline]] static void *S_integer_key(HV *hv, SV *keysv, int flags, int action, SV *val, U32 hash) {
  char digits[IV_TEXT_SIZE];
  const char *const kp = S_plain_integer_text(keysv, digits + sizeof digits);
  return S_plain_access<true>(hv, keysv, kp, (STRLEN)(digits + sizeof digits - kp), flags, action, val, hash);
}

// The access routine. Its common case, a plain hash (or one whose magic
// only rides along, for a fetch) and a key value holding bytes, is done
// here first, as a leaf (a delete from a hash that is not restricted
// nearly so); everything else (a tie, a restricted hash missing the key, a
// placeholder, a key record to bring up to date) goes on to the general
// path with the hash value worked out.
extern "C" void *Quon_hv_common(HV *hv, SV *keysv, const char *key, STRLEN klen, int flags, int action, SV *val,
                                U32 hash) {
  // No hash goes on to the general path as a key given by its bytes does.
  if (!keysv || !S_plain_table(hv, flags)) return S_hv_common_general(hv, keysv, key, klen, flags, action, val, hash);
  // From here key and klen are unused: the general path reads the key
  // value, and frees no key bytes of its caller.
  if (!S_plain_for_action(hv, action)) return S_hv_common_general(hv, keysv, nullptr, 0, flags, action, val, hash);
  // A read-only key is read as any other; a shared-key string (a constant
  // subscript, `$self->{x}`) brings its hash, which the caller may have
  // passed already.
  if ((SvFLAGS(keysv) & (SVf_POK | SVf_UTF8 | SVs_GMG)) != SVf_POK)
    return S_hv_common_general(hv, keysv, nullptr, 0, flags, action, val, hash);
  return S_plain_access<false>(hv, keysv, SvPVX_const(keysv), SvCUR(keysv), flags, action, val, hash);
}

static void *S_hv_common_general(HV *hv, SV *keysv, const char *key, STRLEN klen, int flags, int action, SV *val,
                                 U32 hash) {
  if (!hv || SvTYPE(hv) == SVTYPEMASK) return nullptr;
  const U32 get_magic = (flags & HEKf_KEY_READ) ? 0 : SV_GET_MAGIC;
  // A key with get-magic (`$h{$1}`) on a hash the common case takes. Tested
  // here rather than in the common case, whose every call kept a register
  // more for it.
  if (keysv && get_magic && SvGMAGICAL(keysv) && S_plain_table(hv, flags) && S_plain_for_action(hv, action))
    return S_magic_key(hv, keysv, flags, action, val, hash);
  if (keysv && get_magic && S_is_plain_integer(keysv) && S_plain_table(hv, flags) && S_plain_for_action(hv, action))
    return S_integer_key(hv, keysv, flags, action, val, hash);
  // Stored key records carry their own REHASH and UNSHARED bits; callers
  // that pass a record's flags byte must not impose them.
  flags &= HEKf_UTF8 | HEKf_WASUTF8 | HEKf_FREEKEY | HEKf_CANONICAL | HEKf_SHARE;

  if (SvSMAGICAL(hv) && SvGMAGICAL(hv) && !(action & HVACT_NO_KEYHOOK))
    keysv = S_run_key_hook(hv, keysv, key, klen, flags, action, &hash);

  char digits[IV_TEXT_SIZE];
  if (keysv) {
    S_free_key(key, flags);
    if (SvPOK(keysv) && !SvGMAGICAL(keysv)) {
      key = SvPVX_const(keysv);
      klen = SvCUR(keysv);
    } else if (S_is_plain_integer(keysv)) {
      // Not cached in the key value: see S_is_plain_integer.
      key = S_plain_integer_text(keysv, digits + sizeof digits);
      klen = (STRLEN)(digits + sizeof digits - key);
    } else {
      key = Quon_sv_2pv_flags(keysv, &klen, get_magic);
    }
    const int share = flags & HEKf_SHARE;
    if (S_is_shared_key_sv(keysv))
      flags = share | HEKf_CANONICAL | (SvUTF8(keysv) ? HEKf_UTF8 : 0);
    else
      flags = share | (SvUTF8(keysv) ? HEKf_UTF8 : 0);
  }
  S_check_key_length(klen);

  if (action & HVACT_DELETE) return S_hv_delete_common(hv, keysv, key, klen, flags, action, hash);
  // The table's entries hold counts, not values: nothing may be stored.
  if (UNLIKELY(hv == QN_strtab) && (action & (HVACT_LVALUE | HVACT_STORE))) {
    S_free_key(key, flags);
    Quon_croak(S_msg_strtab, (action & HVACT_LVALUE) ? "fetch" : "store");
  }

  if (SvMAGICAL(hv)) {
    if (!(action & (HVACT_STORE | HVACT_EXISTS))) {
      if (SvRMAGICAL(hv) && (S_tied_magic(hv) || SvGMAGICAL(hv)))
        return S_tied_fetch(hv, keysv, key, klen, flags, action);
    } else if (action & HVACT_EXISTS) {
      if (SvRMAGICAL(hv) && (S_tied_magic(hv) || SvGMAGICAL(hv)))
        return S_tied_exists(hv, keysv, key, klen, flags);
    } else {
      bool needs_copy, needs_store;
      S_hv_magic_check(hv, &needs_copy, &needs_store);
      if (needs_copy) {
        S_copy_element_magic(hv, keysv, key, klen, val);
        if (!needs_store) {
          S_free_key(key, flags);
          return nullptr;
        }
      }
    }
  }

  if (!HvARRAY(hv)) {
    if (!(action & (HVACT_LVALUE | HVACT_STORE))) {
      S_free_key(key, flags);
      return nullptr;
    }
    HvARRAY(hv) = (HE **)Quon_safesyscalloc(HvMAX(hv) + 1, sizeof(HE *));
  }

  if ((flags & HEKf_UTF8) && !(flags & HEKf_CANONICAL)) S_downgrade_key(&key, &klen, &flags, &hash);
  hash = S_key_hash(hv, keysv, key, klen, &flags, hash);

  HE **bucket = &HvARRAY(hv)[hash & HvMAX(hv)];
  int chain = 0;
  HE *entry = S_find(*bucket, hash, key, klen, flags, &chain);

  if (!entry) {
    if (SvREADONLY(hv) && !(action & HVACT_EXISTS))
      S_hv_notallowed(flags, key, klen, S_msg_disallowed);
    if (!(action & (HVACT_LVALUE | HVACT_STORE))) {
      S_free_key(key, flags);
      return nullptr;
    }
    if (action & HVACT_LVALUE) {
      val = Quon_newSV(0);
      if (SvMAGICAL(hv))
        return Quon_hv_common(hv, nullptr, key, klen, flags, HVACT_STORE | HVACT_NO_KEYHOOK | (action & HVACT_SLOT),
                              val, hash);
    }
    return S_insert(hv, bucket, key, klen, hash, flags, val, action, chain);
  }

  // The caller reads the value next, and it lies apart from its entry.
  if (!(action & HVACT_EXISTS)) __builtin_prefetch(HeVAL(entry));
  if (action & (HVACT_LVALUE | HVACT_STORE)) {
    S_refresh_key_flags(hv, entry, key, klen, hash, flags);
    if (HeVAL(entry) == &QN_sv_placeholder) {
      if (action & HVACT_LVALUE) {
        val = Quon_newSV(0);
        if (SvMAGICAL(hv))
          return Quon_hv_common(hv, nullptr, key, klen, flags,
                                HVACT_STORE | HVACT_NO_KEYHOOK | (action & HVACT_SLOT), val, hash);
      }
      HeVAL(entry) = val;
      if (val != &QN_sv_placeholder) Quon_hv_placeholders_set(hv, Quon_hv_placeholders_get(hv) - 1);
    } else if (action & HVACT_STORE) {
      SV *old = HeVAL(entry);
      if (HvNAME_HEK(hv)) ++QN_method_stamp;  // a package entry replaced
      HeVAL(entry) = val;
      SvREFCNT_dec(old);
    }
  } else if (HeVAL(entry) == &QN_sv_placeholder) {
    S_free_key(key, flags);
    return nullptr;
  }
  S_free_key(key, flags);
  return (action & HVACT_SLOT) ? (void *)&HeVAL(entry) : (void *)entry;
}

// Deletion on a hash with container magic: clear the element through its
// magic (a tie runs DELETE). Returns true when that ended the deletion.
static bool S_magic_delete(HV *hv, SV *keysv, const char *key, STRLEN klen, int flags, U32 hash, SV **result) {
  bool needs_copy, needs_store;
  S_hv_magic_check(hv, &needs_copy, &needs_store);
  if (!needs_copy) return false;
  HE *entry = (HE *)Quon_hv_common(hv, keysv, key, klen, flags & ~HEKf_FREEKEY, HVACT_LVALUE | HVACT_NO_KEYHOOK,
                                   nullptr, hash);
  SV *sv = entry ? HeVAL(entry) : nullptr;
  if (!sv) return false;
  if (SvMAGICAL(sv)) Quon_mg_clear(sv);
  if (needs_store) return false;
  *result = nullptr;
  if (Quon_mg_find(sv, 'p')) {
    Quon_sv_unmagic(sv, 'p');
    *result = sv;
  }
  return true;
}

static bool S_anonymise_cv(const HEK *stash_name, SV *val);

static void *S_hv_delete_common(HV *hv, SV *keysv, const char *key, STRLEN klen, int flags, int action, U32 hash) {
  if (SvRMAGICAL(hv)) {
    SV *result;
    if (S_magic_delete(hv, keysv, key, klen, flags, hash, &result)) {
      S_free_key(key, flags);
      return result;
    }
  }
  if (!HvARRAY(hv)) {
    S_free_key(key, flags);
    return nullptr;
  }
  if ((flags & HEKf_UTF8) && !(flags & HEKf_CANONICAL)) {
    S_downgrade_key(&key, &klen, &flags, &hash);
    SvFLAGS_on(hv, SVphv_HASKFLAGS);
  }
  hash = S_key_hash(hv, keysv, key, klen, &flags, hash);

  HE **first = &HvARRAY(hv)[hash & HvMAX(hv)];
  HE **link = first;
  HE *entry;
  for (entry = *link; entry; link = &HeNEXT(entry), entry = *link)
    if (S_entry_matches(entry, hash, key, klen, flags)) break;

  if (!entry) {
    if (SvREADONLY(hv)) S_hv_notallowed(flags, key, klen, S_msg_delete_disallowed);
    S_free_key(key, flags);
    return nullptr;
  }
  if (hv == QN_strtab) {
    S_free_key(key, flags);
    Quon_croak(S_msg_strtab, "delete");
  }
  if (HeVAL(entry) == &QN_sv_placeholder) {
    S_free_key(key, flags);
    return nullptr;
  }
  if (SvREADONLY(hv) && HeVAL(entry) && SvREADONLY(HeVAL(entry)))
    S_hv_notallowed(flags, key, klen, S_msg_delete_readonly);
  S_free_key(key, flags);

  if (SvREADONLY(hv)) {
    if (HvNAME_HEK(hv)) ++QN_method_stamp;  // a package entry leaves
    SV *sv = nullptr;
    if (!(action & G_DISCARD)) {
      sv = Quon_sv_2mortal(HeVAL(entry));
      HeVAL(entry) = &QN_sv_placeholder;
    }
    if (HeVAL(entry) != &QN_sv_placeholder) {
      SV *old = HeVAL(entry);
      HeVAL(entry) = &QN_sv_placeholder;
      SvREFCNT_dec(old);
    }
    Quon_hv_placeholders_set(hv, Quon_hv_placeholders_get(hv) + 1);
    return sv;
  }
  return S_unlink_deleted(hv, first, link, entry, action);
}

// Takes the found entry (at *link of the chain from *first) out of a hash
// that is not restricted; returns its value as a mortal unless the action
// discards it.
static void *S_unlink_deleted(HV *hv, HE **first, HE **link, HE *entry, int action) {
  // A package's glob may outlive its entry (kept by a caller, a `delete
  // local`, an iterator standing on it): what it defined is gone from
  // lookups now, announced once the entry is out.
  const bool package = HvNAME_HEK(hv);
  if (package) ++QN_method_stamp;  // a package entry leaves, by either delete path
  SV *const gone = package && SvTYPE(HeVAL(entry)) == SVt_PVGV ? SvREFCNT_inc(HeVAL(entry)) : nullptr;
  SV *sv = nullptr;
  if (!(action & G_DISCARD)) {
    sv = Quon_sv_2mortal(HeVAL(entry));
    HeVAL(entry) = &QN_sv_placeholder;
  }
  *link = HeNEXT(entry);
  if (!*first) --HvFILL(hv);
  if (SvOOK(hv) && entry == HvAUX(hv)->xhv_eiter)
    SvFLAGS_on(hv, SVphv_LAZYDEL);
  else
    Quon_hv_free_ent(hv, entry);
  if (--HvKEYS_RAW(hv) == 0) SvFLAGS_off(hv, SVphv_HASKFLAGS);
  if (gone) {
    Quon_mro_entry_changed(hv, gone);
    SvREFCNT_dec(gone);
  }
  // A sub leaving its package with its glob stops being named by it (the
  // pair would keep each other alive), as when the entry is discarded. Its
  // new name may be a new entry of this very hash: only once the deleted
  // one is out.
  if (sv) {
    if (const HEK *stash_name = HvNAME_HEK(hv)) S_anonymise_cv(stash_name, sv);
  }
  return sv;
}

extern "C" void *Quon_hv_common_key_len(HV *hv, const char *key, I32 klen_i32, int action, SV *val, U32 hash) {
  if (klen_i32 < 0) return Quon_hv_common(hv, nullptr, key, (STRLEN)(-(IV)klen_i32), HEKf_UTF8, action, val, hash);
  return Quon_hv_common(hv, nullptr, key, (STRLEN)klen_i32, 0, action, val, hash);
}

// ---- Growth ----

// Moves entries of old bucket i that belong elsewhere under the new MAX to
// the head of their bucket; returns the longer of the two chains.
static int S_split_bucket(HV *hv, HE **ary, STRLEN i, STRLEN newmax) {
  HE **link = &ary[i];
  int stayed = 0, moved = 0;
  for (HE *entry = *link; entry; entry = *link) {
    const STRLEN target = HeHASH(entry) & newmax;
    if (target != i) {
      *link = HeNEXT(entry);
      if (!ary[target]) ++HvFILL(hv);
      HeNEXT(entry) = ary[target];
      ary[target] = entry;
      ++moved;
    } else {
      link = &HeNEXT(entry);
      ++stayed;
    }
  }
  if (!ary[i]) --HvFILL(hv);
  return stayed > moved ? stayed : moved;
}

// A bucket array of millions of keys is read at random, one bucket per
// access: on ordinary pages nearly every access also missed the address
// translation cache, and that walk cost as much as the bucket's own cache
// miss. Arrays from this size on are aligned to and backed by huge pages
// where the system allows it (the array is written in full at once, so this
// costs no memory). The block is freed with free() like any other.
static const size_t HV_HUGE_ARRAY_BYTES = HV_HUGE_PAGE * 2;

// Bytes for a bucket array (and its aux record), uninitialised; null when
// memory is short and QN_nomemok is set.
static char *S_alloc_buckets(size_t bytes) {
  if (bytes < HV_HUGE_ARRAY_BYTES) return (char *)Quon_safesysmalloc(bytes);
  void *block = nullptr;
  if (posix_memalign(&block, HV_HUGE_PAGE, bytes) != 0) {
    if (QN_nomemok) return nullptr;
    return (char *)Quon_safesysmalloc(bytes);  // reports the shortage
  }
  madvise(block, bytes & ~(HV_HUGE_PAGE - 1), MADV_HUGEPAGE);
  return (char *)block;
}

// Replaces the bucket array by a larger one under QN_nomemok; the aux record
// moves along. Returns false (hash unchanged) when memory is short.
static bool S_grow_array(HV *hv, STRLEN oldsize, STRLEN newsize) {
  const size_t aux = SvOOK(hv) ? sizeof(struct xpvhv_aux) : 0;
  if (newsize > HV_BUCKETS_LIMIT || QUON_MEM_WRAP_NEEDED(newsize, HE *)) return false;
  QN_nomemok = 1;
  char *fresh = S_alloc_buckets(newsize * sizeof(HE *) + aux);
  if (!fresh) {
    QN_nomemok = 0;
    return false;
  }
  HE **old = HvARRAY(hv);
  memcpy(fresh, old, oldsize * sizeof(HE *));
  if (aux) memcpy(fresh + newsize * sizeof(HE *), (char *)old + oldsize * sizeof(HE *), aux);
  if (oldsize >= 64)
    Quon_offer_nice_chunk(old, oldsize * sizeof(HE *) + aux);
  else
    Quon_safesysfree_sized(old, oldsize * sizeof(HE *) + aux);
  QN_nomemok = 0;
  memset(fresh + oldsize * sizeof(HE *), 0, (newsize - oldsize) * sizeof(HE *));
  HvARRAY(hv) = (HE **)fresh;
  HvMAX(hv) = newsize - 1;
  return true;
}

// Puts every entry under QN_rehash_seed; a shared key becomes an unshared
// copy because the shared record's hash belongs to the standard seed.
static void S_rehash(HV *hv) {
  const STRLEN size = HvMAX(hv) + 1;
  HE **old = HvARRAY(hv);
  char *fresh = (char *)Quon_safesyscalloc(1, S_array_bytes(hv, size));
  if (SvOOK(hv)) memcpy(fresh + size * sizeof(HE *), (char *)old + size * sizeof(HE *), sizeof(struct xpvhv_aux));
  HE **ary = (HE **)fresh;
  HvFILL(hv) = 0;
  SvFLAGS_off(hv, SVphv_SHAREKEYS);
  SvFLAGS_on(hv, SVphv_REHASH);
  for (STRLEN i = 0; i < size; ++i) {
    HE *entry = old[i];
    while (entry) {
      HE *next = HeNEXT(entry);
      HEK *hek = HeKEY_hek(entry);
      const U32 hash = Quon_hash_oaat(QN_rehash_seed, HEK_KEY(hek), (STRLEN)HEK_LEN(hek));
      if (!(HEK_FLAGS(hek) & HEKf_UNSHARED)) {
        HeKEY_hek(entry) = S_save_hek_flags(HEK_KEY(hek), HEK_LEN(hek), hash, HEK_FLAGS(hek));
        Quon_unshare_hek(hek);
        hek = HeKEY_hek(entry);
      } else {
        HEK_HASH(hek) = hash;
      }
      HEK_FLAGS(hek) |= HEKf_REHASH;
      HE **bucket = &ary[hash & HvMAX(hv)];
      if (!*bucket) ++HvFILL(hv);
      HeNEXT(entry) = *bucket;
      *bucket = entry;
      entry = next;
    }
  }
  HvARRAY(hv) = ary;
  Safefree(old);
}

// A split reads the hash of every entry, and the entries of consecutive
// buckets lie anywhere in memory: waiting for each in turn made growing a
// table of millions of keys cost more than the inserts that caused it. So
// the split asks ahead in two steps: for the head entry of the bucket
// HV_SPLIT_AHEAD places on, and (that entry having arrived meanwhile) for
// its key record, which holds the hash, and the next entry of the chain of
// the bucket half as far on.
static const STRLEN HV_SPLIT_AHEAD = 32;
// Below this many buckets the entries of a hash stay in the cache, and
// asking ahead would only add work.
static const STRLEN HV_PREFETCH_MIN_BUCKETS = (STRLEN)1 << 13;

// Splits old buckets [0, oldsize) of an array already grown to newmax + 1
// buckets; returns the longest chain left.
static int S_split_buckets(HV *hv, HE **ary, STRLEN oldsize, STRLEN newmax) {
  int longest = 0;
  const bool ahead = oldsize >= HV_PREFETCH_MIN_BUCKETS;
  for (STRLEN i = 0; ahead && i < HV_SPLIT_AHEAD; ++i)
    if (ary[i]) __builtin_prefetch(ary[i]);
  for (STRLEN i = 0; i < oldsize; ++i) {
    if (ahead && i + HV_SPLIT_AHEAD < oldsize) {
      if (HE *ahead = ary[i + HV_SPLIT_AHEAD]) __builtin_prefetch(ahead);
      if (HE *near = ary[i + HV_SPLIT_AHEAD / 2]) {
        __builtin_prefetch(HeKEY_hek(near));
        if (HeNEXT(near)) __builtin_prefetch(HeNEXT(near));
      }
    }
    if (!ary[i]) continue;
    const int chain = S_split_bucket(hv, ary, i, newmax);
    if (chain > longest) longest = chain;
  }
  return longest;
}

static void S_hsplit(HV *hv) {
  const STRLEN oldsize = HvMAX(hv) + 1;
  if (SvMAGIC(hv) && Quon_hv_placeholders_get(hv) && !SvREADONLY(hv)) Quon_hv_clear_placeholders(hv);
  if (!S_grow_array(hv, oldsize, oldsize * 2)) return;
  const int longest = S_split_buckets(hv, HvARRAY(hv), oldsize, HvMAX(hv));
  if (longest > HV_MAX_CHAIN && !HvREHASH(hv) && hv != QN_strtab) S_rehash(hv);
}

extern "C" void Quon_hv_ksplit(HV *hv, IV nkeys) {
  const STRLEN oldsize = HvMAX(hv) + 1;
  if (nkeys <= 0 || (STRLEN)nkeys <= oldsize) return;
  STRLEN newsize = (STRLEN)1 << (63 - __builtin_clzll((unsigned long long)nkeys));
  if (newsize < (STRLEN)nkeys) newsize <<= 1;
  if (newsize < (STRLEN)nkeys || newsize > HV_BUCKETS_LIMIT) return;
  if (HvARRAY(hv)) {
    if (!S_grow_array(hv, oldsize, newsize)) return;
  } else {
    // Zeroed by calloc, so that a size asked for far ahead of the keys
    // costs only the pages the keys come to use.
    const size_t bytes = newsize * sizeof(HE *);
    HvARRAY(hv) = (HE **)Quon_safesyscalloc(newsize, sizeof(HE *));
    if (bytes >= HV_HUGE_ARRAY_BYTES) S_advise_huge((char *)HvARRAY(hv), bytes);
    HvMAX(hv) = newsize - 1;
  }
  if (HvFILL(hv)) S_split_buckets(hv, HvARRAY(hv), oldsize, HvMAX(hv));
}

// ---- Placeholders ----

static inline MAGIC *S_placeholder_magic(HV *hv) { return SvMAGIC(hv) ? Quon_mg_find((SV *)hv, '%') : nullptr; }

extern "C" I32 *Quon_hv_placeholders_p(HV *hv) {
  MAGIC *mg = S_placeholder_magic(hv);
  if (!mg) {
    mg = Quon_sv_magicext((SV *)hv, nullptr, '%', nullptr, nullptr, 0);
    if (!mg) Quon_croak("panic: hv_placeholders_p");
  }
  return &mg->mg_len;
}

extern "C" I32 Quon_hv_placeholders_get(HV *hv) {
  const MAGIC *mg = S_placeholder_magic(hv);
  return mg ? mg->mg_len : 0;
}

extern "C" void Quon_hv_placeholders_set(HV *hv, I32 ph) {
  MAGIC *mg = S_placeholder_magic(hv);
  if (mg) {
    mg->mg_len = ph;
  } else if (ph) {
    mg = Quon_sv_magicext((SV *)hv, nullptr, '%', nullptr, nullptr, ph);
    if (!mg) Quon_croak("panic: hv_placeholders_set");
  }
}

static void S_clear_placeholders(HV *hv, I32 items) {
  if (items <= 0 || !HvARRAY(hv)) return;
  I32 removed = 0;
  STRLEN i = HvMAX(hv) + 1;
  while (i-- > 0 && removed < items) {
    HE **first = &HvARRAY(hv)[i];
    HE **link = first;
    for (HE *entry = *link; entry; entry = *link) {
      if (HeVAL(entry) != &QN_sv_placeholder) {
        link = &HeNEXT(entry);
        continue;
      }
      *link = HeNEXT(entry);
      if (!*first) --HvFILL(hv);
      if (SvOOK(hv) && entry == HvAUX(hv)->xhv_eiter)
        SvFLAGS_on(hv, SVphv_LAZYDEL);
      else
        Quon_hv_free_ent(hv, entry);
      if (++removed == items) break;
    }
  }
  // The count of entries actually removed keeps KEYS right even when the
  // recorded count disagrees with the chains.
  HvKEYS_RAW(hv) -= removed;
  if (HvKEYS_RAW(hv) == 0) SvFLAGS_off(hv, SVphv_HASKFLAGS);
  Quon_hv_placeholders_set(hv, 0);
}

extern "C" void Quon_hv_clear_placeholders(HV *hv) {
  if (!SvMAGIC(hv)) return;
  const I32 items = Quon_hv_placeholders_get(hv);
  if (items) S_clear_placeholders(hv, items);
}

extern "C" void Quon_free_tied_hv_pool(void) {
  HE *he = QN_hv_fetch_ent_mh;
  while (he) {
    HE *next = HeNEXT(he);
    Safefree(HeKEY_hek(he));
    S_del_he(he);
    he = next;
  }
  QN_hv_fetch_ent_mh = nullptr;
}

// ---- Iteration ----

[[noreturn]] static void S_bad_hash(void) { Quon_croak("Bad hash"); }

extern "C" I32 Quon_hv_iterinit(HV *hv) {
  if (!hv) S_bad_hash();
  if (SvOOK(hv)) {
    struct xpvhv_aux *aux = HvAUX(hv);
    HE *entry = aux->xhv_eiter;
    aux->xhv_eiter = nullptr;
    aux->xhv_riter = -1;
    if (entry && HvLAZYDEL(hv)) {
      SvFLAGS_off(hv, SVphv_LAZYDEL);
      Quon_hv_free_ent(hv, entry);
    }
  } else {
    S_hv_auxinit(hv);
  }
  return (I32)HvKEYS_RAW(hv);
}

// One step of a tied hash: FIRSTKEY or NEXTKEY through the tie object.
static HE *S_tied_iternext(HV *hv, MAGIC *mg, HE *entry) {
  SV *key = Quon_sv_newmortal();
  if (entry) {
    HEK *hek = HeKEY_hek(entry);
    if (hek && HEK_LEN(hek) == HEf_SVKEY) {
      SV *old = HeKEY_sv(entry);
      if (old) Quon_sv_setsv_flags(key, old, SV_GET_MAGIC | SV_NO_STEAL);
      HeKEY_sv(entry) = nullptr;
      SvREFCNT_dec(old);
    } else if (hek) {
      Quon_sv_setpvn(key, HEK_KEY(hek), (STRLEN)HEK_LEN(hek));
    }
  } else {
    entry = (HE *)memset(S_new_he(), 0, sizeof(HE));
    HeKEY_hek(entry) = S_new_svkey_hek(nullptr);
    HvAUX(hv)->xhv_eiter = entry;
  }
  Quon_magic_nextpack((SV *)hv, mg, key);
  if (SvOK(key)) {
    HeKEY_sv(entry) = SvREFCNT_inc(key);
    return entry;
  }
  SvREFCNT_dec(HeVAL(entry));
  Safefree(HeKEY_hek(entry));
  S_del_he(entry);
  HvAUX(hv)->xhv_eiter = nullptr;
  return nullptr;
}

static inline HE *S_skip_placeholders(HE *entry, I32 flags) {
  if (!(flags & HV_ITERNEXT_WANTPLACEHOLDERS))
    while (entry && HeVAL(entry) == &QN_sv_placeholder) entry = HeNEXT(entry);
  return entry;
}

// A walk visits entries in bucket order, which is no order in memory: the
// entry's value and the entry the next step will most likely return are
// fetched into the cache while the caller works on this one.
static inline void S_prefetch_ahead(HV *hv, HE *entry, I32 riter) {
  __builtin_prefetch(HeVAL(entry));
  if (HeNEXT(entry))
    __builtin_prefetch(HeNEXT(entry));
  else if ((STRLEN)riter < HvMAX(hv))
    __builtin_prefetch(HvARRAY(hv)[riter + 1]);
}

// The walk asks for the head of the bucket this many buckets ahead as it
// passes each bucket: the bucket array is read in order (cheap), the heads
// it points to are anywhere, and one step of the walk is too short to hide
// a miss on the next one.
static const I32 HV_PREFETCH_BUCKETS = 16;

// The first entry to return from the bucket after the iterator's on, with
// the iterator's bucket moved to it; null, and the bucket -1, when the walk
// is over. Most buckets of a hash are empty or short: the scan stays in
// this loop until it finds an entry.
static HE *S_next_bucket_entry(HV *hv, struct xpvhv_aux *aux, I32 flags) {
  const bool anything = (flags & HV_ITERNEXT_WANTPLACEHOLDERS) ? HvKEYS_RAW(hv) != 0
                                                               : HvKEYS_RAW(hv) != (SSize_t)HvPLACEHOLDERS_get(hv);
  if (anything) {
    HE **const ary = HvARRAY(hv);
    const I32 max = (I32)HvMAX(hv);
    for (I32 i = aux->xhv_riter + 1; i <= max; ++i) {
      if (i <= max - HV_PREFETCH_BUCKETS)
        if (HE *const ahead = ary[i + HV_PREFETCH_BUCKETS]) __builtin_prefetch(ahead);
      if (HE *const head = ary[i])
        if (HE *const entry = S_skip_placeholders(head, flags)) {
          aux->xhv_riter = i;
          return entry;
        }
    }
  }
  aux->xhv_riter = -1;
  return nullptr;
}

extern "C" HE *Quon_hv_iternext_flags(HV *hv, I32 flags) {
  if (!hv) S_bad_hash();
  if (!SvOOK(hv)) Quon_hv_iterinit(hv);
  struct xpvhv_aux *aux = HvAUX(hv);
  HE *const oldentry = aux->xhv_eiter;
  if (MAGIC *mg = S_tied_magic(hv)) return S_tied_iternext(hv, mg, oldentry);

  HE *entry = oldentry ? S_skip_placeholders(HeNEXT(oldentry), flags) : nullptr;
  if (!entry) entry = S_next_bucket_entry(hv, aux, flags);
  if (entry) S_prefetch_ahead(hv, entry, aux->xhv_riter);
  // The new position is recorded before the old entry is freed, so that a
  // destructor deleting it finds it as the iterator's entry.
  const bool deferred = oldentry && HvLAZYDEL(hv);
  if (deferred) SvFLAGS_off(hv, SVphv_LAZYDEL);
  aux->xhv_eiter = entry;
  if (deferred) Quon_hv_free_ent(hv, oldentry);
  return entry;
}

extern "C" char *Quon_hv_iterkey(HE *entry, I32 *retlen) {
  if (HeKLEN(entry) == HEf_SVKEY) {
    SV *sv = HeKEY_sv(entry);
    STRLEN len;
    char *p = SvPOK(sv) && !SvGMAGICAL(sv) ? (len = SvCUR(sv), SvPVX(sv)) : Quon_sv_2pv_flags(sv, &len, SV_GET_MAGIC);
    *retlen = (I32)len;
    return p;
  }
  *retlen = HeKLEN(entry);
  return HeKEY(entry);
}

extern "C" SV *Quon_hv_iterkeysv(HE *entry) { return Quon_sv_2mortal(Quon_newSVhek(HeKEY_hek(entry))); }

// The list a hash gives in list context (keys, values or both of each
// entry), pushed above sp, of a hash that is not tied: its buckets are
// walked here rather than through an iterator step per entry. The caller
// has reset the iterator, and a full walk leaves it so, as here; nothing
// in the walk runs code. The stack has room for every entry. Returns the
// new top, or null for a tied hash, left to the iterator.
extern "C" SV **Quon_hv_push_entries(HV *hv, SV **sp, bool want_keys, bool want_values) {
  if (S_tied_magic(hv)) return nullptr;
  HE **const ary = HvARRAY(hv);
  const SSize_t used = HvUSEDKEYS(hv);
  if (!ary || used <= 0) return sp;
  if (want_keys && UNLIKELY(QN_tmps_ix + used >= QN_tmps_max)) Quon_tmps_grow(used);
  const STRLEN max = HvMAX(hv);
  // The room made is for the count of keys: never more entries than that.
  SSize_t left = used;
  for (STRLEN i = 0; i <= max; ++i) {
    if (i + HV_PREFETCH_BUCKETS <= max)
      if (HE *const ahead = ary[i + HV_PREFETCH_BUCKETS]) __builtin_prefetch(ahead);
    for (HE *entry = ary[i]; entry; entry = HeNEXT(entry)) {
      SV *const val = HeVAL(entry);
      if (val == &QN_sv_placeholder) continue;
      if (UNLIKELY(left-- == 0)) return sp;
      if (want_keys) {
        SV *const key = Quon_newSVhek(HeKEY_hek(entry));
        QN_tmps_stack[++QN_tmps_ix] = key;
        SvTEMP_on(key);
        *++sp = key;
      }
      if (want_values) *++sp = val;
    }
  }
  return sp;
}

extern "C" SV *Quon_hv_iterval(HV *hv, HE *entry) {
  if (S_tied_magic(hv)) {
    SV *sv = Quon_sv_newmortal();
    if (HeKLEN(entry) == HEf_SVKEY)
      Quon_mg_copy((SV *)hv, sv, (const char *)HeKEY_sv(entry), HEf_SVKEY);
    else
      Quon_mg_copy((SV *)hv, sv, HeKEY(entry), HeKLEN(entry));
    return sv;
  }
  return HeVAL(entry);
}

extern "C" SV *Quon_hv_iternextsv(HV *hv, char **key, I32 *retlen) {
  HE *he = Quon_hv_iternext_flags(hv, 0);
  if (!he) return nullptr;
  *key = Quon_hv_iterkey(he, retlen);
  return Quon_hv_iterval(hv, he);
}

extern "C" I32 *Quon_hv_riter_p(HV *hv) {
  if (!hv) S_bad_hash();
  return &(SvOOK(hv) ? HvAUX(hv) : S_hv_auxinit(hv))->xhv_riter;
}

extern "C" HE **Quon_hv_eiter_p(HV *hv) {
  if (!hv) S_bad_hash();
  return &(SvOOK(hv) ? HvAUX(hv) : S_hv_auxinit(hv))->xhv_eiter;
}

extern "C" void Quon_hv_riter_set(HV *hv, I32 riter) {
  if (!hv) S_bad_hash();
  if (!SvOOK(hv)) {
    if (riter == -1) return;
    S_hv_auxinit(hv);
  }
  HvAUX(hv)->xhv_riter = riter;
}

extern "C" void Quon_hv_eiter_set(HV *hv, HE *eiter) {
  if (!hv) S_bad_hash();
  if (!SvOOK(hv)) {
    if (!eiter) return;
    S_hv_auxinit(hv);
  }
  HvAUX(hv)->xhv_eiter = eiter;
}

// Decimal digits of n written backwards from end; returns the first digit.
static char *S_write_decimal(char *end, STRLEN n) {
  do {
    *--end = (char)('0' + n % 10);
    n /= 10;
  } while (n);
  return end;
}

extern "C" SV *Quon_hv_scalar(HV *hv) {
  if (MAGIC *mg = S_tied_magic(hv)) return Quon_magic_scalarpack(hv, mg);
  if (!HvFILL(hv)) return Quon_sv_2mortal(Quon_newSViv(0));
  // Buckets used, then buckets allocated: "3/8".
  char buf[48];
  char *const end = buf + sizeof buf;
  char *start = S_write_decimal(end, HvMAX(hv) + 1);
  *--start = '/';
  start = S_write_decimal(start, HvFILL(hv));
  return Quon_sv_2mortal(Quon_newSVpvn(start, (STRLEN)(end - start)));
}

// ---- Whole hashes ----

static struct xpvhv_aux *S_hv_auxinit(HV *hv) {
  if (SvOOK(hv) && HvARRAY(hv)) return HvAUX(hv);
  const STRLEN buckets = HvMAX(hv) + 1;
  MEM_WRAP_CHECK(buckets, HE *);
  const size_t bytes = buckets * sizeof(HE *) + sizeof(struct xpvhv_aux);
  if (!HvARRAY(hv))
    HvARRAY(hv) = (HE **)Quon_safesyscalloc(1, bytes);
  else
    HvARRAY(hv) = (HE **)Quon_safesysrealloc(HvARRAY(hv), bytes);
  SvFLAGS_on(hv, SVf_OOK);
  struct xpvhv_aux *aux = HvAUX(hv);
  aux->xhv_name = nullptr;
  aux->xhv_backreferences = nullptr;
  aux->xhv_eiter = nullptr;
  aux->xhv_riter = -1;
  aux->xhv_mro_meta = nullptr;
  return aux;
}

static inline SV *S_copy_value(SV *val) { return SvIMMORTAL(val) ? val : Quon_newSVsv(val); }

// The bucket count of a copy of a sparse magical hash: halved while the
// source's used buckets would fill no more than half of it.
static STRLEN S_copy_max(HV *ohv) {
  STRLEN hv_max = HvMAX(ohv);
  const STRLEN hv_fill = HvFILL(ohv);
  while (hv_max && hv_max + 1 >= hv_fill * 2) hv_max /= 2;
  return hv_max;
}

// The iterator of a hash being copied, set aside so that the copy's own
// walk neither loses it nor frees an entry whose deletion was deferred.
struct saved_iter {
  I32 riter;
  HE *eiter;
  bool lazydel;
};

static saved_iter S_save_iter(HV *hv) {
  saved_iter s = {-1, nullptr, false};
  if (SvOOK(hv)) {
    s.riter = HvAUX(hv)->xhv_riter;
    s.eiter = HvAUX(hv)->xhv_eiter;
    s.lazydel = HvLAZYDEL(hv);
    HvAUX(hv)->xhv_eiter = nullptr;
    SvFLAGS_off(hv, SVphv_LAZYDEL);
  }
  return s;
}

static void S_restore_iter(HV *hv, const saved_iter &s) {
  Quon_hv_riter_set(hv, s.riter);
  Quon_hv_eiter_set(hv, s.eiter);
  if (s.lazydel) SvFLAGS_on(hv, SVphv_LAZYDEL);
}

// Key flags and hash of an entry as the store path of another hash takes
// them: a hash computed under the second seed is no good elsewhere.
static inline int S_portable_flags(const HEK *hek) { return HEK_FLAGS(hek) & (HEKf_UTF8 | HEKf_WASUTF8); }
static inline U32 S_portable_hash(const HEK *hek) { return (HEK_FLAGS(hek) & HEKf_REHASH) ? 0 : HEK_HASH(hek); }

static void S_copy_by_iteration(HV *hv, HV *ohv) {
  HvMAX(hv) = S_copy_max(ohv);
  const saved_iter saved = S_save_iter(ohv);
  Quon_hv_iterinit(ohv);
  while (HE *entry = Quon_hv_iternext_flags(ohv, 0)) {
    SV *val = S_copy_value(Quon_hv_iterval(ohv, entry));
    const HEK *hek = HeKEY_hek(entry);
    if (HEK_LEN(hek) == HEf_SVKEY)
      Quon_hv_common(hv, HeKEY_sv(entry), nullptr, 0, 0, HVACT_STORE | HVACT_SLOT, val, 0);
    else
      Quon_hv_common(hv, nullptr, HEK_KEY(hek), (STRLEN)HEK_LEN(hek), S_portable_flags(hek),
                     HVACT_STORE | HVACT_SLOT, val, S_portable_hash(hek));
  }
  S_restore_iter(ohv, saved);
}

// Copies a hash on the standard seed chain by chain, keeping each chain's
// order and each key's hash. The source's placeholders are left out: the
// copy is not restricted and has no count for them.
static void S_copy_chains(HV *hv, HV *ohv) {
  const STRLEN buckets = HvMAX(ohv) + 1;
  HE **oents = HvARRAY(ohv);
  HE **ents = (HE **)Quon_safesyscalloc(buckets, sizeof(HE *));
  SSize_t keys = 0;
  STRLEN fill = 0;
  for (STRLEN i = 0; i < buckets; ++i) {
    HE **tail = &ents[i];
    for (const HE *oent = oents[i]; oent; oent = HeNEXT(oent)) {
      if (HeVAL(oent) == &QN_sv_placeholder) continue;
      const HEK *hek = HeKEY_hek(oent);
      const int kflags = S_portable_flags(hek);
      HE *ent;
      if (!(HEK_FLAGS(hek) & HEKf_UNSHARED)) {  // the copy shares what the source shares
        ent = S_new_he();
        HeKEY_hek(ent) = S_share_hek_flags(HEK_KEY(hek), HEK_LEN(hek), HEK_HASH(hek), kflags);
      } else {
        ent = S_new_inline_he(HEK_KEY(hek), (STRLEN)HEK_LEN(hek), HEK_HASH(hek), kflags, buckets > HV_BIG_ARENA_BUCKETS);
      }
      HeVAL(ent) = S_copy_value(HeVAL(oent));
      HeNEXT(ent) = nullptr;
      *tail = ent;
      tail = &HeNEXT(ent);
      ++keys;
    }
    if (ents[i]) ++fill;
  }
  HvMAX(hv) = HvMAX(ohv);
  HvFILL(hv) = fill;
  HvKEYS_RAW(hv) = keys;
  if (HvHASKFLAGS(ohv)) SvFLAGS_on(hv, SVphv_HASKFLAGS);
  HvARRAY(hv) = ents;
}

// A source rehashed under the second seed holds hashes that mean nothing
// under the standard seed, which the copy starts with: every key goes
// through the store path, which hashes it afresh.
static void S_copy_by_store(HV *hv, HV *ohv) {
  Quon_hv_ksplit(hv, (IV)(HvMAX(ohv) + 1));
  const STRLEN buckets = HvMAX(ohv) + 1;
  for (STRLEN i = 0; i < buckets; ++i) {
    for (const HE *oent = HvARRAY(ohv)[i]; oent; oent = HeNEXT(oent)) {
      if (HeVAL(oent) == &QN_sv_placeholder) continue;
      const HEK *hek = HeKEY_hek(oent);
      Quon_hv_common(hv, nullptr, HEK_KEY(hek), (STRLEN)HEK_LEN(hek), S_portable_flags(hek), HVACT_STORE,
                     S_copy_value(HeVAL(oent)), 0);
    }
  }
}

extern "C" HV *Quon_newHVhv(HV *ohv) {
  HV *hv = Quon_newHV();
  if (!ohv || ohv == QN_strtab) return hv;
  // A tied hash holds no entries of its own, so it is copied through its
  // iteration even when its buckets are empty.
  if (SvMAGICAL(ohv)) {
    if (HvFILL(ohv) || S_tied_magic(ohv)) S_copy_by_iteration(hv, ohv);
  } else if (HvFILL(ohv) && HvARRAY(ohv)) {
    if (HvREHASH(ohv))
      S_copy_by_store(hv, ohv);
    else
      S_copy_chains(hv, ohv);
  }
  return hv;
}

extern "C" HV *Quon_hv_copy_hints_hv(HV *ohv) {
  HV *hv = Quon_newHV();
  if (ohv && HvFILL(ohv)) {
    HvMAX(hv) = S_copy_max(ohv);
    const saved_iter saved = S_save_iter(ohv);
    Quon_hv_iterinit(ohv);
    while (HE *entry = Quon_hv_iternext_flags(ohv, 0)) {
      SV *sv = Quon_newSVsv(HeVAL(entry));
      SV *heksv = Quon_newSVhek(HeKEY_hek(entry));
      Quon_sv_magic(sv, nullptr, 'h', (const char *)heksv, HEf_SVKEY);
      SvREFCNT_dec(heksv);
      const HEK *hek = HeKEY_hek(entry);
      Quon_hv_common(hv, nullptr, HEK_KEY(hek), (STRLEN)HEK_LEN(hek), S_portable_flags(hek),
                     HVACT_STORE | HVACT_SLOT, sv, S_portable_hash(hek));
    }
    S_restore_iter(ohv, saved);
  }
  Quon_sv_magic((SV *)hv, nullptr, 'H', nullptr, 0);
  return hv;
}

static GV *S_anon_glob(const HEK *stash_name) {
  if (!stash_name) return Quon_gv_fetchpvn_flags("__ANON__::__ANON__", 18, GVFETCH_ADDMULTI, SVt_PVCV);
  SV *name = Quon_newSVpvn(HEK_KEY(stash_name), (STRLEN)HEK_LEN(stash_name));
  if (HEK_UTF8(stash_name)) SvUTF8_on(name);
  sv_catpvs(name, "::__ANON__");
  GV *anon = Quon_gv_fetchsv(name, GVFETCH_ADDMULTI, SVt_PVCV);
  SvREFCNT_dec(name);
  return anon;
}

// Gives a sub named by this glob a new naming glob in the package's
// "__ANON__" glob; returns whether it did. A format named by it gets the
// same (each holds the glob that names it, and would keep it alive).
static bool S_anonymise_cv(const HEK *stash_name, SV *val) {
  if (!val || SvTYPE(val) != SVt_PVGV || !isGV_with_GP(val)) return false;
  GV *gv = (GV *)val;
  if (!GvGP(gv)) return false;
  CV *form = GvFORM(gv);
  if (form && CvGV(form) == gv) Quon_cv_set_gv(form, S_anon_glob(stash_name));
  CV *cv = GvCV(gv);
  if (!cv || CvGV(cv) != gv) return false;
  Quon_cv_set_gv(cv, S_anon_glob(stash_name));
  CvFLAGS(cv) |= CVf_ANON;
  return true;
}

// Inline in the walks that free whole hashes, where it is most of the work.
static inline void S_free_ent(HV *hv, HE *entry) {
  SV *val = HeVAL(entry);
  const HEK *stash_name = HvNAME_HEK(hv);
  if (stash_name) ++QN_method_stamp;
  if (stash_name && S_anonymise_cv(stash_name, val)) {
    GV *gv = (GV *)val;
    if (GvGP(gv) && GvCVGEN(gv) == 0 && GvCV(gv)) Quon_mro_method_changed_in(hv);
  }
  SvREFCNT_dec(val);
  if (S_key_is_inline(entry)) {
    S_del_inline_he(entry);
    return;
  }
  HEK *hek = HeKEY_hek(entry);
  if (hek) {
    if (HEK_LEN(hek) == HEf_SVKEY) {
      SvREFCNT_dec(HeKEY_sv(entry));
      Safefree(hek);
    } else if (HEK_FLAGS(hek) & HEKf_UNSHARED) {
      Safefree(hek);
    } else {
      Quon_unshare_hek(hek);
    }
  }
  S_del_he(entry);
}

extern "C" void Quon_hv_free_ent(HV *hv, HE *entry) {
  if (entry) S_free_ent(hv, entry);
}

extern "C" void Quon_hv_delayfree_ent(HV *hv, HE *entry) {
  if (!entry) return;
  if (HeVAL(entry)) Quon_sv_2mortal(SvREFCNT_inc(HeVAL(entry)));
  if (HeKEY_hek(entry) && HeKLEN(entry) == HEf_SVKEY && HeKEY_sv(entry))
    Quon_sv_2mortal(SvREFCNT_inc(HeKEY_sv(entry)));
  Quon_hv_free_ent(hv, entry);
}

// Empties the auxiliary record before the entries go: weak references move
// to ordinary back-reference magic, a deferred entry is freed, the method
// resolution record is dropped, and SVf_OOK ends.
static void S_retire_aux(HV *hv) {
  struct xpvhv_aux *aux = HvAUX(hv);
  if (AV *backrefs = aux->xhv_backreferences) {
    aux->xhv_backreferences = nullptr;
    SvREFCNT_dec(backrefs);
    if (AvFILLp(backrefs) < 0)
      SvREFCNT_dec(backrefs);
    else
      Quon_sv_magic((SV *)hv, (SV *)backrefs, '<', nullptr, 0);
    aux = HvAUX(hv);
  }
  if (HE *entry = aux->xhv_eiter) {
    aux->xhv_eiter = nullptr;
    if (HvLAZYDEL(hv)) {
      SvFLAGS_off(hv, SVphv_LAZYDEL);
      Quon_hv_free_ent(hv, entry);
      aux = HvAUX(hv);
    }
  }
  aux->xhv_riter = -1;
  if (struct mro_meta *meta = aux->xhv_mro_meta) {
    aux->xhv_mro_meta = nullptr;
    Quon_mro_meta_free(meta);
  }
  SvFLAGS_off(hv, SVf_OOK);
}

// Freeing reads each entry and its value in bucket order, which is no
// order in memory; as in a split, the heads of the buckets ahead are asked
// for first, then (once arrived) their values and next entries.
static const STRLEN HV_FREE_AHEAD = 32;

// New entry blocks and value heads are taken from their free lists last
// freed first. A big hash freed in bucket order would leave those lists in
// no order in memory, and a hash built next would lie at random: even a
// walk in the order it was built would miss the cache at every step. So the
// walk sets aside the entries whose release runs no code and is seen by
// nothing (a value that is a plain scalar only the hash holds), and these go
// once the walk is done, highest address first: what is built next lies in
// memory in the order it is built. Entries whose values may run code (a
// destructor) or are held elsewhere are freed in the walk, in bucket order.
static const STRLEN HV_ORDERED_FREE_MIN_BUCKETS = HV_BIG_ARENA_BUCKETS;

static inline bool S_frees_quietly(SV *val) {
  if (!val) return true;
  const U32 f = SvFLAGS(val);
  if (SvREFCNT(val) != 1 || (f & (SVf_ROK | SVs_GMG | SVs_SMG | SVs_RMG | SVs_OBJECT))) return false;
  const svtype t = SvTYPE(val);
  if (t == SVt_PVMG) return !SvMAGIC(val) && !SvSTASH(val);
  return t < SVt_PVMG && t != SVt_BIND;
}

// Sorts n entry addresses ascending: a least-significant-digit radix sort
// of their offsets from the lowest, 11 bits a pass, through tmp (n slots).
static void S_sort_by_address(HE **a, HE **tmp, size_t n) {
  if (n < 2) return;
  uintptr_t lo = (uintptr_t)a[0], hi = lo;
  for (size_t i = 1; i < n; ++i) {
    const uintptr_t p = (uintptr_t)a[i];
    lo = p < lo ? p : lo;
    hi = p > hi ? p : hi;
  }
  const int bits = 11;
  const size_t radix = (size_t)1 << bits;
  size_t count[(size_t)1 << bits];
  HE **from = a, **to = tmp;
  const uintptr_t span = (hi - lo) >> 3;  // blocks are 8-byte aligned
  for (int shift = 0; (span >> shift) != 0; shift += bits) {
    memset(count, 0, sizeof count);
    for (size_t i = 0; i < n; ++i) ++count[((((uintptr_t)from[i] - lo) >> 3) >> shift) & (radix - 1)];
    size_t at = 0;
    for (size_t d = 0; d < radix; ++d) {
      const size_t c = count[d];
      count[d] = at;
      at += c;
    }
    for (size_t i = 0; i < n; ++i) to[count[((((uintptr_t)from[i] - lo) >> 3) >> shift) & (radix - 1)]++] = from[i];
    HE **const t = from;
    from = to;
    to = t;
  }
  if (from != a) memcpy(a, from, n * sizeof(HE *));
}

// The entries set aside by a free.
struct quiet_entries {
  HE **list = nullptr;
  size_t cap = 0, used = 0;
  ~quiet_entries() { Safefree(list); }
};

// Frees the chains of a bucket array already taken from the hash; the
// array's slots are left stale (the sort uses them as scratch space).
static void S_free_chains(HV *hv, HE **array, STRLEN buckets, SSize_t keys) {
  // A small hash (a record, an object, a tree node) is walked plainly, as
  // the general walk below would walk it, without its set-up.
  if (buckets < HV_PREFETCH_MIN_BUCKETS) {
    for (STRLEN i = buckets; i-- > 0;) {
      HE *entry = array[i];
      while (entry) {
        HE *const next = HeNEXT(entry);
        S_free_ent(hv, entry);
        entry = next;
      }
    }
    return;
  }
  quiet_entries quiet;
  if (buckets >= HV_ORDERED_FREE_MIN_BUCKETS && keys > 0) {
    const size_t cap = (STRLEN)keys < buckets ? (size_t)keys : buckets;
    QN_nomemok = 1;  // without the space the walk frees everything itself
    quiet.list = (HE **)Quon_safesysmalloc(cap * sizeof(HE *));
    QN_nomemok = 0;
    if (quiet.list) quiet.cap = cap;
  }
  STRLEN i = buckets;
  const bool ahead = buckets >= HV_PREFETCH_MIN_BUCKETS;
  while (i-- > 0) {
    if (ahead && i >= HV_FREE_AHEAD) {
      if (HE *ahead = array[i - HV_FREE_AHEAD]) __builtin_prefetch(ahead);
      if (HE *near = array[i - HV_FREE_AHEAD / 2]) {
        if (HeVAL(near)) __builtin_prefetch(HeVAL(near));
        if (HeNEXT(near)) __builtin_prefetch(HeNEXT(near));
      }
    }
    HE *entry = array[i];
    while (entry) {
      HE *next = HeNEXT(entry);
      if (quiet.used < quiet.cap && S_frees_quietly(HeVAL(entry)))
        quiet.list[quiet.used++] = entry;
      else
        Quon_hv_free_ent(hv, entry);
      entry = next;
    }
  }
  S_sort_by_address(quiet.list, array, quiet.used);
  while (quiet.used) Quon_hv_free_ent(hv, quiet.list[--quiet.used]);
}

// Frees every entry, tolerating destructors that touch the hash. On return
// the array pointer is the original one (its buckets stale: callers zero or
// free it) with its own MAX, and a stash has its NAME back.
static void S_hfreeentries(HV *hv) {
  if (!HvARRAY(hv)) return;
  HE **const orig = HvARRAY(hv);
  const STRLEN orig_max = HvMAX(hv);
  HEK *name = nullptr;
  if (SvOOK(hv) && HvAUX(hv)->xhv_name) {
    for (STRLEN i = 0; i <= orig_max; ++i)
      for (HE *entry = orig[i]; entry; entry = HeNEXT(entry)) S_anonymise_cv(nullptr, HeVAL(entry));
    name = HvAUX(hv)->xhv_name;
    HvAUX(hv)->xhv_name = nullptr;
  }
  for (int pass = 0; pass < 100; ++pass) {
    if (SvOOK(hv)) S_retire_aux(hv);
    HE **const array = HvARRAY(hv);
    const STRLEN buckets = HvMAX(hv) + 1;
    const SSize_t keys = HvKEYS_RAW(hv);
    HvARRAY(hv) = nullptr;
    HvFILL(hv) = 0;
    HvKEYS_RAW(hv) = 0;
    S_free_chains(hv, array, buckets, keys);
    if (array != orig) Safefree(array);
    if (!HvARRAY(hv)) {
      HvARRAY(hv) = orig;
      HvMAX(hv) = orig_max;
      if (name) {
        SvFLAGS_on(hv, SVf_OOK);
        HvAUX(hv)->xhv_name = name;
      }
      return;
    }
    if (SvOOK(hv) && HvAUX(hv)->xhv_name) {
      S_unshare_hek_or_pvn(HvAUX(hv)->xhv_name, nullptr, 0, 0);
      HvAUX(hv)->xhv_name = nullptr;
    }
  }
  Quon_croak("panic: hfreeentries failed to free hash - something is repeatedly re-creating entries");
}

static void S_clear_restricted(HV *hv) {
  for (STRLEN i = 0; i <= HvMAX(hv); ++i) {
    for (HE *entry = HvARRAY(hv)[i]; entry; entry = HeNEXT(entry)) {
      SV *val = HeVAL(entry);
      if (val == &QN_sv_placeholder) continue;
      if (val && SvREADONLY(val))
        Quon_croak(S_msg_delete_readonly, (void *)Quon_hv_iterkeysv(entry));
      HeVAL(entry) = &QN_sv_placeholder;
      SvREFCNT_dec(val);
      Quon_hv_placeholders_set(hv, Quon_hv_placeholders_get(hv) + 1);
    }
  }
}

extern "C" void Quon_hv_clear(HV *hv) {
  if (!hv) return;
  // An empty hash with no magic, iterator or name (a `my %h` assigned on
  // each entry to a sub) has nothing to free: its buckets are all empty.
  if (!HvKEYS_RAW(hv) && !(SvFLAGS(hv) & (SVf_OOK | SVf_READONLY | SVs_GMG | SVs_SMG | SVs_RMG)) && !SvMAGIC(hv)) {
    SvFLAGS_off(hv, SVphv_HASKFLAGS | SVphv_REHASH);
    return;
  }
  if (SvREADONLY(hv) && HvARRAY(hv)) {
    S_clear_restricted(hv);
  } else {
    S_hfreeentries(hv);
    Quon_hv_placeholders_set(hv, 0);
    if (HvARRAY(hv)) Zero(HvARRAY(hv), HvMAX(hv) + 1, HE *);
    if (SvRMAGICAL(hv)) Quon_mg_clear((SV *)hv);
    SvFLAGS_off(hv, SVphv_HASKFLAGS | SVphv_REHASH);
  }
  if (HvNAME_HEK(hv)) Quon_mro_isa_changed_in(hv);
  Quon_hv_eiter_set(hv, nullptr);
}

extern "C" void Quon_hv_undef(HV *hv) {
  if (!hv) return;
  if (const HEK *name = HvNAME_HEK(hv)) {
    ++QN_method_stamp;  // also in global destruction: the package goes
    if (!QN_dirty) Quon_mro_isa_changed_in(hv);
    S_hfreeentries(hv);
    name = HvNAME_HEK(hv);
    if (QN_stashcache && name)
      Quon_hv_common_key_len(QN_stashcache, HEK_KEY(name), HEK_UTF8(name) ? -HEK_LEN(name) : HEK_LEN(name),
                             HVACT_DELETE | G_DISCARD, nullptr, 0);
    Quon_hv_name_set(hv, nullptr, 0, 0);
  } else {
    S_hfreeentries(hv);
  }
  SvFLAGS_off(hv, SVf_OOK);
  // The array holds at least its buckets (an aux record may follow).
  Quon_safesysfree_sized(HvARRAY(hv), (HvMAX(hv) + 1) * sizeof(HE *));
  HvARRAY(hv) = nullptr;
  HvMAX(hv) = 7;
  Quon_hv_placeholders_set(hv, 0);
  if (SvRMAGICAL(hv)) Quon_mg_clear((SV *)hv);
}

extern "C" void Quon_hv_name_set(HV *hv, const char *name, U32 len, U32 flags) {
  (void)flags;
  if (len > (U32)I32_MAX) Quon_croak("panic: hv name too long (%lu)", (unsigned long)len);
  ++QN_method_stamp;  // a package renamed or made anonymous
  struct xpvhv_aux *aux;
  if (SvOOK(hv) && HvARRAY(hv)) {
    aux = HvAUX(hv);
  } else {
    if (!name) return;
    aux = S_hv_auxinit(hv);
  }
  // The new name is shared before the old one is released: the caller may
  // pass the old name's own bytes.
  HEK *fresh = nullptr;
  if (name) fresh = Quon_share_hek(name, (I32)len, Quon_hash_oaat(QN_hash_seed, name, len));
  HEK *old = aux->xhv_name;
  aux->xhv_name = fresh;
  if (old) S_unshare_hek_or_pvn(old, nullptr, 0, 0);
}

extern "C" AV **Quon_hv_backreferences_p(HV *hv) {
  return &(SvOOK(hv) && HvARRAY(hv) ? HvAUX(hv) : S_hv_auxinit(hv))->xhv_backreferences;
}

extern "C" void Quon_hv_kill_backrefs(HV *hv) {
  if (!SvOOK(hv) || !HvARRAY(hv)) return;
  AV *av = HvAUX(hv)->xhv_backreferences;
  if (!av) return;
  HvAUX(hv)->xhv_backreferences = nullptr;
  // The list holds a second count so that it outlives the hash in global
  // destruction, where the order of frees is arbitrary; otherwise the
  // hash's end is the list's end (killing the references drops one).
  const bool second = !QN_in_clean_all && SvREFCNT(av) > 1;
  Quon_sv_kill_backrefs((SV *)hv, av);
  if (second) SvREFCNT_dec(av);
}

// ---- The shared key table ----
//
// QN_strtab is a hash without key sharing whose entries are shared_he
// records: the entry and its key record in one allocation, the holder
// count in the entry's value word.

static HV *S_strtab(void) {
  if (UNLIKELY(!QN_strtab)) {
    QN_strtab = Quon_newHV();
    SvFLAGS_off(QN_strtab, SVphv_SHAREKEYS);
    Quon_hv_ksplit(QN_strtab, 512);
  }
  if (UNLIKELY(!HvARRAY(QN_strtab)))
    HvARRAY(QN_strtab) = (HE **)Quon_safesyscalloc(HvMAX(QN_strtab) + 1, sizeof(HE *));
  return QN_strtab;
}

static HEK *S_share_hek_flags(const char *str, I32 len, U32 hash, int flags) {
  HV *tab = S_strtab();
  const unsigned char stored = (unsigned char)(flags & 0xff);
  HE **bucket = &HvARRAY(tab)[hash & HvMAX(tab)];
  HE *entry = *bucket;
  for (; entry; entry = HeNEXT(entry)) {
    const HEK *hek = HeKEY_hek(entry);
    if (HEK_HASH(hek) == hash && HEK_LEN(hek) == len && (HEK_KEY(hek) == str || memEQ(HEK_KEY(hek), str, len)) &&
        HEK_FLAGS(hek) == stored)
      break;
  }
  if (!entry) {
    const size_t bytes = offsetof(struct shared_he, shared_he_hek) + HEK_BASESIZE + (size_t)len + 2;
    struct shared_he *she = (struct shared_he *)Quon_safesysmalloc(bytes);
    HEK *hek = &she->shared_he_hek;
    memcpy(HEK_KEY(hek), str, (size_t)len);
    HEK_KEY(hek)[len] = '\0';
    HEK_LEN(hek) = len;
    HEK_HASH(hek) = hash;
    HEK_FLAGS(hek) = stored;
    entry = &she->shared_he_he;
    HeKEY_hek(entry) = hek;
    entry->he_valu.hent_refcount = 0;
    HeNEXT(entry) = *bucket;
    *bucket = entry;
    ++HvKEYS_RAW(tab);
    if (!HeNEXT(entry))
      ++HvFILL(tab);
    else if ((STRLEN)HvKEYS_RAW(tab) > HvMAX(tab))
      S_hsplit(tab);
  }
  ++entry->he_valu.hent_refcount;
  S_free_key(str, flags);
  return HeKEY_hek(entry);
}

// A key given with a negative length is UTF-8; it is stored downgraded
// where it can be. A downgraded copy gets the hash of its own bytes, the
// only hash under which other hashes can find it.
static const char *S_shared_key_form(const char *str, I32 *len, U32 *hash, int *flags) {
  *flags = 0;
  if (*len >= 0) return str;
  STRLEN tmplen = (STRLEN)(-(IV)*len);
  bool is_utf8 = true;
  const char *bytes = (const char *)Quon_bytes_from_utf8((const U8 *)str, &tmplen, &is_utf8);
  if (is_utf8) *flags = HEKf_UTF8;
  if (bytes != str) {
    *flags |= HEKf_WASUTF8 | HEKf_FREEKEY;
    *hash = Quon_hash_oaat(QN_hash_seed, bytes, tmplen);
  }
  *len = (I32)tmplen;
  return bytes;
}

extern "C" HEK *Quon_share_hek(const char *str, I32 len, U32 hash) {
  int flags;
  str = S_shared_key_form(str, &len, &hash, &flags);
  return S_share_hek_flags(str, len, hash, flags);
}

static void S_unlink_shared(HV *tab, HE **bucket, HE **link, HE *entry) {
  *link = HeNEXT(entry);
  if (!*bucket) --HvFILL(tab);
  Safefree(SHARED_HE_FROM_HEK(HeKEY_hek(entry)));
  --HvKEYS_RAW(tab);
}

static void S_unshare_hek_or_pvn(const HEK *hek, const char *str, I32 len, U32 hash) {
  int flags = 0;
  if (hek) {
    size_t &count = SHARED_HE_FROM_HEK(hek)->shared_he_he.he_valu.hent_refcount;
    if (count > 1) {
      --count;
      return;
    }
    hash = HEK_HASH(hek);
  } else {
    str = S_shared_key_form(str, &len, &hash, &flags);
  }
  HV *tab = QN_strtab;
  HE *entry = nullptr;
  if (tab && HvARRAY(tab)) {
    HE **bucket = &HvARRAY(tab)[hash & HvMAX(tab)];
    for (HE **link = bucket; (entry = *link); link = &HeNEXT(entry)) {
      const HEK *k = HeKEY_hek(entry);
      const bool match = hek ? k == hek
                             : (HEK_HASH(k) == hash && HEK_LEN(k) == len && memEQ(HEK_KEY(k), str, len) &&
                                HEK_FLAGS(k) == (unsigned char)(flags & 0xff));
      if (!match) continue;
      if (--entry->he_valu.hent_refcount == 0) S_unlink_shared(tab, bucket, link, entry);
      break;
    }
  }
  if (!entry && Quon_ckwarn_d(WARNCAT_24)) {
    const char *text = hek ? HEK_KEY(hek) : str;
    const I32 textlen = hek ? HEK_LEN(hek) : len;
    const bool utf8 = hek ? HEK_UTF8(hek) : (flags & HEKf_UTF8);
    char *copy = Quon_savepvn(text, (size_t)textlen);
    Quon_warner(WARNCAT_24, "Attempt to free non-existent shared string '%s'%s", copy, utf8 ? " (utf8)" : "");
    Safefree(copy);
  }
  S_free_key(str, flags);
}

extern "C" void Quon_unshare_hek(HEK *hek) { S_unshare_hek_or_pvn(hek, nullptr, 0, 0); }

extern "C" void Quon_free_strtab(void) {
  HV *tab = QN_strtab;
  if (!tab) return;
  if (HE **array = HvARRAY(tab)) {
    for (STRLEN i = 0; i <= HvMAX(tab); i++) {
      HE *entry = array[i];
      while (entry) {
        HE *next = HeNEXT(entry);
        const HEK *hek = HeKEY_hek(entry);
        Quon_ck_warner_d(packWARN(WARNCAT_24), "Unbalanced string table refcount: (%ld) for \"%s\"",
                         (long)entry->he_valu.hent_refcount, HEK_KEY(hek));
        Safefree(SHARED_HE_FROM_HEK(hek));
        entry = next;
      }
    }
    Safefree(array);
    HvARRAY(tab) = nullptr;
  }
  HvKEYS_RAW(tab) = 0;
  HvFILL(tab) = 0;
  QN_strtab = nullptr;
  SvREFCNT_dec(tab);
}

extern "C" void Quon_unsharepvn(const char *str, I32 len, U32 hash) { S_unshare_hek_or_pvn(nullptr, str, len, hash); }

// ---- Entry points with fixed actions ----

static inline STRLEN S_klen(I32 klen, int *flags) {
  if (klen < 0) {
    *flags = HEKf_UTF8;
    return (STRLEN)(-(IV)klen);
  }
  *flags = 0;
  return (STRLEN)klen;
}

extern "C" HV *Quon_newHV(void) { return (HV *)Quon_newSV_type(SVt_PVHV); }

extern "C" SV **Quon_hv_fetch(HV *hv, const char *key, I32 klen, I32 lval) {
  int flags;
  const STRLEN len = S_klen(klen, &flags);
  return (SV **)Quon_hv_common(hv, nullptr, key, len, flags, lval ? (HVACT_LVALUE | HVACT_SLOT) : HVACT_SLOT, nullptr,
                               0);
}

extern "C" SV **Quon_hv_store(HV *hv, const char *key, I32 klen, SV *val, U32 hash) {
  int flags;
  const STRLEN len = S_klen(klen, &flags);
  return (SV **)Quon_hv_common(hv, nullptr, key, len, flags, HVACT_STORE | HVACT_SLOT, val, hash);
}

extern "C" SV **Quon_hv_store_flags(HV *hv, const char *key, I32 klen, SV *val, U32 hash, int flags) {
  return (SV **)Quon_hv_common(hv, nullptr, key, (STRLEN)(klen < 0 ? 0 : klen), flags, HVACT_STORE | HVACT_SLOT,
                               val, hash);
}

extern "C" bool Quon_hv_exists(HV *hv, const char *key, I32 klen) {
  int flags;
  const STRLEN len = S_klen(klen, &flags);
  return Quon_hv_common(hv, nullptr, key, len, flags, HVACT_EXISTS, nullptr, 0) != nullptr;
}

extern "C" SV *Quon_hv_delete(HV *hv, const char *key, I32 klen, I32 flags) {
  int kflags;
  const STRLEN len = S_klen(klen, &kflags);
  return (SV *)Quon_hv_common(hv, nullptr, key, len, kflags, (int)flags | HVACT_DELETE, nullptr, 0);
}

extern "C" HE *Quon_hv_fetch_ent(HV *hv, SV *keysv, I32 lval, U32 hash) {
  return (HE *)Quon_hv_common(hv, keysv, nullptr, 0, 0, lval ? HVACT_LVALUE : 0, nullptr, hash);
}

extern "C" HE *Quon_hv_store_ent(HV *hv, SV *keysv, SV *val, U32 hash) {
  return (HE *)Quon_hv_common(hv, keysv, nullptr, 0, 0, HVACT_STORE, val, hash);
}

extern "C" bool Quon_hv_exists_ent(HV *hv, SV *keysv, U32 hash) {
  return Quon_hv_common(hv, keysv, nullptr, 0, 0, HVACT_EXISTS, nullptr, hash) != nullptr;
}

extern "C" SV *Quon_hv_delete_ent(HV *hv, SV *keysv, I32 flags, U32 hash) {
  return (SV *)Quon_hv_common(hv, keysv, nullptr, 0, 0, (int)flags | HVACT_DELETE, nullptr, hash);
}

extern "C" HE *Quon_hv_iternext(HV *hv) { return Quon_hv_iternext_flags(hv, 0); }
