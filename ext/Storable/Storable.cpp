// Storable: serialises a graph of values into a compact byte image (to a
// handle or into a string, in native or network order) and rebuilds it;
// dclone does both at once. The image format, the operation context, the
// writer and the reader are in this file in that order, the native subs
// and the boot last.
//
// Image numbers: a word is 4 bytes, big-endian in a network image and in
// this machine's order in a native one; ITEM_INTEGER holds a native IV
// and ITEM_DOUBLE a native NV, so native images only travel between
// machines of the same kind, which the header records.
#include <cstring>
#include <vector>

#include "quon.h"
#include "value/internal.h"
#include "xsub.h"
#include "xsdepth.h"

// ---- Image format ----

enum { BIN_MAJOR = 2, BIN_MINOR = 7, BIN_WRITE_MINOR = 7 };

enum ItemCode : int {
  ITEM_BACKREF = 0,
  ITEM_LSCALAR = 1,
  ITEM_ARRAY = 2,
  ITEM_HASH = 3,
  ITEM_REF = 4,
  ITEM_UNDEF = 5,
  ITEM_INTEGER = 6,
  ITEM_DOUBLE = 7,
  ITEM_BYTE = 8,
  ITEM_NETINT = 9,
  ITEM_SCALAR = 10,
  ITEM_TIED_ARRAY = 11,
  ITEM_TIED_HASH = 12,
  ITEM_TIED_SCALAR = 13,
  ITEM_SV_UNDEF = 14,
  ITEM_SV_YES = 15,
  ITEM_SV_NO = 16,
  ITEM_BLESSED = 17,
  ITEM_IDX_BLESSED = 18,
  ITEM_HOOK = 19,
  ITEM_OVERLOADED = 20,
  ITEM_TIED_KEY = 21,
  ITEM_TIED_IDX = 22,
  ITEM_UTF8STR = 23,
  ITEM_LUTF8STR = 24,
  ITEM_FLAG_HASH = 25,
  ITEM_CODE = 26,
  ITEM_WEAKREF = 27,
  ITEM_WEAKOVERLOADED = 28,
  ITEM_UNKNOWN = 29
};
#define ITEM_LAST_KNOWN 28

#define HASHF_RESTRICTED 0x01
#define KEYF_UTF8 0x01
#define KEYF_WAS_UTF8 0x02
#define KEYF_LOCKED 0x04
#define KEYF_KEY_IS_VALUE 0x08
#define KEYF_PLACEHOLDER 0x10

#define HOOKF_KIND 0x03
#define HOOKF_CLASS_WIDE 0x04
#define HOOKF_STRING_WIDE 0x08
#define HOOKF_LIST_WIDE 0x10
#define HOOKF_CLASS_BY_INDEX 0x20
#define HOOKF_SUBOBJECT_FIRST 0x40
#define HOOKF_HAS_LIST 0x80
enum { HOOK_SCALAR = 0, HOOK_ARRAY = 1, HOOK_HASH = 2, HOOK_EXTRA = 3 };
enum { HOOK_TIED_SCALAR = 4, HOOK_TIED_ARRAY = 5, HOOK_TIED_HASH = 6 };

// Old images: markers inside arrays, hashes and after items.
#define OLD_ELEMENT 0x69
#define OLD_ELEMENT_UNDEF 0x49
#define OLD_VALUE 0x76
#define OLD_VALUE_UNDEF 0x56
#define OLD_KEY 0x6B
#define OLD_BLESS_SHORT 0x62
#define OLD_BLESS_LONG 0x42
#define OLD_BLESS_END 0x58

static const char S_magic_new[] = "qst0";
static const char S_magic_old[] = "quon-store";
// The byte-order string of this machine: the digits of the IV's bytes
// from the least significant one, as they lie in memory.
static const char *S_byteorder(void) {
  static char order[sizeof(IV) + 1];
  if (!order[0]) {
    UV probe = 0;
    for (unsigned i = 0; i < sizeof(IV); ++i) probe |= (UV)('1' + i) << (8 * i);
    memcpy(order, &probe, sizeof(IV));
  }
  return order;
}

// Nesting deeper than this is refused: each level costs C stack, and an
// image can describe any depth in a few bytes per level.
static const int S_MAX_DEPTH = 10000;


// ---- Operation context ----

#define CXT_STORE 1
#define CXT_RETRIEVE 2
#define CXT_CLONE 4

namespace {
struct MemBuffer {
  char *base;
  STRLEN size;
  char *cur;
  char *end;
};

struct StContext;
typedef SV *(*Retriever)(StContext *cxt, const char *cname);

// A hash's own iterator, put aside while a store walks the hash with it.
struct IterState {
  I32 riter;
  HE *eiter;
  bool lazydel;
};

// An array or hash a store is writing. A hash's buckets are read
// directly, leaving its iterator alone, while nothing but the store runs.
// Before user code can run (a hook, a tie, magic, overloading), every
// container in progress is held by a count until the statement ends, so
// that the code cannot free it under the store, and a hash walk moves onto
// the hash's iterator at its place (which keeps its place valid whatever
// the code does to the hash), with the key of the entry in hand copied.
struct StoreFrame {
  SV *container;
  bool held;          // user code may have run since the frame began
  // Hashes only:
  bool is_hash;
  bool on_iterator;
  HE *entry;          // the entry whose value is being stored
  I32 bucket;         // the bucket of entry
  SV *key_copy;       // entry's key, copied when user code was ahead
  int key_flags;      // and its KEYF_UTF8 and KEYF_WAS_UTF8 bits
  IterState saved;
  StoreFrame *outer;
};

// A value written but not yet entered into the seen table, with its tag + 1.
struct DeferredSeen {
  const SV *sv;
  IV mark;
};

// One store, retrieve or deep copy. The record lives in the string
// buffer of a value blessed into Storable::Cxt; self_ref owns it and
// previous links a nested context to the one it interrupted.
struct StContext {
  int in_use;
  int operation;
  PtrTable *seen_table;   // store: value -> tag + 1
  // store: values whose only counted link was the one followed to them,
  // in the order written. Nothing but user code or a link that holds no
  // count (weak reference, alias array) can reach such a value again, so
  // they join seen_table only before either happens (S_seen_flush).
  DeferredSeen *deferred;
  size_t deferred_count;
  size_t deferred_size;
  HV *old_tag_map;        // retrieve of old images: old tag -> tag
  AV *hook_keep;          // store: values a freeze hook handed back
  // retrieve: tag -> value, each holding a count (immortals excepted);
  // tag_count entries are in use, seen_size allocated.
  SV **seen_values;
  IV seen_size;
  IV undef_tag;           // retrieve: tag of the first immortal undef
  HV *class_table;        // store: class name -> index (bare integer)
  AV *class_names;        // retrieve: index -> class name
  HV *hook_cache;         // class name -> hook reference or undef
  IV tag_count;
  IV class_count;
  int netorder;
  int tainted_source;
  int forgive_me;         // -1: not read yet
  int deparse;
  SV *eval;
  int canonical;
  int accept_future_minor;
  int dirty;
  int membuf_borrowed;
  char *key_buffer;
  STRLEN key_size;
  MemBuffer mem_buffer;
  MemBuffer saved_buffer;
  QuonIO *io_handle;
  int version_major;
  int version_minor;
  const Retriever *retrieve_table;
  SV *previous;
  SV *self_ref;
  int depth;              // nesting of store or retrieve calls
  StoreFrame *frames;     // store: containers in progress, innermost first
  struct RetrieveFrame *retrieving;  // retrieve: the innermost item in progress
  // store: a value with one count may be in the seen table (see
  // S_store_linked); until then such a value is not looked up there.
  bool single_seen;
};

// An item being retrieved owns one count of the value it registered (its
// container) until it hands it back, and may hold a finished child for a
// while before placing it; the seen table holds another count. A die inside
// the item (a hook, a tied value's FETCH, an error found deeper in the
// image) unwinds through here, and these counts go with the frame: without
// that, each would keep its value, and all it holds, for ever.
struct RetrieveFrame {
  StContext *cxt;
  RetrieveFrame *outer;
  SV *owned = nullptr;
  bool claimed = false;  // the item has registered its value (only the first counts)
  SV *held[2] = {nullptr, nullptr};
  bool finished = false;
  explicit RetrieveFrame(StContext *c) : cxt(c), outer(c->retrieving) { c->retrieving = this; }
  RetrieveFrame(const RetrieveFrame &) = delete;
  RetrieveFrame &operator=(const RetrieveFrame &) = delete;
  ~RetrieveFrame() {
    cxt->retrieving = outer;
    if (finished) return;
    SvREFCNT_dec(owned);
    SvREFCNT_dec(held[0]);
    SvREFCNT_dec(held[1]);
  }
};

}  // namespace

// Marks a finished child as held by the item in progress until released
// (placed or freed by the item itself).
static void S_hold(StContext *cxt, int slot, SV *sv) {
  if (cxt->retrieving && sv && !SvIMMORTAL(sv)) cxt->retrieving->held[slot] = sv;
}
static void S_release(StContext *cxt, int slot) {
  if (cxt->retrieving) cxt->retrieving->held[slot] = nullptr;
}


static StContext *S_context_ptr = nullptr;

static const STRLEN S_MEMBUF_STEP = 8192;

static StContext *S_cxt_of(SV *ref) { return (StContext *)SvPVX(SvRV(ref)); }

static StContext *S_new_context(SV *previous) {
  SV *const body = Quon_newSV(sizeof(StContext));
  SvPOK_only(body);
  memset(SvPVX(body), 0, sizeof(StContext));
  SvCUR_set(body, sizeof(StContext));
  SV *const self = Quon_newRV_noinc(body);
  Quon_sv_bless(self, Quon_gv_stashpv("Storable::Cxt", GVFETCH_ADD));
  StContext *const cxt = (StContext *)SvPVX(body);
  cxt->self_ref = self;
  cxt->previous = previous;
  cxt->forgive_me = -1;
  cxt->accept_future_minor = -1;
  cxt->deparse = -1;
  cxt->canonical = -1;
  S_context_ptr = cxt;
  return cxt;
}

static void S_init_perinterp(void) { S_new_context(nullptr); }

static StContext *S_allocate_context(StContext *parent) { return S_new_context(parent->self_ref); }

static void S_free_context(StContext *cxt) {
  S_context_ptr = cxt->previous ? S_cxt_of(cxt->previous) : nullptr;
  SvREFCNT_dec(cxt->self_ref);
}

static void S_reset_context(StContext *cxt) {
  cxt->forgive_me = cxt->deparse = cxt->canonical = cxt->accept_future_minor = -1;
  cxt->in_use = 0;
  cxt->dirty = 0;
  cxt->depth = 0;
  cxt->operation &= ~(CXT_STORE | CXT_RETRIEVE);
}

static void S_drop(SV **slot) {
  SV *const sv = *slot;
  *slot = nullptr;
  SvREFCNT_dec(sv);
}
#define S_DROP(field) S_drop((SV **)&(field))

static void S_init_store_context(StContext *cxt, QuonIO *f, int operation, int netorder) {
  cxt->operation = operation;
  cxt->netorder = netorder;
  cxt->forgive_me = cxt->deparse = cxt->canonical = -1;
  cxt->eval = nullptr;
  cxt->tag_count = cxt->class_count = -1;
  cxt->io_handle = f;
  cxt->in_use = 1;
  cxt->depth = 0;
  cxt->frames = nullptr;
  cxt->single_seen = false;
  cxt->seen_table = Quon_ptr_table_new();
  cxt->old_tag_map = nullptr;
  cxt->class_table = nullptr;
  cxt->hook_cache = Quon_newHV();
  cxt->hook_keep = Quon_newAV();
}

static void S_clean_store_context(StContext *cxt) {
  if (cxt->seen_table) Quon_ptr_table_free(cxt->seen_table);
  cxt->seen_table = nullptr;
  // The list keeps its size for the next operation (freed with the
  // context), like the image buffer: a large structure is often stored
  // again, and regrowing the list each time copies it over and over.
  cxt->deferred_count = 0;
  cxt->frames = nullptr;
  S_DROP(cxt->class_table);
  S_DROP(cxt->hook_cache);
  S_DROP(cxt->hook_keep);
  cxt->forgive_me = cxt->deparse = cxt->canonical = -1;
  S_DROP(cxt->eval);
  S_reset_context(cxt);
}

static void S_init_retrieve_context(StContext *cxt, int operation, int tainted) {
  cxt->hook_cache = Quon_newHV();
  cxt->seen_table = nullptr;
  cxt->old_tag_map = cxt->version_major <= 0 ? Quon_newHV() : nullptr;
  cxt->seen_values = nullptr;
  cxt->seen_size = 0;
  cxt->undef_tag = -1;
  cxt->class_names = Quon_newAV();
  cxt->operation = operation;
  cxt->tainted_source = tainted;
  cxt->in_use = 1;
  cxt->depth = 0;
  cxt->accept_future_minor = cxt->forgive_me = -1;
  S_DROP(cxt->eval);
  cxt->tag_count = cxt->class_count = 0;
}

static void S_clean_retrieve_context(StContext *cxt) {
  // Immortals sit in the table without a count of their own.
  if (SV **const seen = cxt->seen_values) {
    const IV n = cxt->tag_count;
    cxt->seen_values = nullptr;
    cxt->seen_size = 0;
    for (IV i = 0; i < n; ++i)
      if (seen[i] && !SvIMMORTAL(seen[i])) SvREFCNT_dec(seen[i]);
    Safefree(seen);
  }
  S_DROP(cxt->class_names);
  S_DROP(cxt->hook_cache);
  S_DROP(cxt->old_tag_map);
  cxt->undef_tag = -1;
  cxt->accept_future_minor = cxt->forgive_me = -1;
  S_DROP(cxt->eval);
  S_reset_context(cxt);
}

