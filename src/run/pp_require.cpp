// require and do FILE: version checks, finding a file through @INC and its
// hooks, and compiling and running it as an eval.
#include <sys/stat.h>

#include "run/internal.h"

// ---- Version requirements ----

static SV *S_normal(SV *version) { return Quon_sv_2mortal(Quon_vnormal(version)); }

[[noreturn]] static void S_too_old(SV *req, AV *parts) {
  SV **origp = Quon_hv_fetch((HV *)SvRV(req), "original", 8, 0);
  const char *orig = origp ? SvPV_nolen(*origp) : "";
  const bool has_qv = Quon_hv_fetch((HV *)SvRV(req), "qv", 2, 0) != nullptr;
  const IV first = AvFILLp(parts) >= 0 ? SvIV(AvARRAY(parts)[0]) : 0;
  if (first <= 5 && !has_qv && AvFILLp(parts) <= 1 && !strstr(orig, ".0")) {
    IV second = AvFILLp(parts) >= 1 ? SvIV(AvARRAY(parts)[1]) : 0;
    second = second >= 600 ? second / 100 : second / 10;
    // Upgrading works in place: hint is already mortal and becomes the object.
    SV *hint = Quon_sv_2mortal(Quon_newSVpv(Quon_form("v%d.%d.0", (int)first, (int)second), 0));
    SV *hintv = Quon_upg_version(hint, false);
    Quon_die("Quon %-p required (did you mean %-p?)--this is only %-p, stopped", (void *)S_normal(req),
             (void *)S_normal(hintv), (void *)S_normal(QN_patchlevel));
  }
  Quon_die("Quon %-p required--this is only %-p, stopped", (void *)S_normal(req), (void *)S_normal(QN_patchlevel));
}

// use VERSION at compile time turns on the matching feature bundle, and
// from 5.11 on the strict hints.
static void S_use_version_features(SV *req) {
  SV *v5_9_5 = Quon_sv_2mortal(Quon_upg_version(Quon_newSVpvn("5.009005", 8), false));
  if (Quon_vcmp(req, v5_9_5) < 0) return;
  SV *bundle = Quon_sv_2mortal(Quon_vnormal(req));
  SvPVX(bundle)[0] = ':';
  ENTER;
  Quon_load_module(0, Quon_newSVpvn("feature", 7), nullptr, Quon_newSVsv(bundle), (SV *)nullptr);
  LEAVE;
  SV *v5_11 = Quon_sv_2mortal(Quon_upg_version(Quon_newSVpvn("5.011", 5), false));
  if (Quon_vcmp(req, v5_11) >= 0) QN_hints |= 0x602;
}

// A plain string is never a version object: only references need the
// class check.
static bool S_is_version_object(SV *sv) {
  if (!SvROK(sv) || !SvOBJECT(SvRV(sv))) return false;
  HV *stash = SvSTASH(SvRV(sv));
  const char *name = stash ? HvNAME(stash) : nullptr;
  if (name && strcmp(name, "version") == 0) return true;
  return Quon_sv_derived_from(sv, "version");
}

static OP *S_require_version(SV *sv) {
  SV *req = Quon_sv_2mortal(Quon_new_version(sv));
  if (!S_is_version_object(QN_patchlevel)) Quon_upg_version(QN_patchlevel, true);
  OP *const op = QN_op;
  const bool nover = (op->op_flags & OPf_KIDS) && cUNOPx(op)->op_first->op_type == OP_CONST &&
                     (cUNOPx(op)->op_first->op_private & OPpCONST_NOVER);
  if (nover) {
    if (Quon_vcmp(req, QN_patchlevel) <= 0)
      Quon_die("Quons since %-p too modern--this is %-p, stopped", (void *)S_normal(req),
               (void *)S_normal(QN_patchlevel));
  } else if (Quon_vcmp(req, QN_patchlevel) > 0) {
    SV **partsp = Quon_hv_fetch((HV *)SvRV(req), "version", 7, 0);
    S_too_old(req, (AV *)SvRV(*partsp));
  }
  if (QN_compcv && !nover) S_use_version_features(req);
  dSP;
  EXTEND(sp, 1);
  PUSHs(&QN_sv_yes);
  PUTBACK;
  return op->op_next;
}

static bool S_is_version_arg(SV *sv) {
  if (QN_op->op_type != OP_REQUIRE) return false;
  if (SvFLAGS(sv) & (SVp_IOK | SVp_NOK)) return true;
  return SvMAGICAL(sv) && Quon_mg_find(sv, 'V');
}

