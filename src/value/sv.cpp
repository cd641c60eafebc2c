// Value heads and bodies: arenas, type upgrades, string buffer growth,
// making values writable, head replacement, reference counts, freeing and
// global destruction.
#include "value/internal.h"

#include <dirent.h>

#include <algorithm>
#include <unordered_set>
#include <vector>

// ---- Body table ----
//
// Bodies of types whose row does not allocate the number slot are pointed
// at `offset` bytes before their allocation, so every field is reached at
// its place in the common layout. A value of type IV has no body at all:
// its body pointer is set so that the IV field falls on the head's inline
// word.
namespace {

struct body_details {
  U16 body_size;     // bytes allocated
  U16 offset;        // bytes of the common layout not allocated at the front
  U16 copy_start;    // common-layout offset of the fields carried over
  U16 copy_len;      // their length in bytes
  bool arena;        // bodies come from an arena
  U32 arena_size;    // bytes per arena
  bool cant_upgrade;
};

constexpr U16 NV_SLOT = sizeof(union _xnvu);
constexpr U16 CUR_AT = offsetof(struct xpv, xpv_cur);
constexpr U16 IV_AT = offsetof(struct xpviv, xiv_u);
constexpr U32 ARENA_BYTES = 4080;

static_assert(NV_SLOT == CUR_AT, "the string fields follow the number slot");
static_assert(offsetof(struct xpvmg, xmg_stash) == offsetof(struct xpvav, xmg_stash), "prefix-compatible");
static_assert(offsetof(struct xpvmg, xmg_stash) == offsetof(struct xpvhv, xmg_stash), "prefix-compatible");
static_assert(offsetof(struct xpvmg, xmg_stash) == offsetof(struct xpvcv, xmg_stash), "prefix-compatible");
static_assert(offsetof(struct xpvmg, xmg_stash) == offsetof(struct xpvio, xmg_stash), "prefix-compatible");
static_assert(offsetof(struct xpvmg, xmg_stash) == offsetof(struct regexp, xmg_stash), "prefix-compatible");
static_assert(offsetof(struct xpvmg, xmg_stash) == offsetof(struct xpvlv, xmg_stash), "prefix-compatible");

constexpr U16 MG_END = sizeof(struct xpvmg);

#define BODY(type, offs, cs, cl, arena, asize, cant) \
  { (U16)(sizeof(type) - (offs)), (U16)(offs), (U16)(cs), (U16)(cl), arena, asize, cant }

constexpr body_details bodies_by_type[SVt_LAST] = {
    // NULL: no body for values; its free list serves hash entries.
    {0, 0, 0, 0, false, ARENA_BYTES, false},
    // BIND
    {0, 0, 0, 0, false, 0, true},
    // IV: bodyless; its free list serves pointer-table entries.
    {0, 0, IV_AT, sizeof(IV), false, ARENA_BYTES, false},
    BODY(struct xpvnv_only, 0, 0, NV_SLOT, true, ARENA_BYTES, false),
    BODY(struct xpv, NV_SLOT, CUR_AT, 2 * sizeof(STRLEN), true, ARENA_BYTES, false),
    BODY(struct xpviv, NV_SLOT, CUR_AT, sizeof(struct xpviv) - NV_SLOT, true, ARENA_BYTES, false),
    BODY(struct xpviv, 0, 0, sizeof(struct xpviv), true, ARENA_BYTES, false),
    BODY(struct xpvmg, 0, 0, MG_END, true, ARENA_BYTES, false),
    BODY(struct regexp, NV_SLOT, CUR_AT, sizeof(struct regexp) - NV_SLOT, true, ARENA_BYTES, false),
    BODY(struct xpvgv, 0, 0, sizeof(struct xpvgv), true, ARENA_BYTES, true),
    BODY(struct xpvlv, 0, 0, sizeof(struct xpvlv), true, ARENA_BYTES, true),
    // PVAV: the fields, then the inline element slots.
    {(U16)(sizeof(struct xpvav) + AvINLINE_SLOTS * sizeof(SV *) - NV_SLOT), NV_SLOT, CUR_AT,
     sizeof(struct xpvav) - NV_SLOT, true, ARENA_BYTES, true},
    BODY(struct xpvhv, NV_SLOT, CUR_AT, sizeof(struct xpvhv) - NV_SLOT, true, ARENA_BYTES, true),
    BODY(struct xpvcv, NV_SLOT, CUR_AT, sizeof(struct xpvcv) - NV_SLOT, true, ARENA_BYTES, true),
    // PVFM: a zero-filled allocation of the whole layout, number slot included.
    BODY(struct xpvcv, 0, 0, sizeof(struct xpvcv), false, ARENA_BYTES, true),
    BODY(struct xpvio, NV_SLOT, CUR_AT, sizeof(struct xpvio) - NV_SLOT, true, ARENA_BYTES, true),
};
#undef BODY
static_assert(bodies_by_type[SVt_PVAV].offset == sizeof(union _xnvu), "S_new_plain_av places the record so");
static_assert(bodies_by_type[SVt_NV].arena && bodies_by_type[SVt_NV].offset == 0 && bodies_by_type[SVt_PV].arena && bodies_by_type[SVt_PVIV].arena && bodies_by_type[SVt_PVNV].arena &&
                  bodies_by_type[SVt_PVMG].arena,
              "S_upgrade_from_null takes these bodies from arenas");
constexpr bool S_bodies_are_words() {
  for (const body_details &bd : bodies_by_type)
    if (bd.body_size % sizeof(U64)) return false;
  return true;
}
static_assert(S_bodies_are_words(), "S_new_body zeroes a body by words");

}  // namespace

// A record of the body arenas, so that they can be released at destruction.
struct body_arena_entry {
  void *arena;
  size_t size;
  U32 type;
};
constexpr size_t BODY_ARENA_LIST_BYTES = 4080;
struct body_arena_list {
  body_arena_list *next;
  U32 capacity;
  U32 used;
  body_arena_entry entries[1];
};
static const U32 BODY_ARENA_LIST_CAPACITY =
    (BODY_ARENA_LIST_BYTES - offsetof(body_arena_list, entries)) / sizeof(body_arena_entry);

static inline void *S_body_any(void *alloc, svtype type) {
  return (char *)alloc - bodies_by_type[type].offset;
}
static inline void *S_body_alloc(void *any, svtype type) {
  return (char *)any + bodies_by_type[type].offset;
}

// ---- Head arenas ----

// Turns a block into a head arena: slot 0 is the arena record, the other
// slots are chained free heads in address order.
static void S_sv_add_arena(char *block, size_t size, U32 flags) {
  SV *const arena = (SV *)block;
  const size_t slots = size / sizeof(SV);
  arena->sv_any = QN_sv_arenaroot;
  arena->sv_refcnt = (U32)slots;
  arena->sv_flags = flags;
  arena->sv_u.svu_ptr = nullptr;
  QN_sv_arenaroot = arena;
  QN_sv_root = arena + 1;
  SV *sv = arena + 1;
  SV *const last = arena + slots - 1;
  for (; sv < last; ++sv) {
    sv->sv_any = sv + 1;
    sv->sv_refcnt = 0;
    sv->sv_flags = SVTYPEMASK;
  }
  sv->sv_any = nullptr;
  sv->sv_refcnt = 0;
  sv->sv_flags = SVTYPEMASK;
}

