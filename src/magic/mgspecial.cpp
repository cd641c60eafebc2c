// The special variables: punctuation and caret variables that are views of
// interpreter state, read and written through '\0' magic, and @- / @+.
//
// A variable's magic record holds its name: a caret variable $^X starts
// with the control character X - 64, a long caret name ${^NAME} is that
// character followed by the rest of the name, capture variables are their
// digits.
#include <grp.h>
#include <unistd.h>

#include <cstring>

#include "quon.h"
#include "sys/internal.h"
#include "value/internal.h"

// Bytes of a warnings bit field: two bits for each of the 48 categories.
static const STRLEN S_WARN_BYTES = 12;

// Bits of QN_delaymagic that record a deferred id change.
static const U32 S_DELAY_UID = 0x1, S_DELAY_EUID = 0x2, S_DELAY_GID = 0x10, S_DELAY_EGID = 0x20;

// ---- Helpers ----

// The compiled pattern of the last successful match in scope, or NULL.
static REGEXP *S_current_rx(void) { return QN_curpm ? QN_curpm->op_pmregexp : nullptr; }

static bool S_name_is(const MAGIC *mg, const char *rest) {
  const STRLEN len = strlen(rest);
  return (STRLEN)mg->mg_len == len + 1 && memEQ(mg->mg_ptr + 1, rest, len);
}

static bool S_short_name(const MAGIC *mg) { return mg->mg_len == 1; }

// The I/O value of the selected output handle, or NULL.
static IO *S_defout_io(void) {
  if (!QN_defoutgv || !isGV_with_GP(QN_defoutgv) || !GvGP(QN_defoutgv)) return nullptr;
  return GvIOp(QN_defoutgv);
}

static IO *S_last_in_io(void) {
  if (!QN_last_in_gv || SvTYPE(QN_last_in_gv) != SVt_PVGV || !isGV_with_GP(QN_last_in_gv) ||
      !GvGP(QN_last_in_gv))
    return nullptr;
  return GvIOp(QN_last_in_gv);
}

static void S_set_undef(SV *sv) { Quon_sv_setsv_flags(sv, &QN_sv_undef, 0); }

// The group a capture variable's name stands for: 0 for $& and ${^MATCH},
// -2 for the prematch, -1 for the postmatch, n for $n; INT32_MIN for any
// other name.
static I32 S_capture_index(const MAGIC *mg) {
  const char c = mg->mg_ptr[0];
  if (c >= '1' && c <= '9') return S_short_name(mg) ? c - '0' : (I32)atoi(mg->mg_ptr);
  if (S_short_name(mg)) {
    if (c == '&') return 0;
    if (c == '`') return -2;
    if (c == '\'') return -1;
    return INT32_MIN;
  }
  if (c == '\x0D' && S_name_is(mg, "ATCH")) return 0;
  if (c == '\x10' && S_name_is(mg, "REMATCH")) return -2;
  if (c == '\x10' && S_name_is(mg, "OSTMATCH")) return -1;
  return INT32_MIN;
}

static void S_fetch_capture(SV *sv, I32 paren) {
  REGEXP *rx = S_current_rx();
  if (rx)
    ReANY(rx)->engine->numbered_buff_fetch(rx, paren, sv);
  else
    S_set_undef(sv);
}

// errno as a number and its message as a string. errno is kept, so that
// reading $! does not disturb a later test of it.
static void S_get_errno(SV *sv, bool is_bang) {
  const int saved = errno;
  Quon_sv_setnv(sv, (NV)saved);
  Quon_sv_setpv(sv, saved ? strerror(saved) : "");
  if (is_bang && SvPOKp(sv)) SvFLAGS(sv) |= SVf_POK;
  errno = saved;
  if (SvPOK(sv)) {
    STRLEN cur = SvCUR(sv);
    while (cur && strchr("\t\n\f\r ", SvPVX(sv)[cur - 1])) --cur;
    SvCUR_set(sv, cur);
    SvPVX(sv)[cur] = '\0';
  }
  SvFLAGS(sv) |= SVf_NOK | SVp_NOK;
}

