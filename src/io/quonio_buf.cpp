// The "quonio" buffering layer, whose functions the crlf and mmap layers and
// the buffering layers of extensions share, and the short-lived "pending"
// layer that holds pushed-back bytes above a layer that cannot take them.
#include "quon.h"
#include "io/internal.h"

#include <unistd.h>

static inline QuonIOBuf *S_buf(QuonIO *f) { return QuonIOSelf(f, QuonIOBuf); }

static inline bool S_has_heap_buffer(const QuonIOBuf *b) { return b->buf && b->buf != (const char *)&b->oneword; }

static void S_free_buffer(QuonIOBuf *b) {
  if (S_has_heap_buffer(b)) Safefree(b->buf);
  b->buf = b->end = b->ptr = nullptr;
  b->base.flags &= ~(U32)(LAYERF_RDBUF | LAYERF_WRBUF);
}

static inline void S_ensure_buffer(QuonIO *f) {
  if (!S_buf(f)->buf) Quon_QuonIO_get_base(f);
}

// ---- Buffer management ----

extern "C" char *QuonIOBuf_get_base(QuonIO *f) {
  QuonIOBuf *b = S_buf(f);
  if (!b->buf) {
    if (!b->bufsiz) b->bufsiz = QUONIO_BUFSIZ;
    // A buffer that cannot be had is not fatal: the one-word field serves.
    const U8 nomemok = QN_nomemok;
    QN_nomemok = 1;
    b->buf = (char *)Quon_safesyscalloc(b->bufsiz, 1);
    QN_nomemok = nomemok;
    if (!b->buf) {
      b->buf = (char *)&b->oneword;
      b->bufsiz = sizeof(b->oneword);
    }
    b->end = b->ptr = b->buf;
  }
  return b->buf;
}

extern "C" SSize_t QuonIOBuf_bufsiz(QuonIO *f) {
  QuonIOBuf *b = S_buf(f);
  S_ensure_buffer(f);
  return b->end - b->buf;
}

extern "C" char *QuonIOBuf_get_ptr(QuonIO *f) {
  S_ensure_buffer(f);
  return S_buf(f)->ptr;
}

extern "C" SSize_t QuonIOBuf_get_cnt(QuonIO *f) {
  QuonIOBuf *b = S_buf(f);
  S_ensure_buffer(f);
  return (b->base.flags & LAYERF_RDBUF) ? b->end - b->ptr : 0;
}

// A caller consumed bytes in place. The count is implied by end; a count-only
// update (no pointer) places ptr that many bytes before end.
extern "C" void QuonIOBuf_set_ptrcnt(QuonIO *f, char *ptr, SSize_t cnt) {
  QuonIOBuf *b = S_buf(f);
  S_ensure_buffer(f);
  b->ptr = ptr ? ptr : b->end - cnt;
  b->base.flags |= LAYERF_RDBUF;
}

extern "C" int QuonIOBuf_popped(QuonIO *f) {
  S_free_buffer(S_buf(f));
  return 0;
}

extern "C" QuonIO *QuonIOBuf_dup(QuonIO *f, QuonIO *o, CLONE_PARAMS *param, int flags) {
  return QuonIOBase_dup(f, o, param, flags);
}

// ---- Stream operations ----

// A terminal gets line buffering; the position starts at the layer below's.
extern "C" int QuonIOBuf_pushed(QuonIO *f, const char *mode, SV *arg, const QuonIO_layer_vtable *tab) {
  QuonIOBuf *b = S_buf(f);
  const int saved_errno = errno;
  if (b->base.next) {
    const int fd = Quon_QuonIO_fileno(f);
    if (fd >= 0 && isatty(fd)) b->base.flags |= LAYERF_LINEBUF | LAYERF_TTY;
    const Off_t posn = Quon_QuonIO_tell(QuonIONext(f));
    if (posn != -1) b->posn = posn;
  }
  errno = saved_errno;
  return QuonIOBase_pushed(f, mode, arg, tab);
}

