// The layer "via(Class)": every layer operation becomes a method call on
// an object of a class written in the scripting language. Methods the
// class lacks fall back to fixed defaults. When a layer lies below, each
// method also gets a handle glob whose input and output are that layer.
#include <cerrno>
#include <cstring>
#include <initializer_list>

#include "quon.h"
#include "xsub.h"

// Method slots of an instance, looked up once each.
#define VIA_METHODS(X) \
  X(PUSHED)            \
  X(POPPED)            \
  X(OPEN)              \
  X(FDOPEN)            \
  X(SYSOPEN)           \
  X(GETARG)            \
  X(FILENO)            \
  X(READ)              \
  X(WRITE)             \
  X(FILL)              \
  X(CLOSE)             \
  X(SEEK)              \
  X(TELL)              \
  X(UNREAD)            \
  X(FLUSH)             \
  X(SETLINEBUF)        \
  X(CLEARERR)          \
  X(ERROR)             \
  X(EOF)               \
  X(BINMODE)           \
  X(UTF8)

enum ViaMethod {
#define X(name) M_##name,
  VIA_METHODS(X)
#undef X
      M_COUNT
};

static const char *const S_method_names[] = {
#define X(name) #name,
    VIA_METHODS(X)
#undef X
};
static_assert(sizeof S_method_names / sizeof S_method_names[0] == M_COUNT, "one name per method slot");

// A slot looked up and found absent.
#define VIA_ABSENT ((CV *)~(UV)0)

// Invariants: obj is held from Pushed to Popped; bufsv, when set, holds
// the data of the last FILL and its last cnt bytes are unread; io is the
// I/O value of the glob fh refers to.
struct QuonIOVia {
  QuonIO_layer base;
  HV *stash;   // the class (not counted)
  SV *obj;     // the invocant: class name, then the object PUSHED returned
  SV *bufsv;   // read buffer, or null
  I32 cnt;     // unread bytes at the end of bufsv
  IO *io;      // I/O value of the generated glob (borrowed)
  SV *fh;      // reference to the generated glob, or null
  CV *methods[M_COUNT];
};

// ---- Method calls ----

static inline QuonIOVia *S_self(QuonIO *f) { return QuonIOSelf(f, QuonIOVia); }

static CV *S_fetch_method(QuonIOVia *s, ViaMethod m) {
  CV *&slot = s->methods[m];
  if (!slot) {
    const char *const name = S_method_names[m];
    GV *const gv = s->stash ? Quon_gv_fetchmeth(s->stash, name, strlen(name), 0) : nullptr;
    // The layer holds a count on each method it found: a script that
    // redefines one while the handle is open must not free it under us.
    slot = gv && GvCV(gv) ? (CV *)SvREFCNT_inc((SV *)GvCV(gv)) : VIA_ABSENT;
  }
  return slot;
}

static void S_release_methods(QuonIOVia *s) {
  for (CV *&slot : s->methods) {
    if (slot && slot != VIA_ABSENT) SvREFCNT_dec((SV *)slot);
    slot = nullptr;
  }
}

// The glob handed to methods as their last argument, made on first use
// and kept only by the layer.
static void S_make_handle_glob(QuonIOVia *s) {
  GV *const gv = Quon_newGVgen(HvNAME_get(s->stash));
  s->io = GvIOn(gv);
  s->fh = Quon_newRV((SV *)gv);
  (void)Quon_hv_delete(GvSTASH(gv), GvNAME(gv), GvNAMELEN(gv), G_DISCARD);
}

