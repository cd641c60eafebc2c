// QuonIO::encoding: a buffering layer whose buffer holds characters (as
// UTF-8) and whose Fill and Flush convert from and to the bytes of the
// layers below through an Encode object's decode and encode methods.
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "run/pp.h"
#include "quon.h"
#include "io/quonio.h"
#include "xsub.h"

// ---- Layer record ----

// Invariant: while bufsv exists, base.buf is its storage and base.ptr lies
// within buf .. buf + SvLEN(bufsv).
struct QuonIOEncode {
  QuonIOBuf base;
  SV *bufsv;         // the characters of the buffer, as UTF-8
  SV *dataSV;        // bytes taken from below and not decoded yet
  SV *enc;           // the encoding object, or null
  SV *chk;           // CHECK value of every decode and encode call
  U32 flags;         // ENCODE_NEEDS_LINES
  U32 inEncodeCall;  // set while an encode method runs
  bool closing;      // set while close runs
  SV *encodeError;   // a die of encode, raised once the layer is consistent
};

#define ENCODE_NEEDS_LINES 0x1
#define ENCODE_BUFSIZ 1024

static QuonIOEncode *S_self(QuonIO *f) { return QuonIOSelf(f, QuonIOEncode); }

// ---- Method calls ----

// Calls method on the pushed arguments (object first) in scalar context on
// the current run level; returns the one value, or null when the call gave
// none or (with trap) died.
static SV *S_call(const char *method, bool trap, SV *a, SV *b, SV *c) {
  dSP;
  PUSHMARK(sp);
  XPUSHs(a);
  if (b) XPUSHs(b);
  if (c) XPUSHs(c);
  PUTBACK;
  const I32 count = Quon_call_method(method, G_SCALAR | (trap ? G_EVAL : 0));
  SPAGAIN;
  SV *result = nullptr;
  if (count == 1) result = POPs;
  else sp -= count;
  PUTBACK;
  if (trap) {
    SV *const err = QN_errgv ? GvSV(QN_errgv) : nullptr;
    if (err && SvTRUE(err)) result = nullptr;
  }
  return result;
}

static void S_enter(void) {
  PUSHSTACKi(QUONSI_MAGIC);
  ENTER;
  SAVETMPS;
}

static void S_leave(void) {
  FREETMPS;
  LEAVE;
  POPSTACK;
}

// ---- Layer functions ----

static SV *QuonIOEncode_getarg(QuonIO *f, CLONE_PARAMS *, int) {
  QuonIOEncode *const e = S_self(f);
  if (!e->enc) return &QN_sv_undef;
  S_enter();
  SV *const name = S_call("name", false, e->enc, nullptr, nullptr);
  SV *const copy = name ? Quon_newSVsv(name) : &QN_sv_undef;
  S_leave();
  return copy;
}

static int QuonIOEncode_pushed(QuonIO *f, const char *mode, SV *arg, const QuonIO_layer_vtable *tab) {
  QuonIOEncode *const e = S_self(f);
  int code = QuonIOBuf_pushed(f, mode, nullptr, tab);
  SV *const name = arg ? arg : &QN_sv_undef;
  S_enter();
  // The trapped calls below would clear $@: the script's $@ is kept.
  Quon_save_scalar(QN_errgv);
  {
    dSP;
    PUSHMARK(sp);
    XPUSHs(name);
    PUTBACK;
    if (Quon_call_pv("Encode::find_encoding", G_SCALAR) != 1) {
      S_leave();
      Quon_croak("Encode::find_encoding did not return a value");
    }
    SPAGAIN;
    SV *result = POPs;
    PUTBACK;
    if (!SvROK(result) || !SvOBJECT(SvRV(result))) {
      e->enc = nullptr;
      Quon_ck_warner_d(packWARN(WARNCAT_05), "Cannot find encoding \"%-p\"", (void *)name);
      errno = EINVAL;
      code = -1;
    } else {
      SV *const renewed = S_call("renew", true, result, nullptr, nullptr);
      if (!renewed) {
        Quon_ck_warner_d(packWARN(WARNCAT_05), "\"%-p\" does not support renew method", (void *)name);
      } else {
        result = renewed;
      }
      e->enc = Quon_newSVsv(result);
      SV *const lines = S_call("needs_lines", true, e->enc, nullptr, nullptr);
      if (!lines) {
        Quon_ck_warner_d(packWARN(WARNCAT_05), "\"%-p\" does not support needs_lines", (void *)name);
      } else if (SvTRUE(lines)) {
        e->flags |= ENCODE_NEEDS_LINES;
      }
      QuonIOBase(f)->flags |= LAYERF_UTF8;
    }
  }
  SV *const fallback = Quon_get_sv("QuonIO::encoding::fallback", 0);
  e->chk = Quon_newSVsv(fallback ? fallback : &QN_sv_undef);
  e->inEncodeCall = 0;
  S_leave();
  return code;
}

