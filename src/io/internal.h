// The internal interface of io/: what the stream library and the I/O
// run functions share besides the stream interface of io/quonio.h and the
// glob handles of io/doio.h, which quon.h carries. Only the sources of io/
// include it.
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
  if (tab->Write != QuonIOBuf_write || tab->Error != QuonIOBase_error) return nullptr;
  QuonIOBuf *const b = QuonIOSelf(fp, QuonIOBuf);
  constexpr U32 kMust = LAYERF_CANWRITE;
  constexpr U32 kTested = kMust | LAYERF_RDBUF | LAYERF_LINEBUF | LAYERF_UNBUF | LAYERF_UTF8 | LAYERF_ERROR;
  return (b->base.flags & kTested) == kMust && b->buf ? b : nullptr;
}

static inline Size_t QuonIO_plain_room(const QuonIOBuf *b) { return b->bufsiz - (Size_t)(b->ptr - b->buf); }

#endif
