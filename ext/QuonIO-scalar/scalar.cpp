// The layer "scalar": a handle whose data is the string of a scalar
// variable. Reads copy out of the string, writes copy into it, and the
// line reader scans the string in place through the buffer slots, so the
// variable itself is the read buffer.
//
// The string is bytes of the variable's internal form: the layer never
// reads, sets or clears the variable's UTF-8 flag.
#include <cerrno>
#include <cstring>

#include "quon.h"
#include "xsub.h"

// Invariants while pushed: var is at least a plain-string value; posn is
// never negative (it may lie past the end of the string).
struct QuonIOScalar {
  QuonIO_layer base;
  SV *var;     // the target; one reference held from Pushed to Popped
  Off_t posn;  // byte offset of the next read or write
};

// ---- Module state ----

// Set while a duplicate is being pushed: the duplicate shares (or copies)
// the original's data, so its write mode must not empty it.
static int S_duplicating = 0;

namespace {
struct DupGuard {
  DupGuard() { ++S_duplicating; }
  ~DupGuard() { --S_duplicating; }
};
}  // namespace

// ---- Static helpers ----

static inline QuonIOScalar *S_self(QuonIO *f) { return QuonIOSelf(f, QuonIOScalar); }

// The current string and its length; an undefined target is empty.
static const char *S_string(SV *sv, STRLEN *len) {
  if (SvPOK(sv)) {
    *len = SvCUR(sv);
    return SvPVX(sv);
  }
  if (!SvOK(sv)) {
    *len = 0;
    return "";
  }
  return SvPV(sv, *len);
}

static inline STRLEN S_length(SV *sv) {
  STRLEN len;
  (void)S_string(sv, &len);
  return len;
}

// Makes the target a defined string with a buffer, keeping its bytes.
static void S_make_string(SV *sv) {
  if (!SvOK(sv))
    Quon_sv_setpvn(sv, "", 0);
  else if (!SvPOK(sv))
    {
      STRLEN ignored;
      (void)SvPV_force_flags(sv, ignored, 0);
    }
  if (!SvPVX(sv)) SvGROW(sv, 1);
}

// A mode that writes: its first letter (after the internal prefixes) is
// not "r", or it holds "+".
static bool S_mode_writes(const char *mode) {
  if (*mode == 'I' || *mode == '#') mode++;
  return *mode != 'r' || strchr(mode, '+');
}

static void S_layer_warn(const char *text) {
  if (Quon_ckwarn(WARNCAT_08)) Quon_warner(WARNCAT_08, "%s", text);
}

// ---- Layer operations ----

extern "C" int QuonIOScalar_pushed(QuonIO *f, const char *mode, SV *arg, const QuonIO_layer_vtable *tab) {
  QuonIOScalar *const s = S_self(f);
  if (arg && SvROK(arg)) {
    SV *const target = SvRV(arg);
    if (SvREADONLY(target) && mode && S_mode_writes(mode)) {
      S_layer_warn(QN_no_modify);
      errno = EINVAL;
      return -1;
    }
    s->var = SvREFCNT_inc(target);
    SvGETMAGIC(s->var);
    if (SvOK(s->var) && !SvPOK(s->var)) {
      STRLEN ignored;
      (void)SvPV_nomg(s->var, ignored);
    }
  } else if (arg && SvOK(arg)) {
    s->var = SvREFCNT_inc(Quon_get_sv(SvPV_nolen(arg), GVFETCH_ADD | GVFETCH_ADDMULTI));
  } else {
    s->var = Quon_newSVpvn("", 0);
  }
  SvUPGRADE(s->var, SVt_PV);
  const int code = QuonIOBase_pushed(f, mode, nullptr, tab);
  SV *const sv = s->var;
  const U32 flags = QuonIOBase(f)->flags;
  // A refused mode leaves the data alone; a duplicate keeps its data.
  if (code == 0 && !S_duplicating && (!SvOK(sv) || (flags & LAYERF_TRUNCATE))) {
    if (SvOK(sv)) {
      SvPOK_only(sv);
      if (SvPVX(sv)) *SvPVX(sv) = '\0';
    }
    SvCUR_set(sv, 0);
  }
  s->posn = (flags & LAYERF_APPEND) ? (Off_t)S_length(sv) : 0;
  SvSETMAGIC(sv);
  return code;
}

