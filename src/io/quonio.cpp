// The core of the stream library: the handle table, dispatch of the generic
// entry points to the top layer, the default layer operations, the
// per-descriptor holder counts and the debug trace.
#include "quon.h"
#include "io/internal.h"

#include <fcntl.h>
#include <unistd.h>

// ---- Handle table ----
//
// QN_quonio is the first block of QUONIO_TABLE_SIZE words; word 0 of each
// block links the next block (stored as a pointer in the slot), words 1..63
// are handle slots, NULL meaning free.

extern "C" QuonIO *QuonIO_allocate(void) {
  // Remembers the final block of the chain so that a new one can be linked there. Blocks are never
  // moved or resized, so handle addresses already given out stay valid as the table grows.
  QuonIO *last = nullptr;
  for (QuonIO *block = QN_quonio; block; block = S_next_block(block)) {
    // Starts at 1 because word 0 holds the link, not a handle.
    for (int i = 1; i < QUONIO_TABLE_SIZE; i++)
      if (!block[i]) return &block[i];
    last = block;
  }
  QuonIO *block;
  // The zero fill matters: a zero word 0 ends the chain and zero words elsewhere mark free slots.
  Newxz(block, QUONIO_TABLE_SIZE, QuonIO);
  if (last)
    S_set_next_block(last, block);
  else
    QN_quonio = block;
  // The slot is not reserved by being returned. It still holds NULL, so a second call before the
  // caller stores a layer in it yields the same address.
  return &block[1];
}

// Closes every handle and frees the blocks by recursing to the end of the chain first, then
// working back. The caller's pointer is NULL afterwards, so a second call does nothing.
extern "C" void QuonIO_cleantable(QuonIO **tablep) {
  QuonIO *table = *tablep;
  if (!table) return;
  // The newest block goes first.
  QuonIO *next = S_next_block(table);
  QuonIO_cleantable(&next);
  // The recursion has freed the later blocks and set next to NULL. Storing that here keeps the
  // link from dangling while the closes below run, since a close may walk the table.
  S_set_next_block(table, next);
  for (int i = QUONIO_TABLE_SIZE - 1; i > 0; i--)
    if (table[i]) Quon_QuonIO_close(&table[i]);
  Safefree(table);
  *tablep = nullptr;
}

// Calls fn on every open handle, block by block, slot by slot.
template <class Fn>
static void S_each_handle(Fn &&fn) {
  // The link is read only after the block's slots have been visited, so fn must not free the block
  // it is called from.
  for (QuonIO *block = QN_quonio; block; block = S_next_block(block))
    for (int i = 1; i < QUONIO_TABLE_SIZE; i++)
      if (block[i]) fn(&block[i]);
}

extern "C" void QuonIOBase_flush_linebuf(void) {
  S_each_handle([](QuonIO *f) {
    // Both bits must be set. Testing the masked value for non-zero would also pick handles that
    // are merely writable, or line-buffered but read-only.
    if (((*f)->flags & (LAYERF_LINEBUF | LAYERF_CANWRITE)) == (LAYERF_LINEBUF | LAYERF_CANWRITE))
      Quon_QuonIO_flush(f);
  });
}

extern "C" void QuonIO_init(void) {}

extern "C" SV *QuonIO_clone(SV *value) { return value; }

// ---- Generic entry points ----

extern "C" SSize_t Quon_QuonIO_read(QuonIO *f, void *vbuf, Size_t count) {
  if (!QuonIOValid(f)) return S_closed<SSize_t>(-1);
  const QuonIO_layer_vtable *tab = (*f)->tab;
  // Reading has a generic fallback built on the layer's buffer operations. Writing has none, so a
  // NULL Write slot is a failure.
  return tab->Read ? tab->Read(f, vbuf, count) : QuonIOBase_read(f, vbuf, count);
}

extern "C" SSize_t Quon_QuonIO_unread(QuonIO *f, const void *vbuf, Size_t count) {
  if (!QuonIOValid(f)) return S_closed<SSize_t>(-1);
  const QuonIO_layer_vtable *tab = (*f)->tab;
  return tab->Unread ? tab->Unread(f, vbuf, count) : QuonIOBase_unread(f, vbuf, count);
}

extern "C" SSize_t Quon_QuonIO_write(QuonIO *f, const void *vbuf, Size_t count) {
  if (!QuonIOValid(f)) return S_closed<SSize_t>(-1);
  const QuonIO_layer_vtable *tab = (*f)->tab;
  return tab->Write ? tab->Write(f, vbuf, count) : S_noslot<SSize_t>(-1);
}

