// The "crlf" layer: a buffering layer that, while its CRLF flag is on, shows
// each CR LF of the input as LF and writes each LF as CR LF.
//
// Input is never copied for translation: the CR of a pair is overwritten
// with LF in the read buffer (pending_cr remembers where) and readers are
// told the buffer ends just after it. Consuming past that byte, unreading
// and flushing put the CR back, so the buffer holds the file's bytes again
// whenever positions are computed from it.
#include "quon.h"
#include "io/internal.h"

static inline QuonIOCrlf *S_crlf(QuonIO *f) { return QuonIOSelf(f, QuonIOCrlf); }

static inline void S_ensure_buffer(QuonIO *f) {
  if (!S_crlf(f)->base.buf) Quon_QuonIO_get_base(f);
}

// Puts back the CR that is shown as LF.
static inline void S_restore_cr(QuonIOCrlf *c) {
  if (c->pending_cr) {
    *c->pending_cr = '\r';
    c->pending_cr = nullptr;
  }
}

// The top layer reads UTF-8 when the layer below it does.
static void S_inherit_utf8_flag(QuonIO *f) {
  QuonIO_layer *l = *f;
  if (l->next && (l->next->flags & LAYERF_UTF8)) l->flags |= LAYERF_UTF8;
}

extern "C" int QuonIOCrlf_pushed(QuonIO *f, const char *mode, SV *arg, const QuonIO_layer_vtable *tab) {
  (*f)->flags |= LAYERF_CRLF;
  const int code = QuonIOBuf_pushed(f, mode, arg, tab);
  // A handle keeps one crlf layer: a lower one takes over the translation
  // and the new one goes again.
  for (QuonIO *g = QuonIONext(f); QuonIOValid(g); g = QuonIONext(g)) {
    if ((*g)->tab == &QuonIO_crlf) {
      (*g)->flags |= LAYERF_CRLF;
      S_inherit_utf8_flag(g);
      QuonIO_pop(f);
      return code;
    }
  }
  S_inherit_utf8_flag(f);
  return code;
}

extern "C" SSize_t QuonIOCrlf_get_cnt(QuonIO *f) {
  QuonIOCrlf *c = S_crlf(f);
  QuonIOBuf *b = &c->base;
  S_ensure_buffer(f);
  if (!(b->base.flags & LAYERF_RDBUF)) return 0;
  if ((b->base.flags & LAYERF_CRLF) && !(c->pending_cr && *c->pending_cr != '\r')) {
    char *s = c->pending_cr ? c->pending_cr : b->ptr;
    for (;;) {
      char *cr = (char *)memchr(s, '\r', (size_t)(b->end - s));
      if (!cr) break;
      if (cr + 1 < b->end) {
        if (cr[1] == '\n') {
          *cr = '\n';
          c->pending_cr = cr;
          break;
        }
        s = cr + 1;  // a lone CR is data
        continue;
      }
      // The CR ends the buffer: whether an LF follows is only known with
      // more data.
      if (cr > b->ptr) {
        c->pending_cr = cr;
        return cr - b->ptr;
      }
      // The CR is all that is left: refill behind it, keeping it in front.
      c->pending_cr = nullptr;
      b->buf++;
      b->ptr++;
      b->bufsiz--;
      const int failed = Quon_QuonIO_fill(f);
      b->buf--;
      b->bufsiz++;
      b->ptr = b->buf;
      b->buf[0] = '\r';
      b->base.flags |= LAYERF_RDBUF;
      if (failed) {
        // Only the CR remains; it is an ordinary byte.
        b->end = b->buf + 1;
        break;
      }
      s = b->buf;
    }
  }
  if (c->pending_cr) {
    // A CR kept at the end of the buffer is not shown yet.
    if (*c->pending_cr == '\r') return c->pending_cr - b->ptr;
    return c->pending_cr + 1 - b->ptr;
  }
  return b->end - b->ptr;
}

