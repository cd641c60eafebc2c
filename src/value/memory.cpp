// Memory wrappers and saved strings.
#include "quon.h"

#include <unistd.h>

extern "C" {
const char QN_no_mem[] = "Out of memory!\n";
const char QN_memory_wrap[] = "panic: memory wrap";
#ifdef QUON_ALLOC_STRESS
// Debug builds: when positive, the allocation that brings it to zero fails.
long Quon_debug_alloc_fail_countdown = 0;
#endif
}

// No block can be larger than the address differences it must allow: a
// request beyond that fails here, as if the system had refused it, rather
// than reaching an allocator that may treat it as a fault.
static inline bool S_alloc_should_fail(size_t size) {
  if (UNLIKELY(size > (size_t)PTRDIFF_MAX)) return true;
#ifdef QUON_ALLOC_STRESS
  if (Quon_debug_alloc_fail_countdown > 0 && --Quon_debug_alloc_fail_countdown == 0) return true;
#endif
  return false;
}

// The descriptor of the error log handle: STDERR's output handle when the
// glob, its I/O value and the handle exist, else the I/O library's standard
// error, else (before the library is set up) descriptor 2.
extern "C" int Quon_error_log_fd(void) {
  GV *gv = QN_stderrgv;
  if (gv && SvTYPE(gv) == SVt_PVGV && isGV_with_GP(gv) && GvGP(gv) && GvIOp(gv) && IoOFP(GvIOp(gv)))
    return Quon_QuonIO_fileno(IoOFP(GvIOp(gv)));
  if (QN_quonio) return Quon_QuonIO_fileno(Quon_QuonIO_stderr());
  return 2;
}

[[noreturn]] static void S_write_no_mem(void) {
  const int fd = Quon_error_log_fd();
  ssize_t written = write(fd, QN_no_mem, sizeof(QN_no_mem) - 1);
  (void)written;
  Quon_my_exit(1);
}

extern "C" void *Quon_safesysmalloc(size_t size) {
  if (size == 0) size = 1;
  void *p = S_alloc_should_fail(size) ? nullptr : malloc(size);
  if (LIKELY(p != nullptr)) return p;
  if (QN_nomemok) return nullptr;
  S_write_no_mem();
}

extern "C" void *Quon_safesysrealloc(void *block, size_t size) {
  if (size == 0) {
    Quon_safesysfree(block);
    return nullptr;
  }
  if (!block) return Quon_safesysmalloc(size);
  void *p = S_alloc_should_fail(size) ? nullptr : realloc(block, size);
  if (LIKELY(p != nullptr)) return p;
  if (QN_nomemok) return nullptr;
  S_write_no_mem();
}

extern "C" void Quon_safesysfree(void *block) { free(block); }

static const size_t S_small_zeroed_max = 512;

// The bucket array of a new hash (8 slots) is made and freed with every
// record, object and tree node. Freed in their thousands at once (a tree
// let go) these blocks overflow malloc's per-thread cache and each pays
// the allocator's general path twice; freed arrays of that size are kept
// here instead, up to a bound, and given to the next zeroed request of the
// same size. They are ordinary malloc blocks, so whoever takes one may
// free or resize it as any other.
static const size_t S_kept_block_bytes = 8 * sizeof(void *);
static const size_t S_kept_blocks_max = (size_t)1 << 17;
static void *S_kept_blocks = nullptr;
static size_t S_kept_count = 0;

extern "C" void Quon_safesysfree_sized(void *block, size_t size) {
  if (size == S_kept_block_bytes && S_kept_count < S_kept_blocks_max && block) {
    *(void **)block = S_kept_blocks;
    S_kept_blocks = block;
    ++S_kept_count;
    return;
  }
  free(block);
}

extern "C" void *Quon_safesyscalloc(size_t count, size_t size) {
  if (size == 0 || count > SIZE_MAX / size) Quon_croak("%s", QN_memory_wrap);
  if (count == 0) count = 1;
  const size_t total = count * size;
  void *p;
  if (S_alloc_should_fail(total)) {
    p = nullptr;
  } else if (total == S_kept_block_bytes && S_kept_blocks) {
    p = S_kept_blocks;
    S_kept_blocks = *(void **)p;
    --S_kept_count;
    memset(p, 0, total);
    return p;
  } else if (total <= S_small_zeroed_max) {
    // A small zeroed block (a hash's bucket array) is taken the way malloc
    // takes it, from the per-thread cache calloc passes over, and cleared
    // here: several times cheaper than calloc for the blocks made and freed
    // by every small hash.
    p = malloc(total);
    // (Hidden from the compiler, which would make the pair a calloc again.)
    asm("" : "+r"(p));
    if (p) memset(p, 0, total);
  } else {
    p = calloc(count, size);
  }
  if (LIKELY(p != nullptr)) return p;
  if (QN_nomemok) return nullptr;
  S_write_no_mem();
}

// For allocations the wrappers cannot make (op records come from calloc).
extern "C" void Quon_write_no_mem(void) { S_write_no_mem(); }

extern "C" void Quon_croak_memory_wrap(void) { Quon_croak("%s", QN_memory_wrap); }

extern "C" void *Quon_malloc(size_t size) { return malloc(size); }
extern "C" void *Quon_calloc(size_t count, size_t size) { return calloc(count, size); }
extern "C" void *Quon_realloc(void *block, size_t size) { return realloc(block, size); }
extern "C" void Quon_mfree(void *block) { free(block); }

// ---- Saved strings ----

extern "C" char *Quon_savepv(const char *pv) {
  if (!pv) return nullptr;
  const size_t len = strlen(pv) + 1;
  char *copy = (char *)Quon_safesysmalloc(len);
  memcpy(copy, pv, len);
  return copy;
}

extern "C" char *Quon_savepvn(const char *pv, size_t len) {
  if (len == SIZE_MAX) Quon_croak("%s", QN_memory_wrap);
  char *copy = (char *)Quon_safesysmalloc(len + 1);
  if (pv) {
    memcpy(copy, pv, len);
    copy[len] = '\0';
  } else {
    memset(copy, 0, len + 1);
  }
  return copy;
}

static char *S_shared_alloc(size_t size) {
  char *p = S_alloc_should_fail(size) ? nullptr : (char *)malloc(size);
  if (!p) S_write_no_mem();
  return p;
}

extern "C" char *Quon_savesharedpv(const char *pv) {
  if (!pv) return nullptr;
  const size_t len = strlen(pv) + 1;
  char *copy = S_shared_alloc(len);
  memcpy(copy, pv, len);
  return copy;
}

extern "C" char *Quon_savesharedpvn(const char *pv, size_t len) {
  if (len == SIZE_MAX) Quon_croak("%s", QN_memory_wrap);
  char *copy = S_shared_alloc(len + 1);
  copy[len] = '\0';
  // A NULL source gives zeroed bytes, as the unshared twin does.
  if (pv)
    memcpy(copy, pv, len);
  else
    memset(copy, 0, len);
  return copy;
}

extern "C" char *Quon_savesvpv(SV *sv) {
  STRLEN len;
  const char *pv;
  if (SvPOK(sv)) {
    pv = SvPVX(sv);
    len = SvCUR(sv);
  } else {
    pv = Quon_sv_2pv_flags(sv, &len, SV_GMAGIC | SV_CONST_RETURN);
  }
  char *copy = (char *)Quon_safesysmalloc(len + 1);
  memcpy(copy, pv, len);
  copy[len] = '\0';
  return copy;
}