static QuonIO *S_reopen_below(QuonIO *f, const QuonIO_layer_vtable *tab, QuonIO_layer_list *layers, IV n,
                              const char *mode, int fd, int imode, int perm, int narg, SV **args) {
  QuonIOBuf *b = S_buf(f);
  // Pending output goes to the old file; read-ahead of the old file is dropped.
  Quon_QuonIO_flush(f);
  QuonIO *below = QuonIONext(f);
  const QuonIO_layer_vtable *def = QuonIOValid(below) ? (*below)->tab : QuonIO_default_layer(0);
  const QuonIO_layer_vtable *lower = QuonIO_layer_fetch(layers, n - 1, def);
  if (!lower->Open) return S_noslot<QuonIO *>(nullptr);
  if (!lower->Open(lower, layers, n - 1, mode, fd, imode, perm, below, narg, args)) return nullptr;
  if (b->buf) b->ptr = b->end = b->buf;
  b->base.flags &= ~(U32)(LAYERF_RDBUF | LAYERF_WRBUF | LAYERF_EOF | LAYERF_ERROR);
  SV *arg = n >= 0 && n < layers->cur ? QuonIO_arg_fetch(layers, n) : nullptr;
  return (*f)->tab->Pushed(f, mode, arg, tab) == 0 ? f : nullptr;
}

extern "C" QuonIO *QuonIOBuf_open(const QuonIO_layer_vtable *tab, QuonIO_layer_list *layers, IV n,
                                  const char *mode, int fd, int imode, int perm, QuonIO *f, int narg, SV **args) {
  if (QuonIOValid(f)) return S_reopen_below(f, tab, layers, n, mode, fd, imode, perm, narg, args);
  const QuonIO_layer_vtable *lower = QuonIO_layer_fetch(layers, n - 1, QuonIO_default_layer(0));
  if (!lower->Open) return S_noslot<QuonIO *>(nullptr);
  f = lower->Open(lower, layers, n - 1, mode, fd, imode, perm, f, narg, args);
  if (!f) return nullptr;
  SV *arg = n >= 0 && n < layers->cur ? QuonIO_arg_fetch(layers, n) : nullptr;
  if (!QuonIO_push(f, tab, mode, arg)) {
    Quon_QuonIO_close(f);
    return nullptr;
  }
  // Standard error is unbuffered.
  if (*mode == 'I' && Quon_QuonIO_fileno(f) == 2) (*f)->flags |= LAYERF_UNBUF;
  return f;
}

// A large read of the plain layer: what the buffer holds, then the rest
// straight from the layer below into the caller's memory, instead of one
// fill and copy per buffer's worth. The buffer is left empty and its file
// position moved on, as a fill and a full copy would leave them.
static SSize_t S_read_past_buffer(QuonIO *f, QuonIOBuf *b, char *out, Size_t count) {
  Size_t done = 0;
  if ((b->base.flags & LAYERF_RDBUF) && b->ptr < b->end) {
    done = S_min((Size_t)(b->end - b->ptr), count);
    memcpy(out, b->ptr, done);
    b->ptr += done;
    if (done == count) return (SSize_t)done;
  }
  if (Quon_QuonIO_flush(f) != 0) return (SSize_t)done;
  QuonIO *const below = QuonIONext(f);
  while (done < count) {
    const SSize_t got = Quon_QuonIO_read(below, out + done, count - done);
    if (got <= 0) {
      if (got == 0)
        b->base.flags |= LAYERF_EOF;
      else if (errno != EAGAIN)
        b->base.flags |= LAYERF_ERROR;
      break;
    }
    b->posn += got;
    done += (Size_t)got;
  }
  return (SSize_t)done;
}

extern "C" SSize_t QuonIOBuf_read(QuonIO *f, void *vbuf, Size_t count) {
  S_ensure_buffer(f);
  QuonIOBuf *const b = S_buf(f);
  if (count >= 4 * b->bufsiz && (*f)->tab == &QuonIO_quonio && b->base.next &&
      (b->base.flags & (LAYERF_CANREAD | LAYERF_WRBUF | LAYERF_TTY)) == LAYERF_CANREAD &&
      !QuonIO_fast_gets(QuonIONext(f)))
    return S_read_past_buffer(f, b, (char *)vbuf, count);
  return QuonIOBase_read(f, vbuf, count);
}

// Takes what a buffered layer below already holds (refilling it once when it
// is empty) instead of calling its Read, so that a pipe or terminal never
// blocks for more than one fill. Returns the bytes copied, 0 at end of data,
// -1 on error.
static SSize_t S_fill_from_buffered(QuonIOBuf *b, QuonIO *below) {
  SSize_t avail = Quon_QuonIO_get_cnt(below);
  if (avail <= 0) {
    if (Quon_QuonIO_fill(below) != 0) {
      if (!Quon_QuonIO_error(below) && Quon_QuonIO_eof(below)) return 0;
      return -1;
    }
    avail = Quon_QuonIO_get_cnt(below);
    if (avail <= 0) return avail < 0 ? -1 : 0;
  }
  const Size_t take = S_min((Size_t)avail, b->bufsiz);
  char *ptr = Quon_QuonIO_get_ptr(below);
  memcpy(b->buf, ptr, take);
  Quon_QuonIO_set_ptrcnt(below, ptr + take, avail - (SSize_t)take);
  return (SSize_t)take;
}