// The id, then " %ld" for each supplementary group; the value reads as the
// id in numeric context.
static void S_get_groups(SV *sv, gid_t id) {
  Quon_sv_setiv(sv, (IV)id);
  const int count = getgroups(0, nullptr);
  if ((unsigned)count > 1073741823U) Quon_croak("%s", QN_memory_wrap);
  if (count > 0) {
    gid_t *groups;
    Newx(groups, count, gid_t);
    const int got = getgroups(count, groups);
    for (int i = 0; i < got; ++i) Quon_sv_catpvf(sv, " %ld", (long)groups[i]);
    Safefree(groups);
  }
  SvFLAGS(sv) |= SVf_IOK | SVp_IOK;
}

static void S_get_warning_bits(SV *sv) {
  WarningsMask w = QN_compiling.cop_warnings;
  char buf[S_WARN_BYTES];
  if (w == WARNBITS_NONE || (w == WARNBITS_STD && !(QN_dowarn & 1))) {
    memset(buf, 0, sizeof buf);
    Quon_sv_setpvn(sv, buf, sizeof buf);
  } else if (w == WARNBITS_STD) {
    memset(buf, 0x55, sizeof buf);
    Quon_sv_setpvn(sv, buf, sizeof buf);
  } else if (w == WARNBITS_ALL) {
    GV *gv = Quon_gv_fetchpvn_flags("warnings::Bits", 14, 0, SVt_PVHV);
    HV *bits = gv && GvGP(gv) ? GvHV(gv) : nullptr;
    if (bits) {
      SV **all = Quon_hv_fetch(bits, "all", 3, 0);
      if (all && *all) Quon_sv_setsv_flags(sv, *all, SV_GET_MAGIC);
    } else {
      memset(buf, 0x55, sizeof buf);
      Quon_sv_setpvn(sv, buf, sizeof buf);
    }
  } else {
    Quon_sv_setpvn(sv, (const char *)(w + 1), *w);
  }
  SvFLAGS(sv) &= ~(U32)0xa000ff00U;
  SvFLAGS(sv) |= SVf_POK | SVp_POK;
}

// The format names default to the handle's own name.
static void S_get_format_name(SV *sv, const char *name, const char *suffix) {
  if (name) {
    Quon_sv_setpv(sv, name);
    return;
  }
  GV *gv = QN_defoutgv;
  if (gv && GvGP(gv) && GvEGV(gv)) gv = GvEGV(gv);
  if (!gv || !isGV_with_GP(gv)) return;
  Quon_sv_setpvn(sv, GvNAME(gv), GvNAMELEN(gv));
  Quon_sv_catpv(sv, suffix);
}

// ---- Reading ----

static bool S_get_long_caret(SV *sv, const MAGIC *mg) {
  const char c = mg->mg_ptr[0];
  if (c == '\x03' && S_name_is(mg, "HILD_ERROR_NATIVE")) {
    Quon_sv_setiv(sv, (IV)QN_statusvalue_posix);
  } else if (c == '\x05' && S_name_is(mg, "NCODING")) {
    Quon_sv_setsv_flags(sv, QN_encoding ? QN_encoding : &QN_sv_undef, 0);
  } else if (c == '\x0F' && S_name_is(mg, "PEN")) {
    Quon_emulate_cop_io(&QN_compiling, sv);
  } else if (c == '\x14' && S_name_is(mg, "AINT")) {
    Quon_sv_setiv(sv, !QN_tainting ? 0 : (QN_taint_warn || QN_unsafe) ? -1 : 1);
  } else if (c == '\x15' && S_name_is(mg, "NICODE")) {
    Quon_sv_setuv(sv, (UV)QN_unicode);
  } else if (c == '\x15' && S_name_is(mg, "TF8LOCALE")) {
    Quon_sv_setuv(sv, (UV)QN_utf8locale);
  } else if (c == '\x15' && S_name_is(mg, "TF8CACHE")) {
    Quon_sv_setiv(sv, (IV)QN_utf8cache);
  } else if (c == '\x17' && S_name_is(mg, "ARNING_BITS")) {
    S_get_warning_bits(sv);
  } else {
    return false;
  }
  return true;
}