extern "C" int QuonIOScalar_popped(QuonIO *f) {
  QuonIOScalar *const s = S_self(f);
  SvREFCNT_dec(s->var);
  s->var = nullptr;
  return 0;
}

extern "C" QuonIO *QuonIOScalar_open(const QuonIO_layer_vtable *tab, QuonIO_layer_list *layers, IV n, const char *mode,
                                     int, int, int, QuonIO *f, int narg, SV **args) {
  SV *const arg = narg > 0 ? args[0] : QuonIO_arg_fetch(layers, n);
  if (!arg || !(SvROK(arg) || SvPOK(arg))) return nullptr;
  if (!f) f = QuonIO_allocate();
  if (f && (f = QuonIO_push(f, tab, mode, arg))) QuonIOBase(f)->flags |= LAYERF_OPEN;
  return f;
}

extern "C" int QuonIOScalar_close(QuonIO *f) {
  const int code = QuonIOBase_close(f);
  QuonIOBase(f)->flags &= ~(LAYERF_RDBUF | LAYERF_WRBUF);
  return code;
}

extern "C" int QuonIOScalar_fileno(QuonIO *) { return -1; }
extern "C" int QuonIOScalar_flush(QuonIO *) { return 0; }
extern "C" int QuonIOScalar_fill(QuonIO *) { return -1; }
extern "C" Off_t QuonIOScalar_tell(QuonIO *f) { return S_self(f)->posn; }

extern "C" SSize_t QuonIOScalar_read(QuonIO *f, void *vbuf, Size_t count) {
  if (!f) return 0;
  if (!(QuonIOBase(f)->flags & LAYERF_CANREAD)) {
    QuonIOBase(f)->flags |= LAYERF_ERROR;
    errno = EBADF;
    return 0;
  }
  QuonIOScalar *const s = S_self(f);
  STRLEN len;
  const char *const p = S_string(s->var, &len);
  if (s->posn >= (Off_t)len) return 0;
  const Size_t avail = len - (STRLEN)s->posn;
  const Size_t n = count < avail ? count : avail;
  memcpy(vbuf, p + s->posn, n);
  s->posn += (Off_t)n;
  return (SSize_t)n;
}

extern "C" SSize_t QuonIOScalar_write(QuonIO *f, const void *vbuf, Size_t count) {
  const U32 flags = QuonIOBase(f)->flags;
  if (!(flags & LAYERF_CANWRITE)) return 0;
  QuonIOScalar *const s = S_self(f);
  SV *const sv = s->var;
  SvGETMAGIC(sv);
  S_make_string(sv);
  const STRLEN len = SvCUR(sv);
  const Off_t offset = (flags & LAYERF_APPEND) ? (Off_t)len : s->posn;
  const STRLEN end = (STRLEN)offset + count;
  char *const dst = SvGROW(sv, end + 1);
  // Bytes between the end and a write past it read as zeros, whatever the
  // string held there before it was shortened.
  if ((STRLEN)offset > len) memset(dst + len, 0, (STRLEN)offset - len);
  memmove(dst + offset, vbuf, count);
  s->posn = (Off_t)end;
  if (end > len) {
    SvCUR_set(sv, end);
    dst[end] = '\0';
  }
  SvPOK_only(sv);
  SvSETMAGIC(sv);
  return (SSize_t)count;
}

extern "C" int QuonIOScalar_seek(QuonIO *f, Off_t offset, int whence) {
  QuonIOScalar *const s = S_self(f);
  SV *const sv = s->var;
  SvGETMAGIC(sv);
  const STRLEN len = S_length(sv);
  Off_t to = s->posn;
  bool overflow = false;
  switch (whence) {
    case SEEK_SET: to = offset; break;
    case SEEK_CUR: overflow = __builtin_add_overflow(s->posn, offset, &to); break;
    case SEEK_END: overflow = __builtin_add_overflow((Off_t)len, offset, &to); break;
    default: break;
  }
  if (overflow) {
    errno = EINVAL;
    return -1;
  }
  if (to < 0) {
    S_layer_warn("Offset outside string");
    errno = EINVAL;
    return -1;
  }
  // A position past the end reserves nothing: the write that lands there
  // zero-fills the gap, so a far seek costs no memory and cannot fail.
  s->posn = to;
  S_make_string(sv);
  SvPOK_on(sv);
  return 0;
}