extern "C" [[gnu::noinline]] SV *Quon_more_sv(void) {
  char *block;
  size_t size;
  if (QN_nice_chunk) {
    block = (char *)QN_nice_chunk;
    size = QN_nice_chunk_size;
    QN_nice_chunk = nullptr;
    QN_nice_chunk_size = 0;
    memset(block, 0, size);
  } else {
    size = ARENA_BYTES;
    Newx(block, size, char);
  }
  S_sv_add_arena(block, size, 0);
  SV *sv = QN_sv_root;
  QN_sv_root = (SV *)sv->sv_any;
  ++QN_sv_count;
  return sv;
}


static inline void S_del_head(SV *sv) {
  sv->sv_any = QN_sv_root;
  sv->sv_flags = SVTYPEMASK;
  QN_sv_root = sv;
}

extern "C" void Quon_offer_nice_chunk(void *chunk, size_t chunk_size) {
  if (chunk_size > QN_nice_chunk_size) {
    Safefree(QN_nice_chunk);
    QN_nice_chunk = chunk;
    QN_nice_chunk_size = chunk_size;
  } else {
    Safefree(chunk);
  }
}

// ---- Body arenas ----

extern "C" void *Quon_get_arena(size_t arena_size, U32 svtype) {
  body_arena_list *list = QN_body_arenas;
  if (!list || list->used >= list->capacity) {
    body_arena_list *fresh = (body_arena_list *)Quon_safesyscalloc(1, BODY_ARENA_LIST_BYTES);
    fresh->next = list;
    fresh->capacity = BODY_ARENA_LIST_CAPACITY;
    QN_body_arenas = list = fresh;
  }
  body_arena_entry &entry = list->entries[list->used++];
  Newx(entry.arena, arena_size, char);
  entry.size = arena_size;
  entry.type = svtype;
  return entry.arena;
}

extern "C" [[gnu::noinline]] void *Quon_more_bodies(svtype type) {
  const body_details &bd = bodies_by_type[type];
  const size_t count = bd.arena_size / bd.body_size;
  char *start = (char *)Quon_get_arena(bd.arena_size, type);
  char *const end = start + (count - 1) * bd.body_size;
  QN_body_roots[type] = start;
  for (char *p = start; p < end; p += bd.body_size) *(void **)p = p + bd.body_size;
  *(void **)end = nullptr;
  return QN_body_roots[type];
}

// Returns a zeroed body allocation for the type (not offset-adjusted).
static inline void *S_new_body(svtype type) {
  void *body = QN_body_roots[type];
  if (UNLIKELY(!body)) body = Quon_more_bodies(type);
  QN_body_roots[type] = *(void **)body;
  // Bodies are a few words: zeroed in place rather than through memset.
  U64 *const words = (U64 *)body;
  for (size_t i = 0; i < bodies_by_type[type].body_size / sizeof(U64); ++i) words[i] = 0;
  return body;
}

static inline void S_del_body(void *alloc, svtype type) {
  *(void **)alloc = QN_body_roots[type];
  QN_body_roots[type] = alloc;
}

// Frees the body of a value whose type has one, given its body pointer.
static void S_free_body(void *any, svtype type) {
  const body_details &bd = bodies_by_type[type];
  if (type < SVt_NV || bd.body_size == 0) return;
  void *alloc = S_body_alloc(any, type);
  if (bd.arena)
    S_del_body(alloc, type);
  else
    Safefree(alloc);
}

// ---- Constructors and upgrades ----

extern "C" SV *Quon_newSV(STRLEN len) {
  SV *sv = S_new_sv();
  if (len) {
    Quon_sv_upgrade(sv, SVt_PV);
    Quon_sv_grow(sv, len + 1);
  }
  return sv;
}

// An integer held in the head alone, made without the general upgrade.
extern "C" SV *Quon_newSV_int(IV i) {
  SV *sv = S_take_head();
  SvANY(sv) = (char *)&sv->sv_u.svu_iv - IV_AT;
  sv->sv_refcnt = 1;
  sv->sv_flags = SVt_IV | SVf_IOK | SVp_IOK;
  sv->sv_u.svu_iv = i;
  return sv;
}

// The kinds made most often get their head (and the string, array or
// hash its body) directly: every new reference, every anonymous array or
// hash, strings built from data read in.
extern "C" SV *Quon_newSV_type(svtype type) {
  if (type == SVt_IV) {
    SV *sv = S_new_rv_head(nullptr, 0);
    SvFLAGS(sv) = SVt_IV;
    return sv;
  }
  if (type == SVt_PVAV) return (SV *)S_new_plain_av();
  SV *sv = Quon_newSV(0);
  if (type == SVt_PV) {
    SvANY(sv) = S_body_any(S_new_body(SVt_PV), SVt_PV);
    SvFLAGS(sv) = SVt_PV;
    sv->sv_u.svu_ptr = nullptr;
  } else if (type == SVt_PVHV) {
    SvANY(sv) = S_body_any(S_new_body(SVt_PVHV), SVt_PVHV);
    SvFLAGS(sv) = SVt_PVHV | SVphv_SHAREKEYS;
    HvMAX((HV *)sv) = 7;
  } else if (type != SVt_NULL) {
    Quon_sv_upgrade(sv, type);
  }
  return sv;
}

static const char *const S_type_names[SVt_LAST] = {
    "NULL", "BIND", "IV", "NV", "PV", "PVIV", "PVNV", "PVMG",
    "REGEXP", "PVGV", "PVLV", "PVAV", "PVHV", "PVCV", "PVFM", "PVIO"};

// A value with no body getting its first string or number body: nothing to
// carry over, so the body is only taken off its free list and zeroed.
// Each type is named as a constant so that the zeroing of its few words is
// made in line (a run-time size would call memset).
static inline bool S_upgrade_from_null(SV *sv, svtype new_type) {
  if (new_type < SVt_NV || new_type > SVt_PVMG ||
      (SvFLAGS(sv) & (SVf_READONLY | SVf_FAKE)) == (SVf_READONLY | SVf_FAKE))
    return false;
  void *body;
  switch (new_type) {
    case SVt_NV: body = S_new_body(SVt_NV); break;
    case SVt_PV: body = S_new_body(SVt_PV); break;
    case SVt_PVIV: body = S_new_body(SVt_PVIV); break;
    case SVt_PVNV: body = S_new_body(SVt_PVNV); break;
    default: body = S_new_body(SVt_PVMG); break;
  }
  SvFLAGS(sv) = (SvFLAGS(sv) & ~(U32)SVTYPEMASK) | new_type;
  SvANY(sv) = S_body_any(body, new_type);
  // A number body leaves the head's own word as the general upgrade does.
  if (new_type != SVt_NV) sv->sv_u.svu_ptr = nullptr;
  return true;
}

