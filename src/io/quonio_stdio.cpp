// The "stdio" layer, which drives a handle through a FILE stream of the C
// library, and the FILE bridge that hands streams to extension code and
// takes them back.
//
// The layer holds one count on its stream's descriptor in the shared
// per-descriptor counts, as the unix layer does, so a descriptor held by
// both is closed once, by its last holder. The library closes a
// descriptor whenever a stream on it is closed; where another holder
// still uses it, the descriptor is kept alive across fclose with a
// dup/dup2 pair.
#include "quon.h"
#include "io/internal.h"

#include <fcntl.h>
#include <string>
#include <unistd.h>

static inline QuonIOStdio *S_stdio(QuonIO *f) { return QuonIOSelf(f, QuonIOStdio); }
static inline FILE *S_stream(QuonIO *f) { return S_stdio(f)->stdio; }

// Between retries of an interrupted call.
static void S_after_eintr(void) {
  if (QN_sig_pending) Quon_despatch_signals();
  errno = 0;
}

// The layer takes the stream and a count on its descriptor.
static void S_store(QuonIO *f, FILE *stream) {
  S_stdio(f)->stdio = stream;
  const int fd = fileno(stream);
  if (fd >= 0) QuonIOUnix_refcnt_inc(fd);
}

// The stream's buffer as the library keeps it.
static bool S_has_buffer(FILE *s) { return s->_IO_read_base != nullptr; }

static bool S_is_std_stream(FILE *stream) { return stream == stdin || stream == stdout || stream == stderr; }

// Closes a stream whose descriptor another holder still uses: the stream
// goes, the descriptor stays. The library's standard streams are only
// flushed.
static int S_fclose_keep_fd(FILE *stream) {
  if (stream == stdin) return 0;
  if (stream == stdout || stream == stderr) return fflush(stream);
  const int fd = fileno(stream);
  fflush(stream);
  const int saved = fd >= 0 ? dup(fd) : -1;
  const int result = fclose(stream);
  if (saved >= 0) {
    dup2(saved, fd);
    close(saved);
  }
  return result;
}

// The mode for a stream: a copy, the empty string for none.
extern "C" char *QuonIOStdio_mode(const char *mode, char *buf) {
  strcpy(buf, mode ? mode : "");
  return buf;
}

// ---- Pushing and opening ----

extern "C" int QuonIOStdio_pushed(QuonIO *f, const char *mode, SV *arg, const QuonIO_layer_vtable *tab) {
  QuonIO_layer *const l = *f;
  if (!l->next) return QuonIOBase_pushed(f, mode, arg, tab);
  QuonIO *const below = QuonIONext(f);
  // A second stdio layer adds nothing.
  if ((*below)->tab == &QuonIO_stdio) {
    QuonIO_pop(f);
    return 0;
  }
  const int fd = Quon_QuonIO_fileno(below);
  if (fd < 0) return -1;
  // binmode gives no mode: the stream gets the access of the layers below.
  char below_mode[8];
  if (!mode || !*mode) mode = QuonIO_modestr(below, below_mode);
  if (QuonIOBase_pushed(f, mode, arg, tab) != 0) return -1;
  char buf[8];
  const char *const smode = (*mode == 'I' || *mode == '#') ? mode + 1 : mode;
  FILE *const stream = fdopen(fd, QuonIOStdio_mode(smode, buf));
  if (!stream) return -1;
  S_store(f, stream);
  Quon_QuonIO_flush(below);
  return 0;
}