// ---- Finding the file ----

static bool S_path_is_absolute(const char *name) {
  if (name[0] == '/') return true;
  if (name[0] == '.' && name[1] == '/') return true;
  return name[0] == '.' && name[1] == '.' && name[2] == '/';
}

static QuonIO *S_check_type_and_open(const char *name) {
  struct stat st;
  if (stat(name, &st) < 0) return nullptr;
  if (S_ISDIR(st.st_mode) || S_ISBLK(st.st_mode)) return nullptr;
  return QuonIO_open(name, "r");
}

// A module prefers its precompiled form whenever that exists.
static QuonIO *S_doopen_pm(const char *name, STRLEN len) {
  if (len > 3 && memcmp(name + len - 3, ".qm", 3) == 0) {
    SV *pmc = Quon_sv_2mortal(Quon_newSVpvn(name, len));
    Quon_sv_catpvn_flags(pmc, "c", 1, 0);
    struct stat st;
    if (stat(SvPVX_const(pmc), &st) >= 0) return S_check_type_and_open(SvPVX_const(pmc));
  }
  return S_check_type_and_open(name);
}

// What an @INC hook handed back.
struct S_hook_result {
  QuonIO *file = nullptr;
  bool has_file = false;
  SV *cache = nullptr;
  SV *filter_sub = nullptr;
  SV *filter_state = nullptr;
};

static void S_drop_hook_result(S_hook_result &r) {
  SvREFCNT_dec(r.cache);
  SvREFCNT_dec(r.filter_sub);
  SvREFCNT_dec(r.filter_state);
  r = S_hook_result();
}

// Takes the input handle out of a glob the hook returned.
static void S_take_glob_handle(S_hook_result &r, SV *arg) {
  r.has_file = true;
  if (SvTYPE(arg) != SVt_PVGV) return;
  IO *io = GvIO((GV *)arg);
  if (!io) return;
  r.file = IoIFP(io);
  if (IoOFP(io) && IoOFP(io) != IoIFP(io)) Quon_QuonIO_close(IoOFP(io));
  IoIFP(io) = nullptr;
  IoOFP(io) = nullptr;
}

// The hook's values, in this order, each optional: a reference to text
// read ahead, a glob (or a reference to one) holding the handle to read,
// and a filter sub with its state.
static void S_read_hook_values(S_hook_result &r, SV **first, SV **last) {
  SV **p = first;
  if (p <= last && *p && SvROK(*p) && SvTYPE(SvRV(*p)) <= SVt_PVLV && !isGV_with_GP(SvRV(*p))) {
    r.cache = SvREFCNT_inc(SvRV(*p));
    p++;
  }
  if (p <= last && *p) {
    SV *arg = SvROK(*p) && isGV_with_GP(SvRV(*p)) ? SvRV(*p) : *p;
    if (isGV_with_GP(arg)) {
      S_take_glob_handle(r, arg);
      p++;
    }
  }
  if (p <= last && *p && SvROK(*p) && SvTYPE(SvRV(*p)) == SVt_PVCV) {
    r.filter_sub = SvREFCNT_inc(*p);
    if (p < last && p[1]) r.filter_state = SvREFCNT_inc(p[1]);
  }
  if (!r.file && (r.cache || r.filter_sub)) r.file = QuonIO_open("/dev/null", "r");
}

// Asks one @INC hook for the file.
static S_hook_result S_ask_hook(SV *entry, SV *namesv) {
  SV *loader = entry;
  if (SvTYPE(SvRV(entry)) == SVt_PVAV && !SvOBJECT(SvRV(entry))) {
    SV **first = Quon_av_fetch((AV *)SvRV(entry), 0, 1);
    loader = first ? *first : &QN_sv_undef;
  }
  S_hook_result r;
  ENTER;
  SAVETMPS;
  dSP;
  PUSHMARK(sp);
  XPUSHs(entry);
  XPUSHs(namesv);
  PUTBACK;
  const bool is_object = SvROK(loader) && SvOBJECT(SvRV(loader));
  const I32 count = is_object ? Quon_call_method("INC", G_ARRAY) : Quon_call_sv(loader, G_ARRAY);
  SPAGAIN;
  if (count > 0) S_read_hook_values(r, sp - count + 1, sp);
  sp -= count;
  PUTBACK;
  FREETMPS;
  LEAVE;
  return r;
}