// Calls the method on the invocant with args (and the glob of the layer
// below when there is one) on a run level of its own; null when the class
// has no such method, else its result or undef.
static SV *S_method(QuonIO *f, ViaMethod m, I32 flags, std::initializer_list<SV *> args) {
  QuonIOVia *const s = S_self(f);
  CV *const cv = S_fetch_method(s, m);
  if (cv == VIA_ABSENT || !s->obj) return nullptr;
  Quon_push_stackinfo(QUONSI_MAGIC);
  ENTER;
  SV **sp = QN_stack_sp;
  PUSHMARK(sp);
  EXTEND(sp, (SSize_t)args.size() + 2);
  *++sp = s->obj;
  for (SV *arg : args) *++sp = arg;
  QuonIO *const below = QuonIONext(f);
  if (*below) {
    if (!s->fh) S_make_handle_glob(s);
    IoIFP(s->io) = below;
    IoOFP(s->io) = below;
    *++sp = s->fh;
  } else {
    QuonIO_debug("No next\n");
  }
  QN_stack_sp = sp;
  const I32 count = Quon_call_sv((SV *)cv, flags);
  SV *result = &QN_sv_undef;
  if (count) {
    result = *QN_stack_sp;
    QN_stack_sp--;
  }
  LEAVE;
  Quon_pop_stackinfo();
  return result;
}

static inline IV S_iv(SV *sv) { return SvIOK(sv) ? SvIVX(sv) : Quon_sv_2iv_flags(sv, SV_GMAGIC); }

static inline SV *S_temp_iv(IV v) { return Quon_sv_2mortal(Quon_newSViv(v)); }

static void S_replace_obj(QuonIOVia *s, SV *obj) {
  SV *const old = s->obj;
  s->obj = SvREFCNT_inc(obj);
  SvREFCNT_dec(old);
}

static void S_drop_buffer(QuonIOVia *s) {
  SvREFCNT_dec(s->bufsv);
  s->bufsv = nullptr;
  s->cnt = 0;
}

// ---- Pushing, popping and opening ----

// Finds the class: QuonIO::via::<arg> first, else <arg> itself.
static bool S_find_class(QuonIOVia *s, SV *arg) {
  STRLEN len;
  const char *const pkg = SvPV(arg, len);
  s->obj = Quon_newSVpvf("QuonIO::via::%s", pkg);
  s->stash = Quon_gv_stashpvn(SvPVX(s->obj), SvCUR(s->obj), 0);
  if (s->stash) return true;
  S_replace_obj(s, arg);
  s->stash = Quon_gv_stashpvn(pkg, len, 0);
  if (s->stash) return true;
  if (Quon_ckwarn(WARNCAT_08)) Quon_warner(WARNCAT_08, "Cannot find package '%.*s'", (int)len, pkg);
  errno = ENOSYS;
  return false;
}

extern "C" int QuonIOVia_pushed(QuonIO *f, const char *mode, SV *arg, const QuonIO_layer_vtable *tab) {
  const int code = QuonIOBase_pushed(f, mode, nullptr, tab);
  if (code) return code;
  QuonIOVia *const s = S_self(f);
  if (!arg || !SvOK(arg)) {
    if (Quon_ckwarn(WARNCAT_08)) Quon_warner(WARNCAT_08, "No package specified");
    errno = EINVAL;
    return -1;
  }
  if (!S_find_class(s, arg)) return -1;
  char lmode[8];
  if (!mode) mode = QuonIO_modestr(f, lmode);
  SV *const modesv = Quon_sv_2mortal(Quon_newSVpvn(mode, strlen(mode)));
  SV *const result = S_method(f, M_PUSHED, G_SCALAR, {modesv});
  if (!result) {
    errno = ENOSYS;
    return -1;
  }
  if (Quon_sv_isobject(result)) {
    S_replace_obj(s, result);
  } else if (const IV failed = S_iv(result)) {
    return (int)failed;
  }
  QuonIO *const below = QuonIONext(f);
  SV *const utf8 = *below && (QuonIOBase(below)->flags & LAYERF_UTF8) ? &QN_sv_yes : &QN_sv_no;
  SV *const is_utf8 = S_method(f, M_UTF8, G_SCALAR, {utf8});
  if (is_utf8 && SvTRUE(is_utf8))
    QuonIOBase(f)->flags |= LAYERF_UTF8;
  else
    QuonIOBase(f)->flags &= ~LAYERF_UTF8;
  if (S_fetch_method(s, M_FILL) == VIA_ABSENT)
    QuonIOBase(f)->flags &= ~LAYERF_FASTGETS;
  else
    QuonIOBase(f)->flags |= LAYERF_FASTGETS;
  return code;
}

