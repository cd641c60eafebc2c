// The layer "scalar": a handle whose data is the string of a scalar
// variable. Reads copy out of the string, writes copy into it, and the
// line reader scans the string in place through the buffer slots, so the
// variable itself is the read buffer.
//
// The string is bytes of the variable's internal form: the layer never
// reads, sets or clears the variable's UTF-8 flag.
#include <cerrno>
#include <climits>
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

// A glob (a handle opened on a reference to its own glob) has a string
// form but no string of its own to read in place or to write into; a glob
// copied into a variable turns back into a string when written.
static inline bool S_holds_string(SV *sv) { return !(isGV_with_GP(sv) && !SvFAKE(sv)) && SvTYPE(sv) != SVt_REGEXP; }

// Makes the target a defined string with a buffer, keeping its bytes. A
// reference becomes its string form; the referent is released only at the
// next release of temporaries, since it may be what owns this handle.
static void S_make_string(SV *sv) {
  if (!S_holds_string(sv)) return;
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
    if ((SvREADONLY(target) || !S_holds_string(target)) && mode && S_mode_writes(mode)) {
      S_layer_warn(SvREADONLY(target) ? QN_no_modify : "Can't write into a glob in memory");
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
  if (code == 0 && !S_duplicating && S_holds_string(sv) && (!SvOK(sv) || (flags & LAYERF_TRUNCATE))) {
    if (SvROK(sv)) S_make_string(sv);
    if (SvOK(sv)) {
      SvPOK_only(sv);
      if (SvPVX(sv)) *SvPVX(sv) = '\0';
    }
    SvCUR_set(sv, 0);
  }
  s->posn = (flags & LAYERF_APPEND) ? (Off_t)S_length(sv) : 0;
  // Without a string of the target's own the line reader goes through Read.
  if (!S_holds_string(sv)) QuonIOBase(f)->flags &= ~LAYERF_FASTGETS;
  SvSETMAGIC(sv);
  return code;
}

extern "C" int QuonIOScalar_popped(QuonIO *f) {
  QuonIOScalar *const s = S_self(f);
  // The field is cleared first: releasing the target may run code (its
  // destruction, or that of what it holds) that still finds this layer.
  SV *const var = s->var;
  s->var = nullptr;
  SvREFCNT_dec(var);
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
  if (!s->var) return 0;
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
  if (!sv || !S_holds_string(sv)) {
    QuonIOBase(f)->flags |= LAYERF_ERROR;
    errno = EINVAL;
    return -1;
  }
  SvGETMAGIC(sv);
  S_make_string(sv);
  const STRLEN len = SvCUR(sv);
  const Off_t offset = (flags & LAYERF_APPEND) ? (Off_t)len : s->posn;
  if (offset > (Off_t)(SSIZE_MAX - 1) - (Off_t)count) {
    QuonIOBase(f)->flags |= LAYERF_ERROR;
    errno = EFBIG;
    return -1;
  }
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
  if (!sv) {
    errno = EBADF;
    return -1;
  }
  SvGETMAGIC(sv);
  const STRLEN len = S_length(sv);
  Off_t to = s->posn;
  switch (whence) {
    case SEEK_SET: to = offset; break;
    case SEEK_CUR: to = s->posn + offset; break;
    case SEEK_END: to = (Off_t)len + offset; break;
    default: break;
  }
  if (to < 0) {
    S_layer_warn("Offset outside string");
    errno = EINVAL;
    return -1;
  }
  // A position past the end costs nothing until a write fills the gap.
  s->posn = to;
  S_make_string(sv);
  if (S_holds_string(sv)) SvPOK_on(sv);
  return 0;
}

// ---- Buffer access for the line reader ----

static inline bool S_readable(QuonIO *f) {
  SV *const var = S_self(f)->var;
  return (QuonIOBase(f)->flags & LAYERF_CANREAD) != 0 && var && S_holds_string(var);
}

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

// A position past the end reads as the end: nothing is left to scan.
extern "C" char *QuonIOScalar_get_ptr(QuonIO *f) {
  char *const base = QuonIOScalar_get_base(f);
  if (!base) return nullptr;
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