static void S_clean_context(StContext *cxt) {
  if (cxt->membuf_borrowed) {
    cxt->mem_buffer = cxt->saved_buffer;
    cxt->membuf_borrowed = 0;
  }
  if (cxt->operation & CXT_RETRIEVE)
    S_clean_retrieve_context(cxt);
  else if (cxt->operation & CXT_STORE)
    S_clean_store_context(cxt);
  else
    S_reset_context(cxt);
}

// Every error of an operation marks its context, which the next
// operation then cleans.
[[noreturn]] static void S_cxt_croak(StContext *cxt, const char *pat, ...) QUON_PRINTF(2, 3);
static void S_cxt_croak(StContext *cxt, const char *pat, ...) {
  cxt->dirty = 1;
  va_list args;
  va_start(args, pat);
  Quon_vcroak(pat, &args);
}

// ---- Byte input and output ----

static void S_membuf_grow(MemBuffer *mb, STRLEN n) {
  const STRLEN offset = (STRLEN)(mb->cur - mb->base);
  // Doubling: a buffer that had to move would otherwise be copied once
  // for every few kilobytes of a large image.
  STRLEN want = mb->size + (n > mb->size ? n : mb->size);
  want = (want + S_MEMBUF_STEP - 1) / S_MEMBUF_STEP * S_MEMBUF_STEP;
  mb->base = (char *)Quon_safesysrealloc(mb->base, want);
  mb->size = want;
  mb->cur = mb->base + offset;
  mb->end = mb->base + want;
}

// Most items are a few bytes long: copied inline, without a call.
static inline void S_copy_bytes(char *d, const char *s, STRLEN n) {
  if (n >= 8 && n <= 16) {
    memcpy(d, s, 8);
    memcpy(d + n - 8, s + n - 8, 8);
  } else if (n >= 4 && n < 8) {
    memcpy(d, s, 4);
    memcpy(d + n - 4, s + n - 4, 4);
  } else if (n < 4) {
    for (STRLEN i = 0; i < n; ++i) d[i] = s[i];
  } else {
    memcpy(d, s, n);
  }
}

static inline int S_put_bytes(StContext *cxt, const void *p, STRLEN n) {
  if (cxt->io_handle) return Quon_QuonIO_write(cxt->io_handle, p, n) == (SSize_t)n ? 0 : -1;
  MemBuffer *const mb = &cxt->mem_buffer;
  if (UNLIKELY((STRLEN)(mb->end - mb->cur) < n)) S_membuf_grow(mb, n);
  S_copy_bytes(mb->cur, (const char *)p, n);
  mb->cur += n;
  return 0;
}

static inline int S_put_byte(StContext *cxt, int c) {
  if (cxt->io_handle) return QuonIO_putc(cxt->io_handle, c) == -1 ? -1 : 0;
  MemBuffer *const mb = &cxt->mem_buffer;
  if (mb->cur >= mb->end) S_membuf_grow(mb, 1);
  *mb->cur++ = (char)c;
  return 0;
}

// Room for n more bytes of a memory image, taken; null when writing to a
// handle. Lets an item of several parts be written with one check.
static inline char *S_reserve(StContext *cxt, STRLEN n) {
  if (cxt->io_handle) return nullptr;
  MemBuffer *const mb = &cxt->mem_buffer;
  if (UNLIKELY((STRLEN)(mb->end - mb->cur) < n)) S_membuf_grow(mb, n);
  char *const p = mb->cur;
  mb->cur += n;
  return p;
}

// A word in the image's byte order, at p.
static inline void S_word_at(const StContext *cxt, char *p, I32 w) {
  const U32 u = (U32)w;
  if (cxt->netorder) {
    p[0] = (char)(u >> 24), p[1] = (char)(u >> 16), p[2] = (char)(u >> 8), p[3] = (char)u;
  } else {
    memcpy(p, &u, 4);
  }
}

static inline int S_put_word(StContext *cxt, I32 w);

// An item code and a word.
static inline int S_put_item_word(StContext *cxt, int code, I32 w) {
  if (char *const p = S_reserve(cxt, 5)) {
    p[0] = (char)code;
    S_word_at(cxt, p + 1, w);
    return 0;
  }
  if (S_put_byte(cxt, code)) return -1;
  return S_put_word(cxt, w);
}

static inline int S_put_word(StContext *cxt, I32 w) {
  U8 b[4];
  const U32 u = (U32)w;
  if (cxt->netorder) {
    b[0] = (U8)(u >> 24), b[1] = (U8)(u >> 16), b[2] = (U8)(u >> 8), b[3] = (U8)u;
  } else {
    memcpy(b, &u, 4);
  }
  MemBuffer *const mb = &cxt->mem_buffer;
  if (cxt->io_handle || UNLIKELY(mb->end - mb->cur < 4)) return S_put_bytes(cxt, b, 4);
  memcpy(mb->cur, b, 4);
  mb->cur += 4;
  return 0;
}

static bool S_get_bytes(StContext *cxt, void *p, STRLEN n) {
  if (cxt->io_handle) return n == 0 || Quon_QuonIO_read(cxt->io_handle, p, n) == (SSize_t)n;
  MemBuffer *const mb = &cxt->mem_buffer;
  if ((STRLEN)(mb->end - mb->cur) < n) return false;
  memcpy(p, mb->cur, n);
  mb->cur += n;
  return true;
}

static int S_get_byte(StContext *cxt) {
  if (cxt->io_handle) return QuonIO_getc(cxt->io_handle);
  MemBuffer *const mb = &cxt->mem_buffer;
  if (mb->cur >= mb->end) return -1;
  return (U8)*mb->cur++;
}

// A length, count, tag or index: a non-negative word, else a failed read.
static bool S_get_word(StContext *cxt, I32 *w) {
  U8 b[4];
  if (!S_get_bytes(cxt, b, 4)) return false;
  U32 u;
  if (cxt->netorder)
    u = (U32)b[0] << 24 | (U32)b[1] << 16 | (U32)b[2] << 8 | b[3];
  else
    memcpy(&u, b, 4);
  *w = (I32)u;
  return true;
}
static bool S_get_length(StContext *cxt, I32 *w) { return S_get_word(cxt, w) && *w >= 0; }

// Whether len more bytes can still be in the image: memory images know
// their end, so an announced length beyond it is refused before anything
// is allocated for it.
static bool S_may_hold(StContext *cxt, STRLEN len) {
  return cxt->io_handle || (STRLEN)(cxt->mem_buffer.end - cxt->mem_buffer.cur) >= len;
}

// Reads len bytes into sv's buffer as its string. A handle's data is
// read in steps, so that a length no data follows costs no more memory
// than the data that did arrive.
static bool S_read_into(StContext *cxt, SV *sv, STRLEN len) {
  static const STRLEN step = 65536;
  if (!cxt->io_handle) {
    MemBuffer *const mb = &cxt->mem_buffer;
    if ((STRLEN)(mb->end - mb->cur) < len) return false;
    char *const d = SvGROW(sv, len + 1);
    S_copy_bytes(d, mb->cur, len);
    mb->cur += len;
    d[len] = '\0';
    SvCUR_set(sv, len);
    SvPOK_only(sv);
    return true;
  }
  STRLEN done = 0;
  do {
    const STRLEN chunk = cxt->io_handle && len - done > step ? step : len - done;
    SvGROW(sv, done + chunk + 1);
    if (!S_get_bytes(cxt, SvPVX(sv) + done, chunk)) return false;
    done += chunk;
  } while (done < len);
  SvCUR_set(sv, len);
  SvPVX(sv)[len] = '\0';
  SvPOK_only(sv);
  return true;
}

// ---- Settings ----

static int S_setting(int *cache, const char *name) {
  if (*cache == -1) *cache = SvTRUE(Quon_get_sv(name, GVFETCH_ADD)) ? 1 : 0;
  return *cache;
}

// ---- Hook lookup ----

static SV *S_pkg_fetchmeth(HV *cache, HV *stash, const char *method) {
  GV *const gv = Quon_gv_fetchmethod_autoload(stash, method, 0);
  SV *const sv = gv && GvCV(gv) ? Quon_newRV((SV *)GvCV(gv)) : Quon_newSV(0);
  const char *const name = HvNAME_get(stash);
  Quon_hv_store(cache, name, (I32)strlen(name), sv, 0);
  return SvOK(sv) ? sv : nullptr;
}

static SV *S_pkg_can(HV *cache, HV *stash, const char *method) {
  const char *const name = HvNAME_get(stash);
  SV **const svp = Quon_hv_fetch(cache, name, (I32)strlen(name), 0);
  if (svp) return SvOK(*svp) ? *svp : nullptr;
  return S_pkg_fetchmeth(cache, stash, method);
}

static void S_pkg_hide(HV *cache, HV *stash) {
  const char *const name = HvNAME_get(stash);
  Quon_hv_store(cache, name, (I32)strlen(name), Quon_newSV(0), 0);
}

static void S_pkg_uncache(HV *cache, HV *stash) {
  const char *const name = HvNAME_get(stash);
  Quon_hv_delete(cache, name, (I32)strlen(name), G_DISCARD);
}

static bool S_has_overloading(HV *stash) { return QN_amagic_generation && Quon_Gv_AMupdate(stash, false) == 1; }

// ---- Writer ----

enum SvKind { KIND_REF, KIND_SCALAR, KIND_ARRAY, KIND_HASH, KIND_TIED, KIND_TIED_ITEM, KIND_CODE, KIND_OTHER };

static int S_store(StContext *cxt, SV *sv);
static int S_store_linked(StContext *cxt, SV *sv, bool counted);
static void S_seen_flush(StContext *cxt);
static void S_user_code_ahead(StContext *cxt);

static SvKind S_sv_type(SV *sv) {
  switch (SvTYPE(sv)) {
    case SVt_NULL:
    case SVt_IV:
    case SVt_NV:
    case SVt_PV:
    case SVt_PVIV:
    case SVt_PVNV:
      return SvROK(sv) ? KIND_REF : KIND_SCALAR;
    case SVt_PVMG:
    case SVt_PVLV:
      if (SvTYPE(sv) == SVt_PVLV && isGV_with_GP(sv)) return KIND_OTHER;
      if (SvRMAGICAL(sv)) {
        if (Quon_mg_find(sv, 'p')) return KIND_TIED_ITEM;
        if (Quon_mg_find(sv, 'q')) return KIND_TIED;
      }
      return SvROK(sv) ? KIND_REF : KIND_SCALAR;
    case SVt_PVAV:
      return SvRMAGICAL(sv) && Quon_mg_find(sv, 'P') ? KIND_TIED : KIND_ARRAY;
    case SVt_PVHV:
      return SvRMAGICAL(sv) && Quon_mg_find(sv, 'P') ? KIND_TIED : KIND_HASH;
    case SVt_PVCV:
      return KIND_CODE;
    default:
      return KIND_OTHER;
  }
}

// A class length or index: one byte up to 127, else 0x80 and a word.
static int S_put_small(StContext *cxt, I32 v) {
  if (v <= 127) return S_put_byte(cxt, v);
  if (S_put_byte(cxt, 0x80)) return -1;
  return S_put_word(cxt, v);
}

static int S_put_string_item(StContext *cxt, const char *s, STRLEN len, bool utf8) {
  if (len <= 255) {
    if (char *const p = S_reserve(cxt, len + 2)) {
      p[0] = (char)(utf8 ? ITEM_UTF8STR : ITEM_SCALAR);
      p[1] = (char)len;
      S_copy_bytes(p + 2, s, len);
      return 0;
    }
    if (S_put_byte(cxt, utf8 ? ITEM_UTF8STR : ITEM_SCALAR) || S_put_byte(cxt, (int)len)) return -1;
  } else {
    if (S_put_byte(cxt, utf8 ? ITEM_LUTF8STR : ITEM_LSCALAR) || S_put_word(cxt, (I32)len)) return -1;
  }
  return S_put_bytes(cxt, s, len);
}

static int S_store_string(StContext *cxt, SV *sv) {
  STRLEN len;
  const char *const s = SvPV(sv, len);
  return S_put_string_item(cxt, s, len, SvUTF8(sv));
}

static int S_store_integer(StContext *cxt, SV *sv, IV iv) {
  if (iv >= -128 && iv <= 127) {
    if (char *const p = S_reserve(cxt, 2)) {
      p[0] = (char)ITEM_BYTE;
      p[1] = (char)(iv + 128);
      return 0;
    }
    if (S_put_byte(cxt, ITEM_BYTE)) return -1;
    return S_put_byte(cxt, (int)(iv + 128));
  }
  if (cxt->netorder) return S_store_string(cxt, sv);
  if (char *const p = S_reserve(cxt, 1 + sizeof iv)) {
    p[0] = (char)ITEM_INTEGER;
    memcpy(p + 1, &iv, sizeof iv);
    return 0;
  }
  if (S_put_byte(cxt, ITEM_INTEGER)) return -1;
  return S_put_bytes(cxt, &iv, sizeof iv);
}

static int S_store_scalar(StContext *cxt, SV *sv) {
  const U32 flags = SvFLAGS(sv);
  if (!(flags & SVf_OK)) {
    return S_put_byte(cxt, sv == &QN_sv_undef ? ITEM_SV_UNDEF : ITEM_UNDEF);
  }
  if ((flags & SVf_READONLY) && (flags & SVf_POK) && (flags & (SVf_IOK | SVf_NOK))) {
    if (sv == &QN_sv_yes) return S_put_byte(cxt, ITEM_SV_YES);
    if (sv == &QN_sv_no) return S_put_byte(cxt, ITEM_SV_NO);
    return S_store_string(cxt, sv);
  }
  if (flags & SVf_POK) return S_store_string(cxt, sv);
  if (flags & SVf_IOK) {
    if (SvIsUV(sv) && SvUVX(sv) > (UV)IV_MAX) return S_store_string(cxt, sv);
    return S_store_integer(cxt, sv, SvIVX(sv));
  }
  if (flags & SVf_NOK) {
    (void)Quon_sv_2iv_flags(sv, 0);
    if (SvIOK(sv) && !SvIsUV(sv)) return S_store_integer(cxt, sv, SvIVX(sv));
    if (cxt->netorder) return S_store_string(cxt, sv);
    const NV nv = SvNVX(sv);
    if (char *const p = S_reserve(cxt, 1 + sizeof nv)) {
      p[0] = (char)ITEM_DOUBLE;
      memcpy(p + 1, &nv, sizeof nv);
      return 0;
    }
    if (S_put_byte(cxt, ITEM_DOUBLE)) return -1;
    return S_put_bytes(cxt, &nv, sizeof nv);
  }
  if (flags & (SVp_POK | SVp_IOK | SVp_NOK)) return S_store_string(cxt, sv);
  S_cxt_croak(cxt, "Can't determine type of %s(0x%lx)", Quon_sv_reftype(sv, 0), (unsigned long)(UV)sv);
}