extern "C" int QuonIOVia_popped(QuonIO *f) {
  QuonIOVia *const s = S_self(f);
  (void)S_method(f, M_POPPED, G_VOID, {});
  S_drop_buffer(s);
  if (s->io) {
    IoIFP(s->io) = nullptr;
    IoOFP(s->io) = nullptr;
  }
  SvREFCNT_dec(s->fh);
  s->fh = nullptr;
  s->io = nullptr;
  SvREFCNT_dec(s->obj);
  s->obj = nullptr;
  S_release_methods(s);
  return 0;
}

// Opens the stack below this layer with the nearest earlier entry of the
// layer list that can open; the entries between go on top of it.
static QuonIO *S_open_below(QuonIO *f, QuonIO_layer_list *layers, IV n, const char *mode, int fd, int imode,
                            int perm, int narg, SV **args) {
  const QuonIO_layer_vtable *tab = nullptr;
  IV m = n - 1;
  for (; m >= 0; m--) {
    tab = QuonIO_layer_fetch(layers, m, nullptr);
    if (tab && tab->Open) break;
  }
  QuonIO *const below = QuonIONext(f);
  if (m < 0) {
    QuonIO_debug("Nothing to open with");
    QuonIO_pop(f);
    return nullptr;
  }
  if (!tab->Open(tab, layers, m, mode, fd, imode, perm, below, narg, args)) {
    QuonIO_debug("Open fail %s => %p->%p\n", tab->name, (void *)below, (void *)*below);
    QuonIO_pop(f);
    return nullptr;
  }
  QuonIO_debug("Opened with %s => %p->%p\n", tab->name, (void *)below, (void *)*below);
  if (m + 1 < n && QuonIO_apply_layera(below, mode, layers, m + 1, n) != 0) {
    Quon_QuonIO_close(f);
    return nullptr;
  }
  return f;
}

extern "C" QuonIO *QuonIOVia_open(const QuonIO_layer_vtable *tab, QuonIO_layer_list *layers, IV n, const char *mode,
                                  int fd, int imode, int perm, QuonIO *f, int narg, SV **args) {
  SV *const arg = QuonIO_arg_fetch(layers, n);
  if (!f) {
    f = QuonIO_allocate();
    if (f) f = QuonIO_push(f, tab, mode, arg);
  } else if (!QuonIO_push(f, tab, mode, arg)) {
    return nullptr;
  }
  if (!f) return nullptr;
  QuonIOVia *const s = S_self(f);
  SV *result = nullptr;
  if (fd >= 0)
    result = S_method(f, M_FDOPEN, G_SCALAR, {S_temp_iv(fd)});
  else if (narg > 0 && *mode == '#')
    result = S_method(f, M_SYSOPEN, G_SCALAR, {args[0], S_temp_iv(imode), S_temp_iv(perm)});
  else if (narg > 0)
    result = S_method(f, M_OPEN, G_SCALAR, {args[0]});
  if (!result) return S_open_below(f, layers, n, mode, fd, imode, perm, narg, args);
  if (Quon_sv_isobject(result)) {
    S_replace_obj(s, result);
    return f;
  }
  return SvTRUE(result) ? f : nullptr;
}

extern "C" int QuonIOVia_binmode(QuonIO *f) {
  SV *const result = S_method(f, M_BINMODE, G_SCALAR, {});
  if (!result || !SvOK(result)) {
    QuonIO_pop(f);
    return 0;
  }
  return (int)S_iv(result);
}

extern "C" SV *QuonIOVia_getarg(QuonIO *f, CLONE_PARAMS *, int) {
  SV *const result = S_method(f, M_GETARG, G_SCALAR, {});
  return result ? SvREFCNT_inc(result) : nullptr;
}

extern "C" int QuonIOVia_fileno(QuonIO *f) {
  SV *const result = S_method(f, M_FILENO, G_SCALAR, {});
  return result ? (int)S_iv(result) : Quon_QuonIO_fileno(QuonIONext(f));
}