// A string getting a number slot (text read as a number caches it there):
// what carries over is the string's length and size, and the integer of an
// integer-and-string body; both bodies come from arenas. The same as the
// general upgrade below, without its table-driven copy.
static inline bool S_upgrade_string_to_number(SV *sv, svtype old_type, svtype new_type) {
  if ((old_type != SVt_PV && old_type != SVt_PVIV) || (new_type != SVt_PVIV && new_type != SVt_PVNV) ||
      old_type >= new_type || (SvFLAGS(sv) & (SVf_READONLY | SVf_FAKE)) == (SVf_READONLY | SVf_FAKE))
    return false;
  struct xpviv *const old_any = (struct xpviv *)SvANY(sv);
  struct xpviv *const any =
      (struct xpviv *)(new_type == SVt_PVIV ? S_body_any(S_new_body(SVt_PVIV), SVt_PVIV)
                                            : S_body_any(S_new_body(SVt_PVNV), SVt_PVNV));
  any->xpv_cur = old_any->xpv_cur;
  any->xpv_len = old_any->xpv_len;
  if (old_type == SVt_PVIV) any->xiv_u = old_any->xiv_u;
  SvANY(sv) = any;
  SvFLAGS(sv) = (SvFLAGS(sv) & ~(U32)SVTYPEMASK) | new_type;
  if (old_type == SVt_PV)
    S_del_body(S_body_alloc(old_any, SVt_PV), SVt_PV);
  else
    S_del_body(S_body_alloc(old_any, SVt_PVIV), SVt_PVIV);
  return true;
}

extern "C" void Quon_sv_upgrade(SV *sv, svtype new_type) {
  const svtype old_type = SvTYPE(sv);
  if (old_type == new_type) return;
  if (old_type == SVt_NULL && S_upgrade_from_null(sv, new_type)) return;
  if (S_upgrade_string_to_number(sv, old_type, new_type)) return;

  if (new_type != SVt_PV && (SvFLAGS(sv) & (SVf_READONLY | SVf_FAKE)) == (SVf_READONLY | SVf_FAKE))
    Quon_sv_force_normal_flags(sv, 0);

  void *const old_any = SvANY(sv);
  void *referent = nullptr;
  const body_details *old_details = &bodies_by_type[old_type];

  switch (old_type) {
    case SVt_NULL:
      break;
    case SVt_IV:
      if (SvROK(sv)) {
        referent = SvRV(sv);
        old_details = &bodies_by_type[SVt_NULL];  // carries nothing over
        if (new_type == SVt_NV) new_type = SVt_PVNV;
      } else if (new_type == SVt_NV) {
        new_type = SVt_PVNV;
      } else if (new_type < SVt_PVIV) {
        new_type = SVt_PVIV;
      }
      break;
    case SVt_NV:
      if (new_type < SVt_PVNV) new_type = SVt_PVNV;
      break;
    case SVt_PV:
    case SVt_PVIV:
    case SVt_PVNV:
    case SVt_PVMG:
    case SVt_REGEXP:
      break;
    default:
      if (old_details->cant_upgrade)
        Quon_croak("Can't upgrade %s (%lu) to %lu", Quon_sv_reftype(sv, 0), (unsigned long)old_type,
                   (unsigned long)new_type);
  }

  if (old_type > new_type)
    Quon_croak("sv_upgrade from type %d down to type %d", (int)old_type, (int)new_type);
  if (new_type < SVt_IV || new_type > SVt_PVIO)
    Quon_croak("panic: sv_upgrade to unknown type %lu", (unsigned long)new_type);

  SvFLAGS(sv) = (SvFLAGS(sv) & ~(U32)SVTYPEMASK) | new_type;

  switch (new_type) {
    case SVt_IV:
      sv->sv_u.svu_iv = 0;
      SvANY(sv) = (char *)&sv->sv_u.svu_iv - IV_AT;
      return;
    case SVt_NV: {
      void *body = S_new_body(SVt_NV);
      SvANY(sv) = body;
      SvNV_set(sv, 0.0);
      return;
    }
    case SVt_PVAV:
    case SVt_PVHV: {
      void *any = S_body_any(S_new_body(new_type), new_type);
      SvANY(sv) = any;
      if (new_type == SVt_PVAV) {
        AvFILLp((AV *)sv) = -1;
        AvMAX((AV *)sv) = -1;
        AvALLOC((AV *)sv) = nullptr;
        SvFLAGS(sv) &= ~(U32)SVpav_REIFY;
        SvFLAGS(sv) |= SVpav_REAL;
      } else {
        SvOK_off(sv);
        if (SvOOK(sv)) SvFLAGS_off(sv, SVf_OOK);  // a hash keeps no string offset
        SvFLAGS(sv) |= SVphv_SHAREKEYS;
        HvMAX((HV *)sv) = 7;
        HvFILL((HV *)sv) = 0;
      }
      if (old_type >= SVt_PVMG) {
        ((struct xpvmg *)any)->xmg_u = ((struct xpvmg *)old_any)->xmg_u;
        ((struct xpvmg *)any)->xmg_stash = ((struct xpvmg *)old_any)->xmg_stash;
      } else {
        sv->sv_u.svu_ptr = nullptr;
      }
      break;
    }
    case SVt_REGEXP:
      SvFLAGS(sv) |= SVf_FAKE;
      [[fallthrough]];
    default: {
      const body_details &nd = bodies_by_type[new_type];
      void *alloc = nd.arena ? S_new_body(new_type) : Quon_safesyscalloc(1, nd.body_size);
      void *any = S_body_any(alloc, new_type);
      SvANY(sv) = any;
      if (old_type != SVt_NULL) {
        // Copy the carried-over fields that the new layout also allocates.
        const size_t from = std::max<size_t>(old_details->copy_start, nd.offset);
        const size_t to = std::min<size_t>(old_details->copy_start + old_details->copy_len,
                                           (size_t)nd.offset + nd.body_size);
        if (to > from) memcpy((char *)any + from, (const char *)old_any + from, to - from);
      }
      if (new_type == SVt_PVIO) {
        GV *iogv = Quon_gv_fetchpvn_flags("IO::File::", 10, GVFETCH_ADD, SVt_PVHV);
        SvOBJECT_on(sv);
        // A name that names a handle from now on may be a class name the
        // method calls remember: they look it up afresh.
        if (QN_stashcache && HvKEYS_RAW(QN_stashcache)) {
          ++QN_method_stamp;
          Quon_hv_clear(QN_stashcache);
        }
        SvSTASH_set(sv, (HV *)SvREFCNT_inc(GvHV(iogv)));
        IoPAGE_LEN(sv) = 60;
      }
      break;
    }
  }

  if (old_type < SVt_PV) sv->sv_u.svu_ptr = referent;
  if (old_type >= SVt_NV) S_free_body(old_any, old_type);
}