static int S_store_ref(StContext *cxt, SV *sv) {
  const bool weak = SvWEAKREF(sv);
  SV *const target = SvRV(sv);
  int code = weak ? ITEM_WEAKREF : ITEM_REF;
  if (SvOBJECT(target)) {
    S_user_code_ahead(cxt);
    if (S_has_overloading(SvSTASH(target))) code = weak ? ITEM_WEAKOVERLOADED : ITEM_OVERLOADED;
  }
  if (S_put_byte(cxt, code)) return -1;
  return S_store_linked(cxt, target, !weak);
}

// Puts a hash's iterator aside for a walk of its own. An entry deleted
// while it was the iterator's (freed only when the iterator moves on)
// stays aside with it: the walk must neither free it nor take it for the
// entry it stands on.
static void S_iter_save(HV *hv, IterState *st) {
  st->riter = *Quon_hv_riter_p(hv);
  st->eiter = *Quon_hv_eiter_p(hv);
  st->lazydel = HvLAZYDEL(hv);
  SvFLAGS_off(hv, SVphv_LAZYDEL);
}

static void S_iter_restore(HV *hv, const IterState *st) {
  // A deleted entry the walk stood on last is freed now.
  if (HvLAZYDEL(hv)) Quon_hv_iterinit(hv);
  Quon_hv_riter_set(hv, st->riter);
  Quon_hv_eiter_set(hv, st->eiter);
  if (st->lazydel) SvFLAGS_on(hv, SVphv_LAZYDEL);
}

static void S_frame_begin(StContext *cxt, StoreFrame *f, SV *container, bool is_hash) {
  // The hash fields are set only for hashes; iterator and key are filled
  // in when needed.
  f->container = container;
  f->held = false;
  f->is_hash = is_hash;
  f->on_iterator = false;
  if (is_hash) {
    f->entry = nullptr;
    f->bucket = -1;
    f->key_copy = nullptr;
  }
  f->outer = cxt->frames;
  cxt->frames = f;
}

static void S_frame_end(StContext *cxt, StoreFrame *f) {
  cxt->frames = f->outer;
  if (f->on_iterator) S_iter_restore((HV *)f->container, &f->saved);
}

static int S_store_array(StContext *cxt, SV *sv) {
  AV *const av = (AV *)sv;
  const SSize_t len = AvFILLp(av) + 1;
  if (S_put_item_word(cxt, ITEM_ARRAY, (I32)len)) return -1;
  const bool counted = AvREAL(av);
  StoreFrame frame;
  S_frame_begin(cxt, &frame, sv, false);
  int ret = 0;
  for (SSize_t i = 0; i < len && !ret; ++i) {
    // A hook may have shortened the array meanwhile: the count is written,
    // so what is gone is written as undef.
    SV *const elem = i <= AvFILLp(av) ? AvARRAY(av)[i] : nullptr;
    if (!elem) {
      ++cxt->tag_count;
      ret = S_put_byte(cxt, ITEM_SV_UNDEF);
    } else {
      ret = S_store_linked(cxt, elem, counted);
    }
  }
  S_frame_end(cxt, &frame);
  return ret;
}

// Writes a key's bytes after its flags byte (flag hashes only).
static int S_put_key(StContext *cxt, bool flagged, int kflags, const char *key, STRLEN klen) {
  if (char *p = S_reserve(cxt, (flagged ? 1 : 0) + 4 + klen)) {
    if (flagged) *p++ = (char)kflags;
    S_word_at(cxt, p, (I32)klen);
    S_copy_bytes(p + 4, key, klen);
    return 0;
  }
  if (flagged && S_put_byte(cxt, kflags)) return -1;
  if (S_put_word(cxt, (I32)klen)) return -1;
  return S_put_bytes(cxt, key, klen);
}

static bool S_canonical(StContext *cxt) {
  if (cxt->operation & CXT_CLONE) return false;
  return S_setting(&cxt->canonical, "Storable::canonical") == 1;
}

static int S_store_hash_sorted(StContext *cxt, HV *hv, bool flagged, bool restricted, IV count) {
  AV *const keys = (AV *)Quon_sv_2mortal((SV *)Quon_newAV());
  for (IV i = 0; i < count; ++i) {
    HE *const he = Quon_hv_iternext_flags(hv, HV_ITERNEXT_WANTPLACEHOLDERS);
    if (!he)
      S_cxt_croak(cxt, "Hash %p inconsistent - expected %d keys, %dth is NULL", (void *)hv, (int)count, (int)i);
    Quon_av_push(keys, Quon_newSVsv(Quon_hv_iterkeysv(he)));
  }
  Quon_sortsv(AvARRAY(keys), (size_t)(AvFILLp(keys) + 1), Quon_sv_cmp);
  for (IV i = 0; i < count; ++i) {
    SV *const key = AvARRAY(keys)[i];
    HE *const he = Quon_hv_fetch_ent(hv, key, 0, 0);
    SV *value;
    int kflags = 0;
    if (!he) {
      value = &QN_sv_undef;
      kflags = KEYF_PLACEHOLDER;
    } else {
      value = HeVAL(he);
      if (!value) return 1;
    }
    if (const int ret = S_store_linked(cxt, value, true)) return ret;
    if (restricted && SvREADONLY(value)) kflags |= KEYF_LOCKED;
    STRLEN klen;
    const char *kp = SvPV(key, klen);
    SV *bytes = nullptr;
    if (SvUTF8(key)) {
      bytes = Quon_sv_2mortal(Quon_newSVsv(key));
      if (Quon_sv_utf8_downgrade(bytes, true)) {
        kflags |= KEYF_WAS_UTF8;
        kp = SvPV(bytes, klen);
      } else {
        kflags |= KEYF_UTF8;
      }
    }
    if (const int ret = S_put_key(cxt, flagged, kflags, kp, klen)) return ret;
  }
  return 0;
}

// The next entry of a walk, placeholders included, in the iterator's order.
static HE *S_walk_next(StoreFrame *w) {
  HV *const hv = (HV *)w->container;
  if (w->on_iterator) return Quon_hv_iternext_flags(hv, HV_ITERNEXT_WANTPLACEHOLDERS);
  if (w->entry && HeNEXT(w->entry)) return HeNEXT(w->entry);
  HE **const buckets = HvARRAY(hv);
  const I32 max = (I32)HvMAX(hv);
  while (++w->bucket <= max)
    if (HE *const he = buckets[w->bucket]) return he;
  return nullptr;
}

// A key held as a value: its text in a plain hash, the value itself in a
// hash with key flags.
static int S_put_value_key(StContext *cxt, SV *key, bool flagged, int kflags) {
  if (!flagged) {
    STRLEN klen;
    const char *const kp = SvPV(key, klen);
    return S_put_key(cxt, false, 0, kp, klen);
  }
  if (S_put_byte(cxt, kflags | KEYF_KEY_IS_VALUE)) return -1;
  return S_store(cxt, key);
}

// Writes the key of the entry whose value was just written. When user code
// ran meanwhile, the entry may be gone (a cleared hash frees even the
// iterator's entry): its key was copied before.
static int S_put_entry_key(StContext *cxt, StoreFrame *w, HE *he, bool flagged, int kflags) {
  if (SV *const key = w->key_copy) {
    w->key_copy = nullptr;
    if (SvROK(key)) return S_put_value_key(cxt, SvRV(key), flagged, kflags);
    return S_put_key(cxt, flagged, kflags | w->key_flags, SvPVX(key), SvCUR(key));
  }
  if (HeKLEN(he) == HEf_SVKEY) return S_put_value_key(cxt, HeSVKEY(he), flagged, kflags);
  if (HEK_UTF8(HeKEY_hek(he))) kflags |= KEYF_UTF8;
  if (HEK_WASUTF8(HeKEY_hek(he))) kflags |= KEYF_WAS_UTF8;
  return S_put_key(cxt, flagged, kflags, HeKEY(he), (STRLEN)HeKLEN(he));
}

static int S_store_hash_unsorted(StContext *cxt, HV *hv, bool flagged, bool restricted, IV count) {
  StoreFrame w;
  S_frame_begin(cxt, &w, (SV *)hv, true);
  // A magical hash is walked on its iterator from the start.
  if (SvMAGICAL(hv)) {
    S_iter_save(hv, &w.saved);
    Quon_hv_iterinit(hv);
    w.on_iterator = true;
  }
  int ret = 0;
  for (IV i = 0; i < count && !ret; ++i) {
    HE *const he = S_walk_next(&w);
    if (!he || !HeVAL(he)) {
      ret = 1;
      break;
    }
    w.entry = he;
    w.key_copy = nullptr;
    SV *value = HeVAL(he);
    int kflags = restricted && SvREADONLY(value) ? KEYF_LOCKED : 0;
    if (value == &QN_sv_placeholder) {
      value = &QN_sv_undef;
      kflags |= KEYF_PLACEHOLDER;
    }
    // A key held as a value may run code to give its text.
    if (HeKLEN(he) == HEf_SVKEY) S_user_code_ahead(cxt);
    if ((ret = S_store_linked(cxt, value, true))) break;
    ret = S_put_entry_key(cxt, &w, he, flagged, kflags);
  }
  S_frame_end(cxt, &w);
  return ret;
}

static int S_store_hash(StContext *cxt, SV *sv) {
  HV *const hv = (HV *)sv;
  const bool restricted = SvREADONLY(hv);
  const bool flagged = restricted || HvHASKFLAGS(hv);
  if (flagged) {
    if (S_put_byte(cxt, ITEM_FLAG_HASH) || S_put_byte(cxt, restricted ? HASHF_RESTRICTED : 0)) return -1;
  }
  const IV count = (IV)HvTOTALKEYS(hv);
  if (flagged ? S_put_word(cxt, (I32)count) : S_put_item_word(cxt, ITEM_HASH, (I32)count)) return -1;
  if (count == 0) return 0;
  if (!S_canonical(cxt)) return S_store_hash_unsorted(cxt, hv, flagged, restricted, count);
  // Sorted keys are fetched one by one: the hash is only held.
  StoreFrame frame;
  S_frame_begin(cxt, &frame, sv, false);
  IterState saved;
  S_iter_save(hv, &saved);
  Quon_hv_iterinit(hv);
  const int ret = S_store_hash_sorted(cxt, hv, flagged, restricted, count);
  S_iter_restore(hv, &saved);
  S_frame_end(cxt, &frame);
  return ret;
}

static MAGIC *S_tie_magic(SV *sv, char *letter, const char **what) {
  if (SvTYPE(sv) == SVt_PVHV) {
    *letter = 'P';
    *what = "hash";
  } else if (SvTYPE(sv) == SVt_PVAV) {
    *letter = 'P';
    *what = "array";
  } else {
    *letter = 'q';
    *what = "scalar";
  }
  return Quon_mg_find(sv, *letter);
}

static int S_store_tie_object(StContext *cxt, MAGIC *mg) {
  return S_store(cxt, mg->mg_obj ? mg->mg_obj : Quon_sv_newmortal());
}

static int S_store_tied(StContext *cxt, SV *sv) {
  char letter;
  const char *what;
  MAGIC *const mg = S_tie_magic(sv, &letter, &what);
  const int code = SvTYPE(sv) == SVt_PVHV ? ITEM_TIED_HASH : SvTYPE(sv) == SVt_PVAV ? ITEM_TIED_ARRAY : ITEM_TIED_SCALAR;
  if (S_put_byte(cxt, code)) return -1;
  if (!mg) S_cxt_croak(cxt, "No magic '%c' found while storing tied %s", letter, what);
  return S_store_tie_object(cxt, mg);
}

static int S_store_tied_item(StContext *cxt, SV *sv) {
  MAGIC *const mg = Quon_mg_find(sv, 'p');
  if (!mg) S_cxt_croak(cxt, "No magic 'p' found while storing reference to tied item");
  if (mg->mg_ptr) {
    if (S_put_byte(cxt, ITEM_TIED_KEY)) return -1;
    if (const int ret = S_store_tie_object(cxt, mg)) return ret;
    SV *const key = mg->mg_len == HEf_SVKEY ? (SV *)mg->mg_ptr
                                             : Quon_sv_2mortal(Quon_newSVpvn(mg->mg_ptr, (STRLEN)mg->mg_len));
    return S_store(cxt, key);
  }
  if (S_put_byte(cxt, ITEM_TIED_IDX)) return -1;
  if (const int ret = S_store_tie_object(cxt, mg)) return ret;
  return S_put_word(cxt, (I32)mg->mg_len);
}

static int S_store_other(StContext *cxt, SV *sv) {
  if (S_setting(&cxt->forgive_me, "Storable::forgive_me") == 0)
    S_cxt_croak(cxt, "Can't store %s items", Quon_sv_reftype(sv, 0));
  Quon_warn("Can't store item %s(0x%lx)", Quon_sv_reftype(sv, 0), (unsigned long)(UV)sv);
  char buf[128];
  const int n = snprintf(buf, sizeof buf, "You lost %s(0x%lx)", Quon_sv_reftype(sv, 0), (unsigned long)(UV)sv);
  return S_put_string_item(cxt, buf, (STRLEN)n, false);
}