// The "Can't locate" message, naming every @INC entry.
[[noreturn]] static void S_cant_locate(const char *name, AV *inc, int err) {
  if (err == EMFILE) Quon_die("Can't locate %s:   %s", name, strerror(err));
  SV *msg = Quon_sv_2mortal(Quon_newSVpvn("", 0));
  const char *hint = strstr(name, ".h ") ? " (change .h to .qh maybe?)" : "";
  const char *hint2 = strstr(name, ".qh ") ? " (did you run h2qh?)" : "";
  Quon_sv_catpv(msg, Quon_form("%s in @INC%s%s (@INC contains:", name, hint, hint2));
  for (SSize_t i = 0; inc && i <= AvFILL(inc); i++) {
    SV **svp = Quon_av_fetch(inc, i, 0);
    Quon_sv_catpvn_flags(msg, " ", 1, 0);
    if (svp && SvOK(*svp)) Quon_sv_catsv_flags(msg, *svp, SV_GMAGIC);
  }
  Quon_sv_catpvn_flags(msg, ")", 1, 0);
  Quon_die("Can't locate %s", SvPVX_const(msg));
}

// Where the file was found and how.
struct S_found {
  QuonIO *file = nullptr;
  SV *path = nullptr;  // tentative file name (mortal)
  SV *hook = nullptr;  // the @INC entry that supplied it, or null
  S_hook_result hooked;
};

static bool S_try_directory(S_found &f, SV *entry, const char *name, STRLEN len) {
  STRLEN dirlen = 0;
  const char *dir = SvOK(entry) ? SvPV_flags(entry, dirlen, 0) : "";
  SV *cand = Quon_sv_2mortal(Quon_newSVpvn(dir, dirlen));
  Quon_sv_catpvn_flags(cand, "/", 1, 0);
  Quon_sv_catpvn_flags(cand, name, len, 0);
  if (QN_tainting) Quon_taint_proper(nullptr, "require");
  f.file = S_doopen_pm(SvPVX_const(cand), SvCUR(cand));
  if (!f.file) return false;
  const char *p = SvPVX_const(cand);
  if (p[0] == '.' && p[1] == '/') {
    p += 2;
    while (*p == '/') p++;
  }
  f.path = Quon_sv_2mortal(Quon_newSVpv(p, 0));
  return true;
}

static bool S_try_hook(S_found &f, SV *entry, SV *namesv, const char *name) {
  SV *referent = SvRV(entry);
  f.path = Quon_sv_2mortal(Quon_newSVpvn("", 0));
  Quon_sv_catpv(f.path, Quon_form("/loader/0x%lx/%s", (unsigned long)(UV)referent, name));
  S_hook_result r = S_ask_hook(entry, namesv);
  SV **inc = Quon_hv_fetch(GvHVn(QN_incgv), name, (I32)strlen(name), 0);
  if (inc && *inc) f.path = Quon_sv_2mortal(Quon_newSVsv(*inc));
  if (!r.file) {
    S_drop_hook_result(r);
    return false;
  }
  f.file = r.file;
  f.hook = entry;
  f.hooked = r;
  return true;
}

static bool S_search_inc(S_found &f, SV *namesv, const char *name, STRLEN len, int *err) {
  AV *inc = GvAVn(QN_incgv);
  const bool absolute = S_path_is_absolute(name);
  for (SSize_t i = 0; i <= AvFILL(inc); i++) {
    SV **svp = Quon_av_fetch(inc, i, 1);
    SV *entry = svp ? *svp : &QN_sv_undef;
    if (SvRMAGICAL(inc)) SvGETMAGIC(entry);
    if (SvROK(entry)) {
      if (S_try_hook(f, entry, namesv, name)) return true;
      continue;
    }
    if (absolute) continue;
    errno = 0;
    if (S_try_directory(f, entry, name, len)) return true;
    if (errno == EMFILE) {
      *err = EMFILE;
      return false;
    }
  }
  return false;
}

// ---- The hook filter ----