extern "C" int Quon_QuonIO_seek(QuonIO *f, Off_t offset, int whence) {
  if (!QuonIOValid(f)) return S_closed(-1);
  const QuonIO_layer_vtable *tab = (*f)->tab;
  return tab->Seek ? tab->Seek(f, offset, whence) : S_noslot(-1);
}

extern "C" Off_t Quon_QuonIO_tell(QuonIO *f) {
  if (!QuonIOValid(f)) return S_closed<Off_t>(-1);
  const QuonIO_layer_vtable *tab = (*f)->tab;
  return tab->Tell ? tab->Tell(f) : S_noslot<Off_t>(-1);
}

extern "C" int Quon_QuonIO_flush(QuonIO *f) {
  // NULL means all open handles. One failure does not stop the walk; it only makes the final
  // result -1. The nested calls pass non-NULL handles, so they go straight to dispatch.
  if (!f) {
    int code = 0;
    S_each_handle([&](QuonIO *h) {
      if (Quon_QuonIO_flush(h) != 0) code = -1;
    });
    return code;
  }
  if (!*f) {
    QuonIO_debug("Cannot flush f=%p\n", (void *)f);
    return S_closed(-1);
  }
  const QuonIO_layer_vtable *tab = (*f)->tab;
  // A layer without Flush counts as flushed. Treating it as an error would make flushing all
  // handles, and QuonIOBase_close, report failure for such a layer.
  return tab->Flush ? tab->Flush(f) : 0;
}

extern "C" int Quon_QuonIO_fill(QuonIO *f) {
  if (!QuonIOValid(f)) return S_closed(-1);
  const QuonIO_layer_vtable *tab = (*f)->tab;
  return tab->Fill ? tab->Fill(f) : S_noslot(-1);
}

extern "C" int Quon_QuonIO_fileno(QuonIO *f) {
  if (!QuonIOValid(f)) return S_closed(-1);
  const QuonIO_layer_vtable *tab = (*f)->tab;
  return tab->Fileno ? tab->Fileno(f) : QuonIOBase_fileno(f);
}

// Runs only the top layer's close operation and leaves the stack in place. Quon_QuonIO_close is
// the call that also removes the layers.
extern "C" int QuonIO__close(QuonIO *f) {
  if (!QuonIOValid(f)) return S_closed(-1);
  const QuonIO_layer_vtable *tab = (*f)->tab;
  return tab->Close ? tab->Close(f) : QuonIOBase_close(f);
}

extern "C" int Quon_QuonIO_close(QuonIO *f) {
  // Closed again from inside its own pop: the pop under way finishes it.
  if (QuonIO_popping(f)) return 0;
  // The close result is taken before popping, while the whole stack still exists, and popping does
  // not change it. With a buffer layer over a unix layer, one close call is followed by two pops.
  const int code = QuonIO__close(f);
  while (QuonIOValid(f)) {
    // The record's address is kept to tell afterwards whether the pop removed it. If the top has
    // not changed, the handle is advanced by hand; otherwise this loop would never end.
    QuonIO_layer *l = *f;
    QuonIO_pop(f);
    // A layer whose Popped kept its record owns it; it still leaves the stack.
    if (*f == l) *f = l->next;
  }
  return code;
}

extern "C" int Quon_QuonIO_eof(QuonIO *f) {
  if (!QuonIOValid(f)) return S_closed(-1);
  const QuonIO_layer_vtable *tab = (*f)->tab;
  // Without an Eof slot the answer is the top layer's own flag; lower layers are not asked.
  return tab->Eof ? tab->Eof(f) : ((*f)->flags & LAYERF_EOF) != 0;
}

extern "C" int Quon_QuonIO_error(QuonIO *f) {
  if (!QuonIOValid(f)) return S_closed(-1);
  const QuonIO_layer_vtable *tab = (*f)->tab;
  return tab->Error ? tab->Error(f) : ((*f)->flags & LAYERF_ERROR) != 0;
}

extern "C" void Quon_QuonIO_clearerr(QuonIO *f) {
  if (!QuonIOValid(f)) {
    errno = EBADF;
    return;
  }
  const QuonIO_layer_vtable *tab = (*f)->tab;
  if (tab->Clearerr)
    tab->Clearerr(f);
  else
    QuonIOBase_clearerr(f);
}