extern "C" STRLEN Quon_sv_ook_offset(const SV *sv) {
  // The offset sits just before the string: one byte 1..255, or a 0 byte
  // preceded by the full-width count.
  const char *pv = SvPVX_const(sv);
  size_t delta = (U8)pv[-1];
  if (delta == 0) memcpy(&delta, pv - 1 - sizeof(size_t), sizeof(size_t));
  return delta;
}

extern "C" int Quon_sv_backoff(SV *sv) {
  char *pv = SvPVX(sv);
  const size_t delta = Quon_sv_ook_offset(sv);
  SvLEN_set(sv, SvLEN(sv) + delta);
  SvPV_set(sv, pv - delta);
  memmove(SvPVX(sv), pv, SvCUR(sv) + 1);
  SvFLAGS_off(sv, SVf_OOK);
  return 0;
}

extern "C" char *Quon_sv_grow(SV *sv, STRLEN newlen) {
  if (SvROK(sv)) Quon_sv_unref_flags(sv, 0);
  if (SvTYPE(sv) < SVt_PV) {
    Quon_sv_upgrade(sv, SVt_PV);
  } else if (SvOOK(sv)) {
    Quon_sv_backoff(sv);
    if (newlen <= SvLEN(sv)) return SvPVX(sv);
    if (newlen > SvCUR(sv)) newlen += 10 * (newlen - SvCUR(sv));
  }
  char *s = SvPVX(sv);
  if (newlen > SvLEN(sv)) {
    if (newlen >= SIZE_MAX - 7) Quon_croak("%s", QN_memory_wrap);
    newlen = (newlen + 3) & ~(STRLEN)3;
    if (SvLEN(sv) && s) {
      // A buffer that grows again grows by half at least, so that text
      // appended piece by piece costs linear time.
      const STRLEN geometric = SvLEN(sv) + SvLEN(sv) / 2;
      if (newlen < geometric && geometric < SIZE_MAX - 7) newlen = (geometric + 3) & ~(STRLEN)3;
      s = (char *)Quon_safesysrealloc(s, newlen);
    } else {
      char *fresh = (char *)Quon_safesysmalloc(newlen);
      if (s) memcpy(fresh, s, std::min<STRLEN>(SvCUR(sv), newlen));
      s = fresh;
    }
    SvPV_set(sv, s);
    SvLEN_set(sv, newlen);
  }
  return s;
}

extern "C" const char *Quon_sv_reftype(const SV *sv, int ob) {
  if (ob && SvOBJECT(sv)) {
    const char *name = HvNAME_get(SvSTASH(sv));
    return name ? name : "__ANON__";
  }
  switch (SvTYPE(sv)) {
    case SVt_NULL:
    case SVt_IV:
    case SVt_NV:
    case SVt_PV:
    case SVt_PVIV:
    case SVt_PVNV:
    case SVt_PVMG:
      if (SvROK(sv)) return "REF";
      if (SvTYPE(sv) == SVt_PVMG && SvMAGIC(sv)) {
        for (MAGIC *mg = SvMAGIC(sv); mg; mg = mg->mg_moremagic)
          if (mg->mg_type == 'V') return "VSTRING";
      }
      return "SCALAR";
    case SVt_PVLV:
      if (SvROK(sv)) return "REF";
      return (LvTYPE(sv) == 't' || LvTYPE(sv) == 'T') ? "SCALAR" : "LVALUE";
    case SVt_PVAV:
      return "ARRAY";
    case SVt_PVHV:
      return "HASH";
    case SVt_PVCV:
      return "CODE";
    case SVt_PVGV:
      return isGV_with_GP(sv) ? "GLOB" : "SCALAR";
    case SVt_PVFM:
      return "FORMAT";
    case SVt_PVIO:
      return "IO";
    case SVt_BIND:
      return "BIND";
    case SVt_REGEXP:
      return "REGEXP";
    default:
      return "UNKNOWN";
  }
}

// ---- Making a value writable ----

// Gives a shared-key string a buffer of its own.
static void S_unshare_string(SV *sv) {
  const char *key = SvPVX_const(sv);
  const STRLEN len = SvCUR(sv);
  SvFLAGS_off(sv, SVf_FAKE | SVf_READONLY);
  SvPV_set(sv, nullptr);
  SvLEN_set(sv, 0);
  char *own = Quon_sv_grow(sv, len + 1);
  memcpy(own, key, len);
  own[len] = '\0';
  Quon_unshare_hek((HEK *)(key - offsetof(struct hek, hek_key)));
}

// A temporary pattern copy becomes a plain string holding the pattern text;
// its pattern body is released through a temporary head.
static void S_unfake_regexp(SV *sv) {
  void *const old_any = SvANY(sv);
  struct xpvmg *const old_body = (struct xpvmg *)old_any;
  const bool keeps_magic = old_body->xmg_u.xmg_magic || old_body->xmg_stash;
  const svtype new_type = keeps_magic ? SVt_PVMG : SVt_PV;
  void *any = S_body_any(S_new_body(new_type), new_type);
  char *const text = SvPVX(sv);
  const STRLEN cur = SvCUR(sv);
  ((struct xpv *)any)->xpv_cur = cur;
  ((struct xpv *)any)->xpv_len = cur + 1;
  if (keeps_magic) {
    ((struct xpvmg *)any)->xmg_u = old_body->xmg_u;
    ((struct xpvmg *)any)->xmg_stash = old_body->xmg_stash;
    old_body->xmg_u.xmg_magic = nullptr;
    old_body->xmg_stash = nullptr;
  }
  SvANY(sv) = any;
  SvPV_set(sv, Quon_savepvn(text, cur));
  SvFLAGS(sv) = (SvFLAGS(sv) & ~(U32)(SVTYPEMASK | SVf_FAKE)) | new_type;

  SV *temp = S_take_head();
  temp->sv_any = old_any;
  temp->sv_refcnt = 1;
  temp->sv_flags = SVt_REGEXP | SVf_FAKE;
  temp->sv_u.svu_pv = text;
  SvREFCNT_dec(temp);
}