static int QuonIOEncode_popped(QuonIO *f) {
  QuonIOEncode *const e = S_self(f);
  SV **const owned[] = {&e->enc, &e->bufsv, &e->dataSV, &e->chk};
  for (SV **slot : owned) {
    if (*slot) SvREFCNT_dec(*slot);
    *slot = nullptr;
  }
  // The buffer was bufsv's storage, released above.
  e->base.buf = e->base.ptr = e->base.end = nullptr;
  e->base.base.flags &= ~(U32)(LAYERF_RDBUF | LAYERF_WRBUF);
  return 0;
}

static void S_check_invariant(QuonIOEncode *e) {
  const char *const limit = e->base.buf + SvLEN(e->bufsv);
  if (e->base.ptr < e->base.buf || e->base.ptr > limit) {
    Quon_warn(" ptr %p(%p)%p", (void *)e->base.buf, (void *)e->base.ptr, (void *)limit);
    abort();
  }
}

static char *QuonIOEncode_get_base(QuonIO *f) {
  QuonIOEncode *const e = S_self(f);
  if (!e->base.bufsiz) e->base.bufsiz = ENCODE_BUFSIZ;
  if (!e->bufsv) {
    e->bufsv = Quon_newSV(e->base.bufsiz);
    Quon_sv_setpvn(e->bufsv, "", 0);
  }
  e->base.buf = SvPVX(e->bufsv);
  if (!e->base.ptr) e->base.ptr = e->base.buf;
  if (!e->base.end) e->base.end = e->base.buf;
  S_check_invariant(e);
  if (SvLEN(e->bufsv) < e->base.bufsiz) {
    const SSize_t poff = e->base.ptr - e->base.buf;
    const SSize_t eoff = e->base.end - e->base.buf;
    e->base.buf = SvGROW(e->bufsv, e->base.bufsiz);
    e->base.ptr = e->base.buf + poff;
    e->base.end = e->base.buf + eoff;
  }
  S_check_invariant(e);
  return e->base.buf;
}

// Bytes the layer below holds, filling it when it has none; 0 at its end,
// negative on an error.
static SSize_t S_available(QuonIO *n) {
  SSize_t avail = Quon_QuonIO_get_cnt(n);
  if (avail > 0) return avail;
  avail = Quon_QuonIO_fill(n);
  if (avail == 0) return Quon_QuonIO_get_cnt(n);
  if (!Quon_QuonIO_error(n) && Quon_QuonIO_eof(n)) return 0;
  return avail;
}

// Makes the data value own its bytes instead of pointing below.
static void S_own_data(SV *data) {
  if (SvLEN(data)) return;
  const STRLEN len = SvCUR(data);
  const char *const p = SvPVX(data);
  SvPV_set(data, nullptr);
  SvCUR_set(data, 0);
  Quon_sv_setpvn(data, p ? p : "", p ? len : 0);
}

