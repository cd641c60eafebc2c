// The internal interface of io/: what the stream library and the I/O
// run functions share besides the stream interface of io/quonio.h and the
// glob handles of io/doio.h, which quon.h carries. Only the sources of io/
// include it, after quon.h.
#ifndef QUON_IO_INTERNAL_H
#define QUON_IO_INTERNAL_H

#include <cerrno>
#include <cstring>

#include "io/quonio.h"

// ==== Stream library helpers ====
// Helpers shared by the sources of the stream library; not part of its
// interface.

// An operation on a closed handle: EBADF and the closed result.
template <class R>
static inline R S_closed(R result) {
  errno = EBADF;
  return result;
}

// An operation the layer does not implement: EINVAL and the failure result.
template <class R>
static inline R S_noslot(R result) {
  errno = EINVAL;
  return result;
}

// Word 0 of a handle-table block links the next block.
static inline QuonIO *S_next_block(QuonIO *block) {
  QuonIO *next;
  memcpy(&next, &block[0], sizeof next);
  return next;
}

static inline void S_set_next_block(QuonIO *block, QuonIO *next) { memcpy(&block[0], &next, sizeof next); }

static inline Size_t S_min(Size_t a, Size_t b) { return a < b ? a : b; }

// True while a layer of the handle is being popped (`QuonIO_pop`).
bool QuonIO_popping(QuonIO *f);

// The common start of a buffering layer's write: the buffer exists, the
// handle is writable and no read-ahead is in the way. False when the write
// is already answered, with its result in *result.
bool QuonIOBuf_write_start(QuonIO *f, const void *vbuf, Size_t count, SSize_t *result);

// The buffering layer of a handle that writes through it plainly: the top
// layer is that layer, writing and holding no read-ahead, neither UTF-8 nor
// line-buffered nor unbuffered, in no error, with its buffer made; null for
// any other. Bytes that leave room in its buffer (QuonIO_plain_room is
// more than their count) may be copied in at ptr, with LAYERF_WRBUF set, as
// the layer's own write would copy them without flushing.
static inline QuonIOBuf *QuonIO_plain_writer(QuonIO *fp) {
  if (!QuonIOValid(fp)) return nullptr;
  const QuonIO_layer_vtable *const tab = (*fp)->tab;
  if (tab != &QuonIO_quonio && (tab->Write != QuonIOBuf_write || tab->Error != QuonIOBase_error)) return nullptr;
  QuonIOBuf *const b = QuonIOSelf(fp, QuonIOBuf);
  constexpr U32 kMust = LAYERF_CANWRITE;
  constexpr U32 kTested = kMust | LAYERF_RDBUF | LAYERF_LINEBUF | LAYERF_UNBUF | LAYERF_UTF8 | LAYERF_ERROR;
  return (b->base.flags & kTested) == kMust && b->buf ? b : nullptr;
}

static inline Size_t QuonIO_plain_room(const QuonIOBuf *b) { return b->bufsiz - (Size_t)(b->ptr - b->buf); }

// ==== The line reader's buffer access ====

// Room for `need` bytes; a record that keeps needing more grows by half
// again so long records cost amortised linear time.
static inline char *reader_room(SV *sv, STRLEN need, bool again) {
  if (SvLEN(sv) >= need) return SvPVX(sv);
  if (again && need < SvLEN(sv) + SvLEN(sv) / 2) need = SvLEN(sv) + SvLEN(sv) / 2;
  return Quon_sv_grow(sv, need);
}

// The buffering layer's record when the top layer reads through that
// layer's own pointer and count functions and has its buffer: the reader
// then does what those functions do in place, without the calls. The
// default buffering layer is known by its table alone.
static inline QuonIOBuf *plain_read_buffer(QuonIO *fp) {
  if (!QuonIOValid(fp)) return nullptr;
  const QuonIO_layer_vtable *const tab = (*fp)->tab;
  if (tab != &QuonIO_quonio &&
      (tab->Get_ptr != QuonIOBuf_get_ptr || tab->Get_cnt != QuonIOBuf_get_cnt || tab->Set_ptrcnt != QuonIOBuf_set_ptrcnt))
    return nullptr;
  QuonIOBuf *const b = QuonIOSelf(fp, QuonIOBuf);
  return b->buf ? b : nullptr;
}

static inline SSize_t plain_read_count(const QuonIOBuf *b) { return (b->base.flags & LAYERF_RDBUF) ? b->end - b->ptr : 0; }

static inline void plain_read_consumed(QuonIOBuf *b, char *ptr) {
  b->ptr = ptr;
  b->base.flags |= LAYERF_RDBUF;
}

// The byte that ends a record when $/ is one plain byte ("\n" while
// compiling, or with no $/ at all), else -1.
static inline int one_byte_separator(void) {
  SV *const rs = QN_rs;
  if (!rs || QN_curcop == &QN_compiling) return '\n';
  if ((SvFLAGS(rs) & (SVf_POK | SVf_ROK | SVs_GMG | SVf_UTF8)) != SVf_POK || SvCUR(rs) != 1) return -1;
  return (U8)SvPVX_const(rs)[0];
}

// True for a value the reader may overwrite in place: a string (no
// reference, nothing read-only or fake) that owns its buffer.
static inline bool line_target_plain(const SV *sv) {
  return !(SvFLAGS(sv) & SVf_THINKFIRST) && SvTYPE(sv) >= SVt_PV && SvLEN(sv) && SvPVX(sv);
}

// The commonest call of all: a fresh line, a one-byte separator, a value
// that owns its buffer, and a plain buffering layer, reading bytes with
// fast gets allowed and holding read-ahead, that holds the whole line.
// Does what the general path does for it and returns the string, or
// returns null having changed nothing.
static inline char *line_in_buffer(SV *sv, QuonIO *fp) {
  if (!line_target_plain(sv) || !QuonIOValid(fp) ||
      ((*fp)->flags & (LAYERF_UTF8 | LAYERF_FASTGETS | LAYERF_RDBUF)) != (LAYERF_FASTGETS | LAYERF_RDBUF))
    return nullptr;
  const int rslast = one_byte_separator();
  if (rslast < 0) return nullptr;
  QuonIOBuf *const plain = plain_read_buffer(fp);
  if (!plain) return nullptr;
  char *const ptr = plain->ptr;
  const SSize_t cnt = plain->end - ptr;
  if (cnt <= 0 || !ptr) return nullptr;
  const char *const hit = (const char *)memchr(ptr, rslast, (size_t)cnt);
  if (!hit) return nullptr;
  const STRLEN take = (STRLEN)(hit - ptr) + 1;
  SvFLAGS(sv) = (SvFLAGS(sv) & ~(SVf_OK | SVf_UTF8)) | SVf_POK | SVp_POK;
  char *const buf = reader_room(sv, take + 1, false);
  // Consumed before the copy, which cannot fail: the layer is then not
  // needed past the call.
  plain->ptr = ptr + take;
  memcpy(buf, ptr, take);
  buf[take] = '\0';
  SvCUR_set(sv, take);
  return buf;
}

#endif