// A glob copy held in a scalar turns back into the string of its name.
static void S_sv_unglob(SV *sv) {
  GV *gv = (GV *)sv;
  SV *name = Quon_sv_newmortal();
  SvFAKE_off(sv);
  Quon_gv_efullname4(name, gv, "*", true);
  if (GvGP(gv)) {
    HV *stash = GvSTASH(gv);
    if (GvCVGEN(gv) == 0 && GvCV(gv) && stash && HvNAME_get(stash)) Quon_mro_method_changed_in(stash);
    Quon_gp_free(gv);
  }
  if (GvSTASH(gv)) {
    Quon_sv_del_backref((SV *)GvSTASH(gv), sv);
    GvSTASH(gv) = nullptr;
  }
  GvFLAGS(gv) &= ~(STRLEN)GVf_MULTI;
  if (GvNAME_HEK(gv)) Quon_unshare_hek(GvNAME_HEK(gv));
  SvFLAGS_off(sv, SVp_SCREAM);

  void *const old_alloc = SvANY(sv);
  void *alloc = S_new_body(SVt_PVMG);
  memcpy(alloc, old_alloc, sizeof(struct xpvmg));
  SvANY(sv) = alloc;
  // The glob flags and the name lived in the string-length and integer
  // slots; they mean nothing to a plain string.
  SvCUR_set(sv, 0);
  SvIV_set(sv, 0);
  SvNV_set(sv, 0.0);
  sv->sv_u.svu_pv = nullptr;
  SvLEN_set(sv, 0);
  S_del_body(old_alloc, SVt_PVGV);
  SvFLAGS(sv) = (SvFLAGS(sv) & ~(U32)SVTYPEMASK) | SVt_PVMG;
  Quon_sv_setsv_flags(sv, name, 0);
}

extern "C" void Quon_sv_force_normal_flags(SV *sv, U32 flags) {
  if (SvREADONLY(sv)) {
    if (SvFAKE(sv))
      S_unshare_string(sv);
    else if (!S_compiling())
      Quon_croak("%s", QN_no_modify);
  }
  if (SvROK(sv)) {
    Quon_sv_unref_flags(sv, flags);
  } else if (SvFAKE(sv)) {
    if (SvTYPE(sv) == SVt_PVGV)
      S_sv_unglob(sv);
    else if (SvTYPE(sv) == SVt_REGEXP)
      S_unfake_regexp(sv);
  }
}

// ---- Replacing a head's contents ----

extern "C" void Quon_sv_replace(SV *sv, SV *nsv) {
  const U32 refcnt = SvREFCNT(sv);
  if (S_thinkfirst(sv)) Quon_sv_force_normal_flags(sv, SV_COW_DROP_PV);
  if (SvREFCNT(nsv) != 1)
    Quon_croak("panic: reference miscount on nsv in sv_replace() (%lu != 1)", (unsigned long)SvREFCNT(nsv));
  if (SvMAGICAL(sv)) {
    if (SvMAGICAL(nsv))
      Quon_mg_free(nsv);
    else
      Quon_sv_upgrade(nsv, SVt_PVMG);
    const U32 magic_bits = SVs_GMG | SVs_SMG | SVs_RMG;
    SvMAGIC_set(nsv, SvMAGIC(sv));
    SvFLAGS(nsv) = (SvFLAGS(nsv) & ~magic_bits) | (SvFLAGS(sv) & magic_bits);
    SvMAGIC_set(sv, nullptr);
    SvFLAGS_off(sv, SVs_GMG | SVs_SMG | SVs_RMG);
  }
  SvREFCNT(sv) = 0;
  Quon_sv_clear(sv);
  sv->sv_any = nsv->sv_any;
  sv->sv_refcnt = nsv->sv_refcnt;
  sv->sv_flags = nsv->sv_flags;
  sv->sv_u = nsv->sv_u;
  if (SvTYPE(sv) == SVt_IV) SvANY(sv) = (char *)&sv->sv_u.svu_iv - IV_AT;
  SvREFCNT(sv) = refcnt;
  const bool broken = SvFLAGS(nsv) & SVf_BREAK;
  nsv->sv_refcnt = 0;
  nsv->sv_flags = SVTYPEMASK;
  if (!broken) S_del_head(nsv);
  --QN_sv_count;
}

// ---- Reference counts and freeing ----

extern "C" SV *Quon_sv_newref(SV *sv) {
  if (sv) ++SvREFCNT(sv);
  return sv;
}

extern "C" bool Quon_sv_destroyable(SV *sv) {
  (void)sv;
  return true;
}

extern "C" void Quon_sv_free(SV *sv) {
  if (!sv) return;
  if (LIKELY(SvREFCNT(sv))) {
    if (--SvREFCNT(sv) == 0) Quon_sv_free2(sv);
    return;
  }
  if ((SvFLAGS(sv) & SVf_BREAK) || QN_in_clean_all) return;
  if (SvREADONLY(sv) && SvIMMORTAL(sv)) {
    SvREFCNT(sv) = SvREFCNT_IMMORTAL;
    return;
  }
  if (Quon_ckwarn_d(WARNCAT_24))
    Quon_warner(WARNCAT_24, "Attempt to free unreferenced scalar: SV 0x%lx", (unsigned long)PTR2UV(sv));
}

// Freeing a value frees what it holds, so a long chain (a linked list of
// a million nodes, a deeply nested structure) would recurse once per link
// and overflow the C stack. Past S_free_depth_max nested frees a value is
// queued instead, and the outermost free empties the queue. A queued value
// has no references; one that a destructor revives meanwhile is left to
// its new owner, and one freed again while queued stays queued once.
static const int S_free_depth_max = 1000;
static int S_free_depth = 0;
static std::vector<SV *> S_free_queue;
static std::unordered_set<SV *> S_queued;

static void S_free_now(SV *sv) {
  Quon_sv_clear(sv);
  if (SvREFCNT(sv) == 0) {
    const bool broken = SvFLAGS(sv) & SVf_BREAK;
    SvFLAGS(sv) = SVTYPEMASK;
    if (!broken) S_del_head(sv);
    --QN_sv_count;
  }
}

static void S_drain_free_queue(void) {
  while (!S_free_queue.empty()) {
    SV *const sv = S_free_queue.back();
    S_free_queue.pop_back();
    S_queued.erase(sv);
    if (SvREFCNT(sv) == 0) S_free_now(sv);
  }
}

// Runs one free one level deeper; the outermost level empties the queue.
static void S_free_nested(void (*step)(SV *), SV *sv) {
  ++S_free_depth;
  try {
    step(sv);
    if (S_free_depth == 1) S_drain_free_queue();
  } catch (...) {
    --S_free_depth;
    throw;
  }
  --S_free_depth;
}

// An array that owns its elements and has no magic, no class and no
// special role: freeing it is releasing its elements, its slot block, its
// body and its head, with nothing to call.
static inline bool S_plain_array(SV *sv) {
  const U32 f = SvFLAGS(sv);
  return (f & (SVTYPEMASK | SVs_OBJECT | SVs_GMG | SVs_SMG | SVs_RMG | SVf_READONLY | SVf_BREAK | SVpav_REAL |
               SVpav_REIFY)) == (SVt_PVAV | SVpav_REAL) &&
         !SvMAGIC(sv) && (AV *)sv != QN_comppad;
}

// Arrays whose elements S_free_plain_arrays is releasing, below the one it
// works on. An element that is the only reference to another plain array
// makes that array the current one and puts its holder here, instead of
// freeing it through a nested call, so a deep structure (a tree, a chain
// of a million arrays) costs no C stack per level. Each array is finished
// before its holder goes on, which releases everything in the order the
// general path would: the elements from the last to the first, each with
// all it holds, then the array itself.
static std::vector<AV *> S_array_stack;