extern "C" void Quon_QuonIO_setlinebuf(QuonIO *f) {
  if (!QuonIOValid(f)) {
    errno = EBADF;
    return;
  }
  const QuonIO_layer_vtable *tab = (*f)->tab;
  if (tab->Setlinebuf)
    tab->Setlinebuf(f);
  else
    (*f)->flags |= LAYERF_LINEBUF;
}

// ---- Fast paths: pointer and count access to a layer's buffer ----

extern "C" char *Quon_QuonIO_get_base(QuonIO *f) {
  if (!QuonIOValid(f)) return S_closed<char *>(nullptr);
  const QuonIO_layer_vtable *tab = (*f)->tab;
  return tab->Get_base ? tab->Get_base(f) : S_noslot<char *>(nullptr);
}

extern "C" SSize_t Quon_QuonIO_get_bufsiz(QuonIO *f) {
  if (!QuonIOValid(f)) return S_closed<SSize_t>(-1);
  const QuonIO_layer_vtable *tab = (*f)->tab;
  return tab->Get_bufsiz ? tab->Get_bufsiz(f) : S_noslot<SSize_t>(-1);
}

extern "C" char *Quon_QuonIO_get_ptr(QuonIO *f) {
  if (!QuonIOValid(f)) return S_closed<char *>(nullptr);
  const QuonIO_layer_vtable *tab = (*f)->tab;
  return tab->Get_ptr ? tab->Get_ptr(f) : S_noslot<char *>(nullptr);
}

extern "C" SSize_t Quon_QuonIO_get_cnt(QuonIO *f) {
  if (!QuonIOValid(f)) return S_closed<SSize_t>(-1);
  const QuonIO_layer_vtable *tab = (*f)->tab;
  return tab->Get_cnt ? tab->Get_cnt(f) : S_noslot<SSize_t>(-1);
}

extern "C" void Quon_QuonIO_set_ptrcnt(QuonIO *f, char *ptr, SSize_t cnt) {
  if (!QuonIOValid(f)) {
    errno = EBADF;
    return;
  }
  const QuonIO_layer_vtable *tab = (*f)->tab;
  if (tab->Set_ptrcnt)
    tab->Set_ptrcnt(f, ptr, cnt);
  else
    errno = EINVAL;
}

extern "C" void Quon_QuonIO_set_cnt(QuonIO *f, SSize_t cnt) { Quon_QuonIO_set_ptrcnt(f, nullptr, cnt); }

extern "C" int QuonIO_has_base(QuonIO *f) { return QuonIOValid(f) && (*f)->tab->Get_base != nullptr; }

extern "C" int QuonIO_has_cntptr(QuonIO *f) {
  return QuonIOValid(f) && (*f)->tab->Get_ptr != nullptr && (*f)->tab->Get_cnt != nullptr;
}

extern "C" int QuonIO_canset_cnt(QuonIO *f) { return QuonIOValid(f) && (*f)->tab->Set_ptrcnt != nullptr; }

// Needs both the flag, which QuonIOBase_pushed sets, and the slot itself, because a reader using
// the fast path must be able to write back what it consumed.
extern "C" int QuonIO_fast_gets(QuonIO *f) {
  return QuonIOValid(f) && ((*f)->flags & LAYERF_FASTGETS) && (*f)->tab->Set_ptrcnt != nullptr;
}

extern "C" int QuonIO_isutf8(QuonIO *f) {
  if (!QuonIOValid(f)) return S_closed(-1);
  return ((*f)->flags & LAYERF_UTF8) != 0;
}

// ---- Default operations ----

extern "C" int QuonIOBase_fileno(QuonIO *f) {
  // At the bottom layer there is nobody left to ask, so the result is -1. Otherwise the question
  // moves down one layer at a time until a Fileno slot answers it.
  if (!QuonIOValid(f) || !(*f)->next) return -1;
  return Quon_QuonIO_fileno(QuonIONext(f));
}

// A closed handle counts as at end of file here, so loops that read until eof stop.
extern "C" int QuonIOBase_eof(QuonIO *f) { return QuonIOValid(f) ? ((*f)->flags & LAYERF_EOF) != 0 : 1; }

extern "C" int QuonIOBase_error(QuonIO *f) { return QuonIOValid(f) ? ((*f)->flags & LAYERF_ERROR) != 0 : 1; }