// Points the data value straight at bytes of the layer below.
static void S_borrow_data(SV *data, char *ptr, STRLEN use) {
  if (SvLEN(data) && SvPVX(data)) Safefree(SvPVX(data));
  SvPV_set(data, ptr);
  SvLEN_set(data, 0);
  SvCUR_set(data, use);
  SvPOK_only(data);
}

// Takes the decoded characters of uni into the buffer; false when there
// are none.
static bool S_take_characters(QuonIOEncode *e, SV *uni) {
  if (!SvPOK(uni)) return false;
  STRLEN len;
  const char *const s = SvPVutf8(uni, len);
  if (!len) return false;
  Quon_sv_setpvn(e->bufsv, s, len);
  SvUTF8_on(e->bufsv);
  e->base.buf = e->base.ptr = SvPVX(e->bufsv);
  e->base.end = e->base.buf + len;
  e->base.base.flags |= LAYERF_RDBUF;
  return true;
}

static int QuonIOEncode_fill(QuonIO *f) {
  QuonIOEncode *const e = S_self(f);
  if (Quon_QuonIO_flush(f) != 0) return -1;
  QuonIO *n = QuonIONext(f);
  if (!QuonIO_fast_gets(n)) {
    char mode[8];
    n = QuonIO_push(n, &QuonIO_quonio, QuonIO_modestr(f, mode), nullptr);
    if (!n) Quon_croak("panic: cannot push :quonio for %p", (void *)f);
  }
  int code = 0;
  S_enter();
  for (;;) {
    const SSize_t avail = S_available(n);
    if (avail <= 0 && !(e->flags & ENCODE_NEEDS_LINES)) {
      e->base.base.flags |= avail == 0 ? LAYERF_EOF : LAYERF_ERROR;
      code = -1;
      break;
    }
    char *const ptr = Quon_QuonIO_get_ptr(n);
    STRLEN use = avail > 0 ? (STRLEN)avail : 0;
    e->base.ptr = e->base.end = nullptr;
    Quon_QuonIO_get_base(f);
    if (!e->dataSV) e->dataSV = Quon_newSV(0);
    if (!SvPOK(e->dataSV)) Quon_sv_setpvn(e->dataSV, "", 0);
    if (e->flags & ENCODE_NEEDS_LINES) {
      const char *nl = ptr + use;
      while (nl > ptr && nl[-1] != '\n') --nl;
      if (nl > ptr) {
        use = (STRLEN)(nl - ptr);
      } else if (avail > 0) {
        // No whole line yet: keep the bytes and read more.
        S_own_data(e->dataSV);
        Quon_sv_catpvn_flags(e->dataSV, ptr, use, 0);
        Quon_QuonIO_set_ptrcnt(n, ptr + use, 0);
        continue;
      } else if (!SvCUR(e->dataSV)) {
        e->base.base.flags |= avail == 0 ? LAYERF_EOF : LAYERF_ERROR;
        code = -1;
        break;
      }
    }
    const STRLEN held = SvCUR(e->dataSV);
    if (held) {
      if (use + held > e->base.bufsiz) {
        if (e->flags & ENCODE_NEEDS_LINES) {
          e->base.bufsiz = use + held;
        } else {
          use = e->base.bufsiz > held ? e->base.bufsiz - held : 0;
        }
      }
      S_own_data(e->dataSV);
      Quon_sv_catpvn_flags(e->dataSV, ptr, use, 0);
    } else {
      if (use > e->base.bufsiz) {
        if (e->flags & ENCODE_NEEDS_LINES) {
          e->base.bufsiz = use;
        } else {
          use = e->base.bufsiz;
        }
      }
      S_borrow_data(e->dataSV, ptr, use);
    }
    SvUTF8_off(e->dataSV);
    SV *const uni = S_call("decode", false, e->enc, e->dataSV, e->chk);
    if (!uni) {
      S_leave();
      Quon_croak("panic: decode did not return a value");
    }
    if (S_take_characters(e, uni)) {
      // Bytes decode left behind are read again below, with the next chunk.
      const STRLEN k = SvCUR(e->dataSV);
      if (k <= use) {
        Quon_QuonIO_set_ptrcnt(n, ptr + use - k, avail + (SSize_t)k - (SSize_t)use);
        SvCUR_set(e->dataSV, 0);
      } else {
        // Some of the bytes held from earlier remain too: they stay here.
        S_own_data(e->dataSV);
        SvCUR_set(e->dataSV, k - use);
      }
      code = 0;
      break;
    }
    // Nothing decoded (a partial character): keep the bytes, read more.
    // With no room left for more bytes the decoder can never progress.
    if (use == 0) {
      errno = EILSEQ;
      e->base.base.flags |= LAYERF_ERROR;
      code = -1;
      break;
    }
    S_own_data(e->dataSV);
    Quon_QuonIO_set_ptrcnt(n, ptr + use, avail - (SSize_t)use);
  }
  S_leave();
  return code;
}