extern "C" QuonIO *QuonIOVia_dup(QuonIO *f, QuonIO *o, CLONE_PARAMS *param, int flags) {
  return QuonIOBase_dup(f, o, param, flags);
}

// ---- Reading ----

extern "C" SSize_t QuonIOVia_read(QuonIO *f, void *vbuf, Size_t count) {
  const U32 flags = QuonIOBase(f)->flags;
  if (!(flags & LAYERF_CANREAD)) return 0;
  if (flags & LAYERF_FASTGETS) return QuonIOBase_read(f, vbuf, count);
  SV *const buf = Quon_sv_2mortal(Quon_newSV(count));
  SV *const result = S_method(f, M_READ, G_SCALAR, {buf, S_temp_iv((IV)count)});
  if (!result) return 0;
  IV n = S_iv(result);
  if (n < 0) {
    QuonIOBase(f)->flags |= LAYERF_ERROR;
    return -1;
  }
  // Never more than was asked for, nor more than the buffer holds.
  STRLEN have = 0;
  const char *const p = SvOK(buf) ? SvPV(buf, have) : "";
  if ((Size_t)n > count) n = (IV)count;
  if ((STRLEN)n > have) n = (IV)have;
  memcpy(vbuf, p, (size_t)n);
  return (SSize_t)n;
}

extern "C" int QuonIOVia_fill(QuonIO *f) {
  if (!(QuonIOBase(f)->flags & LAYERF_CANREAD)) return -1;
  QuonIOVia *const s = S_self(f);
  SV *const result = S_method(f, M_FILL, G_SCALAR, {});
  S_drop_buffer(s);
  if (result && SvOK(result)) {
    STRLEN len;
    const char *const p = SvPV(result, len);
    s->bufsv = Quon_newSVpvn(p, len);
    s->cnt = (I32)SvCUR(s->bufsv);
    return 0;
  }
  QuonIOBase(f)->flags |= LAYERF_EOF;
  return -1;
}

extern "C" SSize_t QuonIOVia_unread(QuonIO *f, const void *vbuf, Size_t count) {
  SV *const buf = Quon_sv_2mortal(Quon_newSVpvn((const char *)vbuf, count));
  SV *const result = S_method(f, M_UNREAD, G_SCALAR, {buf});
  return result ? (SSize_t)S_iv(result) : QuonIOBase_unread(f, vbuf, count);
}

// ---- Writing and positioning ----

extern "C" SSize_t QuonIOVia_write(QuonIO *f, const void *vbuf, Size_t count) {
  if (!(QuonIOBase(f)->flags & LAYERF_CANWRITE)) return 0;
  SV *const buf = Quon_newSVpvn((const char *)vbuf, count);
  SV *const result = S_method(f, M_WRITE, G_SCALAR, {buf});
  SvREFCNT_dec(buf);
  const SSize_t n = result ? (SSize_t)S_iv(result) : -1;
  // A refused write must show as an error to print and close.
  if (n < 0) QuonIOBase(f)->flags |= LAYERF_ERROR;
  return n;
}

extern "C" int QuonIOVia_seek(QuonIO *f, Off_t offset, int whence) {
  SV *const offsv = Quon_sv_2mortal(Quon_newSVnv((NV)offset));
  SV *const result = S_method(f, M_SEEK, G_SCALAR, {offsv, S_temp_iv(whence)});
  return result ? (int)S_iv(result) : -1;
}

extern "C" Off_t QuonIOVia_tell(QuonIO *f) {
  SV *const result = S_method(f, M_TELL, G_SCALAR, {});
  if (!result) return -1;
  if (SvNOK(result)) return (Off_t)SvNVX(result);
  return (Off_t)S_iv(result);
}

extern "C" int QuonIOVia_close(QuonIO *f) {
  int code = QuonIOBase_close(f);
  SV *const result = S_method(f, M_CLOSE, G_SCALAR, {});
  if (result) {
    if (const IV status = S_iv(result)) code = (int)status;
  }
  QuonIOBase(f)->flags &= ~(LAYERF_RDBUF | LAYERF_WRBUF);
  return code;
}

