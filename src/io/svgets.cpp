// The record reader: one line, paragraph, fixed-size record or the rest of
// the file from a handle into a scalar, as $/ asks.
//
// Line reading scans the handle's own buffer for the separator's last
// byte and copies straight out of it; only when that byte is seen is the
// whole separator compared. Handles whose top layer does not expose its
// buffer are read through a local block instead.
#include <sys/stat.h>

#include "io/quonio.h"
#include "value/internal.h"
#include "io/internal.h"

namespace {

enum class RsMode { Line, Whole, Record, Para };

struct Separator {
  RsMode mode = RsMode::Line;
  const char *ptr = "\n";
  STRLEN len = 1;
  STRLEN record = 0;  // bytes per record in record mode
};

// The separator in effect for this call, chosen once.
Separator S_separator(bool utf8_handle) {
  Separator sep;
  SV *rs = QN_rs;
  if (S_compiling() || !rs) return sep;
  if (!SvOK(rs)) {
    sep.mode = RsMode::Whole;
    sep.len = 0;
    return sep;
  }
  if (SvROK(rs) && SvIV(SvRV(rs)) > 0) {
    sep.mode = RsMode::Record;
    sep.record = (STRLEN)SvUV(SvRV(rs));
    return sep;
  }
  if (!SvROK(rs) && SvPOK(rs) && SvCUR(rs) == 0) {
    sep.mode = RsMode::Para;
    sep.ptr = "\n\n";
    sep.len = 2;
    return sep;
  }
  STRLEN len;
  const char *p;
  if (utf8_handle) {
    if (SvUTF8(rs) && SvPOK(rs)) {
      p = SvPVX_const(rs);
      len = SvCUR(rs);
    } else {
      p = Quon_sv_2pvutf8(rs, &len);
    }
  } else {
    if (SvUTF8(rs) && !Quon_sv_utf8_downgrade(rs, true)) Quon_croak("Wide character in $/");
    p = SvPV_const(rs, len);
  }
  if (len == 0) {
    sep.mode = RsMode::Whole;
    sep.len = 0;
    return sep;
  }
  sep.ptr = p;
  sep.len = len;
  return sep;
}

// Whether the value's string ends with the whole separator.
inline bool S_ends_with(SV *sv, const Separator &sep) {
  const STRLEN cur = SvCUR(sv);
  return cur >= sep.len && memcmp(SvPVX_const(sv) + cur - sep.len, sep.ptr, sep.len) == 0;
}

// Newlines after a paragraph are consumed; the first other byte is put back.
void S_skip_newlines(QuonIO *fp) {
  int c;
  do {
    c = QuonIO_getc(fp);
  } while (c == '\n');
  if (c != -1) QuonIO_ungetc(fp, c);
}

// Reads out of the handle's buffer. Returns at the end of the record or of
// the input.
void S_fast_read(SV *sv, QuonIO *fp, const Separator &sep) {
  const bool whole = sep.mode == RsMode::Whole;
  const char rslast = whole ? '\0' : sep.ptr[sep.len - 1];
  bool again = false;
  for (;;) {
    // Looked up again each time round: a refill may run code that closes
    // or re-layers the handle.
    QuonIOBuf *const plain = plain_read_buffer(fp);
    SSize_t cnt = plain ? plain_read_count(plain) : Quon_QuonIO_get_cnt(fp);
    char *ptr = plain ? plain->ptr : (char *)Quon_QuonIO_get_ptr(fp);
    if (cnt > 0 && ptr) {
      STRLEN take = (STRLEN)cnt;
      bool seen = false;
      if (!whole) {
        const char *hit = (const char *)memchr(ptr, rslast, (size_t)cnt);
        if (hit) {
          take = (STRLEN)(hit - ptr) + 1;
          seen = true;
        }
      }
      const STRLEN cur = SvCUR(sv);
      char *buf = reader_room(sv, cur + take + 1, again);
      again = true;
      memcpy(buf + cur, ptr, take);
      SvCUR_set(sv, cur + take);
      if (plain)
        plain_read_consumed(plain, ptr + take);
      else
        Quon_QuonIO_set_ptrcnt(fp, ptr + take, cnt - (SSize_t)take);
      // A one-byte separator was just found; a longer one must be checked.
      if (seen && (sep.len == 1 || S_ends_with(sv, sep))) return;
      continue;
    }
    // Reading a whole file into room already made for it (its size was
    // known): the rest goes into the value in one read, not a buffer's
    // worth per refill.
    if (whole && SvLEN(sv) - SvCUR(sv) > 65536) {
      const STRLEN cur = SvCUR(sv);
      const SSize_t got = Quon_QuonIO_read(fp, SvPVX(sv) + cur, SvLEN(sv) - cur - 1);
      if (got <= 0) return;
      SvCUR_set(sv, cur + (STRLEN)got);
      again = true;
      continue;
    }
    // The buffer is spent: reading one byte refills it.
    const int c = QuonIO_getc(fp);
    if (c == -1) return;
    const STRLEN cur = SvCUR(sv);
    char *buf = reader_room(sv, cur + 2, again);
    again = true;
    buf[cur] = (char)c;
    SvCUR_set(sv, cur + 1);
    if (!whole && (char)c == rslast && S_ends_with(sv, sep)) return;
  }
}

// Reads through a local block, a byte at a time when a separator is in
// effect.
void S_slow_read(SV *sv, QuonIO *fp, const Separator &sep, STRLEN append) {
  const bool whole = sep.mode == RsMode::Whole;
  const int rslast = whole ? -1 : (U8)sep.ptr[sep.len - 1];
  char block[8192];
  bool first = true;
  for (;;) {
    SSize_t got = 0;
    int last;
    // A whole file with room already made for it (its size was known) is
    // read into the value itself, not through the block.
    if (whole && SvLEN(sv) - SvCUR(sv) > 65536) {
      const STRLEN cur = first && append == 0 ? 0 : SvCUR(sv);
      got = Quon_QuonIO_read(fp, SvPVX(sv) + cur, SvLEN(sv) - cur - 1);
      if (got < 0) got = 0;
      SvCUR_set(sv, cur + (STRLEN)got);
      first = false;
      if (got == 0 || Quon_QuonIO_eof(fp)) return;
      continue;
    }
    if (whole) {
      got = Quon_QuonIO_read(fp, block, sizeof block);
      if (got < 0) got = 0;
      last = got > 0 ? (U8)block[got - 1] : -1;
    } else {
      last = QuonIO_getc(fp);
      while (last != -1) {
        block[got++] = (char)last;
        if (last == rslast || got == (SSize_t)sizeof block) break;
        last = QuonIO_getc(fp);
      }
    }
    if (first && append == 0)
      Quon_sv_setpvn(sv, block, (STRLEN)got);
    else
      Quon_sv_catpvn_flags(sv, block, (STRLEN)got, SV_GMAGIC);
    first = false;
    if (last == -1) return;
    if (!whole && last == rslast && S_ends_with(sv, sep)) return;
    if (got < (SSize_t)sizeof block && Quon_QuonIO_eof(fp)) return;
  }
}

}  // namespace