// Encodes the characters of sv; returns the bytes (a mortal of the
// current run level).
static SV *S_encode(QuonIOEncode *e, SV *sv) {
  // A die inside the method must not leave the flag set for good.
  SAVEI32(e->inEncodeCall);
  e->inEncodeCall = 1;
  // The call is trapped so that a die leaves the buffer consistent; the
  // caller's $@ is kept apart from it.
  Quon_save_scalar(QN_errgv);
  SV *const bytes = S_call("encode", true, e->enc, sv, e->chk);
  e->inEncodeCall = 0;
  if (!bytes && SvTRUE(GvSV(QN_errgv))) {
    // The characters are dropped: kept, they would die again at every
    // later flush and at close, even while the die unwinds.
    if (!e->encodeError) e->encodeError = Quon_newSVsv(GvSV(QN_errgv));
    e->base.base.flags |= LAYERF_ERROR;
    SvCUR_set(sv, 0);
    return Quon_sv_2mortal(Quon_newSVpvn("", 0));
  }
  if (!bytes) {
    S_leave();
    Quon_croak("panic: encode did not return a value");
  }
  return bytes;
}

// Raises the die of an encode call once the layer is consistent again;
// close raises it itself when it is done.
static void S_raise_encode_error(QuonIOEncode *e) {
  if (e->closing || !e->encodeError) return;
  SV *const error = Quon_sv_2mortal(e->encodeError);
  e->encodeError = nullptr;
  Quon_croak("%-p", (void *)error);
}

static int S_flush_written(QuonIO *f, QuonIOEncode *e) {
  if (e->inEncodeCall) return 0;
  int code = 0;
  S_enter();
  const STRLEN pending = (STRLEN)(e->base.ptr - e->base.buf);
  SvCUR_set(e->bufsv, pending);
  SvUTF8_on(e->bufsv);
  SV *const bytes = S_encode(e, e->bufsv);
  STRLEN len;
  const char *const s = SvPV(bytes, len);
  if (Quon_QuonIO_write(QuonIONext(f), s, len) != (SSize_t)len) code = -1;
  S_leave();
  if (Quon_QuonIO_flush(QuonIONext(f)) != 0) code = -1;
  e->base.buf = SvPVX(e->bufsv);
  if (SvCUR(e->bufsv)) {
    // Characters the encoding did not take (a partial one) wait here.
    e->base.ptr = e->base.buf + SvCUR(e->bufsv);
    e->base.end = e->base.buf;
    // A full buffer the encoder takes nothing of can never drain: its
    // characters are dropped and the handle is marked failed, so that a
    // writer waiting for room goes on and close reports the loss.
    if (SvCUR(e->bufsv) == pending && pending >= (STRLEN)e->base.bufsiz) {
      errno = EILSEQ;
      e->base.base.flags |= LAYERF_ERROR;
      SvCUR_set(e->bufsv, 0);
      e->base.ptr = e->base.end = e->base.buf;
      return -1;
    }
    return code;
  }
  e->base.ptr = e->base.end = e->base.buf;
  e->base.base.flags &= ~(U32)(LAYERF_RDBUF | LAYERF_WRBUF);
  S_raise_encode_error(e);
  return code;
}