static void S_get_eval_state(SV *sv) {
  if (QN_parser && QN_parser->lexer_state != 11)
    S_set_undef(sv);
  else if (QN_in_eval)
    Quon_sv_setiv(sv, (IV)(QN_in_eval & ~EVAL_INREQUIRE));
  else
    Quon_sv_setiv(sv, 0);
}

// $^A shows the accumulator, and its taint: text that formline took from a
// tainted value stays tainted when read back.
static void S_taint_like_accumulator(SV *sv) {
  if (SvTAINTED(QN_bodytarget)) {
    QN_tainted = true;
    Quon_sv_magic(sv, nullptr, QUON_MAGIC_taint, nullptr, 0);
  } else if (SvMAGICAL(sv)) {
    Quon_sv_untaint(sv);
  }
}

static void S_get_caret(SV *sv, char c) {
  switch (c) {
    case '\x01':
      if (QN_bodytarget) {
        Quon_sv_setsv_flags(sv, QN_bodytarget, 0);
        if (QN_tainting) S_taint_like_accumulator(sv);
      }
      break;
    case '\x03': Quon_sv_setiv(sv, (IV)QN_minus_c); break;
    case '\x04': Quon_sv_setiv(sv, (IV)(QN_debug & 0x03feefff)); break;
    case '\x05': S_get_errno(sv, false); break;
    case '\x06': Quon_sv_setiv(sv, (IV)QN_maxsysfd); break;
    case '\x08': Quon_sv_setiv(sv, (IV)QN_hints); break;
    case '\x09':
      if (QN_inplace)
        Quon_sv_setpv(sv, QN_inplace);
      else
        S_set_undef(sv);
      break;
    case '\x0E': {
      REGEXP *rx = S_current_rx();
      if (rx && ReANY(rx)->lastcloseparen)
        S_fetch_capture(sv, (I32)ReANY(rx)->lastcloseparen);
      else
        S_set_undef(sv);
      break;
    }
    case '\x0F':
      Quon_sv_setpv(sv, QN_osname);
      if (QN_tainting) Quon_sv_untaint(sv);
      break;
    case '\x10': Quon_sv_setiv(sv, (IV)QN_quondb); break;
    case '\x13': S_get_eval_state(sv); break;
    case '\x14': Quon_sv_setiv(sv, (IV)QN_basetime); break;
    case '\x17': Quon_sv_setiv(sv, (IV)(QN_dowarn & 1)); break;
    default: break;
  }
}

static void S_get_punct(SV *sv, char c) {
  IO *io;
  switch (c) {
    case '!': S_get_errno(sv, true); break;
    case '%':
      if ((io = S_defout_io())) Quon_sv_setiv(sv, IoPAGE(io));
      break;
    case '=':
      if ((io = S_defout_io())) Quon_sv_setiv(sv, IoPAGE_LEN(io));
      break;
    case '-':
      if ((io = S_defout_io())) Quon_sv_setiv(sv, IoLINES_LEFT(io));
      break;
    case '^':
      io = S_defout_io();
      S_get_format_name(sv, io ? IoTOP_NAME(io) : nullptr, "_TOP");
      break;
    case '~':
      io = S_defout_io();
      S_get_format_name(sv, io ? IoFMT_NAME(io) : nullptr, "");
      break;
    case '|':
      if ((io = S_defout_io())) Quon_sv_setiv(sv, (IoFLAGS(io) & 4) ? 1 : 0);
      break;
    case '.':
      if ((io = S_last_in_io())) Quon_sv_setiv(sv, IoLINES(io));
      break;
    case '?': Quon_sv_setiv(sv, (IV)QN_statusvalue); break;
    case '[': Quon_sv_setiv(sv, Quon_array_base()); break;
    case '\\':
      if (QN_ors_sv) Quon_sv_copypv(sv, QN_ors_sv);
      break;
    case '<': Quon_sv_setiv(sv, (IV)QN_uid); break;
    case '>': Quon_sv_setiv(sv, (IV)QN_euid); break;
    case '(': S_get_groups(sv, QN_gid); break;
    case ')': S_get_groups(sv, QN_egid); break;
    case '+': {
      REGEXP *rx = S_current_rx();
      if (rx && ReANY(rx)->lastparen)
        S_fetch_capture(sv, (I32)ReANY(rx)->lastparen);
      else
        S_set_undef(sv);
      break;
    }
    default: break;
  }
}