// Calls a deparser method that must give exactly one value.
static SV *S_deparse_call(StContext *cxt, SV *invocant, const char *method, SV *arg, const char *err) {
  dSP;
  PUSHMARK(sp);
  XPUSHs(invocant);
  if (arg) XPUSHs(arg);
  PUTBACK;
  const I32 count = Quon_call_method(method, G_SCALAR);
  SPAGAIN;
  if (count != 1) S_cxt_croak(cxt, "%s", err);
  SV *const result = POPs;
  PUTBACK;
  return result;
}

static int S_store_code(StContext *cxt, SV *sv) {
  if (cxt->deparse == -1) cxt->deparse = SvTRUE(Quon_get_sv("Storable::Deparse", GVFETCH_ADD)) ? 1 : 0;
  if (cxt->deparse == 0) return S_store_other(cxt, sv);
  Quon_load_module(QUON_LOADMOD_NOIMPORT, newSVpvs("Kesto::Deparse"), Quon_newSVnv(0.61));
  ENTER;
  SAVETMPS;
  SV *const deparser = S_deparse_call(cxt, Quon_sv_2mortal(newSVpvs("Kesto::Deparse")), "new", nullptr,
                                      "Unexpected return value from Kesto::Deparse::new\n");
  SV *const text = S_deparse_call(cxt, deparser, "coderef2text", Quon_sv_2mortal(Quon_newRV(sv)),
                                  "Unexpected return value from Kesto::Deparse::coderef2text\n");
  STRLEN len;
  const char *const s = SvPV(text, len);
  const char *const nul = (const char *)memchr(s, '\0', len);
  const STRLEN upto = nul ? (STRLEN)(nul - s) : len;
  if (len == 0 || upto == 0 || s[upto - 1] == ';')
    S_cxt_croak(cxt, "The result of Kesto::Deparse::coderef2text was empty - maybe you're trying to serialize an XS "
                     "function?\n");
  int ret = S_put_byte(cxt, ITEM_CODE);
  if (!ret) {
    ++cxt->tag_count;
    ret = S_put_string_item(cxt, s, len, false);
  }
  FREETMPS;
  LEAVE;
  return ret;
}

// Calls a freeze hook in list context; returns its values as a new array.
static AV *S_array_call(SV *obj, SV *hook, int cloning) {
  ENTER;
  SAVETMPS;
  dSP;
  PUSHMARK(sp);
  XPUSHs(obj);
  XPUSHs(Quon_sv_2mortal(Quon_newSViv(cloning)));
  PUTBACK;
  const I32 count = Quon_call_sv(hook, G_ARRAY);
  SPAGAIN;
  AV *const av = Quon_newAV();
  for (I32 i = count - 1; i >= 0; --i) Quon_av_store(av, i, Quon_newSVsv(POPs));
  PUTBACK;
  FREETMPS;
  LEAVE;
  return av;
}

static bool S_known_class(StContext *cxt, const char *name, STRLEN len, I32 *index) {
  // Made on the first blessed value: most structures have none.
  if (!cxt->class_table) {
    cxt->class_table = Quon_newHV();
    Quon_hv_ksplit(cxt->class_table, 4096);
  }
  SV **const svp = Quon_hv_fetch(cxt->class_table, name, (I32)len, 0);
  if (svp) {
    *index = (I32)SvIVX(*svp);
    return true;
  }
  const IV next = ++cxt->class_count;
  SV *const slot = Quon_newSViv(next);
  if (!Quon_hv_store(cxt->class_table, name, (I32)len, slot, 0)) {
    SvREFCNT_dec(slot);
    S_cxt_croak(cxt, "Unable to record new classname");
  }
  *index = (I32)next;
  return false;
}

static int S_store_blessed(StContext *cxt, SV *sv, SvKind kind, HV *stash);
static int S_store_kind(StContext *cxt, SV *sv, SvKind kind);

static int S_store_hook(StContext *cxt, SV *sv, SvKind kind, HV *stash, SV *hook) {
  const char *const classname = HvNAME_get(stash);
  const STRLEN classlen = strlen(classname);
  int frame_kind, extra = 0;
  char letter = 0;
  const char *what = "";
  switch (kind) {
    case KIND_SCALAR: frame_kind = HOOK_SCALAR; break;
    case KIND_ARRAY: frame_kind = HOOK_ARRAY; break;
    case KIND_HASH: frame_kind = HOOK_HASH; break;
    case KIND_TIED:
      frame_kind = HOOK_EXTRA;
      extra = SvTYPE(sv) == SVt_PVHV ? HOOK_TIED_HASH : SvTYPE(sv) == SVt_PVAV ? HOOK_TIED_ARRAY : HOOK_TIED_SCALAR;
      break;
    default:
      S_cxt_croak(cxt, "Unexpected object type (%d) in store_hook()", (int)kind);
  }
  const int cloning = (cxt->operation & CXT_CLONE) ? 4 : 0;
  SV *const ref = Quon_sv_2mortal(Quon_newRV(sv));
  AV *const values = (AV *)Quon_sv_2mortal((SV *)S_array_call(ref, hook, cloning));
  const SSize_t count = AvFILLp(values) + 1;
  if (count == 0) {
    if (cxt->class_table && Quon_hv_exists(cxt->class_table, classname, (I32)classlen))
      S_cxt_croak(cxt, "Too late to ignore hooks for %s class \"%s\"", cloning ? "cloning" : "storing", classname);
    S_pkg_hide(cxt->hook_cache, stash);
    return S_store_blessed(cxt, sv, kind, stash);
  }
  if (count > 1 && Quon_gv_fetchmethod_autoload(stash, "STORABLE_attach", 0))
    S_cxt_croak(cxt, "Freeze cannot return references if %s class is using STORABLE_attach", classname);
  std::vector<I32> tags;
  bool sub_written = false;
  for (SSize_t i = 1; i < count; ++i) {
    SV *const rsv = AvARRAY(values)[i];
    if (!rsv || !SvROK(rsv))
      S_cxt_croak(cxt, "Item #%d returned by STORABLE_freeze for %s is not a reference", (int)i, classname);
    SV *const xsv = SvRV(rsv);
    S_seen_flush(cxt);
    void *found = Quon_ptr_table_fetch(cxt->seen_table, xsv);
    if (!found) {
      if (!sub_written) {
        if (S_put_byte(cxt, ITEM_HOOK) || S_put_byte(cxt, frame_kind | HOOKF_SUBOBJECT_FIRST)) return -1;
        if (frame_kind == HOOK_EXTRA && S_put_byte(cxt, extra)) return -1;
      } else if (S_put_byte(cxt, frame_kind | HOOKF_SUBOBJECT_FIRST)) {
        return -1;
      }
      sub_written = true;
      if (const int ret = S_store(cxt, xsv)) return ret;
      found = Quon_ptr_table_fetch(cxt->seen_table, xsv);
      if (!found) S_cxt_croak(cxt, "Could not serialize item #%d from hook in %s", (int)i, classname);
      Quon_av_push(cxt->hook_keep, SvREFCNT_inc(xsv));
    }
    tags.push_back((I32)((IV)found - 1));
  }
  STRLEN frozen_len;
  const char *const frozen = SvPV(AvARRAY(values)[0], frozen_len);
  I32 index;
  const bool known = S_known_class(cxt, classname, classlen, &index);
  int flags = frame_kind;
  if (known) flags |= HOOKF_CLASS_BY_INDEX;
  if ((known ? (STRLEN)index : classlen) > 255) flags |= HOOKF_CLASS_WIDE;
  if (frozen_len > 255) flags |= HOOKF_STRING_WIDE;
  if (count > 1) flags |= HOOKF_HAS_LIST;
  if (count > 256) flags |= HOOKF_LIST_WIDE;
  if (!sub_written) {
    if (S_put_byte(cxt, ITEM_HOOK) || S_put_byte(cxt, flags)) return -1;
    if (frame_kind == HOOK_EXTRA && S_put_byte(cxt, extra)) return -1;
  } else if (S_put_byte(cxt, flags)) {
    return -1;
  }
  const bool class_wide = flags & HOOKF_CLASS_WIDE;
  if (known) {
    if (class_wide ? S_put_word(cxt, index) : S_put_byte(cxt, index)) return -1;
  } else {
    if (class_wide ? S_put_word(cxt, (I32)classlen) : S_put_byte(cxt, (int)classlen)) return -1;
    if (S_put_bytes(cxt, classname, classlen)) return -1;
  }
  if ((flags & HOOKF_STRING_WIDE) ? S_put_word(cxt, (I32)frozen_len) : S_put_byte(cxt, (int)frozen_len)) return -1;
  if (S_put_bytes(cxt, frozen, frozen_len)) return -1;
  if (flags & HOOKF_HAS_LIST) {
    const I32 m = (I32)(count - 1);
    if ((flags & HOOKF_LIST_WIDE) ? S_put_word(cxt, m) : S_put_byte(cxt, m)) return -1;
    for (I32 tag : tags)
      if (S_put_word(cxt, tag)) return -1;
  }
  if (frame_kind == HOOK_EXTRA) {
    S_tie_magic(sv, &letter, &what);
    MAGIC *const mg = Quon_mg_find(sv, letter);
    if (!mg) S_cxt_croak(cxt, "No magic '%c' found while storing ref to tied %s with hook", letter, what);
    return S_store_tie_object(cxt, mg);
  }
  return 0;
}

static int S_store_blessed(StContext *cxt, SV *sv, SvKind kind, HV *stash) {
  if (SV *const hook = S_pkg_can(cxt->hook_cache, stash, "STORABLE_freeze")) {
    S_user_code_ahead(cxt);
    return S_store_hook(cxt, sv, kind, stash, hook);
  }
  const char *const name = HvNAME_get(stash);
  const STRLEN len = strlen(name);
  I32 index;
  if (S_known_class(cxt, name, len, &index)) {
    if (S_put_byte(cxt, ITEM_IDX_BLESSED) || S_put_small(cxt, index)) return -1;
  } else {
    if (S_put_byte(cxt, ITEM_BLESSED) || S_put_small(cxt, (I32)len) || S_put_bytes(cxt, name, len)) return -1;
  }
  return S_store_kind(cxt, sv, kind);
}

static int S_store_kind(StContext *cxt, SV *sv, SvKind kind) {
  switch (kind) {
    case KIND_REF: return S_store_ref(cxt, sv);
    case KIND_SCALAR: return S_store_scalar(cxt, sv);
    case KIND_ARRAY: return S_store_array(cxt, sv);
    case KIND_HASH: return S_store_hash(cxt, sv);
    case KIND_TIED: return S_store_tied(cxt, sv);
    case KIND_TIED_ITEM: return S_store_tied_item(cxt, sv);
    case KIND_CODE: return S_store_code(cxt, sv);
    default: return S_store_other(cxt, sv);
  }
}

static void S_seen_flush(StContext *cxt) {
  for (size_t i = 0; i < cxt->deferred_count; ++i)
    Quon_ptr_table_store(cxt->seen_table, cxt->deferred[i].sv, (void *)cxt->deferred[i].mark);
  cxt->deferred_count = 0;
}

// Runs before anything that may run user code: values seen only through
// their one link join the seen table, and the containers in progress are
// held and their walks moved onto the hashes' iterators. Frames already
// held are the outer ones.
static void S_user_code_ahead(StContext *cxt) {
  if (cxt->deferred_count) S_seen_flush(cxt);
  // The code may move links about.
  cxt->single_seen = true;
  for (StoreFrame *f = cxt->frames; f && !f->held; f = f->outer) {
    f->held = true;
    (void)Quon_sv_2mortal(SvREFCNT_inc(f->container));
    if (!f->is_hash) continue;
    HV *const hv = (HV *)f->container;
    if (HE *const he = f->entry) {
      // The key of the entry in hand, in case the entry goes.
      SV *key;
      if (HeKLEN(he) == HEf_SVKEY) {
        key = Quon_newRV(HeSVKEY(he));
      } else {
        key = Quon_newSVpvn(HeKEY(he), (STRLEN)HeKLEN(he));
        f->key_flags = (HEK_UTF8(HeKEY_hek(he)) ? KEYF_UTF8 : 0) | (HEK_WASUTF8(HeKEY_hek(he)) ? KEYF_WAS_UTF8 : 0);
      }
      f->key_copy = Quon_sv_2mortal(key);
    }
    if (!f->on_iterator) {
      S_iter_save(hv, &f->saved);
      Quon_hv_riter_set(hv, f->bucket);
      Quon_hv_eiter_set(hv, f->entry);
      f->on_iterator = true;
    }
  }
}

static void S_seen_defer(StContext *cxt, SV *sv, IV mark) {
  if (cxt->deferred_count == cxt->deferred_size) {
    cxt->deferred_size = cxt->deferred_size ? cxt->deferred_size * 2 : 1024;
    Renew(cxt->deferred, cxt->deferred_size, DeferredSeen);
  }
  cxt->deferred[cxt->deferred_count++] = DeferredSeen{sv, mark};
}

// Writes a value reached through a link that holds a count on it
// (counted) or through one that does not (a weak reference, an element
// of an alias array, the root, a value a hook or a tie handed over).
static int S_store_linked(StContext *cxt, SV *sv, bool counted) {
  const bool single = SvREFCNT(sv) == 1 && !SvMAGICAL(sv) && !SvOBJECT(sv);
  if (!counted) {
    if (cxt->deferred_count) S_seen_flush(cxt);
    // A value with one count reached through a link that holds none has
    // its one counted link elsewhere, which may still lead to it. (The
    // root's count is the caller's reference, outside the structure.)
    if (SvREFCNT(sv) == 1 && cxt->tag_count >= 0) cxt->single_seen = true;
  }
  SvKind kind;
  // Each link is followed once, as its holder is written once: a value
  // whose one count is the link just followed was not met before, unless
  // it was met through a link holding no count or user code has run.
  void *const found = counted && single && !cxt->single_seen ? nullptr : Quon_ptr_table_fetch(cxt->seen_table, sv);
  if (found && sv != &QN_sv_undef) {
    if (S_put_byte(cxt, ITEM_BACKREF)) return -1;
    return S_put_word(cxt, (I32)((IV)found - 1));
  }
  ++cxt->tag_count;
  if (found) {
    kind = KIND_SCALAR;
  } else {
    const IV mark = cxt->tag_count + 1;
    // A value whose one count is the link just followed is seen only
    // here, unless user code links to it later (flushed before it runs).
    if (counted && single)
      S_seen_defer(cxt, sv, mark);
    else
      Quon_ptr_table_store(cxt->seen_table, sv, (void *)mark);
    kind = S_sv_type(sv);
    // Ties, magic, code and other items may run user code.
    if (kind >= KIND_TIED || SvMAGICAL(sv)) S_user_code_ahead(cxt);
  }
  if (++cxt->depth > S_MAX_DEPTH || xsdepth_exhausted()) S_cxt_croak(cxt, "Storable: structure nested too deeply");
  const int ret = SvOBJECT(sv) ? S_store_blessed(cxt, sv, kind, SvSTASH(sv)) : S_store_kind(cxt, sv, kind);
  --cxt->depth;
  return ret;
}