// A layer taken off a live stack gives up its stream, and with it its
// hold on the descriptor.
// The layers below take over where the stream stood: on a seekable
// descriptor they move to its position (they still hold the one from
// before the push), elsewhere the bytes it read ahead go back into them.
extern "C" int QuonIOStdio_popped(QuonIO *f) {
  QuonIOStdio *const st = S_stdio(f);
  FILE *const s = st->stdio;
  if (!s) return 0;
  st->stdio = nullptr;
  QuonIO *const below = QuonIOValid(QuonIONext(f)) && !S_is_std_stream(s) ? QuonIONext(f) : nullptr;
  Off_t position = -1;
  std::string ahead;
  if (below) {
    if ((*f)->flags & LAYERF_CANWRITE) fflush(s);
    position = (Off_t)ftello(s);
    if (position < 0 && S_has_buffer(s) && s->_IO_read_ptr < s->_IO_read_end)
      ahead.assign(s->_IO_read_ptr, (size_t)(s->_IO_read_end - s->_IO_read_ptr));
  }
  const int fd = fileno(s);
  if (fd < 0 || QuonIOUnix_refcnt_dec(fd) == 0) {
    if (!S_is_std_stream(s)) fclose(s);
  } else {
    S_fclose_keep_fd(s);
  }
  if (below) {
    if (position >= 0)
      Quon_QuonIO_seek(below, position, SEEK_SET);
    else if (!ahead.empty())
      Quon_QuonIO_unread(below, ahead.data(), ahead.size());
  }
  return 0;
}

// Pushes the layer onto the handle and gives it the stream.
static bool S_push_stream(QuonIO *f, const QuonIO_layer_vtable *tab, const char *mode, SV *arg, FILE *stream) {
  if (!QuonIO_push(f, tab, mode, arg)) return false;
  S_store(f, stream);
  (*f)->flags |= LAYERF_OPEN;
  return true;
}

// A stream no layer took: closed, without touching its descriptor when
// that belongs to someone else. The library's standard streams stay.
static void S_give_up(FILE *stream, bool owns_fd) {
  if (S_is_std_stream(stream)) return;
  if (owns_fd)
    fclose(stream);
  else
    S_fclose_keep_fd(stream);
}

// The end of an open: the stream on a new handle (allocated when null).
static QuonIO *S_open_with(QuonIO *f, const QuonIO_layer_vtable *tab, QuonIO_layer_list *layers, IV n,
                           const char *mode, FILE *stream, bool owns_fd) {
  if (!f) f = QuonIO_allocate();
  SV *const arg = layers && n >= 0 && n < layers->cur ? QuonIO_arg_fetch(layers, n) : nullptr;
  if (S_push_stream(f, tab, mode, arg, stream)) return f;
  S_give_up(stream, owns_fd);
  return nullptr;
}

// Reopening a handle on a new path. freopen would put the new file on the
// old descriptor's number, so when another holder still uses that
// descriptor the old stream is closed around it and a new one opened.
static QuonIO *S_reopen(QuonIO *f, const char *path, const char *mode) {
  QuonIOStdio *const s = S_stdio(f);
  FILE *const old = s->stdio;
  const int fd = old ? fileno(old) : -1;
  const bool shared = fd >= 0 && QuonIOUnix_refcnt_dec(fd) > 0;
  FILE *stream;
  if (!old) {
    stream = fopen(path, mode);
  } else if (shared) {
    S_fclose_keep_fd(old);
    stream = fopen(path, mode);
  } else {
    stream = freopen(path, mode, old);
  }
  s->stdio = nullptr;
  if (!stream) return nullptr;
  S_store(f, stream);
  return f;
}

extern "C" QuonIO *QuonIOStdio_open(const QuonIO_layer_vtable *tab, QuonIO_layer_list *layers, IV n,
                                    const char *mode, int fd, int imode, int perm, QuonIO *f, int narg, SV **args) {
  char buf[8];
  if (QuonIOValid(f)) {
    if (narg < 1) return S_noslot<QuonIO *>(nullptr);
    const char *m = (*mode == 'I' || *mode == '#') ? mode + 1 : mode;
    return S_reopen(f, SvPV_nolen(args[0]), QuonIOStdio_mode(m, buf));
  }
  if (narg > 0) {
    const char *const path = SvPV_nolen(args[0]);
    if (*mode == '#') {
      mode++;
      fd = open(path, imode, perm);
      if (fd < 0) return nullptr;
      FILE *const stream = fdopen(fd, QuonIOStdio_mode(mode, buf));
      if (!stream) {
        close(fd);
        return nullptr;
      }
      return S_open_with(f, tab, layers, n, mode, stream, true);
    }
    FILE *const stream = fopen(path, QuonIOStdio_mode(mode, buf));
    if (!stream) return nullptr;
    return S_open_with(f, tab, layers, n, mode, stream, true);
  }
  if (fd < 0) return nullptr;
  FILE *stream;
  if (*mode == 'I') {
    // The standard descriptors get the library's own standard streams.
    switch (fd) {
      case 0: stream = stdin; break;
      case 1: stream = stdout; break;
      case 2: stream = stderr; break;
      default: return nullptr;
    }
  } else {
    stream = fdopen(fd, QuonIOStdio_mode(mode, buf));
    if (!stream) return nullptr;
  }
  return S_open_with(f, tab, layers, n, mode, stream, false);
}