extern "C" I32 Quon_magic_quick_capture(const MAGIC *mg) {
  if (!mg->mg_ptr || mg->mg_len < 1 || QN_tainting) return INT32_MIN;
  const char c = mg->mg_ptr[0];
  if (!(c >= '1' && c <= '9') && !(c == '&' && S_short_name(mg))) return INT32_MIN;
  REGEXP *rx = S_current_rx();
  if (rx && ReANY(rx)->engine->numbered_buff_fetch != Quon_reg_numbered_buff_fetch) return INT32_MIN;
  return S_capture_index(mg);
}

extern "C" void Quon_magic_fetch_capture(SV *sv, I32 paren) { S_fetch_capture(sv, paren); }

extern "C" int Quon_magic_get(SV *sv, MAGIC *mg) {
  if (!mg->mg_ptr || mg->mg_len < 1) return 0;
  const I32 paren = S_capture_index(mg);
  if (paren != INT32_MIN) {
    S_fetch_capture(sv, paren);
    return 0;
  }
  const char c = mg->mg_ptr[0];
  if (!S_short_name(mg)) {
    S_get_long_caret(sv, mg);
    return 0;
  }
  if ((U8)c < 32)
    S_get_caret(sv, c);
  else
    S_get_punct(sv, c);
  return 0;
}

// ---- Writing ----

// The integer of the assigned value; computed only for the variables that
// take one, so that assigning a string to $0 or $/ does not convert it.
static IV S_int_of(SV *sv) { return SvIOK(sv) ? SvIVX(sv) : Quon_sv_2iv_flags(sv, SV_GET_MAGIC); }

// Stores a copy of bytes under key in %^H and runs its set-magic, so that
// the entry joins the hints chain of the compiling scope.
static void S_store_hint(const char *key, const char *bytes, STRLEN len, bool utf8) {
  if (!QN_hintgv || !GvGP(QN_hintgv)) return;
  HV *hv = GvHVn(QN_hintgv);
  SV *val = Quon_newSVpvn(bytes, len);
  if (utf8) SvUTF8_on(val);
  SV **svp = Quon_hv_store(hv, key, (I32)strlen(key), val, 0);
  if (svp) SvSETMAGIC(*svp);
}

static void S_set_open(SV *sv) {
  STRLEN len;
  const char *s = SvPV_const(sv, len);
  const char *nul = (const char *)memchr(s, '\0', len);
  QN_compiling.cop_hints |= 0x40000 | 0x80000;
  QN_hints |= 0x40000 | 0x80000;
  const bool utf8 = SvUTF8(sv);
  if (nul)
    S_store_hint("open>", nul + 1, (STRLEN)(s + len - (nul + 1)), utf8);
  else
    S_store_hint("open>", "", 0, utf8);
  S_store_hint("open<", s, nul ? (STRLEN)(nul - s) : len, utf8);
}

static void S_free_warnings(void) {
  if (!WARNBITS_IS_MARKER(QN_compiling.cop_warnings)) Safefree(QN_compiling.cop_warnings);
}

static void S_set_warning_bits(SV *sv) {
  if (QN_dowarn & (2 | 4)) return;
  if ((SvFLAGS(sv) & 0x9000c00) != SVf_POK && QN_localizing) {
    char zero[S_WARN_BYTES] = {};
    Quon_sv_setpvn(sv, zero, sizeof zero);
    S_free_warnings();
    QN_compiling.cop_warnings = WARNBITS_NONE;
    return;
  }
  STRLEN len;
  const char *bytes = SvPV_const(sv, len);
  U8 any = 0, fatal = 0;
  for (STRLEN i = 0; i < len; ++i) {
    any |= (U8)bytes[i];
    fatal |= (U8)bytes[i] & 0xaa;
  }
  if (len == 0 || any == 0) {
    S_free_warnings();
    QN_compiling.cop_warnings = WARNBITS_NONE;
  } else if (((U8)bytes[0] & 1) && !fatal) {
    S_free_warnings();
    QN_compiling.cop_warnings = WARNBITS_ALL;
    QN_dowarn |= 8;
  } else {
    QN_compiling.cop_warnings = Quon_new_warnings_bitfield(QN_compiling.cop_warnings, bytes, len);
    if (len > 3 && ((U8)bytes[3] & 0x10)) QN_dowarn |= 8;
  }
}