extern "C" int QuonIOBuf_fill(QuonIO *f) {
  if (Quon_QuonIO_flush(f) != 0) return -1;
  QuonIOBuf *b = S_buf(f);
  // Prompts written to line-buffered handles must be out before we block.
  if (b->base.flags & LAYERF_TTY) QuonIOBase_flush_linebuf();
  S_ensure_buffer(f);
  b->ptr = b->end = b->buf;
  if (!b->base.next) {
    b->base.flags |= LAYERF_EOF;
    return -1;
  }
  QuonIO *below = QuonIONext(f);
  const SSize_t got =
      QuonIO_fast_gets(below) ? S_fill_from_buffered(b, below) : Quon_QuonIO_read(below, b->ptr, b->bufsiz);
  if (got <= 0) {
    // A non-blocking descriptor with no data yet is not a failed stream.
    if (got == 0)
      b->base.flags |= LAYERF_EOF;
    else if (errno != EAGAIN)
      b->base.flags |= LAYERF_ERROR;
    return -1;
  }
  b->end = b->buf + got;
  b->base.flags |= LAYERF_RDBUF;
  return 0;
}

// The position just after the last newline of the data, or its start.
static const char *S_last_newline_end(const char *data, Size_t count) {
  const char *p = data + count;
  while (p > data && p[-1] != '\n') p--;
  return p;
}

bool QuonIOBuf_write_start(QuonIO *f, const void *vbuf, Size_t count, SSize_t *result) {
  QuonIOBuf *b = S_buf(f);
  S_ensure_buffer(f);
  *result = 0;
  if (!(b->base.flags & LAYERF_CANWRITE)) return false;
  if (b->base.flags & LAYERF_RDBUF) {
    if (Quon_QuonIO_flush(f) != 0) return false;
    // Read-ahead that cannot be given back (a terminal or socket opened for
    // both) stays; the data goes straight to the layer below.
    if (b->base.flags & LAYERF_RDBUF) {
      if (b->base.next) *result = Quon_QuonIO_write(QuonIONext(f), vbuf, count);
      return false;
    }
  }
  return true;
}

extern "C" SSize_t QuonIOBuf_write(QuonIO *f, const void *vbuf, Size_t count) {
  QuonIOBuf *b = S_buf(f);
  SSize_t result;
  if (!QuonIOBuf_write_start(f, vbuf, count, &result)) return result;
  const char *data = (const char *)vbuf;
  const char *flushptr = (b->base.flags & LAYERF_LINEBUF) ? S_last_newline_end(data, count) : data;
  SSize_t written = 0;
  while (count > 0) {
    Size_t room = S_min(b->bufsiz - (Size_t)(b->ptr - b->buf), count);
    if (flushptr > data && flushptr <= data + room) room = (Size_t)(flushptr - data);
    b->base.flags |= LAYERF_WRBUF;
    if (room == 0) {
      Quon_QuonIO_flush(f);
      continue;
    }
    memcpy(b->ptr, data, room);
    b->ptr += room;
    data += room;
    count -= room;
    written += (SSize_t)room;
    if (data == flushptr) Quon_QuonIO_flush(f);
    if (b->ptr >= b->buf + b->bufsiz) Quon_QuonIO_flush(f);
  }
  if (b->base.flags & LAYERF_UNBUF) Quon_QuonIO_flush(f);
  return written;
}

// Writes buf..ptr to the layer below; on failure the rest is dropped.
static int S_flush_written(QuonIO *f, QuonIOBuf *b) {
  const char *p = b->buf;
  int code = 0;
  QuonIO *below = QuonIONext(f);
  while (p < b->ptr) {
    const SSize_t n = b->base.next ? Quon_QuonIO_write(below, p, (Size_t)(b->ptr - p)) : -1;
    if (n > 0) {
      p += n;
    } else {
      // A layer below that takes nothing (not writable, or unable to drain)
      // would return 0 forever: that is a failed write, not a retry.
      b->base.flags |= LAYERF_ERROR;
      code = -1;
      break;
    }
  }
  b->posn += p - b->buf;
  return code;
}