static void S_finish_plain_array(AV *av) {
  SV **const alloc = AvALLOC(av);
  if (alloc && alloc != AvINLINE(av)) Quon_av_release_slots(alloc);
  void *const any = SvANY(av);
  SvFLAGS(av) = SVTYPEMASK;
  S_free_body(any, SVt_PVAV);
  S_del_head((SV *)av);
  --QN_sv_count;
}

// Releases the elements of av, a plain array whose count has reached zero,
// from the last one down for as long as that runs no code and frees nothing
// that holds more: an element held elsewhere too loses a count, undef or a
// plain integer goes back at once. Returns false at the first element that
// needs more, with FILL at it, so that S_free_plain_arrays
// goes on from there; the slots above FILL are not read again.
// With emptying (an array that stays, being cleared down to keep + 1) each
// slot is set to undef as its element goes.
template <bool emptying = false>
static inline bool S_release_simple_elements(AV *av, SSize_t keep = -1) {
  SSize_t i = AvFILLp(av);
  if (i <= keep) return true;
  if (i > AvMAX(av) || UNLIKELY(!S_queued.empty())) return false;
  SV **const ary = AvARRAY(av);
  for (; i > keep; --i) {
    SV *const sv = ary[i];
    if (emptying) ary[i] = &QN_sv_undef;
    if (!sv) continue;
    if (SvREFCNT(sv) > 1) {
      --SvREFCNT(sv);
      continue;
    }
    const U32 kind = SvFLAGS(sv) & (SVTYPEMASK | SVf_ROK | SVf_READONLY | SVf_BREAK);
    if (SvREFCNT(sv) == 1 && (kind == SVt_NULL || kind == SVt_IV)) {
      S_del_head(sv);
      --QN_sv_count;
      continue;
    }
    if (emptying) ary[i] = sv;
    AvFILLp(av) = i;
    return false;
  }
  AvFILLp(av) = keep;
  return true;
}

// The elements of an owning array being cleared, from FILL down to keep + 1,
// for as long as releasing them runs no code (see S_release_simple_elements):
// each slot holds undef once its element is gone, and FILL follows.
extern "C" void Quon_av_release_simple(AV *av, SSize_t keep) { (void)S_release_simple_elements<true>(av, keep); }

// Frees av, a plain array whose count has reached zero. The array whose
// elements are being released is `cur`; the stack holds the ones below it.
[[gnu::noinline]] static void S_free_plain_arrays(AV *av) {
  const size_t base = S_array_stack.size();
  AV *cur = av;
  ++S_free_depth;
  try {
    for (;;) {
      const SSize_t i = AvFILLp(cur);
      if (i < 0) {
        S_finish_plain_array(cur);
        if (S_array_stack.size() == base) break;
        cur = S_array_stack.back();
        S_array_stack.pop_back();
        continue;
      }
      // The slot is emptied before its element goes, so that no
      // destructor sees a released element.
      AvFILLp(cur) = i - 1;
      if (i > AvMAX(cur)) continue;
      SV *const sv = AvARRAY(cur)[i];
      AvARRAY(cur)[i] = &QN_sv_undef;
      if (!sv) continue;
      if (SvREFCNT(sv) > 1) {
        --SvREFCNT(sv);
        continue;
      }
      if (LIKELY(S_queued.empty())) {
        const U32 kind = SvFLAGS(sv) & (SVTYPEMASK | SVf_ROK | SVf_READONLY | SVf_BREAK | SVprv_WEAKREF);
        if (kind == SVt_NULL || kind == SVt_IV) {
          S_del_head(sv);
          --QN_sv_count;
          continue;
        }
        if (kind == (SVt_IV | SVf_ROK) && SvREFCNT(sv) == 1) {
          SV *const target = SvRV(sv);
          S_del_head(sv);
          --QN_sv_count;
          if (!target) continue;
          if (SvREFCNT(target) > 1) {
            --SvREFCNT(target);
          } else if (SvREFCNT(target) == 1 && S_plain_array(target)) {
            SvREFCNT(target) = 0;
            // An empty one (a tree's leaf) is finished at once, as it
            // would be as the current array.
            if (AvFILLp((AV *)target) < 0) {
              S_finish_plain_array((AV *)target);
              continue;
            }
            S_array_stack.push_back(cur);
            cur = (AV *)target;
          } else {
            Quon_sv_free(target);
          }
          continue;
        }
      }
      Quon_sv_free(sv);
    }
  } catch (...) {
    S_array_stack.resize(base);
    --S_free_depth;
    throw;
  }
  if (S_free_depth == 1 && UNLIKELY(!S_free_queue.empty())) S_drain_free_queue();
  --S_free_depth;
}

// Everything Quon_sv_free2 does not settle at once, kept out of line so
// that the common cases save no registers.
[[gnu::noinline]] static void S_sv_free2_general(SV *sv, U32 kind) {
  if (kind == (SVt_IV | SVf_ROK) && !(SvFLAGS(sv) & SVprv_WEAKREF) && LIKELY(S_queued.empty()) &&
      S_free_depth < S_free_depth_max) {
    SV *const target = SvRV(sv);
    S_del_head(sv);
    --QN_sv_count;
    S_free_nested(Quon_sv_free, target);
    return;
  }
  if (SvREADONLY(sv) && SvIMMORTAL(sv)) {
    SvREFCNT(sv) = SvREFCNT_IMMORTAL;
    return;
  }
  if (UNLIKELY(!S_queued.empty()) && S_queued.count(sv)) return;
  if (UNLIKELY(S_free_depth >= S_free_depth_max)) {
    S_queued.insert(sv);
    S_free_queue.push_back(sv);
    return;
  }
  if (S_plain_array(sv)) {
    S_free_plain_arrays((AV *)sv);
    return;
  }
  S_free_nested(S_free_now, sv);
}

// A reference in a bodyless head (kind: SVt_IV | SVf_ROK). A strong one's
// referent is released after the head (the referent's own free counts
// towards the nesting depth); a plain array it alone holds is freed here.
[[gnu::noinline]] static void S_free_reference(SV *sv, U32 kind) {
  if (!(SvFLAGS(sv) & SVprv_WEAKREF) && LIKELY(S_queued.empty()) && S_free_depth < S_free_depth_max) {
    SV *const target = SvRV(sv);
    if (!target) {
      S_del_head(sv);
      --QN_sv_count;
      return;
    }
    if (SvREFCNT(target) > 1) {
      S_del_head(sv);
      --QN_sv_count;
      --SvREFCNT(target);
      return;
    }
    if (SvREFCNT(target) == 1 && S_plain_array(target)) {
      S_del_head(sv);
      --QN_sv_count;
      SvREFCNT(target) = 0;
      if (S_release_simple_elements((AV *)target))
        S_finish_plain_array((AV *)target);
      else
        S_free_plain_arrays((AV *)target);
      return;
    }
    // A hash it alone holds (a record, a tree node, an object) is cleared
    // one level deeper at once, as the general path would come to do after
    // releasing the count and finding nothing else to settle.
    if (SvREFCNT(target) == 1 && (SvFLAGS(target) & (SVTYPEMASK | SVf_READONLY | SVf_BREAK)) == SVt_PVHV &&
        S_free_depth < S_free_depth_max - 1) {
      S_del_head(sv);
      --QN_sv_count;
      SvREFCNT(target) = 0;
      S_free_nested(S_free_now, target);
      return;
    }
  }
  S_sv_free2_general(sv, kind);
}