static bool S_set_long_caret(SV *sv, const MAGIC *mg) {
  const char c = mg->mg_ptr[0];
  if (c == '\x03' && S_name_is(mg, "HILD_ERROR_NATIVE")) {
    // read-only view of the last child status
  } else if (c == '\x05' && S_name_is(mg, "NCODING")) {
    SvREFCNT_dec(QN_encoding);
    QN_encoding = SvOK(sv) ? Quon_newSVsv(sv) : nullptr;
  } else if (c == '\x0F' && S_name_is(mg, "PEN")) {
    S_set_open(sv);
  } else if (c == '\x15' && S_name_is(mg, "TF8CACHE")) {
    QN_utf8cache = (I8)Quon_sv_2iv_flags(sv, SV_GET_MAGIC);
  } else if (c == '\x17' && S_name_is(mg, "ARNING_BITS")) {
    S_set_warning_bits(sv);
  } else {
    return false;
  }
  return true;
}

static void S_set_osname(SV *sv) {
  Safefree(QN_osname);
  QN_osname = nullptr;
  if (!SvOK(sv)) return;
  if (QN_tainting) Quon_taint_proper("Insecure %s%s", "assigning to $^O");
  QN_osname = Quon_savepv(SvPV_nolen(sv));
}

// The accumulator's integer slot counts the lines it holds; write relies
// on it to split pages, so an assigned text is counted afresh.
static void S_recount_format_lines(SV *acc) {
  STRLEN len = 0;
  const char *s = Quon_sv_pvn_force_flags(acc, &len, 0);
  SvFLAGS(acc) &= ~(U32)(SVf_IOK | SVp_IOK | SVf_NOK | SVp_NOK);
  IV lines = 0;
  for (STRLEN i = 0; i < len; i++) lines += s[i] == '\n';
  SvIVX(acc) = lines;
}

static void S_set_caret(SV *sv, char c) {
  switch (c) {
    case '\x01':
      if (!QN_bodytarget) QN_bodytarget = Quon_newSV_type(SVt_PVFM);
      Quon_sv_setsv_flags(QN_bodytarget, sv, SV_GET_MAGIC);
      S_recount_format_lines(QN_bodytarget);
      // The accumulator is as tainted as the value assigned.
      if (QN_tainting) {
        if (QN_tainted)
          Quon_sv_magic(QN_bodytarget, nullptr, QUON_MAGIC_taint, nullptr, 0);
        else if (SvMAGICAL(QN_bodytarget))
          Quon_sv_untaint(QN_bodytarget);
      }
      break;
    case '\x03': QN_minus_c = (U8)S_int_of(sv); break;
    case '\x04': QN_debug = (U32)S_int_of(sv) | 0x80000000U; break;
    case '\x05': errno = (int)S_int_of(sv); break;
    case '\x06': QN_maxsysfd = (I32)S_int_of(sv); break;
    case '\x08': QN_hints = (U32)S_int_of(sv); break;
    case '\x09':
      Safefree(QN_inplace);
      QN_inplace = SvOK(sv) ? Quon_savepv(SvPV_nolen(sv)) : nullptr;
      break;
    case '\x0F': S_set_osname(sv); break;
    case '\x10':
      QN_quondb = (U32)S_int_of(sv);
      if (QN_quondb && !QN_DBsingle) Quon_init_debugger();
      break;
    case '\x14': QN_basetime = (time_t)S_int_of(sv); break;
    case '\x17':
      if (!(QN_dowarn & (2 | 4))) QN_dowarn = (U8)((QN_dowarn & ~1) | (S_int_of(sv) ? 1 : 0));
      break;
    default: break;
  }
}