// ---- Buffer access for the line reader ----

static inline bool S_readable(QuonIO *f) { return (QuonIOBase(f)->flags & LAYERF_CANREAD) != 0; }

extern "C" char *QuonIOScalar_get_base(QuonIO *f) {
  if (!S_readable(f)) return nullptr;
  SV *const sv = S_self(f)->var;
  SvGETMAGIC(sv);
  // An undefined target reads as empty and stays undefined.
  static char empty[1] = "";
  if (!SvOK(sv)) return empty;
  if (!SvPOK(sv)) S_make_string(sv);
  return SvPVX(sv);
}

extern "C" SSize_t QuonIOScalar_bufsiz(QuonIO *f) {
  if (!S_readable(f)) return 0;
  SV *const sv = S_self(f)->var;
  SvGETMAGIC(sv);
  return (SSize_t)S_length(sv);
}

extern "C" char *QuonIOScalar_get_ptr(QuonIO *f) {
  char *const base = QuonIOScalar_get_base(f);
  if (!base) return nullptr;
  // Past the end the count is 0: the pointer stays at the end, inside the
  // string's storage.
  const Off_t posn = S_self(f)->posn;
  const STRLEN len = S_length(S_self(f)->var);
  return base + (posn < (Off_t)len ? (STRLEN)posn : len);
}

extern "C" SSize_t QuonIOScalar_get_cnt(QuonIO *f) {
  if (!S_readable(f)) return 0;
  QuonIOScalar *const s = S_self(f);
  SvGETMAGIC(s->var);
  const STRLEN len = S_length(s->var);
  return s->posn < (Off_t)len ? (SSize_t)(len - (STRLEN)s->posn) : 0;
}

extern "C" void QuonIOScalar_set_ptrcnt(QuonIO *f, char *, SSize_t cnt) {
  QuonIOScalar *const s = S_self(f);
  SvGETMAGIC(s->var);
  s->posn = (Off_t)S_length(s->var) - cnt;
}

// ---- Duplication ----

extern "C" SV *QuonIOScalar_arg(QuonIO *f, CLONE_PARAMS *, int flags) {
  SV *const var = S_self(f)->var;
  if (flags & 1) return Quon_newRV_noinc(QuonIO_sv_dup(var));
  if (flags & QUONIO_DUP_FD) return Quon_newRV_noinc(Quon_newSVsv(var));
  return Quon_newRV(var);
}

extern "C" QuonIO *QuonIOScalar_dup(QuonIO *f, QuonIO *o, CLONE_PARAMS *param, int flags) {
  {
    DupGuard guard;
    f = QuonIOBase_dup(f, o, param, flags);
  }
  if (f) S_self(f)->posn = S_self(o)->posn;
  return f;
}

// ---- Layer table and boot ----

extern "C" const QuonIO_layer_vtable QuonIO_scalar = {
    sizeof(QuonIO_layer_vtable),
    "scalar",
    sizeof(QuonIOScalar),
    LAYERK_RAW | LAYERK_BUFFERED,
    QuonIOScalar_pushed,
    QuonIOScalar_popped,
    QuonIOScalar_open,
    QuonIOBase_binmode,
    QuonIOScalar_arg,
    QuonIOScalar_fileno,
    QuonIOScalar_dup,
    QuonIOScalar_read,
    nullptr,
    QuonIOScalar_write,
    QuonIOScalar_seek,
    QuonIOScalar_tell,
    QuonIOScalar_close,
    QuonIOScalar_flush,
    QuonIOScalar_fill,
    QuonIOBase_eof,
    QuonIOBase_error,
    QuonIOBase_clearerr,
    QuonIOBase_setlinebuf,
    QuonIOScalar_get_base,
    QuonIOScalar_bufsiz,
    QuonIOScalar_get_ptr,
    QuonIOScalar_get_cnt,
    QuonIOScalar_set_ptrcnt,
};

extern "C" void boot_QuonIO__scalar(CV *) {
  dXSARGS;
  XS_VERSION_CHECK("0.08");
  QuonIO_define_layer(&QuonIO_scalar);
  XS_BOOT_UNITCHECK;
  XSRETURN_YES;
}