static int S_store(StContext *cxt, SV *sv) { return S_store_linked(cxt, sv, false); }

static int S_magic_write(StContext *cxt) {
  U8 header[32];
  STRLEN n = 0;
  memcpy(header, S_magic_new, 4);
  n = 4;
  if (cxt->netorder) {
    header[n++] = (BIN_MAJOR << 1) | 1;
    header[n++] = BIN_WRITE_MINOR;
  } else {
    header[n++] = BIN_MAJOR << 1;
    header[n++] = BIN_WRITE_MINOR;
    const char *const order = S_byteorder();
    header[n++] = (U8)strlen(order);
    memcpy(header + n, order, strlen(order));
    n += strlen(order);
    header[n++] = (U8)sizeof(int);
    header[n++] = (U8)sizeof(long);
    header[n++] = (U8)sizeof(char *);
    header[n++] = (U8)sizeof(NV);
  }
  return cxt->io_handle ? S_put_bytes(cxt, header, n) : S_put_bytes(cxt, header + 4, n - 4);
}

// ---- Reader ----

static SV *S_retrieve(StContext *cxt, const char *cname);

[[noreturn]] static void S_corrupted(StContext *cxt) {
  const char *const what = cxt->io_handle ? "file" : "string";
  if (cxt->version_major == BIN_MAJOR || cxt->version_minor == BIN_MINOR)
    S_cxt_croak(cxt, "Corrupted storable %s (binary v%d.%d)", what, cxt->version_major, cxt->version_minor);
  S_cxt_croak(cxt, "Corrupted storable %s (binary v%d.%d), current is v%d.%d", what, cxt->version_major,
              cxt->version_minor, BIN_MAJOR, BIN_MINOR);
}

static void S_bless_into(SV *sv, const char *cname) {
  Quon_sv_bless(Quon_sv_2mortal(Quon_newRV(sv)), Quon_gv_stashpv(cname, GVFETCH_ADD));
}

// Records a new value under the next tag (with the table's own count) and
// blesses it when a class was given. False when the table refused it.
static bool S_register(StContext *cxt, SV *sv, const char *cname) {
  if (UNLIKELY(cxt->tag_count >= cxt->seen_size)) {
    const IV size = cxt->seen_size ? cxt->seen_size * 2 : 256;
    Renew(cxt->seen_values, size, SV *);
    cxt->seen_size = size;
  }
  cxt->seen_values[cxt->tag_count++] = SvIMMORTAL(sv) ? sv : SvREFCNT_inc(sv);
  if (RetrieveFrame *const frame = cxt->retrieving)
    if (!frame->claimed) {
      frame->claimed = true;
      if (!SvIMMORTAL(sv)) frame->owned = sv;
    }
  if (cname) S_bless_into(sv, cname);
  return true;
}

// The value of a tag already read, or null.
static SV *S_seen_value(StContext *cxt, IV tag) {
  return tag >= 0 && tag < cxt->tag_count ? cxt->seen_values[tag] : nullptr;
}

// Puts another value (with a count the table takes) under a tag.
static void S_seen_replace(StContext *cxt, IV tag, SV *sv) {
  SV *const old = cxt->seen_values[tag];
  cxt->seen_values[tag] = sv;
  if (old && !SvIMMORTAL(old)) SvREFCNT_dec(old);
}

static SV *S_fail(SV *container, SV *value = nullptr) {
  SvREFCNT_dec(value);
  SvREFCNT_dec(container);
  return nullptr;
}

static void S_taint(StContext *cxt, SV *sv) {
  if (cxt->tainted_source && QN_tainting && QN_tainted) Quon_sv_magic(sv, nullptr, QUON_MAGIC_taint, nullptr, 0);
}

static SV *S_retrieve_string(StContext *cxt, I32 len, const char *cname, bool utf8, bool taint) {
  if (!S_may_hold(cxt, (STRLEN)len)) return nullptr;
  SV *const sv = Quon_newSV_type(SVt_PV);
  if (!S_register(cxt, sv, cname)) return S_fail(sv);
  if (!S_read_into(cxt, sv, (STRLEN)len)) return S_fail(sv);
  if (utf8) SvUTF8_on(sv);
  if (taint) S_taint(cxt, sv);
  return sv;
}

static SV *S_retrieve_scalar(StContext *cxt, const char *cname) {
  const int len = S_get_byte(cxt);
  return len < 0 ? nullptr : S_retrieve_string(cxt, len, cname, false, true);
}

static SV *S_retrieve_lscalar(StContext *cxt, const char *cname) {
  I32 len;
  return S_get_length(cxt, &len) ? S_retrieve_string(cxt, len, cname, false, len > 0) : nullptr;
}

static SV *S_retrieve_utf8str(StContext *cxt, const char *cname) {
  const int len = S_get_byte(cxt);
  return len < 0 ? nullptr : S_retrieve_string(cxt, len, cname, true, true);
}

static SV *S_retrieve_lutf8str(StContext *cxt, const char *cname) {
  I32 len;
  return S_get_length(cxt, &len) ? S_retrieve_string(cxt, len, cname, true, len > 0) : nullptr;
}

static SV *S_registered(StContext *cxt, SV *sv, const char *cname) {
  if (S_register(cxt, sv, cname)) return sv;
  SvREFCNT_dec(sv);
  return nullptr;
}

static SV *S_retrieve_integer(StContext *cxt, const char *cname) {
  IV iv;
  if (!S_get_bytes(cxt, &iv, sizeof iv)) return nullptr;
  return S_registered(cxt, Quon_newSViv(iv), cname);
}

static SV *S_retrieve_netint(StContext *cxt, const char *cname) {
  U8 b[4];
  if (!S_get_bytes(cxt, b, 4)) return nullptr;
  const I32 v = (I32)((U32)b[0] << 24 | (U32)b[1] << 16 | (U32)b[2] << 8 | b[3]);
  return S_registered(cxt, Quon_newSViv(v), cname);
}

static SV *S_retrieve_byte(StContext *cxt, const char *cname) {
  const int b = S_get_byte(cxt);
  return b < 0 ? nullptr : S_registered(cxt, Quon_newSViv(b - 128), cname);
}

static SV *S_retrieve_double(StContext *cxt, const char *cname) {
  NV nv;
  if (!S_get_bytes(cxt, &nv, sizeof nv)) return nullptr;
  return S_registered(cxt, Quon_newSVnv(nv), cname);
}

static SV *S_retrieve_undef(StContext *cxt, const char *cname) { return S_registered(cxt, Quon_newSV(0), cname); }

static SV *S_retrieve_immortal(StContext *cxt, SV *sv, const char *cname) {
  if (!S_register(cxt, sv, cname)) return nullptr;
  return sv;
}

static SV *S_retrieve_sv_undef(StContext *cxt, const char *cname) {
  if (cxt->undef_tag == -1) cxt->undef_tag = cxt->tag_count;
  return S_retrieve_immortal(cxt, &QN_sv_undef, cname);
}
static SV *S_retrieve_sv_yes(StContext *cxt, const char *cname) { return S_retrieve_immortal(cxt, &QN_sv_yes, cname); }
static SV *S_retrieve_sv_no(StContext *cxt, const char *cname) { return S_retrieve_immortal(cxt, &QN_sv_no, cname); }

// An element count: refused when a memory image is too short to hold
// that many items of at least min_bytes each.
static bool S_get_count(StContext *cxt, I32 *n, STRLEN min_bytes) {
  return S_get_length(cxt, n) && S_may_hold(cxt, (STRLEN)*n * min_bytes);
}

// The presize that an announced count may ask for: images read from a
// handle are not trusted with more than the data has shown so far.
static SSize_t S_presize(StContext *cxt, I32 n) { return cxt->io_handle && n > 4096 ? 4096 : n; }

static SV *S_retrieve_array(StContext *cxt, const char *cname) {
  I32 n;
  if (!S_get_count(cxt, &n, 1)) return nullptr;
  AV *const av = Quon_newAV();
  if (!S_register(cxt, (SV *)av, cname)) {
    SvREFCNT_dec(av);
    return nullptr;
  }
  if (n == 0) return (SV *)av;
  Quon_av_extend(av, S_presize(cxt, n) - 1);
  for (I32 i = 0; i < n; ++i) {
    SV *const elem = S_retrieve(cxt, nullptr);
    if (!elem) {
      SvREFCNT_dec(av);
      return nullptr;
    }
    // The array is new and plain (a blessing adds no magic): the next
    // element within the space already made goes straight into its slot,
    // unless a hook run meanwhile changed the array.
    if (LIKELY(i <= AvMAX(av) && AvFILLp(av) == i - 1 && !SvMAGICAL(av) && AvREAL(av))) {
      AvARRAY(av)[i] = elem;
      AvFILLp(av) = i;
      continue;
    }
    if (!Quon_av_store(av, i, elem)) {
      SvREFCNT_dec(elem);
      SvREFCNT_dec(av);
      return nullptr;
    }
  }
  return (SV *)av;
}

// Reads a key of len bytes into the context's key buffer.
static const char *S_read_key(StContext *cxt, I32 len) {
  if (!S_may_hold(cxt, (STRLEN)len)) return nullptr;
  if (cxt->io_handle && len > 65536) {
    // A long key from a handle goes through a value that grows with the
    // data, and only then into the key buffer.
    SV *const tmp = Quon_sv_2mortal(Quon_newSV(0));
    Quon_sv_upgrade(tmp, SVt_PV);
    if (!S_read_into(cxt, tmp, (STRLEN)len)) return nullptr;
    cxt->key_buffer = (char *)Quon_safesysrealloc(cxt->key_buffer, (STRLEN)len + 1);
    cxt->key_size = (STRLEN)len + 1;
    memcpy(cxt->key_buffer, SvPVX(tmp), (STRLEN)len + 1);
    return cxt->key_buffer;
  }
  if ((STRLEN)len >= cxt->key_size) {
    cxt->key_buffer = (char *)Quon_safesysrealloc(cxt->key_buffer, (STRLEN)len + 1);
    cxt->key_size = (STRLEN)len + 1;
  }
  if (!S_get_bytes(cxt, cxt->key_buffer, (STRLEN)len)) return nullptr;
  cxt->key_buffer[len] = '\0';
  return cxt->key_buffer;
}

// Reads a key of len bytes for a hash store, which copies it: straight
// from a memory image, else through the key buffer.
static const char *S_hash_key(StContext *cxt, I32 len) {
  if (cxt->io_handle) return S_read_key(cxt, len);
  MemBuffer *const mb = &cxt->mem_buffer;
  if ((STRLEN)(mb->end - mb->cur) < (STRLEN)len) return nullptr;
  const char *const key = mb->cur;
  mb->cur += len;
  return key;
}

static SV *S_retrieve_hash(StContext *cxt, const char *cname) {
  I32 n;
  if (!S_get_count(cxt, &n, 5)) return nullptr;
  HV *const hv = Quon_newHV();
  if (!S_register(cxt, (SV *)hv, cname)) return S_fail((SV *)hv);
  if (n == 0) return (SV *)hv;
  Quon_hv_ksplit(hv, S_presize(cxt, n) + 1);
  for (I32 i = 0; i < n; ++i) {
    SV *const value = S_retrieve(cxt, nullptr);
    if (!value) return S_fail((SV *)hv);
    I32 klen;
    const char *key;
    if (!S_get_length(cxt, &klen) || !(key = S_hash_key(cxt, klen))) return S_fail((SV *)hv, value);
    if (!Quon_hv_store(hv, key, klen, value, 0)) return S_fail((SV *)hv, value);
  }
  return (SV *)hv;
}

static SV *S_retrieve_flag_hash(StContext *cxt, const char *cname) {
  const int hflags = S_get_byte(cxt);
  I32 n;
  if (hflags < 0 || !S_get_count(cxt, &n, 6)) return nullptr;
  HV *const hv = Quon_newHV();
  if (!S_register(cxt, (SV *)hv, cname)) return S_fail((SV *)hv);
  if (n) Quon_hv_ksplit(hv, S_presize(cxt, n) + 1);
  for (I32 i = 0; i < n; ++i) {
    SV *value = S_retrieve(cxt, nullptr);
    if (!value) return S_fail((SV *)hv);
    const int kflags = S_get_byte(cxt);
    if (kflags < 0) return S_fail((SV *)hv, value);
    if ((hflags & HASHF_RESTRICTED) && (kflags & KEYF_LOCKED) && !SvIMMORTAL(value)) SvREADONLY_on(value);
    if (kflags & KEYF_KEY_IS_VALUE) {
      // Reading the key as a string may run a tie's FETCH or an overload.
      S_hold(cxt, 0, value);
      SV *const keysv = S_retrieve(cxt, nullptr);
      if (!keysv) {
        S_release(cxt, 0);
        return S_fail((SV *)hv, value);
      }
      S_hold(cxt, 1, keysv);
      const bool stored = Quon_hv_store_ent(hv, keysv, value, 0) != nullptr;
      S_release(cxt, 0);
      S_release(cxt, 1);
      SvREFCNT_dec(keysv);
      if (!stored) return S_fail((SV *)hv, value);
      continue;
    }
    int store_flags = 0;
    if (kflags & KEYF_PLACEHOLDER) {
      SvREFCNT_dec(value);
      value = &QN_sv_placeholder;
    }
    if (kflags & KEYF_UTF8) store_flags |= HEKf_UTF8;
    if (kflags & KEYF_WAS_UTF8) store_flags |= HEKf_WASUTF8;
    I32 klen;
    const char *key;
    if (!S_get_length(cxt, &klen) || !(key = S_hash_key(cxt, klen)))
      return S_fail((SV *)hv, value == &QN_sv_placeholder ? nullptr : value);
    if (!Quon_hv_store_flags(hv, key, klen, value, 0, store_flags))
      return S_fail((SV *)hv, value == &QN_sv_placeholder ? nullptr : value);
  }
  if (hflags & HASHF_RESTRICTED) SvREADONLY_on(hv);
  return (SV *)hv;
}