static void S_set_format_name(SV *sv, bool top) {
  IO *io = S_defout_io();
  if (!io) return;
  char *&name = top ? IoTOP_NAME(io) : IoFMT_NAME(io);
  Safefree(name);
  name = Quon_savepv(SvPV_nolen(sv));
  // The handle holds the glob it names: deleting the glob's stash entry
  // must not leave it pointing at a freed one.
  GV *gv = Quon_gv_fetchsv(sv, GVFETCH_ADD, SVt_PVIO);
  GV *&slot = top ? IoTOP_GV(io) : IoFMT_GV(io);
  GV *const old = slot;
  slot = gv ? (GV *)SvREFCNT_inc((SV *)gv) : nullptr;
  SvREFCNT_dec((SV *)old);
}

static void S_set_autoflush(SV *sv) {
  IO *io = S_defout_io();
  if (!io) return;
  if (S_int_of(sv)) {
    if (!(IoFLAGS(io) & 4)) {
      if (IoOFP(io)) Quon_QuonIO_flush(IoOFP(io));
      IoFLAGS(io) |= 4;
    }
  } else {
    IoFLAGS(io) &= ~4;
  }
}

static void S_set_input_line(SV *sv) {
  if (QN_localizing == 1) {
    Quon_save_sptr((SV **)&QN_last_in_gv);
    return;
  }
  if (QN_localizing == 2) return;
  IO *io;
  if (SvOK(sv) && (io = S_last_in_io())) IoLINES(io) = S_int_of(sv);
}

// Applies the real and effective ids recorded in QN_uid .. QN_egid, unless
// a list assignment is under way, which applies them once at its end.
static void S_after_id_change(void) {
  if (QN_uid && (QN_uid != QN_euid || QN_gid != QN_egid)) QN_tainting = 1;
}

static void S_set_uid(SV *sv, char c) {
  const IV id = S_int_of(sv);
  // A number no id type holds changes nothing (errno EINVAL).
  uid_t checked = 0;
  if (!Quon_id_from(id, &checked)) return;
  switch (c) {
    case '<':
      QN_uid = checked;
      if (QN_delaymagic) {
        QN_delaymagic |= S_DELAY_UID;
        return;
      }
      (void)setreuid(QN_uid, (uid_t)-1);
      QN_uid = getuid();
      break;
    case '>':
      QN_euid = checked;
      if (QN_delaymagic) {
        QN_delaymagic |= S_DELAY_EUID;
        return;
      }
      (void)seteuid(QN_euid);
      QN_euid = geteuid();
      break;
    case '(':
      QN_gid = (gid_t)checked;
      if (QN_delaymagic) {
        QN_delaymagic |= S_DELAY_GID;
        return;
      }
      (void)setregid(QN_gid, (gid_t)-1);
      QN_gid = getgid();
      break;
    default: break;
  }
  S_after_id_change();
}

static bool S_is_blank(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }

// $) takes the effective gid and then the supplementary groups, blank
// separated; numbers beyond the system's group limit are ignored.
static void S_set_egid(SV *sv) {
  long limit = sysconf(_SC_NGROUPS_MAX);
  if (limit < 0) limit = 32;
  const char *p = SvPV_nolen(sv);
  while (S_is_blank(*p)) ++p;
  // A number no group id holds changes nothing (errno EINVAL).
  gid_t egid = 0;
  if (!Quon_id_from(atoll(p), &egid)) return;
  gid_t *groups = nullptr;
  long count = 0;
  while (count < limit) {
    while (*p && !S_is_blank(*p)) ++p;
    while (S_is_blank(*p)) ++p;
    if (!*p) break;
    if ((unsigned long)(count + 1) > 1073741823UL) Quon_croak("%s", QN_memory_wrap);
    Renew(groups, count + 1, gid_t);
    if (!Quon_id_from(atoll(p), &groups[count])) {
      Safefree(groups);
      return;
    }
    ++count;
  }
  QN_egid = egid;
  if (count) (void)setgroups((size_t)count, groups);
  Safefree(groups);
  if (QN_delaymagic) {
    QN_delaymagic |= S_DELAY_EGID;
    return;
  }
  (void)setegid(QN_egid);
  QN_egid = getegid();
  S_after_id_change();
}