// ---- Moving bytes ----

extern "C" int QuonIOStdio_fileno(QuonIO *f) {
  if (!QuonIOValid(f) || !S_stream(f)) return S_closed(-1);
  return fileno(S_stream(f));
}

extern "C" SSize_t QuonIOStdio_read(QuonIO *f, void *vbuf, Size_t count) {
  FILE *const s = S_stream(f);
  if (!s) return S_closed<SSize_t>(-1);
  for (;;) {
    SSize_t got;
    if (count == 1) {
      const int c = fgetc(s);
      got = 0;
      if (c != EOF) {
        *(unsigned char *)vbuf = (unsigned char)c;
        return 1;
      }
    } else {
      got = (SSize_t)fread(vbuf, 1, count, s);
      if (got > 0) return got;
    }
    if (!ferror(s)) return 0;
    if (errno != EINTR) return -1;
    S_after_eintr();
    clearerr(s);
  }
}


extern "C" SSize_t QuonIOStdio_unread(QuonIO *f, const void *vbuf, Size_t count) {
  FILE *const s = S_stream(f);
  if (!s) return 0;
  const unsigned char *const bytes = (const unsigned char *)vbuf;
  Size_t taken = 0;
  // From the last byte backwards, while each lands in the stream's buffer.
  while (taken < count) {
    const unsigned char c = bytes[count - 1 - taken];
    char *const before = s->_IO_read_ptr;
    if (ungetc(c, s) == EOF) break;
    if (!before || s->_IO_read_ptr != before - 1 || (unsigned char)*s->_IO_read_ptr != c) {
      fgetc(s);
      break;
    }
    taken++;
  }
  if (taken < count) taken += (Size_t)QuonIOBase_unread(f, vbuf, count - taken);
  return (SSize_t)taken;
}

extern "C" SSize_t QuonIOStdio_write(QuonIO *f, const void *vbuf, Size_t count) {
  FILE *const s = S_stream(f);
  if (!s) return S_closed<SSize_t>(-1);
  return (SSize_t)fwrite(vbuf, 1, count, s);
}

extern "C" int QuonIOStdio_seek(QuonIO *f, Off_t offset, int whence) {
  FILE *const s = S_stream(f);
  if (!s) return S_closed(-1);
  return fseeko(s, (off_t)offset, whence);
}

extern "C" Off_t QuonIOStdio_tell(QuonIO *f) {
  FILE *const s = S_stream(f);
  if (!s) return S_closed<Off_t>(-1);
  return ftello(s);
}

extern "C" int QuonIOStdio_flush(QuonIO *f) {
  FILE *const s = S_stream(f);
  if (!s) return S_closed(-1);
  return ((*f)->flags & LAYERF_CANWRITE) ? fflush(s) : 0;
}

// Makes the library load its buffer: one byte is read and given back.
extern "C" int QuonIOStdio_fill(QuonIO *f) {
  FILE *const s = S_stream(f);
  if (!s) return S_closed(-1);
  if (((*f)->flags & LAYERF_CANWRITE) && fflush(s) != 0) return -1;
  int c;
  for (;;) {
    c = fgetc(s);
    if (c != EOF || !ferror(s) || errno != EINTR) break;
    S_after_eintr();
    clearerr(s);
  }
  if (c == EOF) return -1;
  if (S_has_buffer(s)) {
    const unsigned char byte = (unsigned char)c;
    return QuonIOStdio_unread(f, &byte, 1) == 1 ? 0 : -1;
  }
  return ungetc(c, s) == EOF ? -1 : 0;
}