// Makes rv a reference to target (taking over the caller's count).
static void S_make_ref(SV *rv, SV *target) {
  if (SvTYPE(rv) < SVt_IV) Quon_sv_upgrade(rv, SVt_IV);
  SvRV_set(rv, target);
  SvROK_on(rv);
}

static SV *S_retrieve_ref_common(StContext *cxt, const char *cname, bool weak, bool overloaded) {
  SV *const rv = Quon_newSV_type(SVt_IV);
  if (!S_register(cxt, rv, cname)) return S_fail(rv);
  SV *const target = S_retrieve(cxt, nullptr);
  if (!target) return S_fail(rv);
  S_make_ref(rv, target);
  if (overloaded) {
    if (!SvOBJECT(target))
      S_cxt_croak(cxt, "Cannot restore overloading on %s(0x%lx) (package <unknown>)", Quon_sv_reftype(target, 0),
                  (unsigned long)(UV)target);
    HV *const stash = SvSTASH(target);
    if (!S_has_overloading(stash)) {
      const char *const package = HvNAME_get(stash);
      Quon_load_module(QUON_LOADMOD_NOIMPORT, Quon_newSVpv(package, 0), nullptr);
      if (!S_has_overloading(stash))
        S_cxt_croak(cxt, "Cannot restore overloading on %s(0x%lx) (package %s) (even after a \"require %s;\")",
                    Quon_sv_reftype(target, 0), (unsigned long)(UV)target, package, package);
    }
    SvFLAGS_on(target, SVf_AMAGIC);
  }
  if (weak) Quon_sv_rvweaken(rv);
  return rv;
}

static SV *S_retrieve_ref(StContext *cxt, const char *cname) { return S_retrieve_ref_common(cxt, cname, false, false); }
static SV *S_retrieve_weakref(StContext *cxt, const char *cname) {
  return S_retrieve_ref_common(cxt, cname, true, false);
}
static SV *S_retrieve_overloaded(StContext *cxt, const char *cname) {
  return S_retrieve_ref_common(cxt, cname, false, true);
}
static SV *S_retrieve_weakoverloaded(StContext *cxt, const char *cname) {
  return S_retrieve_ref_common(cxt, cname, true, true);
}

// A class name of len bytes, recorded under the next class index.
static const char *S_read_classname(StContext *cxt, I32 len, SV **holder) {
  if (!S_may_hold(cxt, (STRLEN)len)) return nullptr;
  SV *const name = Quon_sv_2mortal(Quon_newSV(0));
  Quon_sv_upgrade(name, SVt_PV);
  if (!S_read_into(cxt, name, (STRLEN)len)) return nullptr;
  if (!Quon_av_store(cxt->class_names, cxt->class_count, SvREFCNT_inc(name))) {
    SvREFCNT_dec(name);
    return nullptr;
  }
  ++cxt->class_count;
  *holder = name;
  return SvPVX(name);
}

static bool S_get_small(StContext *cxt, I32 *v) {
  const int b = S_get_byte(cxt);
  if (b < 0) return false;
  if (b & 0x80) return S_get_length(cxt, v);
  *v = b;
  return true;
}

static const char *S_class_by_index(StContext *cxt, I32 index) {
  SV **const svp = Quon_av_fetch(cxt->class_names, index, 0);
  if (!svp) S_cxt_croak(cxt, "Class name #%ld should have been seen already", (long)index);
  return SvPVX(*svp);
}

static SV *S_retrieve_blessed(StContext *cxt, const char *) {
  I32 len;
  SV *holder;
  const char *name;
  if (!S_get_small(cxt, &len) || !(name = S_read_classname(cxt, len, &holder))) return nullptr;
  return S_retrieve(cxt, name);
}

static SV *S_retrieve_idx_blessed(StContext *cxt, const char *) {
  I32 index;
  if (!S_get_small(cxt, &index)) return nullptr;
  return S_retrieve(cxt, S_class_by_index(cxt, index));
}

static void S_tie(SV *sv, svtype type, SV *obj, char how) {
  Quon_sv_upgrade(sv, type);
  if (type == SVt_PVAV) AvREAL_off((AV *)sv);
  Quon_sv_magic(sv, obj, how, nullptr, 0);
}

static SV *S_retrieve_tied(StContext *cxt, const char *cname, svtype type, char how) {
  SV *const tv = Quon_newSV(0);
  if (!S_register(cxt, tv, cname)) return S_fail(tv);
  SV *const obj = S_retrieve(cxt, nullptr);
  if (!obj) return S_fail(tv);
  SV *const keep = how == 'q' && SvTYPE(obj) == SVt_NULL ? nullptr : obj;
  S_tie(tv, type, keep, how);
  SvREFCNT_dec(obj);
  return tv;
}

static SV *S_retrieve_tied_array(StContext *cxt, const char *cname) {
  return S_retrieve_tied(cxt, cname, SVt_PVAV, 'P');
}
static SV *S_retrieve_tied_hash(StContext *cxt, const char *cname) {
  return S_retrieve_tied(cxt, cname, SVt_PVHV, 'P');
}
static SV *S_retrieve_tied_scalar(StContext *cxt, const char *cname) {
  return S_retrieve_tied(cxt, cname, SVt_PVMG, 'q');
}

static SV *S_retrieve_tied_key(StContext *cxt, const char *cname) {
  SV *const tv = Quon_newSV(0);
  if (!S_register(cxt, tv, cname)) return S_fail(tv);
  SV *const obj = S_retrieve(cxt, nullptr);
  if (!obj) return S_fail(tv);
  S_hold(cxt, 0, obj);
  SV *const key = S_retrieve(cxt, nullptr);
  S_release(cxt, 0);
  if (!key) return S_fail(tv, obj);
  Quon_sv_upgrade(tv, SVt_PVMG);
  Quon_sv_magic(tv, obj, 'p', (char *)key, HEf_SVKEY);
  SvREFCNT_dec(key);
  SvREFCNT_dec(obj);
  return tv;
}

static SV *S_retrieve_tied_idx(StContext *cxt, const char *cname) {
  SV *const tv = Quon_newSV(0);
  if (!S_register(cxt, tv, cname)) return S_fail(tv);
  SV *const obj = S_retrieve(cxt, nullptr);
  if (!obj) return S_fail(tv);
  I32 index;
  if (!S_get_length(cxt, &index)) return S_fail(tv, obj);
  Quon_sv_upgrade(tv, SVt_PVMG);
  Quon_sv_magic(tv, obj, 'p', nullptr, index);
  SvREFCNT_dec(obj);
  return tv;
}

// Calls a thaw or attach hook in scalar context; the result (counted) or
// null when it gave none.
static SV *S_scalar_call(SV *first, SV *hook, int cloning, AV *av, I32 flags) {
  ENTER;
  SAVETMPS;
  dSP;
  PUSHMARK(sp);
  XPUSHs(first);
  XPUSHs(Quon_sv_2mortal(Quon_newSViv(cloning)));
  if (av) {
    const SSize_t last = AvFILLp(av);
    XPUSHs(AvARRAY(av)[0]);
    for (SSize_t i = 1; i <= last; ++i) XPUSHs(Quon_sv_2mortal(Quon_newRV(AvARRAY(av)[i])));
  }
  PUTBACK;
  const I32 count = Quon_call_sv(hook, flags);
  SPAGAIN;
  SV *result = nullptr;
  if (count) result = SvREFCNT_inc(POPs);
  PUTBACK;
  FREETMPS;
  LEAVE;
  return result;
}

static bool S_get_sized(StContext *cxt, bool wide, I32 *v) {
  if (wide) return S_get_length(cxt, v);
  const int b = S_get_byte(cxt);
  if (b < 0) return false;
  *v = b;
  return true;
}

// The value that a hook frame's class defines through STORABLE_attach.
static SV *S_attach(StContext *cxt, HV *stash, const char *classname, SV *frozen, AV *list, SV *hook) {
  if (list) S_cxt_croak(cxt, "STORABLE_attach called with unexpected references");
  AV *const args = (AV *)Quon_sv_2mortal((SV *)Quon_newAV());
  Quon_av_push(args, SvREFCNT_inc(frozen));
  SV *const result = S_scalar_call(Quon_sv_2mortal(Quon_newSVpv(classname, 0)), hook,
                                   (cxt->operation & CXT_CLONE) ? 4 : 0, args, G_SCALAR);
  if (result && SvROK(result) && Quon_sv_derived_from(result, classname)) {
    SV *const obj = SvREFCNT_inc(SvRV(result));
    SvREFCNT_dec(result);
    return obj;
  }
  SvREFCNT_dec(result);
  (void)stash;
  S_cxt_croak(cxt, "STORABLE_attach did not return a %s object", classname);
}

static SV *S_retrieve_hook(StContext *cxt, const char *) {
  int flags = S_get_byte(cxt);
  if (flags < 0) return nullptr;
  const int kind = flags & HOOKF_KIND;
  int extra = 0;
  SV *sv;
  switch (kind) {
    case HOOK_SCALAR: sv = Quon_newSV(0); break;
    case HOOK_ARRAY: sv = (SV *)Quon_newAV(); break;
    case HOOK_HASH: sv = (SV *)Quon_newHV(); break;
    default:
      extra = S_get_byte(cxt);
      if (extra < 0) return nullptr;
      if (extra == HOOK_TIED_SCALAR) sv = Quon_newSV(0);
      else if (extra == HOOK_TIED_ARRAY) sv = (SV *)Quon_newAV();
      else if (extra == HOOK_TIED_HASH) sv = (SV *)Quon_newHV();
      else S_corrupted(cxt);
      break;
  }
  const IV tag = cxt->tag_count;
  if (!S_register(cxt, sv, nullptr)) return S_fail(sv);
  while (flags & HOOKF_SUBOBJECT_FIRST) {
    SV *const sub = S_retrieve(cxt, nullptr);
    if (!sub) return S_fail(sv);
    SvREFCNT_dec(sub);
    flags = S_get_byte(cxt);
    if (flags < 0) return S_fail(sv);
  }
  const char *classname;
  SV *holder = nullptr;
  if (flags & HOOKF_CLASS_BY_INDEX) {
    I32 index;
    if (!S_get_sized(cxt, flags & HOOKF_CLASS_WIDE, &index)) return S_fail(sv);
    classname = S_class_by_index(cxt, index);
  } else {
    I32 len;
    if (!S_get_sized(cxt, flags & HOOKF_CLASS_WIDE, &len) || !(classname = S_read_classname(cxt, len, &holder)))
      return S_fail(sv);
  }
  I32 flen;
  if (!S_get_sized(cxt, flags & HOOKF_STRING_WIDE, &flen) || !S_may_hold(cxt, (STRLEN)flen)) return S_fail(sv);
  SV *const frozen = Quon_sv_2mortal(Quon_newSV(0));
  Quon_sv_upgrade(frozen, SVt_PV);
  if (!S_read_into(cxt, frozen, (STRLEN)flen)) return S_fail(sv);
  S_taint(cxt, frozen);
  AV *list = nullptr;
  if (flags & HOOKF_HAS_LIST) {
    I32 m;
    if (!S_get_sized(cxt, flags & HOOKF_LIST_WIDE, &m) || !S_may_hold(cxt, (STRLEN)m * 4)) return S_fail(sv);
    if (m > 0) {
      list = (AV *)Quon_sv_2mortal((SV *)Quon_newAV());
      Quon_av_extend(list, S_presize(cxt, m));
      for (I32 i = 1; i <= m; ++i) {
        I32 tag;
        if (!S_get_length(cxt, &tag)) return S_fail(sv);
        SV *xsv = S_seen_value(cxt, tag);
        if (tag == cxt->undef_tag && (!xsv || xsv == &QN_sv_undef))
          xsv = &QN_sv_undef;
        else if (!xsv || xsv == &QN_sv_undef)
          S_cxt_croak(cxt, "Object #%ld should have been retrieved already", (long)tag);
        Quon_av_store(list, i, SvIMMORTAL(xsv) ? xsv : SvREFCNT_inc(xsv));
      }
    }
  }
  S_bless_into(sv, classname);
  HV *const stash = SvSTASH(sv);
  const int cloning = (cxt->operation & CXT_CLONE) ? 4 : 0;
  if (GV *const attach = Quon_gv_fetchmethod_autoload(stash, "STORABLE_attach", 0)) {
    SV *const hook = Quon_sv_2mortal(Quon_newRV((SV *)GvCV(attach)));
    SV *const obj = S_attach(cxt, stash, classname, frozen, list, hook);
    // Later references to this object in the image must reach the
    // attached one, not the empty value that held its tag.
    S_seen_replace(cxt, tag, SvREFCNT_inc(obj));
    SvREFCNT_dec(sv);
    return obj;
  }
  SV *hook = S_pkg_can(cxt->hook_cache, stash, "STORABLE_thaw");
  if (!hook) {
    Quon_load_module(QUON_LOADMOD_NOIMPORT, Quon_newSVpv(classname, 0), nullptr);
    S_pkg_uncache(cxt->hook_cache, stash);
    hook = S_pkg_can(cxt->hook_cache, stash, "STORABLE_thaw");
    if (!hook)
      S_cxt_croak(cxt, "No STORABLE_thaw defined for objects of class %s (even after a \"require %s;\")", classname,
                  classname);
  }
  if (list) Quon_av_store(list, 0, SvREFCNT_inc(frozen));
  AV *args = list;
  if (!args) {
    args = (AV *)Quon_sv_2mortal((SV *)Quon_newAV());
    Quon_av_push(args, SvREFCNT_inc(frozen));
  }
  SV *const result = S_scalar_call(Quon_sv_2mortal(Quon_newRV(sv)), hook, cloning, args, G_SCALAR | G_DISCARD);
  SvREFCNT_dec(result);
  if (kind != HOOK_EXTRA) return sv;
  SV *const obj = S_retrieve(cxt, nullptr);
  if (!obj) return S_fail(sv);
  switch (extra) {
    case HOOK_TIED_SCALAR: S_tie(sv, SVt_PVMG, obj, 'q'); break;
    case HOOK_TIED_ARRAY: S_tie(sv, SVt_PVAV, obj, 'P'); break;
    case HOOK_TIED_HASH: S_tie(sv, SVt_PVHV, obj, 'P'); break;
    default: S_cxt_croak(cxt, "Forgot to deal with extra type %d", extra);
  }
  SvREFCNT_dec(obj);
  return sv;
}