// $0 rewrites the process's argument area in place, so that the system's
// process listings show the new name.
static void S_set_progname(SV *sv) {
  if (QN_origalen <= 1 || !QN_origargv || !QN_origargv[0]) return;
  STRLEN len;
  const char *s = (SvFLAGS(sv) & 0x9000c00) == SVf_POK ? (len = SvCUR(sv), SvPVX(sv))
                                                         : Quon_sv_pvn_force_flags(sv, &len, SV_GET_MAGIC);
  const STRLEN area = (STRLEN)QN_origalen;
  char *base = QN_origargv[0];
  if (len < area - 1) {
    Copy(s, base, len, char);
    base[len] = '\0';
    for (STRLEN i = len + 1; i + 1 < area; ++i) base[i] = ' ';
  } else {
    Copy(s, base, area - 1, char);
  }
  base[area - 1] = '\0';
  for (int i = 1; i < QN_origargc; ++i) QN_origargv[i] = nullptr;
}

static void S_set_punct(SV *sv, char c) {
  IO *io;
  switch (c) {
    case '.': S_set_input_line(sv); break;
    case '^': S_set_format_name(sv, true); break;
    case '~': S_set_format_name(sv, false); break;
    case '=':
      if ((io = S_defout_io())) IoPAGE_LEN(io) = S_int_of(sv);
      break;
    case '-':
      if ((io = S_defout_io())) {
        IoLINES_LEFT(io) = S_int_of(sv);
        if (IoLINES_LEFT(io) < 0) IoLINES_LEFT(io) = 0;
      }
      break;
    case '%':
      if ((io = S_defout_io())) IoPAGE(io) = S_int_of(sv);
      break;
    case '|': S_set_autoflush(sv); break;
    case '/':
      SvREFCNT_dec(QN_rs);
      QN_rs = Quon_newSVsv(sv);
      break;
    case '\\':
      SvREFCNT_dec(QN_ors_sv);
      QN_ors_sv = SvOK(sv) ? Quon_newSVsv(sv) : nullptr;
      break;
    case '[': Quon_set_compiling_arybase(S_int_of(sv)); break;
    case '?': {
      const IV status = S_int_of(sv);
      QN_statusvalue = status == -1 ? -1 : (I32)(status & 0xffff);
      break;
    }
    case '!': errno = SvIOK(sv) ? (int)SvIVX(sv) : SvOK(sv) ? (int)S_int_of(sv) : 0; break;
    case '<':
    case '>':
    case '(': S_set_uid(sv, c); break;
    case ')': S_set_egid(sv); break;
    case ':': {
      // Formats read the set through a pointer, so it is a copy of our own:
      // the variable's buffer goes away when its glob is deleted.
      const char *const chars =
          (SvFLAGS(sv) & 0x9000c00) == SVf_POK ? SvPVX(sv) : Quon_sv_pvn_force_flags(sv, nullptr, SV_GET_MAGIC);
      char *const copy = Quon_savepv(chars);
      Safefree(QN_chopset_copy);
      QN_chopset = QN_chopset_copy = copy;
      break;
    }
    case '0': S_set_progname(sv); break;
    default: break;
  }
}

extern "C" int Quon_magic_set(SV *sv, MAGIC *mg) {
  if (!mg->mg_ptr || mg->mg_len < 1) return 0;
  const I32 paren = S_capture_index(mg);
  if (paren != INT32_MIN) {
    REGEXP *rx = S_current_rx();
    if (rx)
      ReANY(rx)->engine->numbered_buff_store(rx, paren, sv);
    else if (!QN_localizing)
      Quon_croak("%s", QN_no_modify);
    return 0;
  }
  const char c = mg->mg_ptr[0];
  if (!S_short_name(mg))
    S_set_long_caret(sv, mg);
  else if ((U8)c < 32)
    S_set_caret(sv, c);
  else
    S_set_punct(sv, c);
  return 0;
}

// ---- Lengths ----