// Gives read-ahead back below: undecoded bytes first, then the unread
// characters encoded again in front of them.
static int S_give_back(QuonIO *f, QuonIOEncode *e) {
  int code = 0;
  QuonIO *const n = QuonIONext(f);
  if (e->dataSV && SvCUR(e->dataSV)) {
    const STRLEN len = SvCUR(e->dataSV);
    if (Quon_QuonIO_unread(n, SvPVX(e->dataSV), len) != (SSize_t)len) code = -1;
    SvCUR_set(e->dataSV, 0);
  }
  if (e->base.ptr < e->base.end) {
    if (e->inEncodeCall) return 0;
    S_enter();
    SV *const pending = Quon_sv_2mortal(Quon_newSVpvn(e->base.ptr, (STRLEN)(e->base.end - e->base.ptr)));
    SvUTF8_on(pending);
    SV *const bytes = S_encode(e, pending);
    STRLEN len;
    const char *const s = SvPV(bytes, len);
    if (Quon_QuonIO_unread(n, s, len) != (SSize_t)len) code = -1;
    S_leave();
    S_raise_encode_error(e);
  }
  return code;
}

static int QuonIOEncode_flush(QuonIO *f) {
  QuonIOEncode *const e = S_self(f);
  if (!e->bufsv) return 0;
  const U32 flags = e->base.base.flags;
  if ((flags & LAYERF_WRBUF) && e->base.ptr > e->base.buf) return S_flush_written(f, e);
  int code = 0;
  if (flags & LAYERF_RDBUF) {
    code = S_give_back(f, e);
    if (e->inEncodeCall && e->base.ptr < e->base.end) return 0;
  }
  e->base.ptr = e->base.end = e->base.buf;
  e->base.base.flags &= ~(U32)(LAYERF_RDBUF | LAYERF_WRBUF);
  return code;
}

static SSize_t QuonIOEncode_write(QuonIO *f, const void *vbuf, Size_t count) {
  QuonIOEncode *const e = S_self(f);
  if (!(e->flags & ENCODE_NEEDS_LINES)) return QuonIOBuf_write(f, vbuf, count);
  // One line at a time, each encoded and flushed when it is whole.
  const char *p = (const char *)vbuf;
  const char *const end = p + count;
  SSize_t done = 0;
  while (p < end) {
    const char *nl = (const char *)memchr(p, '\n', (size_t)(end - p));
    const char *const stop = nl ? nl + 1 : end;
    const SSize_t want = stop - p;
    const SSize_t wrote = QuonIOBuf_write(f, p, (Size_t)want);
    if (wrote > 0) done += wrote;
    if (wrote != want) break;
    p = stop;
    if (nl && Quon_QuonIO_flush(f) != 0) break;
  }
  return done;
}

static int QuonIOEncode_close(QuonIO *f) {
  QuonIOEncode *const e = S_self(f);
  if (e->base.base.flags & LAYERF_RDBUF) {
    // Pending input is neither decoded nor given back.
    if (e->dataSV) SvCUR_set(e->dataSV, 0);
    e->base.ptr = e->base.end = e->base.buf;
  }
  e->closing = true;
  const int code = QuonIOBase_close(f);
  e->closing = false;
  SV *const error = e->encodeError;
  e->encodeError = nullptr;
  // Characters that could not be encoded are dropped before the error, so
  // that the handle ends closed and a later close does not fail again.
  const bool partial = e->bufsv && e->base.buf && e->base.ptr > e->base.buf;
  if (e->bufsv) {
    SvREFCNT_dec(e->bufsv);
    e->bufsv = nullptr;
  }
  e->base.buf = e->base.ptr = e->base.end = nullptr;
  e->base.base.flags &= ~(U32)(LAYERF_RDBUF | LAYERF_WRBUF);
  if (error) Quon_croak("%-p", (void *)Quon_sv_2mortal(error));
  if (partial) Quon_croak("Close with partial character");
  return code;
}