// Everything but the line already in the buffer, apart so that the
// common case runs without this path's register saves.
[[gnu::noinline]] static char *S_sv_gets_general(SV *sv, QuonIO *fp, SSize_t append_in);

extern "C" char *Quon_sv_gets(SV *sv, QuonIO *fp, SSize_t append_in) {
  if (append_in <= 0)
    if (char *const line = line_in_buffer(sv, fp)) return line;
  return S_sv_gets_general(sv, fp, append_in);
}

static char *S_sv_gets_general(SV *sv, QuonIO *fp, SSize_t append_in) {
  STRLEN append = append_in > 0 ? (STRLEN)append_in : 0;
  if (SvTHINKFIRST(sv)) Quon_sv_force_normal_flags(sv, append ? 0 : SV_COW_DROP_PV);
  if (SvTYPE(sv) < SVt_PV) Quon_sv_upgrade(sv, SVt_PV);
  const bool utf8_handle = QuonIOValid(fp) && ((*fp)->flags & LAYERF_UTF8);

  if (append) {
    if (utf8_handle) {
      if (!SvUTF8(sv)) Quon_sv_utf8_upgrade_flags_grow(sv, 0, 0);
      // The offset counts characters; clamp it to the string and turn it
      // into bytes.
      const U8 *s = (const U8 *)SvPVX_const(sv);
      const U8 *end = s + SvCUR(sv);
      const U8 *p = s;
      for (STRLEN i = 0; i < append && p < end; i++) p += UTF8SKIP(p);
      append = (STRLEN)((p > end ? end : p) - s);
    } else if (SvUTF8(sv)) {
      SV *fresh = Quon_newSV(0);
      Quon_sv_gets(fresh, fp, 0);
      Quon_sv_utf8_upgrade_flags_grow(fresh, 0, 0);
      if (append < SvCUR(sv)) SvCUR_set(sv, append);
      Quon_sv_catsv_flags(sv, fresh, SV_GMAGIC);
      SvREFCNT_dec(fresh);
      return SvCUR(sv) == append ? nullptr : SvPVX(sv);
    }
  }
  if (append > SvCUR(sv)) append = SvCUR(sv);

  const Separator sep = S_separator(utf8_handle);
  SvFLAGS(sv) &= ~(SVf_OK | SVf_UTF8);
  SvFLAGS(sv) |= SVf_POK | SVp_POK;
  if (utf8_handle) SvUTF8_on(sv);
  SvCUR_set(sv, append);
  if (SvLEN(sv) == 0 || !SvPVX(sv)) {
    // An unowned buffer is never written into.
    Quon_sv_grow(sv, append + 80);
  }

  if (sep.mode == RsMode::Whole) {
    struct stat64 st;
    const int fd = Quon_QuonIO_fileno(fp);
    if (fd >= 0 && fstat64(fd, &st) == 0 && S_ISREG(st.st_mode)) {
      const Off_t pos = Quon_QuonIO_tell(fp);
      if (pos != -1 && pos < st.st_size + (Off_t)append)
        reader_room(sv, (STRLEN)(st.st_size - pos) + append + 1, false);
    }
  } else if (sep.mode == RsMode::Record) {
    char *buf = reader_room(sv, append + sep.record + 1, false);
    SSize_t got = Quon_QuonIO_read(fp, buf + append, sep.record);
    if (got < 0) got = 0;
    SvCUR_set(sv, append + (STRLEN)got);
    SvPVX(sv)[SvCUR(sv)] = '\0';
    return SvCUR(sv) == append ? nullptr : SvPVX(sv);
  } else if (sep.mode == RsMode::Para) {
    int c;
    for (;;) {
      if (Quon_QuonIO_eof(fp)) return nullptr;
      c = QuonIO_getc(fp);
      if (c == -1) return nullptr;
      if (c != '\n') break;
    }
    QuonIO_ungetc(fp, c);
  }

  if (QuonIOValid(fp) && ((*fp)->flags & LAYERF_FASTGETS) && (*fp)->tab->Set_ptrcnt)
    S_fast_read(sv, fp, sep);
  else
    S_slow_read(sv, fp, sep, append);
  SvPVX(sv)[SvCUR(sv)] = '\0';

  if (sep.mode == RsMode::Para && SvCUR(sv) > append && S_ends_with(sv, sep)) S_skip_newlines(fp);
  return SvCUR(sv) == append ? nullptr : SvPVX(sv);
}