// The group whose length a capture variable's name asks for, or INT32_MIN
// when the name is no capture; -3 means there is no such group now.
static I32 S_length_index(const MAGIC *mg, REGEXP *rx) {
  const I32 paren = S_capture_index(mg);
  if (paren != INT32_MIN || !S_short_name(mg)) return paren;
  const char c = mg->mg_ptr[0];
  if (c != '+' && c != '\x0E') return INT32_MIN;
  if (!rx) return -3;
  const U32 group = c == '+' ? ReANY(rx)->lastparen : ReANY(rx)->lastcloseparen;
  return group ? (I32)group : -3;
}

extern "C" U32 Quon_magic_len(SV *sv, MAGIC *mg) {
  if (mg->mg_ptr && mg->mg_len >= 1) {
    REGEXP *rx = S_current_rx();
    const I32 paren = S_length_index(mg, rx);
    if (paren == -3) return 0;
    if (paren != INT32_MIN) {
      if (!rx) {
        if (Quon_ckwarn(packWARN(WARNCAT_41))) Quon_report_uninit(sv);
        return 0;
      }
      const I32 len = ReANY(rx)->engine->numbered_buff_length(rx, sv, paren);
      if (len < 0) Quon_croak("panic: magic_len: %ld", (long)len);
      return (U32)len;
    }
  }
  Quon_magic_get(sv, mg);
  if (SvPOK(sv)) return (U32)SvCUR(sv);
  if (SvFLAGS(sv) & (SVf_IOK | SVf_NOK)) {
    STRLEN len;
    Quon_sv_2pv_flags(sv, &len, SV_GET_MAGIC);
    if (SvPOK(sv)) return (U32)len;
  }
  return 0;
}

// ---- @- and @+ ----

// @+ carries its array as the record's object; @- has none.
extern "C" U32 Quon_magic_regdata_cnt(SV *, MAGIC *mg) {
  REGEXP *rx = S_current_rx();
  if (!rx) return (U32)-1;
  struct regexp *r = ReANY(rx);
  if (mg->mg_obj) return r->nparens;
  for (I32 paren = (I32)r->lastparen; paren >= 0; --paren)
    if (r->offs[paren].start != -1 && r->offs[paren].end != -1) return (U32)paren;
  return (U32)-1;
}

extern "C" int Quon_magic_regdatum_get(SV *sv, MAGIC *mg) {
  REGEXP *rx = S_current_rx();
  const I32 paren = mg->mg_len;
  if (!rx || paren < 0) return 0;
  struct regexp *r = ReANY(rx);
  if ((U32)paren > r->nparens) return 0;
  const I32 s = r->offs[paren].start, e = r->offs[paren].end;
  if (s == -1 || e == -1) return 0;
  I32 off = mg->mg_obj ? e : s;
  if (off > 0 && (r->extflags & RXf_MATCH_UTF8) && r->subbeg)
    off = (I32)Quon_utf8_length((const U8 *)r->subbeg, (const U8 *)r->subbeg + off);
  Quon_sv_setiv(sv, off);
  return 0;
}

extern "C" int Quon_magic_regdatum_set(SV *, MAGIC *) { Quon_croak("%s", QN_no_modify); }

// ---- ${^OPEN} ----

// The input layers, a NUL, then the output layers of the statement's
// "open" hints.
extern "C" void Quon_emulate_cop_io(const COP *c, SV *sv) {
  if (!(c->cop_hints & (0x40000 | 0x80000))) {
    S_set_undef(sv);
    return;
  }
  Quon_sv_setpvn(sv, "", 0);
  SvUTF8_off(sv);
  if (c->cop_hints & 0x40000) {
    SV *in = Quon_refcounted_he_fetch(c->cop_hints_hash, nullptr, "open<", 5, 0, 0);
    if (in != &QN_sv_placeholder) Quon_sv_catsv_flags(sv, in, 0);
  }
  Quon_sv_catpvn_flags(sv, "", 1, 0);
  if (c->cop_hints & 0x80000) {
    SV *out = Quon_refcounted_he_fetch(c->cop_hints_hash, nullptr, "open>", 5, 0, 0);
    if (out != &QN_sv_placeholder) Quon_sv_catsv_flags(sv, out, 0);
  }
}