extern "C" void QuonIOBase_clearerr(QuonIO *f) {
  if (!QuonIOValid(f)) return;
  (*f)->flags &= ~(U32)(LAYERF_EOF | LAYERF_ERROR);
  // Goes through the generic entry point so that a lower layer with its own Clearerr uses it. The
  // test stops at the bottom, where that entry point would set errno to EBADF.
  if ((*f)->next) Quon_QuonIO_clearerr(QuonIONext(f));
}

extern "C" void QuonIOBase_setlinebuf(QuonIO *f) {
  if (QuonIOValid(f)) (*f)->flags |= LAYERF_LINEBUF;
}

extern "C" int QuonIOBase_popped(QuonIO *) { return 0; }
extern "C" int QuonIOBase_noop_ok(QuonIO *) { return 0; }
extern "C" int QuonIOBase_noop_fail(QuonIO *) { return -1; }

// Mode letters after an optional 'I' or '#' marker: r, w or a, then any of
// '+', 'b', 't'. Flags set before a bad letter stay set.
extern "C" int QuonIOBase_pushed(QuonIO *f, const char *mode, SV *, const QuonIO_layer_vtable *tab) {
  if (!QuonIOValid(f)) return S_closed(-1);
  QuonIO_layer *l = *f;
  // These bits are rebuilt on each push. LAYERF_CRLF is not among them, so it is neither cleared
  // here nor inherited from below; only 'b' and 't' change it.
  const U32 access = LAYERF_CANREAD | LAYERF_CANWRITE | LAYERF_TRUNCATE | LAYERF_APPEND;
  l->flags &= ~access;
  if (tab && tab->Set_ptrcnt) l->flags |= LAYERF_FASTGETS;
  // Without a mode the layer takes its access from the layer below, or has none when it is the
  // bottom layer.
  if (!mode) {
    if (l->next) l->flags |= l->next->flags & access;
    return 0;
  }
  if (*mode == '#' || *mode == 'I') mode++;
  // For "w+b", 'w' sets CANWRITE and TRUNCATE (0x1200), '+' adds CANREAD (0x1600) and 'b' clears
  // CRLF. An empty mode reaches the default case and returns before the loop could read past the
  // terminator.
  switch (*mode++) {
    case 'r': l->flags |= LAYERF_CANREAD; break;
    case 'w': l->flags |= LAYERF_CANWRITE | LAYERF_TRUNCATE; break;
    case 'a': l->flags |= LAYERF_CANWRITE | LAYERF_APPEND; break;
    default: return S_noslot(-1);
  }
  for (; *mode; mode++) {
    switch (*mode) {
      case '+': l->flags |= LAYERF_CANREAD | LAYERF_CANWRITE; break;
      case 'b': l->flags &= ~(U32)LAYERF_CRLF; break;
      case 't': l->flags |= LAYERF_CRLF; break;
      default: return S_noslot(-1);
    }
  }
  return 0;
}

// The generic read of buffered layers, in terms of Get_cnt, Get_ptr,
// Set_ptrcnt and Fill only.
extern "C" SSize_t QuonIOBase_read(QuonIO *f, void *vbuf, Size_t count) {
  if (!QuonIOValid(f)) return 0;
  if (!((*f)->flags & LAYERF_CANREAD)) {
    (*f)->flags |= LAYERF_ERROR;
    // Reading a handle not open for reading returns 0, like end of file; the error flag and errno
    // tell the two apart.
    errno = EBADF;
    return 0;
  }
  char *out = (char *)vbuf;
  while (count > 0 && QuonIOValid(f)) {
    const SSize_t avail = Quon_QuonIO_get_cnt(f);
    // Fill is called only when the buffer is used up, and the count is then asked for again. A
    // non-zero result from Fill ends the read with whatever has been copied so far.
    if (avail <= 0) {
      if (Quon_QuonIO_fill(f) != 0) break;
      continue;
    }
    // avail is positive here, so the cast to unsigned keeps its value. With count 10 and 4 bytes
    // buffered, the first pass takes 4, and after a fill the next takes up to 6.
    const SSize_t take = (Size_t)avail < count ? avail : (SSize_t)count;
    char *ptr = Quon_QuonIO_get_ptr(f);
    memcpy(out, ptr, (size_t)take);
    out += take;
    count -= (Size_t)take;
    // Consumption is reported back to the layer, otherwise the next pass would copy the same bytes
    // again. take never exceeds avail, so the new count is not negative.
    Quon_QuonIO_set_ptrcnt(f, ptr + take, avail - take);
  }
  return out - (char *)vbuf;
}