extern "C" void QuonIOCrlf_set_ptrcnt(QuonIO *f, char *ptr, SSize_t cnt) {
  QuonIOCrlf *c = S_crlf(f);
  QuonIOBuf *b = &c->base;
  S_ensure_buffer(f);
  if (!ptr) {
    char *logical_end = b->end;
    if (c->pending_cr)
      logical_end = (*c->pending_cr == '\r') ? c->pending_cr : c->pending_cr + 1;
    ptr = logical_end - cnt;
  }
  if (c->pending_cr && ptr > c->pending_cr) {
    // The LF shown there was consumed: the real LF after the CR goes with
    // it. A CR still waiting at the end of the buffer was taken as data.
    const bool shown = *c->pending_cr == '\n';
    S_restore_cr(c);
    if (shown) ptr++;
  }
  b->ptr = ptr;
  b->base.flags |= LAYERF_RDBUF;
}

extern "C" SSize_t QuonIOCrlf_unread(QuonIO *f, const void *vbuf, Size_t count) {
  QuonIOCrlf *c = S_crlf(f);
  QuonIOBuf *b = &c->base;
  S_restore_cr(c);
  if (!(b->base.flags & LAYERF_CRLF)) return QuonIOBuf_unread(f, vbuf, count);
  if (b->base.flags & LAYERF_WRBUF) Quon_QuonIO_flush(f);
  S_ensure_buffer(f);
  if (!b->buf) return 0;
  if (!(b->base.flags & LAYERF_RDBUF)) {
    b->ptr = b->end = b->buf + b->bufsiz;
    b->posn -= (Off_t)b->bufsiz;
    b->base.flags |= LAYERF_RDBUF;
  }
  const char *src = (const char *)vbuf + count;
  SSize_t taken = 0;
  while (count > 0 && b->ptr > b->buf) {
    const char ch = *--src;
    if (ch == '\n' && b->ptr - b->buf >= 2) {
      *--b->ptr = '\n';
      *--b->ptr = '\r';
    } else {
      *--b->ptr = ch;
    }
    count--;
    taken++;
  }
  return taken;
}

extern "C" SSize_t QuonIOCrlf_write(QuonIO *f, const void *vbuf, Size_t count) {
  QuonIOCrlf *c = S_crlf(f);
  QuonIOBuf *b = &c->base;
  if (!(b->base.flags & LAYERF_CRLF)) return QuonIOBuf_write(f, vbuf, count);
  SSize_t result;
  if (!QuonIOBuf_write_start(f, vbuf, count, &result)) return result;
  const char *data = (const char *)vbuf;
  const char *const stop = data + count;
  char *const limit = b->buf + b->bufsiz;
  b->base.flags |= LAYERF_WRBUF;
  while (data < stop) {
    if (*data == '\n') {
      if (limit - b->ptr < 2) {
        if (b->ptr == b->buf) {
          // A buffer too small for the pair (the one-word fallback still
          // holds 8 bytes, so this cannot loop).
          break;
        }
        Quon_QuonIO_flush(f);
        b->base.flags |= LAYERF_WRBUF;
        continue;
      }
      *b->ptr++ = '\r';
      *b->ptr++ = '\n';
      data++;
      if (b->base.flags & LAYERF_LINEBUF) {
        Quon_QuonIO_flush(f);
        b->base.flags |= LAYERF_WRBUF;
      }
    } else {
      // Copy up to the next LF or the end of the room in one go.
      Size_t run = S_min((Size_t)(stop - data), (Size_t)(limit - b->ptr));
      const char *nl = (const char *)memchr(data, '\n', run);
      if (nl) run = (Size_t)(nl - data);
      memcpy(b->ptr, data, run);
      b->ptr += run;
      data += run;
    }
    if (b->ptr >= limit) {
      Quon_QuonIO_flush(f);
      b->base.flags |= LAYERF_WRBUF;
    }
  }
  if (b->base.flags & LAYERF_UNBUF) Quon_QuonIO_flush(f);
  return data - (const char *)vbuf;
}

extern "C" int QuonIOCrlf_flush(QuonIO *f) {
  S_restore_cr(S_crlf(f));
  return QuonIOBuf_flush(f);
}

extern "C" int QuonIOCrlf_binmode(QuonIO *f) {
  if ((*f)->flags & LAYERF_CRLF) {
    (*f)->flags &= ~(U32)LAYERF_CRLF;
    Quon_QuonIO_flush(f);
    // Without translation the layer is a plain buffer; this system needs no
    // such leftover.
    QuonIO_pop(f);
  }
  return 0;
}