static SV *S_retrieve_code(StContext *cxt, const char *cname) {
  const IV tag = cxt->tag_count;
  SV *const placeholder = Quon_newSViv(0);
  if (!S_register(cxt, placeholder, nullptr)) return S_fail(placeholder);
  SvREFCNT_dec(placeholder);
  if (cxt->retrieving) cxt->retrieving->owned = nullptr;
  const int type = S_get_byte(cxt);
  SV *text;
  if (type == ITEM_SCALAR)
    text = S_retrieve_scalar(cxt, nullptr);
  else if (type == ITEM_LSCALAR)
    text = S_retrieve_lscalar(cxt, nullptr);
  else if (type < 0)
    return nullptr;
  else
    S_cxt_croak(cxt, "Unexpected type %d in retrieve_code\n", type);
  if (!text) return nullptr;
  SV *const sub = Quon_sv_2mortal(newSVpvs("sub "));
  sv_catsv(sub, text);
  SvREFCNT_dec(text);
  if (!cxt->eval) cxt->eval = SvREFCNT_inc(Quon_get_sv("Storable::Eval", GVFETCH_ADD));
  SV *result;
  if (!SvTRUE(cxt->eval)) {
    if (S_setting(&cxt->forgive_me, "Storable::forgive_me") == 0)
      S_cxt_croak(cxt, "Can't eval, please set $Storable::Eval to a true value");
    result = Quon_newSVsv(sub);
  } else {
    ENTER;
    SAVETMPS;
    SV *code;
    if (SvROK(cxt->eval) && SvTYPE(SvRV(cxt->eval)) == SVt_PVCV) {
      Quon_sv_setpvn(GvSVn(QN_errgv), "", 0);
      dSP;
      PUSHMARK(sp);
      XPUSHs(Quon_sv_2mortal(Quon_newSVsv(sub)));
      PUTBACK;
      const I32 count = Quon_call_sv(cxt->eval, G_SCALAR);
      SPAGAIN;
      if (count != 1) S_cxt_croak(cxt, "Unexpected return value from $Storable::Eval callback\n");
      code = POPs;
      PUTBACK;
      SV *const err = GvSV(QN_errgv);
      if (err && SvTRUE(err)) S_cxt_croak(cxt, "code %s caused an error: %s", SvPV_nolen(sub), SvPV_nolen(err));
    } else {
      code = Quon_eval_pv(SvPV_nolen(sub), 1);
    }
    if (!code || !SvROK(code) || SvTYPE(SvRV(code)) != SVt_PVCV)
      S_cxt_croak(cxt, "code %s did not evaluate to a subroutine reference\n", SvPV_nolen(sub));
    result = SvREFCNT_inc(SvRV(code));
    FREETMPS;
    LEAVE;
  }
  if (cname) S_bless_into(result, cname);
  S_seen_replace(cxt, tag, SvREFCNT_inc(result));
  return result;
}

static SV *S_retrieve_other(StContext *cxt, const char *) { S_corrupted(cxt); }

// Old images: arrays and hashes with per-element markers.
static SV *S_old_retrieve_array(StContext *cxt, const char *cname) {
  I32 n;
  if (!S_get_count(cxt, &n, 1)) return nullptr;
  AV *const av = Quon_newAV();
  if (!S_register(cxt, (SV *)av, cname)) return S_fail((SV *)av);
  for (I32 i = 0; i < n; ++i) {
    const int marker = S_get_byte(cxt);
    if (marker < 0) return S_fail((SV *)av);
    if (marker == OLD_ELEMENT_UNDEF) continue;
    if (marker != OLD_ELEMENT) S_corrupted(cxt);
    SV *const elem = S_retrieve(cxt, nullptr);
    if (!elem) return S_fail((SV *)av);
    if (!Quon_av_store(av, i, elem)) return S_fail((SV *)av, elem);
  }
  return (SV *)av;
}

static SV *S_old_retrieve_hash(StContext *cxt, const char *cname) {
  I32 n;
  if (!S_get_count(cxt, &n, 6)) return nullptr;
  HV *const hv = Quon_newHV();
  if (!S_register(cxt, (SV *)hv, cname)) return S_fail((SV *)hv);
  if (n) Quon_hv_ksplit(hv, S_presize(cxt, n) + 1);
  SV *shared_undef = nullptr;
  for (I32 i = 0; i < n; ++i) {
    const int marker = S_get_byte(cxt);
    if (marker < 0) return S_fail((SV *)hv);
    SV *value;
    if (marker == OLD_VALUE_UNDEF) {
      if (!shared_undef) shared_undef = Quon_sv_2mortal(Quon_newSV(0));
      value = SvREFCNT_inc(shared_undef);
    } else if (marker == OLD_VALUE) {
      value = S_retrieve(cxt, nullptr);
      if (!value) return S_fail((SV *)hv);
    } else {
      S_corrupted(cxt);
    }
    const int kmark = S_get_byte(cxt);
    if (kmark < 0) return S_fail((SV *)hv, value);
    if (kmark != OLD_KEY) S_corrupted(cxt);
    I32 klen;
    const char *key;
    if (!S_get_length(cxt, &klen) || !(key = S_hash_key(cxt, klen))) return S_fail((SV *)hv, value);
    if (!Quon_hv_store(hv, key, klen, value, 0)) return S_fail((SV *)hv, value);
  }
  return (SV *)hv;
}

static const Retriever S_sv_retrieve[ITEM_UNKNOWN + 1] = {
    S_retrieve_other,       S_retrieve_lscalar,     S_retrieve_array,          S_retrieve_hash,
    S_retrieve_ref,         S_retrieve_undef,       S_retrieve_integer,        S_retrieve_double,
    S_retrieve_byte,        S_retrieve_netint,      S_retrieve_scalar,         S_retrieve_tied_array,
    S_retrieve_tied_hash,   S_retrieve_tied_scalar, S_retrieve_sv_undef,       S_retrieve_sv_yes,
    S_retrieve_sv_no,       S_retrieve_blessed,     S_retrieve_idx_blessed,    S_retrieve_hook,
    S_retrieve_overloaded,  S_retrieve_tied_key,    S_retrieve_tied_idx,       S_retrieve_utf8str,
    S_retrieve_lutf8str,    S_retrieve_flag_hash,   S_retrieve_code,           S_retrieve_weakref,
    S_retrieve_weakoverloaded, S_retrieve_other};

static const Retriever S_sv_old_retrieve[ITEM_UNKNOWN + 1] = {
    S_retrieve_other,     S_retrieve_lscalar,     S_old_retrieve_array, S_old_retrieve_hash,
    S_retrieve_ref,       S_retrieve_undef,       S_retrieve_integer,   S_retrieve_double,
    S_retrieve_byte,      S_retrieve_netint,      S_retrieve_scalar,    S_retrieve_tied_array,
    S_retrieve_tied_hash, S_retrieve_tied_scalar, S_retrieve_other,     S_retrieve_other,
    S_retrieve_other,     S_retrieve_other,       S_retrieve_other,     S_retrieve_other,
    S_retrieve_other,     S_retrieve_other,       S_retrieve_other,     S_retrieve_other,
    S_retrieve_other,     S_retrieve_other,       S_retrieve_other,     S_retrieve_other,
    S_retrieve_other,     S_retrieve_other};

static SV *S_fetch_tag(StContext *cxt, IV tag) {
  SV *const sv = S_seen_value(cxt, tag);
  if (!sv || sv == &QN_sv_undef) S_cxt_croak(cxt, "Object #%ld should have been retrieved already", (long)tag);
  return SvREFCNT_inc(sv);
}

// Postfix class markers of images older than major 2.
static bool S_old_bless(StContext *cxt, SV *sv) {
  for (;;) {
    const int marker = S_get_byte(cxt);
    if (marker == OLD_BLESS_END) return true;
    I32 len;
    if (marker == OLD_BLESS_SHORT) {
      const int b = S_get_byte(cxt);
      if (b < 0) return false;
      len = b;
    } else if (marker == OLD_BLESS_LONG) {
      if (!S_get_length(cxt, &len)) return false;
    } else {
      return false;
    }
    const char *const name = S_read_key(cxt, len);
    if (!name) return false;
    S_bless_into(sv, name);
  }
}

// The item code of an image older than major 2, which writes every
// item's old tag before it: a back-reference is resolved here (into
// *backref), anything else has its old tag mapped to the next tag.
__attribute__((noinline)) static int S_old_item_code(StContext *cxt, SV **backref) {
  U8 oldtag[4];
  if (!S_get_bytes(cxt, oldtag, 4)) return -1;
  const int code = S_get_byte(cxt);
  if (code < 0) return -1;
  if (code == ITEM_BACKREF) {
    SV **const svp = Quon_hv_fetch(cxt->old_tag_map, (const char *)oldtag, 4, 0);
    U32 raw;
    if (cxt->netorder)
      raw = (U32)oldtag[0] << 24 | (U32)oldtag[1] << 16 | (U32)oldtag[2] << 8 | oldtag[3];
    else
      memcpy(&raw, oldtag, 4);
    if (!svp) S_cxt_croak(cxt, "Old tag 0x%lx should have been mapped already", (unsigned long)raw);
    *backref = S_fetch_tag(cxt, SvIV(*svp));
    return code;
  }
  if (!Quon_hv_store(cxt->old_tag_map, (const char *)oldtag, 4, Quon_newSViv(cxt->tag_count), 0)) return -1;
  return code;
}

// An item code this version does not know, in an image of a later minor
// version: refused with its own message when such images are accepted.
__attribute__((noinline)) static void S_future_item(StContext *cxt, int code) {
  if (cxt->accept_future_minor == -1)
    cxt->accept_future_minor = SvTRUE(Quon_get_sv("Storable::accept_future_minor", GVFETCH_ADD)) ? 1 : 0;
  if (cxt->accept_future_minor == 1)
    S_cxt_croak(cxt,
                "Storable binary image v%d.%d contains data of type %d. This Storable is v%d.%d and can only "
                "handle data types up to %d",
                cxt->version_major, cxt->version_minor, code, BIN_MAJOR, BIN_MINOR, ITEM_LAST_KNOWN);
}

[[noreturn]] __attribute__((noinline, cold)) static void S_too_deep(StContext *cxt) { S_cxt_croak(cxt, "Storable: image nested too deeply"); }

static SV *S_retrieve(StContext *cxt, const char *cname) {
  int code;
  if (UNLIKELY(cxt->old_tag_map != nullptr)) {
    SV *backref = nullptr;
    code = S_old_item_code(cxt, &backref);
    if (code < 0) return nullptr;
    if (code == ITEM_BACKREF) return backref;
  } else {
    code = S_get_byte(cxt);
    if (code < 0) return nullptr;
    if (code == ITEM_BACKREF) {
      I32 tag;
      if (!S_get_length(cxt, &tag)) return nullptr;
      return S_fetch_tag(cxt, tag);
    }
    if (UNLIKELY(code >= ITEM_UNKNOWN) && cxt->version_minor > BIN_MINOR) S_future_item(cxt, code);
  }
  if (UNLIKELY(++cxt->depth > S_MAX_DEPTH || xsdepth_exhausted())) S_too_deep(cxt);
  RetrieveFrame frame(cxt);
  SV *const sv = cxt->retrieve_table[code > ITEM_UNKNOWN ? ITEM_UNKNOWN : code](cxt, cname);
  frame.finished = true;
  --cxt->depth;
  if (!sv) return nullptr;
  if (UNLIKELY(cxt->version_major < 2) && !S_old_bless(cxt, sv)) {
    SvREFCNT_dec(sv);
    return nullptr;
  }
  return sv;
}