// Push-back on a layer without a buffer of its own goes into a temporary
// "pending" layer above it.
extern "C" SSize_t QuonIOBase_unread(QuonIO *f, const void *vbuf, Size_t count) {
  if (!QuonIOValid(f) || count == 0) return 0;
  // The position must be asked for before the push, because afterwards the top layer is the new
  // pending one, whose posn is set from this value.
  const Off_t old = Quon_QuonIO_tell(f);
  if (!QuonIO_push(f, &QuonIO_pending, "r", nullptr)) return 0;
  QuonIOSelf(f, QuonIOBuf)->posn = old;
  return QuonIOBuf_unread(f, vbuf, count);
}

// Flushes, then hands the close down to the first layer below that has one.
extern "C" int QuonIOBase_close(QuonIO *f) {
  if (!QuonIOValid(f)) return S_closed(-1);
  const U32 gone = LAYERF_CANREAD | LAYERF_CANWRITE | LAYERF_OPEN;
  // Flushing comes before the flags are cleared, while the layer is still marked writable. A
  // failed flush is remembered, but the close below still goes ahead.
  int code = Quon_QuonIO_flush(f);
  (*f)->flags &= ~gone;
  // Layers without a Close slot only lose their access flags. The walk stops at the first one with
  // a Close, which is then responsible for anything beneath it.
  for (QuonIO *n = QuonIONext(f); QuonIOValid(n); n = QuonIONext(n)) {
    const QuonIO_layer_vtable *tab = (*n)->tab;
    if (tab && tab->Close) {
      if (tab->Close(n) != 0) code = -1;
      break;
    }
    (*n)->flags &= ~gone;
  }
  return code;
}

extern "C" int QuonIOBase_binmode(QuonIO *f) {
  if (!QuonIOValid(f)) return -1;
  // A raw layer stays and only loses its UTF8 mark. Any other kind is removed, so f then names the
  // layer below, or is closed if there was none.
  if ((*f)->tab->kind & LAYERK_RAW)
    (*f)->flags &= ~(U32)LAYERF_UTF8;
  else
    QuonIO_pop(f);
  return 0;
}

// Duplicates the stack below o's top onto f first, then a layer like o's top.
extern "C" QuonIO *QuonIOBase_dup(QuonIO *f, QuonIO *o, CLONE_PARAMS *param, int flags) {
  if (!QuonIOValid(o)) return S_closed<QuonIO *>(nullptr);
  QuonIO_layer *old = *o;
  if (old->next) {
    QuonIO *below = QuonIONext(o);
    const QuonIO_layer_vtable *tab = (*below)->tab;
    // The recursion reaches the bottom first, so the copy is built upwards in the same order as
    // the original. The handle it returns replaces f for the push that follows.
    f = tab->Dup ? tab->Dup(f, below, param, flags) : QuonIOBase_dup(f, below, param, flags);
    if (!f) return nullptr;
  }
  QuonIO_debug("QuonIOBase_dup %s f=%p o=%p param=%p\n", old->tab->name, (void *)f, (void *)o, (void *)param);
  SV *arg = old->tab->Getarg ? old->tab->Getarg(o, param, flags) : nullptr;
  char mode[8];
  QuonIO *nf = QuonIO_push(f, old->tab, QuonIO_modestr(o, mode), arg);
  // The UTF8 mark is copied separately because no mode letter that QuonIOBase_pushed accepts can
  // set it.
  if (nf && (old->flags & LAYERF_UTF8)) (*nf)->flags |= LAYERF_UTF8;
  SvREFCNT_dec(arg);
  return nf;
}

extern "C" SV *QuonIO_sv_dup(SV *arg) { return arg ? Quon_newSVsv(arg) : nullptr; }

// ---- Descriptor holder counts ----

// Grows the count array to the next multiple of 16 above fd. The array is
// system-allocated so that it can outlive the interpreter.
static void S_more_refcounted_fds(int fd) {
  const int old_max = QN_quonio_fd_refcnt_size;
  // Rounds down to a multiple of 16 and adds 16, so fd itself always fits: fd 15 gives 16, while
  // fd 16 and fd 20 both give 32.
  const int new_max = (fd & ~15) + 16;
  QuonIO_debug("More fds - old=%d, need %d, new=%d\n", old_max, fd, new_max);
  if (fd < old_max) return;
  I32 *grown = (I32 *)realloc(QN_quonio_fd_refcnt, (size_t)new_max * sizeof(I32));
  if (!grown) {
    int efd = Quon_error_log_fd();
    if (efd < 0) efd = 2;
    // Reports with a plain write, which needs no further memory.
    const ssize_t w = write(efd, QN_no_mem, strlen(QN_no_mem));
    (void)w;
    Quon_my_exit(1);
  }
  QN_quonio_fd_refcnt = grown;
  QN_quonio_fd_refcnt_size = new_max;
  QuonIO_debug("Zeroing %p, %d\n", (void *)(grown + old_max), new_max - old_max);
  // realloc leaves the added part uninitialised, and the counts must start at 0.
  memset(grown + old_max, 0, (size_t)(new_max - old_max) * sizeof(I32));
}