// Moves the layer below back to the logical position over read-ahead bytes.
// False when that is impossible (a pipe or terminal): the buffer then stays.
static bool S_give_back_readahead(QuonIO *f, QuonIOBuf *b) {
  if (!b->base.next) return false;
  const Off_t consumed = b->ptr - b->buf;
  b->posn += consumed;
  if (b->ptr < b->end) {
    if (Quon_QuonIO_seek(QuonIONext(f), b->posn, SEEK_SET) != 0) {
      b->posn -= consumed;
      return false;
    }
    const Off_t posn = Quon_QuonIO_tell(QuonIONext(f));
    if (posn != -1) b->posn = posn;
  }
  return true;
}

extern "C" int QuonIOBuf_flush(QuonIO *f) {
  QuonIOBuf *b = S_buf(f);
  int code = 0;
  if (b->base.flags & LAYERF_WRBUF) {
    code = S_flush_written(f, b);
  } else if (b->base.flags & LAYERF_RDBUF) {
    const int saved_errno = errno;
    const bool given_back = S_give_back_readahead(f, b);
    errno = saved_errno;
    if (!given_back) return 0;
  }
  b->ptr = b->end = b->buf;
  b->base.flags &= ~(U32)(LAYERF_RDBUF | LAYERF_WRBUF);
  if (b->base.next && Quon_QuonIO_flush(QuonIONext(f)) != 0) code = -1;
  return code;
}

extern "C" SSize_t QuonIOBuf_unread(QuonIO *f, const void *vbuf, Size_t count) {
  QuonIOBuf *b = S_buf(f);
  if (b->base.flags & LAYERF_WRBUF) Quon_QuonIO_flush(f);
  S_ensure_buffer(f);
  if (!b->buf) return 0;
  Size_t room;
  if (b->base.flags & LAYERF_RDBUF) {
    room = (Size_t)(b->ptr - b->buf);
  } else {
    // An empty read buffer that ends at the current position.
    b->ptr = b->end = b->buf + b->bufsiz;
    b->posn -= (Off_t)b->bufsiz;
    b->base.flags |= LAYERF_RDBUF;
    room = b->bufsiz;
  }
  const Size_t take = S_min(room, count);
  SSize_t unread = 0;
  if (take > 0) {
    const char *src = (const char *)vbuf + count - take;
    b->ptr -= take;
    if (b->ptr != src) memmove(b->ptr, src, take);
    b->base.flags &= ~(U32)LAYERF_EOF;
    count -= take;
    unread += (SSize_t)take;
  }
  if (count > 0) unread += QuonIOBase_unread(f, vbuf, count);
  return unread;
}

extern "C" int QuonIOBuf_seek(QuonIO *f, Off_t offset, int whence) {
  const int code = Quon_QuonIO_flush(f);
  if (code != 0) return code;
  QuonIOBuf *b = S_buf(f);
  b->base.flags &= ~(U32)LAYERF_EOF;
  if (!b->base.next) return S_closed(-1);
  const int result = Quon_QuonIO_seek(QuonIONext(f), offset, whence);
  if (result == 0) b->posn = Quon_QuonIO_tell(QuonIONext(f));
  return result;
}

extern "C" Off_t QuonIOBuf_tell(QuonIO *f) {
  QuonIOBuf *b = S_buf(f);
  // In append mode the file's end may have moved under unwritten bytes.
  if ((b->base.flags & (LAYERF_APPEND | LAYERF_WRBUF)) == (LAYERF_APPEND | LAYERF_WRBUF)) {
    Quon_QuonIO_flush(f);
    if (b->base.next) b->posn = Quon_QuonIO_tell(QuonIONext(f));
  }
  return b->buf ? b->posn + (b->ptr - b->buf) : b->posn;
}

extern "C" int QuonIOBuf_close(QuonIO *f) {
  const int code = QuonIOBase_close(f);
  S_free_buffer(S_buf(f));
  return code;
}

// ---- The pending layer ----

extern "C" int QuonIOPending_pushed(QuonIO *f, const char *mode, SV *arg, const QuonIO_layer_vtable *tab) {
  const int code = QuonIOBase_pushed(f, mode, arg, tab);
  QuonIO_layer *l = *f;
  if (l->next) {
    const U32 inherited = LAYERF_FASTGETS | LAYERF_UTF8;
    l->flags = (l->flags & ~inherited) | (l->next->flags & inherited);
  }
  return code;
}

extern "C" int QuonIOPending_flush(QuonIO *f) {
  S_free_buffer(S_buf(f));
  QuonIO_pop(f);
  return 0;
}