// Moves text from the filter's cache into the buffer; true when the cache
// satisfied the read.
static bool S_take_from_cache(SV *cache, SV *buf, int &maxlen, bool &from_cache) {
  if (!SvOK(cache) || !SvPOK(cache)) return false;
  const char *s = SvPVX_const(cache);
  const STRLEN len = SvCUR(cache);
  STRLEN take = len;
  bool done = false;
  if (maxlen > 0) {
    if (len >= (STRLEN)maxlen) {
      take = (STRLEN)maxlen;
      done = true;
    } else {
      maxlen -= (int)len;
    }
  } else if (const char *nl = (const char *)memchr(s, '\n', len)) {
    take = (STRLEN)(nl - s) + 1;
    done = true;
  }
  Quon_sv_catpvn_flags(buf, s, take, 0);
  if (done) {
    Quon_sv_chop(cache, SvPVX_const(cache) + take);
    return true;
  }
  SvOOK_off(cache);
  SvCUR_set(cache, 0);
  SvOK_off(cache);
  SvUTF8_off(cache);
  from_cache = true;
  return false;
}

// Cuts what the filter produced beyond one block or line into the cache.
static int S_cut_upstream(SV *upstream, SV *cache, int maxlen, int status) {
  STRLEN len;
  const char *s = SvPV_flags(upstream, len, 0);
  STRLEN keep = len;
  if (maxlen > 0) {
    if (len > (STRLEN)maxlen) keep = (STRLEN)maxlen;
  } else if (const char *nl = (const char *)memchr(s, '\n', len)) {
    keep = (STRLEN)(nl - s) + 1;
  }
  if (keep >= len) return status;
  Quon_sv_setpvn(cache, s + keep, len - keep);
  if (SvUTF8(upstream)) SvUTF8_on(cache);
  SvCUR_set(upstream, keep);
  SvPVX(upstream)[keep] = '\0';
  return status == 0 ? 1 : status;
}

static I32 S_run_user_filter(int idx, SV *buf_sv, int maxlen) {
  SV *datasv = AvARRAY(QN_parser->source_filters)[idx];
  SV *const filter_state = (SV *)IoTOP_GV(datasv);
  SV *const filter_sub = (SV *)IoBOTTOM_GV(datasv);
  bool from_cache = false;
  if (S_take_from_cache(datasv, buf_sv, maxlen, from_cache)) return 1;
  SV *upstream = (!SvOK(buf_sv) || SvCUR(buf_sv) == 0) && !SvGMAGICAL(buf_sv) ? buf_sv : Quon_sv_newmortal();
  if (!SvPOK(upstream)) Quon_sv_setpvn(upstream, "", 0);
  I32 status = 0;
  if (IoLINES(datasv)) status = Quon_filter_read(idx + 1, upstream, 0);
  if (filter_sub && status >= 0) {
    ENTER;
    SAVESPTR(GvSV(QN_defgv));
    SAVETMPS;
    GvSV(QN_defgv) = upstream;
    dSP;
    PUSHMARK(sp);
    XPUSHs(Quon_sv_2mortal(Quon_newSViv(0)));
    if (filter_state) XPUSHs(filter_state);
    PUTBACK;
    const I32 count = Quon_call_sv(filter_sub, G_SCALAR);
    SPAGAIN;
    if (count > 0) {
      SV *out = POPs;
      if (out && SvOK(out)) status = (I32)SvIV(out);
    }
    PUTBACK;
    FREETMPS;
    LEAVE;
  }
  if (SvOK(upstream)) status = S_cut_upstream(upstream, datasv, maxlen, status);
  if (upstream != buf_sv && (SvOK(upstream) || SvGMAGICAL(upstream))) Quon_sv_catsv_flags(buf_sv, upstream, 0);
  if (status <= 0) {
    IoLINES(datasv) = 0;
    SvREFCNT_dec(filter_state);
    SvREFCNT_dec(filter_sub);
    IoTOP_GV(datasv) = nullptr;
    IoBOTTOM_GV(datasv) = nullptr;
    Quon_filter_del(S_run_user_filter);
  }
  if (status == 0 && from_cache) return 1;
  return status;
}

// ---- Loading ----

// A required file starts with none of its caller's pragmas.
static void S_fresh_compile_state(void) {
  SAVEHINTS();
  QN_hints = 0;
  Quon_hv_clear(GvHVn(QN_hintgv));
  SAVECOMPILEWARNINGS();
  if (QN_dowarn & G_WARN_ALL_ON)
    QN_compiling.cop_warnings = WARNBITS_ALL;
  else if (QN_dowarn & G_WARN_ALL_OFF)
    QN_compiling.cop_warnings = WARNBITS_NONE;
  else
    QN_compiling.cop_warnings = WARNBITS_STD;
}

