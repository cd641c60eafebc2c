// The "unix" layer: the bottom of every ordinary stack. It owns one file
// descriptor and moves bytes with read, write, lseek and close, running
// pending signal handlers and retrying when a call is interrupted.
#include "quon.h"
#include "io/internal.h"

#include <fcntl.h>
#include <unistd.h>

// Opening, pushing and duplicating all record a descriptor through QuonIOUnix_setfd, which takes
// one count on it; QuonIOUnix_close gives that count back and closes the descriptor when none is
// left. Reads and writes go straight to the system call and loop only on EINTR. The layer's flags
// carry state between calls: a read that meets the end or a hard error sets a flag that makes
// later reads return 0, and a successful seek lifts the end mark.
static inline QuonIOUnix *S_unix(QuonIO *f) { return QuonIOSelf(f, QuonIOUnix); }

// Between retries of an interrupted call; a handler may close the handle.
static inline bool S_retry_after_signal(QuonIO *f) {
  // Handlers run before the check because one of them may close f; the callers then look the layer
  // up again on each pass instead of keeping a pointer.
  if (QN_sig_pending) Quon_despatch_signals();
  return QuonIOValid(f);
}

extern "C" int QuonIOUnix_oflags(const char *mode) {
  if (!mode) return S_noslot(-1);
  if (*mode == 'I' || *mode == '#') mode++;
  int oflags;
  // The plus must directly follow the letter: "r+b" gives O_RDWR, while "rb+" leaves the '+'
  // unread and is refused at the end.
  const bool plus = mode[0] && mode[1] == '+';
  switch (*mode) {
    case 'r': oflags = plus ? O_RDWR : O_RDONLY; break;
    case 'w': oflags = (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC; break;
    case 'a': oflags = (plus ? O_RDWR : O_WRONLY) | O_APPEND | O_CREAT; break;
    default: return S_noslot(-1);
  }
  mode += plus ? 2 : 1;
  // Binary and text modes are the same on this system.
  if (*mode == 'b' || *mode == 't') mode++;
  if (*mode) return S_noslot(-1);
  return oflags;
}

extern "C" int QuonIOUnix_fileno(QuonIO *f) { return S_unix(f)->fd; }

extern "C" void QuonIOUnix_setfd(QuonIO *f, int fd, int imode) {
  QuonIOUnix *u = S_unix(f);
  u->fd = fd;
  u->oflags = imode;
  QuonIOUnix_refcnt_inc(fd);
}

// Pushed above another layer, the unix layer adopts that stack's descriptor.
extern "C" int QuonIOUnix_pushed(QuonIO *f, const char *mode, SV *arg, const QuonIO_layer_vtable *tab) {
  const int code = QuonIOBase_pushed(f, mode, arg, tab);
  if (code != 0) return code;
  QuonIOUnix *u = S_unix(f);
  u->fd = -1;
  u->oflags = -1;
  if (u->base.next) {
    QuonIO *below = QuonIONext(f);
    // Data still buffered below has to reach the descriptor before this layer writes to it, or the
    // output would come out of order.
    Quon_QuonIO_flush(below);
    const int fd = Quon_QuonIO_fileno(below);
    if (fd >= 0) QuonIOUnix_setfd(f, fd, mode ? QuonIOUnix_oflags(mode) : -1);
  }
  u->base.flags |= LAYERF_OPEN;
  return 0;
}

extern "C" QuonIO *QuonIOUnix_open(const QuonIO_layer_vtable *tab, QuonIO_layer_list *layers, IV n,
                                   const char *mode, int fd, int imode, int perm, QuonIO *f, int narg, SV **args) {
  if (QuonIOValid(f) && ((*f)->flags & LAYERF_OPEN) && (*f)->tab->Close) (*f)->tab->Close(f);
  // A descriptor passed in by the caller stays open when the push fails; only one opened here is
  // closed.
  const bool opened_here = narg > 0;
  if (opened_here) {
    if (*mode == '#')
      mode++;
    else {
      imode = QuonIOUnix_oflags(mode);
      perm = 0666;
    }
    fd = -1;
    if (imode != -1) fd = open(SvPV_nolen(args[0]), imode, perm);
  }
  if (fd < 0) return nullptr;
  if (*mode == 'I') mode++;
  if (!f) f = QuonIO_allocate();
  if (!QuonIOValid(f)) {
    SV *arg = n >= 0 && n < layers->cur ? QuonIO_arg_fetch(layers, n) : nullptr;
    if (!QuonIO_push(f, tab, mode, arg)) {
      if (opened_here) close(fd);
      return nullptr;
    }
  }
  // This has to follow the push, since QuonIOUnix_pushed resets the descriptor to -1.
  QuonIOUnix_setfd(f, fd, imode);
  (*f)->flags |= LAYERF_OPEN;
  // O_APPEND moves the offset only when writing, so the seek makes tell report the end from the
  // start. A failure, as on a pipe, is ignored.
  if (*mode == 'a') QuonIOUnix_seek(f, 0, SEEK_END);
  return f;
}

extern "C" SSize_t QuonIOUnix_read(QuonIO *f, void *vbuf, Size_t count) {
  for (;;) {
    QuonIO_layer *l = *f;
    if (!(l->flags & LAYERF_CANREAD) || (l->flags & (LAYERF_EOF | LAYERF_ERROR))) return 0;
    const ssize_t len = read(S_unix(f)->fd, vbuf, count);
    if (len >= 0) {
      // A zero-byte request also returns 0 but says nothing about the end of input.
      if (len == 0 && count != 0) {
        l->flags |= LAYERF_EOF;
        errno = 0;
      }
      return len;
    }
    if (errno != EINTR) {
      // EAGAIN only means no data yet; flagging it would make later reads return 0 at the check
      // above.
      if (errno != EAGAIN) l->flags |= LAYERF_ERROR;
      return -1;
    }
    if (!S_retry_after_signal(f)) return S_closed<SSize_t>(-1);
  }
}

extern "C" SSize_t QuonIOUnix_write(QuonIO *f, const void *vbuf, Size_t count) {
  for (;;) {
    const ssize_t len = write(S_unix(f)->fd, vbuf, count);
    if (len >= 0) return len;
    if (errno != EINTR) {
      if (errno != EAGAIN) (*f)->flags |= LAYERF_ERROR;
      return -1;
    }
    if (!S_retry_after_signal(f)) return S_closed<SSize_t>(-1);
  }
}

extern "C" int QuonIOUnix_seek(QuonIO *f, Off_t offset, int whence) {
  if ((*f)->flags & LAYERF_NOTREG) {
    errno = ESPIPE;
    return -1;
  }
  if (lseek(S_unix(f)->fd, offset, whence) == (off_t)-1) return -1;
  (*f)->flags &= ~(U32)LAYERF_EOF;
  return 0;
}

extern "C" Off_t QuonIOUnix_tell(QuonIO *f) { return lseek(S_unix(f)->fd, 0, SEEK_CUR); }

// The descriptor is closed only by the last handle that holds it. On this
// system an interrupted close has still released the descriptor, so EINTR
// counts as closed: retrying could close a descriptor opened meanwhile.
extern "C" int QuonIOUnix_close(QuonIO *f) {
  QuonIOUnix *u = S_unix(f);
  if (!(u->base.flags & LAYERF_OPEN) || u->fd < 0) {
    u->base.flags &= ~(U32)LAYERF_OPEN;
    return S_closed(-1);
  }
  // With descriptor 5 held by two handles, the first close lowers the count to 1 and stops here;
  // the second reaches 0 and goes on to close it. Clearing the open flag keeps a repeated close
  // from lowering the count twice.
  if (QuonIOUnix_refcnt_dec(u->fd) > 0) {
    u->base.flags &= ~(U32)LAYERF_OPEN;
    return 0;
  }
  if (close(u->fd) != 0) {
    if (errno != EINTR) return -1;
    if (QN_sig_pending) Quon_despatch_signals();
  }
  u->base.flags &= ~(U32)LAYERF_OPEN;
  return 0;
}

extern "C" QuonIO *QuonIOUnix_dup(QuonIO *f, QuonIO *o, CLONE_PARAMS *param, int flags) {
  const QuonIOUnix *os = S_unix(o);
  int fd = os->fd;
  // With QUONIO_DUP_FD the copy gets a new descriptor number with its own count, though both still
  // share one file offset; without it both handles hold the same descriptor and its count rises by
  // one.
  const bool fresh = flags & QUONIO_DUP_FD;
  if (fresh && fd >= 0) fd = dup(fd);
  if (fd < 0) return nullptr;
  f = QuonIOBase_dup(f, o, param, flags);
  if (!f) {
    if (fresh) close(fd);
    return nullptr;
  }
  QuonIOUnix_setfd(f, fd, os->oflags);
  return f;
}

// The buffer entries are null because this layer keeps no buffer, so Quon_sv_gets takes its slow
// path when this layer is on top.
extern "C" const QuonIO_layer_vtable QuonIO_unix = {
    .fsize = sizeof(QuonIO_layer_vtable),
    .name = "unix",
    .size = sizeof(QuonIOUnix),
    .kind = LAYERK_RAW,
    .Pushed = QuonIOUnix_pushed,
    .Popped = QuonIOBase_popped,
    .Open = QuonIOUnix_open,
    .Binmode = QuonIOBase_binmode,
    .Getarg = nullptr,
    .Fileno = QuonIOUnix_fileno,
    .Dup = QuonIOUnix_dup,
    .Read = QuonIOUnix_read,
    .Unread = QuonIOBase_unread,
    .Write = QuonIOUnix_write,
    .Seek = QuonIOUnix_seek,
    .Tell = QuonIOUnix_tell,
    .Close = QuonIOUnix_close,
    .Flush = QuonIOBase_noop_ok,
    .Fill = QuonIOBase_noop_fail,
    .Eof = QuonIOBase_eof,
    .Error = QuonIOBase_error,
    .Clearerr = QuonIOBase_clearerr,
    .Setlinebuf = QuonIOBase_setlinebuf,
    .Get_base = nullptr,
    .Get_bufsiz = nullptr,
    .Get_ptr = nullptr,
    .Get_cnt = nullptr,
    .Set_ptrcnt = nullptr,
};