extern "C" SSize_t QuonIOPending_read(QuonIO *f, void *vbuf, Size_t count) {
  const SSize_t held = Quon_QuonIO_get_cnt(f);
  const Size_t n = held > 0 ? S_min((Size_t)held, count) : 0;
  if (n == 0) {
    if (count == 0) return 0;
    // Nothing held: the layer has no reason to stay.
    QuonIOPending_flush(f);
    return Quon_QuonIO_read(f, vbuf, count);
  }
  SSize_t got = QuonIOBuf_read(f, vbuf, n);
  if (got >= 0 && (Size_t)got < count) {
    // The pending layer removed itself when its buffer emptied.
    const SSize_t more = Quon_QuonIO_read(f, (char *)vbuf + got, count - (Size_t)got);
    if (more > 0) got += more;
  }
  return got;
}

extern "C" int QuonIOPending_fill(QuonIO *f) {
  QuonIOPending_flush(f);
  return 0;
}

extern "C" void QuonIOPending_set_ptrcnt(QuonIO *f, char *ptr, SSize_t cnt) {
  if (cnt <= 0)
    QuonIOPending_flush(f);
  else
    QuonIOBuf_set_ptrcnt(f, ptr, cnt);
}

// A relative seek counts from the logical position, which lies before the
// layer below's by the bytes still held here.
extern "C" int QuonIOPending_seek(QuonIO *f, Off_t offset, int whence) {
  if (whence == SEEK_CUR) {
    const SSize_t held = Quon_QuonIO_get_cnt(f);
    if (held > 0) offset -= held;
  }
  QuonIOPending_flush(f);
  return Quon_QuonIO_seek(f, offset, whence);
}

extern "C" int QuonIOPending_close(QuonIO *f) {
  QuonIOPending_flush(f);
  return Quon_QuonIO_close(f);
}

// ---- Tables ----

extern "C" const QuonIO_layer_vtable QuonIO_quonio = {
    .fsize = sizeof(QuonIO_layer_vtable),
    .name = "quonio",
    .size = sizeof(QuonIOBuf),
    .kind = LAYERK_RAW | LAYERK_BUFFERED,
    .Pushed = QuonIOBuf_pushed,
    .Popped = QuonIOBuf_popped,
    .Open = QuonIOBuf_open,
    .Binmode = QuonIOBase_binmode,
    .Getarg = nullptr,
    .Fileno = QuonIOBase_fileno,
    .Dup = QuonIOBuf_dup,
    .Read = QuonIOBuf_read,
    .Unread = QuonIOBuf_unread,
    .Write = QuonIOBuf_write,
    .Seek = QuonIOBuf_seek,
    .Tell = QuonIOBuf_tell,
    .Close = QuonIOBuf_close,
    .Flush = QuonIOBuf_flush,
    .Fill = QuonIOBuf_fill,
    .Eof = QuonIOBase_eof,
    .Error = QuonIOBase_error,
    .Clearerr = QuonIOBase_clearerr,
    .Setlinebuf = QuonIOBase_setlinebuf,
    .Get_base = QuonIOBuf_get_base,
    .Get_bufsiz = QuonIOBuf_bufsiz,
    .Get_ptr = QuonIOBuf_get_ptr,
    .Get_cnt = QuonIOBuf_get_cnt,
    .Set_ptrcnt = QuonIOBuf_set_ptrcnt,
};

extern "C" const QuonIO_layer_vtable QuonIO_pending = {
    .fsize = sizeof(QuonIO_layer_vtable),
    .name = "pending",
    .size = sizeof(QuonIOBuf),
    .kind = LAYERK_RAW | LAYERK_BUFFERED,
    .Pushed = QuonIOPending_pushed,
    .Popped = QuonIOBuf_popped,
    .Open = nullptr,
    .Binmode = QuonIOBase_binmode,
    .Getarg = nullptr,
    .Fileno = QuonIOBase_fileno,
    .Dup = QuonIOBuf_dup,
    .Read = QuonIOPending_read,
    .Unread = QuonIOBuf_unread,
    .Write = QuonIOBuf_write,
    .Seek = QuonIOPending_seek,
    .Tell = QuonIOBuf_tell,
    .Close = QuonIOPending_close,
    .Flush = QuonIOPending_flush,
    .Fill = QuonIOPending_fill,
    .Eof = QuonIOBase_eof,
    .Error = QuonIOBase_error,
    .Clearerr = QuonIOBase_clearerr,
    .Setlinebuf = QuonIOBase_setlinebuf,
    .Get_base = QuonIOBuf_get_base,
    .Get_bufsiz = QuonIOBuf_bufsiz,
    .Get_ptr = QuonIOBuf_get_ptr,
    .Get_cnt = QuonIOBuf_get_cnt,
    .Set_ptrcnt = QuonIOPending_set_ptrcnt,
};