// ---- State ----

extern "C" int QuonIOStdio_eof(QuonIO *f) {
  FILE *const s = S_stream(f);
  return s ? feof(s) != 0 : 1;
}

extern "C" int QuonIOStdio_error(QuonIO *f) {
  FILE *const s = S_stream(f);
  return s ? ferror(s) != 0 : 1;
}

extern "C" void QuonIOStdio_clearerr(QuonIO *f) {
  if (FILE *const s = S_stream(f)) clearerr(s);
}

extern "C" void QuonIOStdio_setlinebuf(QuonIO *f) {
  if (FILE *const s = S_stream(f)) setlinebuf(s);
}

extern "C" char *QuonIOStdio_get_base(QuonIO *f) {
  FILE *const s = S_stream(f);
  return s ? s->_IO_read_base : nullptr;
}

extern "C" char *QuonIOStdio_get_ptr(QuonIO *f) {
  FILE *const s = S_stream(f);
  return s ? s->_IO_read_ptr : nullptr;
}

extern "C" SSize_t QuonIOStdio_get_cnt(QuonIO *f) {
  FILE *const s = S_stream(f);
  return s && s->_IO_read_ptr ? s->_IO_read_end - s->_IO_read_ptr : 0;
}

extern "C" SSize_t QuonIOStdio_get_bufsiz(QuonIO *f) {
  FILE *const s = S_stream(f);
  if (!s || !s->_IO_read_base) return 0;
  return (s->_IO_read_ptr + QuonIOStdio_get_cnt(f)) - s->_IO_read_base;
}

// Not in the table: without it the layer never gets fast gets.
extern "C" void QuonIOStdio_set_ptrcnt(QuonIO *f, char *ptr, SSize_t cnt) {
  FILE *const s = S_stream(f);
  if (!s) return;
  // The library derives its count from the pointer and the end.
  s->_IO_read_ptr = ptr ? ptr : s->_IO_read_end - cnt;
}

// A stream's descriptor cannot be detached from it with this library.
extern "C" int QuonIOStdio_invalidate_fileno(FILE *) { return 0; }

// ---- Closing and duplicating ----

// The stream goes; its descriptor is closed only by its last holder. A
// layer pushed over others (binmode, export) then closes the stack below.
extern "C" int QuonIOStdio_close(QuonIO *f) {
  QuonIOStdio *const st = S_stdio(f);
  FILE *const s = st->stdio;
  if (!s) return S_closed(-1);
  const int fd = fileno(s);
  const bool last = fd < 0 || QuonIOUnix_refcnt_dec(fd) == 0;
  int code = last ? fclose(s) : S_fclose_keep_fd(s);
  st->stdio = nullptr;
  (*f)->flags &= ~(U32)(LAYERF_OPEN | LAYERF_CANREAD | LAYERF_CANWRITE);
  for (QuonIO *n = QuonIONext(f); QuonIOValid(n); n = QuonIONext(n)) {
    const QuonIO_layer_vtable *tab = (*n)->tab;
    if (tab && tab->Close) {
      if (tab->Close(n) != 0) code = -1;
      break;
    }
  }
  return code;
}

extern "C" QuonIO *QuonIOStdio_dup(QuonIO *f, QuonIO *o, CLONE_PARAMS *param, int flags) {
  FILE *const old = S_stream(o);
  if (!old) return S_closed<QuonIO *>(nullptr);
  f = QuonIOBase_dup(f, o, param, flags);
  if (!f) return nullptr;
  // Pushed over duplicated layers, the new layer has wrapped their
  // descriptor already.
  if (S_stream(f)) return f;
  int fd = fileno(old);
  const bool fresh = (flags & QUONIO_DUP_FD) && fd >= 0;
  if (fresh) fd = dup(fd);
  char mode[8];
  FILE *const stream = fd >= 0 ? fdopen(fd, QuonIO_modestr(o, mode)) : nullptr;
  if (!stream) {
    if (fresh && fd >= 0) close(fd);
    QuonIO_pop(f);
    return nullptr;
  }
  S_store(f, stream);
  return f;
}