extern "C" void QuonIOUnix_refcnt_inc(int fd) {
  if (fd < 0) Quon_croak("refcnt_inc: fd %d < 0\n", fd);
  if (fd >= QN_quonio_fd_refcnt_size) S_more_refcounted_fds(fd);
  const I32 cnt = ++QN_quonio_fd_refcnt[fd];
  if (cnt <= 0) Quon_croak("refcnt_inc: fd %d: %d <= 0\n", fd, (int)cnt);
  QuonIO_debug("refcnt_inc: fd %d refcnt=%d\n", fd, (int)cnt);
}

// Returns how many holders remain, so 0 tells the caller that it was the last one. The array is
// never grown here: a descriptor beyond its end cannot have been counted, and that is fatal, as is
// a count already at 0.
extern "C" int QuonIOUnix_refcnt_dec(int fd) {
  if (fd < 0) Quon_croak("refcnt_dec: fd %d < 0\n", fd);
  if (fd >= QN_quonio_fd_refcnt_size)
    Quon_croak("refcnt_dec: fd %d >= refcnt_size %d\n", fd, QN_quonio_fd_refcnt_size);
  if (QN_quonio_fd_refcnt[fd] <= 0) Quon_croak("refcnt_dec: fd %d: %d <= 0\n", fd, (int)QN_quonio_fd_refcnt[fd]);
  const I32 cnt = --QN_quonio_fd_refcnt[fd];
  QuonIO_debug("refcnt_dec: fd %d refcnt=%d\n", fd, (int)cnt);
  return cnt;
}

// ---- Trace ----

// Tracing is decided once: off under taint checks, for set-id processes, and
// when QUONIO_DEBUG names no file.
static void S_debug_decide(void) {
  const char *path = getenv("QUONIO_DEBUG");
  if (QN_tainting || getuid() != geteuid() || getgid() != getegid() || !path || !*path) {
    QN_quonio_debug_fd = -1;
    return;
  }
  int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
  if (fd == 0) {
    // 0 means "undecided"; the trace file must live elsewhere.
    const int moved = fcntl(fd, F_DUPFD_CLOEXEC, 1);
    close(fd);
    fd = moved;
  }
  // Stores either -1 for off or a positive descriptor, never 0, so the decision is not taken
  // again.
  QN_quonio_debug_fd = fd < 0 ? -1 : fd;
}

static const char *S_trace_file(void) {
  const COP *cop = QN_curcop;
  GV *gv = cop ? CopFILEGV(cop) : nullptr;
  SV *sv = gv && GvGP(gv) ? GvSV(gv) : nullptr;
  if (!sv || !SvPOK(sv)) return "(none)";
  // The pointer belongs to the scalar, so it has to be used at once; QuonIO_debug formats it into
  // its own string immediately.
  return SvPVX(sv);
}

extern "C" void QuonIO_debug(const char *fmt, ...) {
  // Once tracing is off, this test is all a trace call costs beyond evaluating its arguments.
  if (LIKELY(QN_quonio_debug_fd < 0)) return;
  if (QN_quonio_debug_fd == 0) S_debug_decide();
  if (QN_quonio_debug_fd <= 0) return;
  const int saved_errno = errno;
  SV *sv = Quon_newSVpvf("%s:%ld ", S_trace_file(), QN_curcop ? (long)CopLINE(QN_curcop) : 0L);
  va_list ap;
  va_start(ap, fmt);
  Quon_sv_vcatpvf(sv, fmt, &ap);
  va_end(ap);
  // Location and message are joined first and go out in one write to a file opened for appending,
  // which keeps each entry together.
  const ssize_t w = write(QN_quonio_debug_fd, SvPVX(sv), SvCUR(sv));
  (void)w;
  SvREFCNT_dec(sv);
  errno = saved_errno;
}