// A string or number (kind: its type, nothing else set) with no reference,
// magic or class frees nothing else: its buffer, body and head go back at
// once.
[[gnu::noinline]] static void S_free_plain_scalar(SV *sv, U32 kind) {
  if (SvOOK(sv) || UNLIKELY(!S_queued.empty())) {
    S_sv_free2_general(sv, kind);
    return;
  }
  if (kind != SVt_NV && SvPVX(sv) && SvLEN(sv)) Safefree(SvPVX(sv));
  void *const any = SvANY(sv);
  SvFLAGS(sv) = SVTYPEMASK;
  S_free_body(any, (svtype)kind);
  S_del_head(sv);
  --QN_sv_count;
}

extern "C" void Quon_sv_free2(SV *sv) {
  // Undef or a plain integer owns nothing: its head goes straight back.
  const U32 kind = SvFLAGS(sv) & (SVTYPEMASK | SVf_ROK | SVf_READONLY | SVf_BREAK);
  if ((kind == SVt_NULL || kind == SVt_IV) && LIKELY(S_queued.empty())) {
    S_del_head(sv);
    --QN_sv_count;
    return;
  }
  if (kind == (SVt_IV | SVf_ROK)) {
    S_free_reference(sv, kind);
    return;
  }
  if (kind >= SVt_NV && kind <= SVt_PVNV) {
    S_free_plain_scalar(sv, kind);
    return;
  }
  S_sv_free2_general(sv, kind);
}

// Drops the reference held in a value's inline word.
static void S_drop_reference(SV *sv) {
  SV *target = SvRV(sv);
  if (SvWEAKREF(sv))
    Quon_sv_del_backref(target, sv);
  else
    SvREFCNT_dec(target);
}

// Calls the class destructor on a value about to be freed. Returns false
// when the value was resurrected and must stay alive.
static bool S_call_destructors(SV *sv) {
  if (!QN_defstash) return true;
  if (!QN_destroyhook(sv)) return true;
  for (;;) {
    HV *const stash = SvSTASH(sv);
    CV *destructor = Quon_gv_handler(stash, AMG_DESTROY);
    bool callable = destructor && !CvCONST(destructor);
    if (callable && !CvISXSUB(destructor)) {
      // An empty body is a statement op followed directly by the return.
      OP *start = CvSTART(destructor);
      callable = start && !(start->op_next && start->op_next->op_type == OP_LEAVESUB);
    }
    if (callable) {
      SV *tmpref = Quon_newRV(sv);
      SvREADONLY_on(tmpref);
      ENTER;
      PUSHSTACKi(QUONSI_DESTROY);
      dSP;
      EXTEND(SP, 2);
      PUSHMARK(SP);
      PUSHs(tmpref);
      PUTBACK;
      Quon_call_sv((SV *)destructor, G_DISCARD | G_EVAL | G_KEEPERR | G_VOID);
      POPSTACK;
      LEAVE;
      if (SvREFCNT(tmpref) < 2) {
        // Nobody stored the reference: take its count back directly.
        --SvREFCNT(sv);
        SvRV_set(tmpref, nullptr);
        SvROK_off(tmpref);
      }
      SvREFCNT_dec(tmpref);
    }
    if (SvOBJECT(sv) && SvSTASH(sv) != stash) continue;  // re-blessed
    if (SvREFCNT(sv)) {
      if (QN_in_clean_objs) {
        const char *name = HvNAME_get(stash);
        Quon_croak("DESTROY created new reference to dead object '%s'", name ? name : "");
      }
      return false;
    }
    return true;
  }
}

static void S_release_class(SV *sv) {
  SvREFCNT_dec(SvSTASH(sv));
  SvOBJECT_off(sv);
  if (SvTYPE(sv) != SVt_PVIO) --QN_sv_objcount;
}

static void S_clear_glob_part(SV *sv) {
  GV *gv = (GV *)sv;
  if (GvGP(gv)) {
    HV *stash = GvSTASH(gv);
    if (GvCV(gv) && GvCVGEN(gv) == 0 && stash && HvNAME_get(stash)) Quon_mro_method_changed_in(stash);
    Quon_gp_free(gv);
  }
  if (GvNAME_HEK(gv)) Quon_unshare_hek(GvNAME_HEK(gv));
  if (!(SvFLAGS(sv) & 0x40000000U) && GvSTASH(gv)) Quon_sv_del_backref((SV *)GvSTASH(gv), sv);
}

static void S_clear_io(SV *sv) {
  IO *io = (IO *)sv;
  QuonIO *ifp = IoIFP(io);
  if (ifp && ifp != Quon_QuonIO_stdin() && ifp != Quon_QuonIO_stdout() && ifp != Quon_QuonIO_stderr())
    Quon_io_close(io, false);
  if (IoDIRP(io) && !(IoFLAGS(io) & IOFLAG_FAKE_DIR)) closedir((DIR *)IoDIRP(io));
  IoDIRP(io) = nullptr;
  Safefree(IoTOP_NAME(io));
  Safefree(IoFMT_NAME(io));
  Safefree(IoBOTTOM_NAME(io));
  // Counted: the format globs, or a source filter's state and sub.
  SV *const held[3] = {(SV *)IoTOP_GV(io), (SV *)IoFMT_GV(io), (SV *)IoBOTTOM_GV(io)};
  IoTOP_GV(io) = IoFMT_GV(io) = IoBOTTOM_GV(io) = nullptr;
  for (SV *h : held) SvREFCNT_dec(h);
}

static void S_clear_string_part(SV *sv) {
  if (SvOOK(sv)) {
    char *pv = SvPVX(sv);
    size_t delta = (U8)pv[-1];
    if (delta == 0) memcpy(&delta, pv - 1 - sizeof(size_t), sizeof(size_t));
    SvPV_set(sv, pv - delta);
    SvLEN_set(sv, SvLEN(sv) + delta);
    SvFLAGS_off(sv, SVf_OOK);
  }
  if (SvROK(sv)) {
    S_drop_reference(sv);
  } else if (SvPVX(sv)) {
    if (SvLEN(sv)) {
      Safefree(SvPVX(sv));
    } else if ((SvFLAGS(sv) & (SVf_READONLY | SVf_FAKE)) == (SVf_READONLY | SVf_FAKE)) {
      Quon_unshare_hek((HEK *)(SvPVX(sv) - offsetof(struct hek, hek_key)));
      SvFAKE_off(sv);
    }
  }
}