extern "C" int QuonIOVia_flush(QuonIO *f) {
  QuonIOVia *const s = S_self(f);
  SV *const result = S_method(f, M_FLUSH, G_SCALAR, {});
  // Read-ahead is dropped only where a write must see the true position:
  // flushing a handle that only reads keeps its data.
  if (s->bufsv && s->cnt > 0 && (QuonIOBase(f)->flags & LAYERF_CANWRITE)) S_drop_buffer(s);
  return result ? (int)S_iv(result) : 0;
}

// ---- State ----

extern "C" int QuonIOVia_eof(QuonIO *f) {
  SV *const result = S_method(f, M_EOF, G_SCALAR, {});
  return result ? (int)S_iv(result) : QuonIOBase_eof(f);
}

extern "C" int QuonIOVia_error(QuonIO *f) {
  SV *const result = S_method(f, M_ERROR, G_SCALAR, {});
  return result ? (int)S_iv(result) : QuonIOBase_error(f);
}

extern "C" void QuonIOVia_clearerr(QuonIO *f) {
  (void)S_method(f, M_CLEARERR, G_VOID, {});
  QuonIOBase_clearerr(f);
}

extern "C" void QuonIOVia_setlinebuf(QuonIO *f) {
  (void)S_method(f, M_SETLINEBUF, G_VOID, {});
  QuonIOBase_setlinebuf(f);
}

// ---- Buffer access ----

static inline bool S_has_buffer(QuonIO *f) {
  return (QuonIOBase(f)->flags & LAYERF_CANREAD) && S_self(f)->bufsv;
}

extern "C" char *QuonIOVia_get_base(QuonIO *f) { return S_has_buffer(f) ? SvPVX(S_self(f)->bufsv) : nullptr; }

extern "C" SSize_t QuonIOVia_bufsiz(QuonIO *f) { return S_has_buffer(f) ? (SSize_t)SvCUR(S_self(f)->bufsv) : 0; }

extern "C" char *QuonIOVia_get_ptr(QuonIO *f) {
  if (!S_has_buffer(f)) return nullptr;
  QuonIOVia *const s = S_self(f);
  return SvPVX(s->bufsv) + SvCUR(s->bufsv) - s->cnt;
}

extern "C" SSize_t QuonIOVia_get_cnt(QuonIO *f) { return S_has_buffer(f) ? S_self(f)->cnt : 0; }

extern "C" void QuonIOVia_set_ptrcnt(QuonIO *f, char *, SSize_t cnt) { S_self(f)->cnt = (I32)cnt; }

// ---- Layer table and boot ----

extern "C" const QuonIO_layer_vtable QuonIO_object = {
    sizeof(QuonIO_layer_vtable),
    "via",
    sizeof(QuonIOVia),
    LAYERK_BUFFERED | LAYERK_DESTRUCT,
    QuonIOVia_pushed,
    QuonIOVia_popped,
    QuonIOVia_open,
    QuonIOVia_binmode,
    QuonIOVia_getarg,
    QuonIOVia_fileno,
    QuonIOVia_dup,
    QuonIOVia_read,
    QuonIOVia_unread,
    QuonIOVia_write,
    QuonIOVia_seek,
    QuonIOVia_tell,
    QuonIOVia_close,
    QuonIOVia_flush,
    QuonIOVia_fill,
    QuonIOVia_eof,
    QuonIOVia_error,
    QuonIOVia_clearerr,
    QuonIOVia_setlinebuf,
    QuonIOVia_get_base,
    QuonIOVia_bufsiz,
    QuonIOVia_get_ptr,
    QuonIOVia_get_cnt,
    QuonIOVia_set_ptrcnt,
};

extern "C" void boot_QuonIO__via(CV *) {
  dXSARGS;
  XS_VERSION_CHECK("0.09");
  QuonIO_define_layer(&QuonIO_object);
  XS_BOOT_UNITCHECK;
  XSRETURN_YES;
}