static Off_t QuonIOEncode_tell(QuonIO *f) {
  QuonIOEncode *const e = S_self(f);
  Quon_QuonIO_flush(f);
  if (e->base.buf && e->base.ptr > e->base.buf) Quon_croak("Cannot tell at partial character");
  return Quon_QuonIO_tell(QuonIONext(f));
}

static QuonIO *QuonIOEncode_dup(QuonIO *f, QuonIO *o, CLONE_PARAMS *params, int flags) {
  f = QuonIOBase_dup(f, o, params, flags);
  if (!f) return nullptr;
  QuonIOEncode *const fe = S_self(f);
  const QuonIOEncode *const oe = S_self(o);
  if (oe->enc) {
    if (fe->enc) SvREFCNT_dec(fe->enc);
    fe->enc = QuonIO_sv_dup(oe->enc);
  }
  return f;
}

static const QuonIO_layer_vtable QuonIO_encode = {
    .fsize = sizeof(QuonIO_layer_vtable),
    .name = "encoding",
    .size = sizeof(QuonIOEncode),
    .kind = LAYERK_BUFFERED | LAYERK_DESTRUCT,
    .Pushed = QuonIOEncode_pushed,
    .Popped = QuonIOEncode_popped,
    .Open = QuonIOBuf_open,
    .Binmode = nullptr,
    .Getarg = QuonIOEncode_getarg,
    .Fileno = QuonIOBase_fileno,
    .Dup = QuonIOEncode_dup,
    .Read = QuonIOBuf_read,
    .Unread = QuonIOBuf_unread,
    .Write = QuonIOEncode_write,
    .Seek = QuonIOBuf_seek,
    .Tell = QuonIOEncode_tell,
    .Close = QuonIOEncode_close,
    .Flush = QuonIOEncode_flush,
    .Fill = QuonIOEncode_fill,
    .Eof = QuonIOBase_eof,
    .Error = QuonIOBase_error,
    .Clearerr = QuonIOBase_clearerr,
    .Setlinebuf = QuonIOBase_setlinebuf,
    .Get_base = QuonIOEncode_get_base,
    .Get_bufsiz = QuonIOBuf_bufsiz,
    .Get_ptr = QuonIOBuf_get_ptr,
    .Get_cnt = QuonIOBuf_get_cnt,
    .Set_ptrcnt = QuonIOBuf_set_ptrcnt,
};

// ---- Boot ----

extern "C" void boot_QuonIO__encoding(CV *) {
  dXSARGS;
  XS_VERSION_CHECK("0.12");
  SV *const chk = Quon_get_sv("QuonIO::encoding::fallback", GVFETCH_ADD | GVFETCH_ADDMULTI);
  static const char quonqq[] = "Encode::QUONQQ";
  PUSHSTACKi(QUONSI_MAGIC);
  {
    if (!Quon_get_cv(quonqq, 0)) Quon_load_module(QUON_LOADMOD_NOIMPORT, Quon_newSVpvn("Encode", 6), nullptr, nullptr);
    dSP;
    PUSHMARK(sp);
    PUTBACK;
    if (Quon_call_pv(quonqq, G_SCALAR) != 1) Quon_croak("%s did not return a value", quonqq);
    SPAGAIN;
    SV *const value = POPs;
    PUTBACK;
    Quon_sv_setsv_flags(chk, value, SV_GET_MAGIC);
  }
  QuonIO_define_layer(&QuonIO_encode);
  POPSTACK;
  XS_BOOT_UNITCHECK;
  XSRETURN_YES;
}