static void S_install_hook_filter(S_hook_result &r) {
  if (!r.cache && !r.filter_sub) return;
  SV *datasv = Quon_filter_add(S_run_user_filter, r.cache ? r.cache : Quon_newSV(0));
  IoLINES(datasv) = r.has_file;
  IoTOP_GV(datasv) = (GV *)r.filter_state;
  IoBOTTOM_GV(datasv) = (GV *)r.filter_sub;
  r.cache = r.filter_state = r.filter_sub = nullptr;
}

static void S_record_in_inc(const S_found &f, const char *name, STRLEN len) {
  HV *inc = GvHVn(QN_incgv);
  if (!f.hook) {
    Quon_hv_store(inc, name, (I32)len, Quon_newSVsv(GvSV(CopFILEGV(&QN_compiling))), 0);
  } else if (!Quon_hv_fetch(inc, name, (I32)len, 0)) {
    Quon_hv_store(inc, name, (I32)len, SvREFCNT_inc(f.hook), 0);
  }
}

static void S_set_compiling_file(const char *path) {
  SAVEGENERICSV(QN_compiling.cop_filegv);
  QN_compiling.cop_filegv = (GV *)SvREFCNT_inc((SV *)Quon_gv_fetchfile(path));
}

static OP *S_load_file(S_found &f, SV *namesv, const char *name, STRLEN len) {
  OP *const op = QN_op;
  const U8 gimme = op_context();
  S_record_in_inc(f, name, len);
  ENTER;
  SAVETMPS;
  Quon_lex_start(nullptr, f.file, 1);
  S_fresh_compile_state();
  S_install_hook_filter(f.hooked);
  struct context_frame *cx = push_frame(CXt_EVAL, gimme, QN_stack_sp);
  cx->blk_u16 = (U16)((op->op_type << 7) | (QN_in_eval & 0x7F));
  cx->blk_eval.retop = op->op_next;
  cx->blk_eval.old_namesv = Quon_newSVsv(namesv);
  cx->blk_eval.old_eval_root = QN_eval_root;
  cx->blk_eval.cur_text = QN_parser ? QN_parser->linestr : nullptr;
  cx->blk_eval.cv = nullptr;
  cx->blk_eval.cur_top_env = QN_top_env;
  cx->blk_eval.oldcomppad = QN_comppad;
  Quon_save_I32((I32 *)&QN_compiling.cop_line);
  CopLINE(&QN_compiling) = 0;
  SV *const old_encoding = QN_encoding;
  QN_encoding = nullptr;
  const bool ok = Quon_doeval(gimme, nullptr, nullptr, QN_curcop ? QN_curcop->cop_seq : 0);
  QN_encoding = old_encoding;
  if (!ok) return op->op_next;
  return Quon_run_eval_body(QN_eval_start);
}

extern "C" OP *Quon_pp_require(void) {
  dSP;
  SV *sv = POPs;
  PUTBACK;
  if (!sv) sv = &QN_sv_undef;
  if (S_is_version_arg(sv)) return S_require_version(sv);

  STRLEN len = 0;
  const char *name = SvOK(sv) ? SvPV_flags(sv, len, SV_GMAGIC) : nullptr;
  if (!name || !len || !name[0]) Quon_die("Null filename used");
  if (QN_tainting) Quon_taint_proper(nullptr, "require");
  const bool is_require = QN_op->op_type == OP_REQUIRE;
  if (is_require) {
    SV **svp = Quon_hv_fetch(GvHVn(QN_incgv), name, (I32)len, 0);
    if (svp && *svp == &QN_sv_undef)
      Quon_die("Attempt to reload %s aborted.\nCompilation failed in require", name);
    if (svp) {
      SPAGAIN;
      XPUSHs(&QN_sv_yes);
      PUTBACK;
      return QN_op->op_next;
    }
  }

  S_found f;
  int err = 0;
  if (S_path_is_absolute(name)) {
    f.file = S_doopen_pm(name, len);
    if (f.file) f.path = Quon_sv_2mortal(Quon_newSVpvn(name, len));
  }
  if (!f.file && !S_search_inc(f, sv, name, len, &err)) {
    S_set_compiling_file(name);
    if (is_require) S_cant_locate(name, GvAVn(QN_incgv), err ? err : errno);
    SPAGAIN;
    XPUSHs(&QN_sv_undef);
    PUTBACK;
    return QN_op->op_next;
  }
  S_set_compiling_file(SvPV_nolen(f.path));
  errno = 0;
  return S_load_file(f, sv, name, len);
}