extern "C" void Quon_sv_clear(SV *sv) {
  const svtype type = SvTYPE(sv);
  const U32 brk = SvFLAGS(sv) & SVf_BREAK;

  if (type <= SVt_IV) {
    if (SvROK(sv)) S_drop_reference(sv);
    SvFLAGS(sv) = SVTYPEMASK | brk;
    return;
  }

  if (SvOBJECT(sv)) {
    if (!S_call_destructors(sv)) return;
    if (SvOBJECT(sv)) S_release_class(sv);
  }

  if (type >= SVt_PVMG) {
    if (type == SVt_PVMG && (SvFLAGS(sv) & (SVpad_NAME | SVpad_OUR)) == (SVpad_NAME | SVpad_OUR)) {
      SvREFCNT_dec(SvOURSTASH(sv));
    } else if (SvMAGIC(sv)) {
      Quon_mg_free(sv);
    }
    if (type == SVt_PVMG && (SvFLAGS(sv) & (SVpad_NAME | SVpad_TYPED)) == (SVpad_NAME | SVpad_TYPED))
      SvREFCNT_dec(SvSTASH(sv));
  }

  bool string_part = true;
  switch (type) {
    case SVt_NV:
      string_part = false;
      break;
    case SVt_REGEXP:
      Quon_pregfree2((REGEXP *)sv);
      break;
    case SVt_PVLV:
      if (LvTYPE(sv) == 'T') {
        HE *entry = (HE *)LvTARG(sv);
        SvREFCNT_dec(HeSVKEY(entry));  // the key value; the entry's value is this very value
        HeNEXT(entry) = QN_hv_fetch_ent_mh;
        QN_hv_fetch_ent_mh = entry;
      } else if (LvTYPE(sv) != 't') {
        SvREFCNT_dec(LvTARG(sv));
      }
      [[fallthrough]];
    case SVt_PVGV:
      if (isGV_with_GP(sv)) S_clear_glob_part(sv);
      if ((GV *)sv == QN_last_in_gv) QN_last_in_gv = nullptr;
      if ((GV *)sv == QN_statgv) QN_statgv = nullptr;
      break;
    case SVt_PVAV:
      if ((AV *)sv == QN_comppad) {
        QN_comppad = nullptr;
        QN_curpad = nullptr;
      }
      Quon_av_undef((AV *)sv);
      string_part = false;
      break;
    case SVt_PVHV:
      if ((HV *)sv == QN_last_swash_hv) QN_last_swash_hv = nullptr;
      Quon_hv_kill_backrefs((HV *)sv);
      Quon_hv_undef((HV *)sv);
      string_part = false;
      break;
    case SVt_PVCV:
    case SVt_PVFM:
      Quon_cv_undef((CV *)sv);
      break;
    case SVt_PVIO:
      S_clear_io(sv);
      break;
    default:
      break;
  }
  if (string_part) S_clear_string_part(sv);

  void *any = SvANY(sv);
  SvFLAGS(sv) = SVTYPEMASK | brk;
  S_free_body(any, type);
}

// ---- Global destruction ----

typedef void (*SVFUNC_t)(SV *sv);

static I32 S_visit(SVFUNC_t fn, U32 flags, U32 mask) {
  I32 visited = 0;
  for (SV *arena = QN_sv_arenaroot; arena; arena = (SV *)arena->sv_any) {
    SV *const end = arena + arena->sv_refcnt;
    for (SV *sv = arena + 1; sv < end; ++sv) {
      if ((SvFLAGS(sv) & SVTYPEMASK) != SVTYPEMASK && SvREFCNT(sv) && (SvFLAGS(sv) & mask) == flags) {
        fn(sv);
        ++visited;
      }
    }
  }
  return visited;
}

static void S_do_clean_objs(SV *ref) {
  SV *target = SvRV(ref);
  if (!SvOBJECT(target)) return;
  if (SvWEAKREF(ref)) {
    Quon_sv_del_backref(target, ref);
    SvFLAGS_off(ref, SVf_ROK | SVprv_WEAKREF);
    SvRV_set(ref, nullptr);
  } else {
    SvFLAGS_off(ref, SVf_ROK);
    SvRV_set(ref, nullptr);
    SvREFCNT_dec(target);
  }
}

static void S_do_clean_named_objs(SV *sv) {
  GV *gv = (GV *)sv;
  GP *gp = GvGP(gv);
  if (!gp) return;
  const bool blessed = (gp->gp_sv && SvOBJECT(gp->gp_sv)) || (gp->gp_av && SvOBJECT(gp->gp_av)) ||
                       (gp->gp_hv && SvOBJECT(gp->gp_hv)) ||
                       (SvTYPE(sv) == SVt_PVGV && gp->gp_io && SvOBJECT(gp->gp_io)) ||
                       (gp->gp_cv && SvOBJECT(gp->gp_cv));
  if (blessed) {
    SvFLAGS(sv) |= SVf_BREAK;
    SvREFCNT_dec(sv);
  }
}

extern "C" void Quon_sv_clean_objs(void) {
  QN_in_clean_objs = 1;
  S_visit(S_do_clean_objs, SVf_ROK, SVf_ROK);
  S_visit(S_do_clean_named_objs, SVt_PVGV | SVp_SCREAM, SVTYPEMASK | SVp_SCREAM | SVp_POK);
  QN_in_clean_objs = 0;
}

static void S_do_clean_all(SV *sv) {
  if (sv == (SV *)QN_fdpid || sv == (SV *)QN_strtab) return;
  SvFLAGS(sv) |= SVf_BREAK;
  SvREFCNT_dec(sv);
}

extern "C" I32 Quon_sv_clean_all(void) {
  QN_in_clean_all = 1;
  const I32 cleaned = S_visit(S_do_clean_all, 0, 0);
  QN_in_clean_all = 0;
  return cleaned;
}

extern "C" void Quon_sv_free_arenas(void) {
  SV *arena = QN_sv_arenaroot;
  while (arena) {
    SV *next = (SV *)arena->sv_any;
    if (!(SvFLAGS(arena) & SVf_FAKE)) Safefree(arena);
    arena = next;
  }
  body_arena_list *list = QN_body_arenas;
  while (list) {
    body_arena_list *next = list->next;
    for (U32 i = list->used; i-- > 0;) Safefree(list->entries[i].arena);
    Safefree(list);
    list = next;
  }
  QN_body_arenas = nullptr;
  for (auto &root : QN_body_roots) root = nullptr;
  for (auto &root : QN_he_inline_roots) root = nullptr;
  Safefree(QN_nice_chunk);
  QN_nice_chunk = nullptr;
  QN_nice_chunk_size = 0;
  QN_sv_arenaroot = nullptr;
  QN_sv_root = nullptr;
}

extern "C" void Quon_sv_report_used(void) {}