// ---- The FILE bridge ----

// The access of a stream's descriptor: the first of "r+", "w", "r" that a
// stream on a duplicate of it can be opened with, or NULL.
static const char *S_probe_mode(FILE *stream) {
  static const char *const modes[] = {"r+", "w", "r"};
  const int fd = fileno(stream);
  if (fd < 0) return nullptr;
  for (const char *mode : modes) {
    const int copy = dup(fd);
    if (copy < 0) return nullptr;
    FILE *const probe = fdopen(copy, mode);
    if (probe) {
      fclose(probe);
      return mode;
    }
    close(copy);
  }
  return nullptr;
}

extern "C" QuonIO *QuonIO_importFILE(FILE *stdio, const char *mode) {
  if (!stdio) return nullptr;
  if (!mode || !*mode) mode = S_probe_mode(stdio);
  if (!mode) return nullptr;
  QuonIO *const f = QuonIO_allocate();
  return S_push_stream(f, &QuonIO_stdio, mode, nullptr, stdio) ? f : nullptr;
}

// Puts a stdio layer holding a new stream on top of the handle's layers.
// The stream is on the handle's descriptor, or on a duplicate of it when
// the caller is to close the stream itself.
static FILE *S_export(QuonIO *f, const char *mode, bool own_descriptor) {
  if (!QuonIOValid(f)) return nullptr;
  Quon_QuonIO_flush(f);
  char buf[8];
  if (!mode || !*mode) mode = QuonIO_modestr(f, buf);
  int fd = Quon_QuonIO_fileno(f);
  if (fd < 0) return nullptr;
  if (own_descriptor && (fd = dup(fd)) < 0) return nullptr;
  FILE *const stream = fdopen(fd, mode);
  if (!stream) {
    if (own_descriptor) close(fd);
    return nullptr;
  }
  QuonIO_layer *const below = *f;
  *f = nullptr;
  if (!S_push_stream(f, &QuonIO_stdio, mode, nullptr, stream)) {
    *f = below;
    S_give_up(stream, own_descriptor);
    return nullptr;
  }
  (*f)->next = below;
  return stream;
}

extern "C" FILE *QuonIO_exportFILE(QuonIO *f, const char *mode) { return S_export(f, mode, false); }

extern "C" FILE *QuonIO_findFILE(QuonIO *f) {
  for (QuonIO *l = f; QuonIOValid(l); l = QuonIONext(l))
    if ((*l)->tab == &QuonIO_stdio) return S_stream(l);
  // The caller closes the stream with the library once it has released
  // it, so it gets a descriptor of its own: closing it leaves the
  // handle's descriptor alone.
  return S_export(f, nullptr, true);
}

extern "C" void QuonIO_releaseFILE(QuonIO *f, FILE *stdio) {
  for (QuonIO *l = f; QuonIOValid(l); l = QuonIONext(l)) {
    if ((*l)->tab != &QuonIO_stdio || S_stream(l) != stdio) continue;
    fflush(stdio);
    const int fd = fileno(stdio);
    // The caller closes the stream next. When other holders still use its
    // descriptor (a stream exported over the handle's own layers), the
    // stream is moved onto a duplicate first, so that closing it leaves
    // theirs open.
    if (fd >= 0 && QuonIOUnix_refcnt_dec(fd) > 0 && !S_is_std_stream(stdio)) {
      const int copy = dup(fd);
      if (copy >= 0) stdio->_fileno = copy;
    }
    S_stdio(l)->stdio = nullptr;
    QuonIO_pop(l);
    return;
  }
}

// Binary and text streams are the same on this system.
extern "C" int quonsio_binmode(FILE *, int, int) { return 1; }