// Reads and checks the header. False when the data ended inside it.
static bool S_magic_check(StContext *cxt) {
  int mode;
  int old_order_len = -1;
  if (cxt->io_handle) {
    char buf[11];
    if (!S_get_bytes(cxt, buf, 5)) return false;
    if (memcmp(buf, S_magic_new, 4) == 0) {
      mode = (U8)buf[4];
    } else {
      if (!S_get_bytes(cxt, buf + 5, 6)) return false;
      if (memcmp(buf, S_magic_old, 10) != 0) S_cxt_croak(cxt, "File is not a quon storable");
      mode = (U8)buf[10];
      if (mode > 1) old_order_len = mode;
    }
  } else {
    mode = S_get_byte(cxt);
    if (mode < 0) return false;
  }
  int major = old_order_len >= 0 ? -1 : mode >> 1;
  int minor = 0;
  if (major >= 2) {
    minor = S_get_byte(cxt);
    if (minor < 0) return false;
  }
  cxt->version_major = major;
  cxt->version_minor = minor;
  cxt->retrieve_table = major >= 1 ? S_sv_retrieve : S_sv_old_retrieve;
  if (major > BIN_MAJOR || (major == BIN_MAJOR && minor > BIN_MINOR &&
                            S_setting(&cxt->accept_future_minor, "Storable::accept_future_minor") == 0))
    S_cxt_croak(cxt, "Storable binary image v%d.%d more recent than I am (v%d.%d)", major, minor, BIN_MAJOR,
                BIN_MINOR);
  cxt->netorder = old_order_len >= 0 ? 0 : mode & 1;
  if (cxt->netorder) return true;
  int c = old_order_len;
  if (c < 0) {
    c = S_get_byte(cxt);
    if (c < 0) return false;
  }
  const bool has_double = major >= 2 && minor >= 2;
  U8 buf[256 + 4];
  if (!S_get_bytes(cxt, buf, (STRLEN)c + 3 + (has_double ? 1 : 0))) return false;
  const char *const order = S_byteorder();
  if ((STRLEN)c != strlen(order) || memcmp(buf, order, (STRLEN)c) != 0)
    S_cxt_croak(cxt, "Byte order is not compatible");
  if (buf[c] != sizeof(int)) S_cxt_croak(cxt, "Integer size is not compatible");
  if (buf[c + 1] != sizeof(long)) S_cxt_croak(cxt, "Long integer size is not compatible");
  if (buf[c + 2] != sizeof(char *)) S_cxt_croak(cxt, "Pointer size is not compatible");
  if (has_double && buf[c + 3] != sizeof(NV)) S_cxt_croak(cxt, "Double size is not compatible");
  return true;
}

// ---- Entry points ----

// The context an operation starts from: cleaned after a death, nested
// when an operation is already running in it.
static StContext *S_start_context(void) {
  xsdepth_note_top();
  StContext *cxt = S_context_ptr;
  if (cxt->dirty) S_clean_context(cxt);
  if (cxt->in_use) cxt = S_allocate_context(cxt);
  return cxt;
}

// Runs when the scope of an operation ends. An operation still in use
// (or marked) then was left by a die, from its own messages or from a
// hook, a tied value, an overload or a module load: it is cleaned at
// once, and a nested one gives the current place back to the operation
// it ran inside, so that neither its tables nor the running flags of the
// operations around it outlive it.
static void S_operation_unwound(void *p) {
  StContext *const cxt = (StContext *)p;
  if (cxt->in_use || cxt->dirty) {
    S_clean_context(cxt);
    if (cxt->previous && S_context_ptr == cxt) S_free_context(cxt);
  }
  SvREFCNT_dec(cxt->self_ref);
}

static void S_guard_operation(StContext *cxt) {
  ENTER;
  SvREFCNT_inc_simple_void_NN(cxt->self_ref);
  SAVEDESTRUCTOR(S_operation_unwound, cxt);
}

static bool S_do_store(QuonIO *f, SV *sv, int operation, int netorder, SV **res) {
  StContext *cxt = S_start_context();
  S_guard_operation(cxt);
  if (!SvROK(sv)) S_cxt_croak(cxt, "Not a reference");
  sv = SvRV(sv);
  if (!f) {
    MemBuffer *const mb = &cxt->mem_buffer;
    if (!mb->base) {
      mb->base = (char *)Quon_safesysmalloc(S_MEMBUF_STEP);
      mb->size = S_MEMBUF_STEP;
    }
    mb->cur = mb->base;
    mb->end = mb->base + mb->size;
  }
  S_init_store_context(cxt, f, operation | CXT_STORE, netorder);
  int status = S_magic_write(cxt);
  if (!status) status = S_store(cxt, sv);
  if (!status && !f && res)
    *res = Quon_newSVpvn(cxt->mem_buffer.base, (STRLEN)(cxt->mem_buffer.cur - cxt->mem_buffer.base));
  S_clean_store_context(cxt);
  if (cxt->previous && !(operation & CXT_CLONE)) S_free_context(cxt);
  LEAVE;
  return status == 0;
}

static SV *S_do_retrieve(QuonIO *f, SV *in, int operation) {
  StContext *cxt = S_start_context();
  S_guard_operation(cxt);
  if (!cxt->key_buffer) {
    cxt->key_buffer = (char *)Quon_safesysmalloc(128);
    cxt->key_size = 128;
  }
  if (in && !f) {
    if (SvUTF8(in)) {
      STRLEN len;
      const char *const s = SvPV(in, len);
      bool is_utf8 = true;
      U8 *const bytes = Quon_bytes_from_utf8((const U8 *)s, &len, &is_utf8);
      if (is_utf8) S_cxt_croak(cxt, "Frozen string corrupt - contains characters outside 0-255");
      if ((const char *)bytes != s) {
        in = Quon_sv_2mortal(Quon_newSVpvn((const char *)bytes, len));
        Safefree(bytes);
      }
    }
    cxt->saved_buffer = cxt->mem_buffer;
    cxt->membuf_borrowed = 1;
    if (!SvPOKp(in)) S_cxt_croak(cxt, "Not a scalar string");
    MemBuffer *const mb = &cxt->mem_buffer;
    mb->base = mb->cur = SvPVX(in);
    mb->size = SvCUR(in);
    mb->end = mb->base + SvCUR(in);
  }
  cxt->io_handle = f;
  cxt->version_major = 0;
  cxt->version_minor = 0;
  if (!S_magic_check(cxt))
    S_cxt_croak(cxt, "Magic number checking on storable %s failed", f ? "file" : "string");
  int tainted;
  if (operation & CXT_CLONE)
    tainted = cxt->tainted_source;
  else
    tainted = f ? 1 : (in && SvMAGICAL(in) && Quon_sv_tainted(in));
  S_init_retrieve_context(cxt, operation | CXT_RETRIEVE, tainted);
  SV *const sv = S_retrieve(cxt, nullptr);
  if (in && !f) {
    cxt->mem_buffer = cxt->saved_buffer;
    cxt->membuf_borrowed = 0;
  }
  const bool old_image = cxt->old_tag_map != nullptr;
  S_clean_retrieve_context(cxt);
  if (cxt->previous) S_free_context(cxt);
  LEAVE;
  if (!sv) return &QN_sv_undef;
  if (old_image && SvROK(sv) && SvOBJECT(SvRV(sv))) return sv;
  if (SvOBJECT(sv)) {
    if (S_has_overloading(SvSTASH(sv))) SvFLAGS_on(sv, SVf_AMAGIC);
  }
  return Quon_newRV_noinc(sv);
}

static SV *S_dclone(SV *sv) {
  StContext *cxt = S_context_ptr;
  if (cxt->dirty) S_clean_context(cxt);
  if (SvTYPE(sv) == SVt_PVLV && SvRMAGICAL(sv) && Quon_mg_find(sv, 'p')) SvGETMAGIC(sv);
  if (!S_do_store(nullptr, sv, CXT_CLONE, 0, nullptr)) return &QN_sv_undef;
  cxt = S_context_ptr;
  MemBuffer *const mb = &cxt->mem_buffer;
  if (!mb->base) {
    mb->base = (char *)Quon_safesysmalloc(S_MEMBUF_STEP);
    mb->size = S_MEMBUF_STEP;
  }
  const STRLEN written = (STRLEN)(mb->cur - mb->base);
  mb->cur = mb->base;
  mb->end = mb->base + (written ? written : mb->size);
  cxt->tainted_source = SvMAGICAL(sv) && Quon_sv_tainted(sv) ? 1 : 0;
  return S_do_retrieve(nullptr, nullptr, CXT_CLONE);
}

// The output or input stream of a handle argument; null when it has none.
static QuonIO *S_stream(SV *f, bool output) {
  IO *const io = Quon_sv_2io(f);
  return output ? IoOFP(io) : IoIFP(io);
}

// ---- Native subs ----

static void S_return_int(I32 ax, IV value) {
  dXSTARG;
  Quon_sv_setiv(targ, value);
  SvSETMAGIC(targ);
  ST(0) = targ;
}

// pstore (alias 0) and net_pstore (alias 1).
extern "C" void XS_Storable_pstore(CV *cv) {
  dXSARGS;
  if (items != 2) Quon_croak_xs_usage(cv, "f, obj");
  const bool ok = S_do_store(S_stream(ST(0), true), ST(1), 0, (int)CvXSUBANY(cv).any_i32, nullptr);
  S_return_int(ax, ok ? 1 : 0);
  XSRETURN(1);
}

// mstore (alias 0) and net_mstore (alias 1).
extern "C" void XS_Storable_mstore(CV *cv) {
  dXSARGS;
  if (items != 1) Quon_croak_xs_usage(cv, "obj");
  SV *image = nullptr;
  const bool ok = S_do_store(nullptr, ST(0), 0, (int)CvXSUBANY(cv).any_i32, &image);
  if (!ok || !image) {
    SvREFCNT_dec(image);
    XSRETURN_UNDEF;
  }
  ST(0) = Quon_sv_2mortal(image);
  XSRETURN(1);
}

static void S_return_value(I32 ax, SV *sv) { ST(0) = sv == &QN_sv_undef ? sv : Quon_sv_2mortal(sv); }

extern "C" void XS_Storable_pretrieve(CV *cv) {
  dXSARGS;
  if (items != 1) Quon_croak_xs_usage(cv, "f");
  S_return_value(ax, S_do_retrieve(S_stream(ST(0), false), nullptr, 0));
  XSRETURN(1);
}

extern "C" void XS_Storable_mretrieve(CV *cv) {
  dXSARGS;
  if (items != 1) Quon_croak_xs_usage(cv, "sv");
  S_return_value(ax, S_do_retrieve(nullptr, ST(0), 0));
  XSRETURN(1);
}

extern "C" void XS_Storable_dclone(CV *cv) {
  dXSARGS;
  if (items != 1) Quon_croak_xs_usage(cv, "sv");
  S_return_value(ax, S_dclone(ST(0)));
  XSRETURN(1);
}

extern "C" void XS_Storable_init_perinterp(CV *cv) {
  dXSARGS;
  if (items != 0) Quon_croak_xs_usage(cv, "");
  S_init_perinterp();
  XSRETURN_EMPTY;
}

// last_op_in_netorder (alias 0), is_storing (1) and is_retrieving (2).
extern "C" void XS_Storable_last_op_in_netorder(CV *cv) {
  dXSARGS;
  if (items != 0) Quon_croak_xs_usage(cv, "");
  const StContext *const cxt = S_context_ptr;
  IV result;
  switch (CvXSUBANY(cv).any_i32) {
    // A context left by a die is marked dirty: it is no longer running.
    case 1: result = cxt->in_use && !cxt->dirty && (cxt->operation & CXT_STORE); break;
    case 2: result = cxt->in_use && !cxt->dirty && (cxt->operation & CXT_RETRIEVE); break;
    default: result = cxt->netorder; break;
  }
  S_return_int(ax, result);
  XSRETURN(1);
}

extern "C" void XS_Storable__Cxt_DESTROY(CV *cv) {
  dXSARGS;
  if (items != 1) Quon_croak_xs_usage(cv, "self");
  SV *const self = ST(0);
  if (SvROK(self) && SvPOK(SvRV(self)) && SvCUR(SvRV(self)) == sizeof(StContext)) {
    StContext *const cxt = (StContext *)SvPVX(SvRV(self));
    Safefree(cxt->key_buffer);
    cxt->key_buffer = nullptr;
    Safefree(cxt->deferred);
    cxt->deferred = nullptr;
    if (!cxt->membuf_borrowed)
      Safefree(cxt->mem_buffer.base);
    else
      Safefree(cxt->saved_buffer.base);
    cxt->mem_buffer.base = cxt->saved_buffer.base = nullptr;
    if (S_context_ptr == cxt) S_context_ptr = nullptr;
  }
  XSRETURN_EMPTY;
}

// ---- Boot ----

static void S_newXS_alias(const char *name, XSUBADDR_t fn, const char *proto, I32 alias) {
  CV *const cv = Quon_newXS_flags(name, fn, "Storable", proto, 0);
  CvXSUBANY(cv).any_i32 = alias;
}

extern "C" void boot_Storable(CV *) {
  dXSARGS;
  XS_VERSION_CHECK("2.22");
  S_newXS_alias("Storable::init_perinterp", XS_Storable_init_perinterp, "", 0);
  S_newXS_alias("Storable::pstore", XS_Storable_pstore, "$$", 0);
  S_newXS_alias("Storable::net_pstore", XS_Storable_pstore, "$$", 1);
  S_newXS_alias("Storable::mstore", XS_Storable_mstore, "$", 0);
  S_newXS_alias("Storable::net_mstore", XS_Storable_mstore, "$", 1);
  S_newXS_alias("Storable::pretrieve", XS_Storable_pretrieve, "$", 0);
  S_newXS_alias("Storable::mretrieve", XS_Storable_mretrieve, "$", 0);
  S_newXS_alias("Storable::dclone", XS_Storable_dclone, "$", 0);
  S_newXS_alias("Storable::last_op_in_netorder", XS_Storable_last_op_in_netorder, "", 0);
  S_newXS_alias("Storable::is_storing", XS_Storable_last_op_in_netorder, "", 1);
  S_newXS_alias("Storable::is_retrieving", XS_Storable_last_op_in_netorder, "", 2);
  Quon_newXS("Storable::Cxt::DESTROY", XS_Storable__Cxt_DESTROY, "Storable");
  HV *const stash = Quon_gv_stashpv("Storable", GVFETCH_ADD);
  Quon_newCONSTSUB(stash, "BIN_MAJOR", Quon_newSViv(BIN_MAJOR));
  Quon_newCONSTSUB(stash, "BIN_MINOR", Quon_newSViv(BIN_MINOR));
  Quon_newCONSTSUB(stash, "BIN_WRITE_MINOR", Quon_newSViv(BIN_WRITE_MINOR));
  S_init_perinterp();
  Quon_get_sv("Storable::drop_utf8", GVFETCH_ADD | GVFETCH_ADDMULTI);
  XS_BOOT_UNITCHECK;
  XSRETURN_YES;
}
