// The native subs registered at start-up: the UNIVERSAL methods every class
// inherits, the version class, utf8::, Internals::, QuonIO::get_layers, re::
// and the methods of Tie::Hash::NamedCapture, the class %+ and %- are tied
// to; and the class-membership tests the whole interpreter uses.
//
// Each sub takes its arguments above the mark, checks their number, and
// leaves its results in the argument slots from the mark up.
#include "quon.h"
#include "xsub.h"

// ---- Argument access ----

// The arguments of one call: ST(i) is mark[i + 1].
struct S_xsargs {
  SV **mark;
  SSize_t items;
  SV *&st(SSize_t i) const { return mark[i + 1]; }
};

static S_xsargs S_args(void) {
  SV **sp = QN_stack_sp;
  SV **mark = QN_stack_base + POPMARK;
  return S_xsargs{mark, sp - mark};
}

static void S_return(const S_xsargs &a, SSize_t n) { QN_stack_sp = a.mark + n; }

// Pushes results from the mark up, growing the stack as needed (which
// may move it: the call's mark is not used afterwards).
struct S_pusher {
  SV **sp;
  explicit S_pusher(const S_xsargs &a) : sp(a.mark) {}
  void push(SV *sv) {
    EXTEND(sp, 1);
    *++sp = sv;
  }
  void done() { QN_stack_sp = sp; }
};

static void S_return_one(const S_xsargs &a, SV *sv) {
  S_pusher out(a);
  out.push(sv);
  out.done();
}

static void S_return_bool(const S_xsargs &a, bool b) { S_return_one(a, b ? &QN_sv_yes : &QN_sv_no); }

static SV *S_mortal_or_undef(SV *sv) { return sv ? Quon_sv_2mortal(sv) : &QN_sv_undef; }

// The value a prototyped reference argument stands for; a plain value
// (the prototype bypassed) stands for itself.
static SV *S_referent(SV *arg) { return SvROK(arg) ? SvRV(arg) : arg; }

// The compiled pattern of the last successful match in scope.
static REGEXP *S_curpm_rx(void) { return QN_curpm ? QN_curpm->op_pmregexp : nullptr; }

static const RegexEngine *S_engine(REGEXP *rx) { return ReANY(rx)->engine; }

// ---- utf8:: ----

extern "C" void XS_utf8_is_utf8(CV *cv) {
  const S_xsargs a = S_args();
  if (a.items != 1) Quon_croak_xs_usage(cv, "sv");
  SV *sv = a.st(0);
  SvGETMAGIC(sv);
  S_return_bool(a, SvUTF8(sv));
}

extern "C" void XS_utf8_valid(CV *cv) {
  const S_xsargs a = S_args();
  if (a.items != 1) Quon_croak_xs_usage(cv, "sv");
  SV *sv = a.st(0);
  STRLEN len;
  const char *s = SvPV_flags(sv, len, SV_GMAGIC | SV_CONST_RETURN);
  S_return_bool(a, !SvUTF8(sv) || Quon_is_utf8_string((const U8 *)s, len));
}

extern "C" void XS_utf8_encode(CV *cv) {
  const S_xsargs a = S_args();
  if (a.items != 1) Quon_croak_xs_usage(cv, "sv");
  Quon_sv_utf8_encode(a.st(0));
  S_return(a, 0);
}

extern "C" void XS_utf8_decode(CV *cv) {
  const S_xsargs a = S_args();
  if (a.items != 1) Quon_croak_xs_usage(cv, "sv");
  S_return_bool(a, Quon_sv_utf8_decode(a.st(0)));
}

// The calling op's target when it has one, else a new mortal.
static SV *S_result_target(void) { return Quon_xs_target(); }

extern "C" void XS_utf8_upgrade(CV *cv) {
  const S_xsargs a = S_args();
  if (a.items != 1) Quon_croak_xs_usage(cv, "sv");
  const STRLEN len = Quon_sv_utf8_upgrade_flags_grow(a.st(0), SV_GMAGIC, 0);
  SV *targ = S_result_target();
  Quon_sv_setiv(targ, (IV)len);
  S_return_one(a, targ);
}

extern "C" void XS_utf8_downgrade(CV *cv) {
  const S_xsargs a = S_args();
  if (a.items < 1 || a.items > 2) Quon_croak_xs_usage(cv, "sv, failok=0");
  const bool failok = a.items > 1 && SvIV(a.st(1));
  S_return_bool(a, Quon_sv_utf8_downgrade(a.st(0), failok));
}

// Code points are the same in both orders on this platform.
static void S_identity_code_point(CV *cv) {
  const S_xsargs a = S_args();
  if (a.items != 1) Quon_croak_xs_usage(cv, "sv");
  S_return_one(a, Quon_sv_2mortal(Quon_newSVuv(SvUV(a.st(0)))));
}

extern "C" void XS_utf8_native_to_unicode(CV *cv) { S_identity_code_point(cv); }
extern "C" void XS_utf8_unicode_to_native(CV *cv) { S_identity_code_point(cv); }

// ---- Internals:: ----

extern "C" void XS_Internals_SvREADONLY(CV *) {
  const S_xsargs a = S_args();
  SV *sv = a.items ? S_referent(a.st(0)) : nullptr;
  if (a.items == 1) {
    S_return_bool(a, SvREADONLY(sv));
  } else if (a.items == 2) {
    const bool on = SvTRUE(a.st(1));
    if (on)
      SvREADONLY_on(sv);
    else
      SvREADONLY_off(sv);
    S_return_bool(a, on);
  } else {
    S_return_one(a, &QN_sv_undef);
  }
}

extern "C" void XS_Internals_SvREFCNT(CV *) {
  const S_xsargs a = S_args();
  SV *sv = a.items ? S_referent(a.st(0)) : nullptr;
  if (a.items == 1) {
    // The reference passed in holds one of the counts.
    S_return_one(a, Quon_sv_2mortal(Quon_newSViv((IV)SvREFCNT(sv) - 1)));
  } else if (a.items == 2) {
    SvREFCNT(sv) = (U32)SvIV(a.st(1));
    S_return_one(a, Quon_sv_2mortal(Quon_newSViv((IV)SvREFCNT(sv))));
  } else {
    S_return_one(a, &QN_sv_undef);
  }
}

extern "C" void XS_Internals_hv_clear_placehold(CV *cv) {
  const S_xsargs a = S_args();
  if (a.items != 1) Quon_croak_xs_usage(cv, "hv");
  SV *hv = S_referent(a.st(0));
  if (SvTYPE(hv) != SVt_PVHV) Quon_croak_xs_usage(cv, "hv");
  Quon_hv_clear_placeholders((HV *)hv);
  S_return(a, 0);
}

static void S_return_seed(UV seed) {
  S_return_one(S_args(), Quon_sv_2mortal(Quon_newSVuv(seed)));
}

extern "C" void XS_Internals_hash_seed(CV *) { S_return_seed(QN_hash_seed); }
extern "C" void XS_Internals_rehash_seed(CV *) { S_return_seed(QN_rehash_seed); }

extern "C" void XS_Internals_HvREHASH(CV *) {
  const S_xsargs a = S_args();
  if (a.items == 1 && SvROK(a.st(0)) && SvTYPE(SvRV(a.st(0))) == SVt_PVHV)
    S_return_bool(a, HvREHASH((HV *)SvRV(a.st(0))));
  else
    Quon_croak("Internals::HvREHASH $hashref");
}

// ---- QuonIO::get_layers ----

struct S_layer_options {
  bool output = false;
  bool details = false;
};

static S_layer_options S_parse_layer_options(const S_xsargs &a) {
  S_layer_options o;
  for (SSize_t i = 1; i + 1 < a.items; i += 2) {
    STRLEN len;
    const char *name = SvPV_const(a.st(i), len);
    const bool value = SvTRUE(a.st(i + 1));
    if (len == 5 && memEQ(name, "input", 5))
      o.output = !value;
    else if (len == 6 && memEQ(name, "output", 6))
      o.output = value;
    else if (len == 7 && memEQ(name, "details", 7))
      o.details = value;
    else
      Quon_croak("get_layers: unknown argument '%s'", name);
  }
  return o;
}

static GV *S_layer_glob(SV *arg) {
  if (SvTYPE(arg) == SVt_PVGV && isGV_with_GP(arg)) return (GV *)arg;
  if (SvROK(arg) && SvTYPE(SvRV(arg)) == SVt_PVGV && isGV_with_GP(SvRV(arg))) return (GV *)SvRV(arg);
  if (SvPOKp(arg)) return Quon_gv_fetchsv(arg, 0, SVt_PVIO);
  return nullptr;
}

static void S_push_layer(S_pusher &out, SV *name, SV *arg, SV *flags, bool details) {
  const bool has_name = name && SvPOK(name), has_arg = arg && SvPOK(arg);
  if (details) {
    out.push(has_name ? Quon_sv_2mortal(SvREFCNT_inc(name)) : &QN_sv_undef);
    out.push(has_arg ? Quon_sv_2mortal(Quon_newSVsv(arg)) : &QN_sv_undef);
    out.push(flags && SvIOK(flags) ? Quon_sv_2mortal(SvREFCNT_inc(flags)) : &QN_sv_undef);
    return;
  }
  if (has_name && has_arg)
    out.push(Quon_sv_2mortal(Quon_newSVpvf("%-p(%-p)", name, arg)));
  else if (has_name)
    out.push(Quon_sv_2mortal(Quon_newSVsv(name)));
  else
    out.push(&QN_sv_undef);
  if (flags && SvIOK(flags) && (SvIVX(flags) & 0x8000)) out.push(Quon_sv_2mortal(Quon_newSVpvn("utf8", 4)));
}

extern "C" void XS_QuonIO_get_layers(CV *cv) {
  const S_xsargs a = S_args();
  if (a.items == 0 || a.items % 2 == 0) Quon_croak_xs_usage(cv, "filehandle[,args]");
  const S_layer_options o = S_parse_layer_options(a);
  GV *gv = S_layer_glob(a.st(0));
  IO *io = gv && GvGP(gv) ? GvIOp(gv) : nullptr;
  S_pusher out(a);
  if (!io) {
    out.done();
    return;
  }
  AV *layers = QuonIO_get_layers(o.output ? IoOFP(io) : IoIFP(io));
  // The library lists the top layer first; scripts see the bottom first.
  for (SSize_t i = AvFILLp(layers) - 2; i >= 0; i -= 3) {
    SV **v = AvARRAY(layers) + i;
    S_push_layer(out, v[0], v[1], v[2], o.details);
  }
  SvREFCNT_dec(layers);
  out.done();
}

// ---- re:: ----

extern "C" void XS_re_is_regexp(CV *cv) {
  const S_xsargs a = S_args();
  if (a.items != 1) Quon_croak_xs_usage(cv, "sv");
  S_return_bool(a, Quon_get_re_arg(a.st(0)) != nullptr);
}

static U32 S_one_or_all(const S_xsargs &a, SSize_t index) {
  return a.items > index && SvTRUE(a.st(index)) ? 0x200 : 0x100;
}

extern "C" void XS_re_regname(CV *cv) {
  const S_xsargs a = S_args();
  if (a.items < 1 || a.items > 2) Quon_croak_xs_usage(cv, "name[, all ]");
  REGEXP *rx = S_curpm_rx();
  if (!rx) return S_return_one(a, &QN_sv_undef);
  SV *ret = S_engine(rx)->named_buff(rx, a.st(0), nullptr, 0x401 | S_one_or_all(a, 1));
  S_return_one(a, S_mortal_or_undef(ret));
}

extern "C" void XS_re_regnames(CV *cv) {
  const S_xsargs a = S_args();
  if (a.items > 1) Quon_croak_xs_usage(cv, "[all]");
  REGEXP *rx = S_curpm_rx();
  S_pusher out(a);
  if (!rx) {
    out.push(&QN_sv_undef);
    return out.done();
  }
  SV *ret = S_engine(rx)->named_buff(rx, nullptr, nullptr, 0x800 | S_one_or_all(a, 0));
  if (!ret) {
    out.push(&QN_sv_undef);
    return out.done();
  }
  Quon_sv_2mortal(ret);
  AV *names = SvROK(ret) && SvTYPE(SvRV(ret)) == SVt_PVAV ? (AV *)SvRV(ret) : nullptr;
  for (SSize_t i = 0; names && i <= AvFILLp(names); ++i) {
    SV **entry = Quon_av_fetch(names, i, 0);
    if (!entry || !*entry) Quon_croak("NULL array element in re::regnames()");
    out.push(Quon_sv_2mortal(SvREFCNT_inc(*entry)));
  }
  out.done();
}

extern "C" void XS_re_regnames_count(CV *cv) {
  const S_xsargs a = S_args();
  if (a.items != 0) Quon_croak_xs_usage(cv, "");
  REGEXP *rx = S_curpm_rx();
  S_return_one(a, rx ? S_mortal_or_undef(S_engine(rx)->named_buff(rx, nullptr, nullptr, 0x1000)) : &QN_sv_undef);
}

// The context of the call: the calling op's own, else the enclosing sub's.
static U8 S_call_context(void) {
  const U8 own = QN_op ? (QN_op->op_flags & 3) : 0;
  return own ? own : Quon_block_gimme();
}

static SV *S_pattern_modifiers(REGEXP *rx) {
  static const char letters[] = "msixp";
  char buf[sizeof letters];
  STRLEN n = 0;
  for (int bit = 0; bit < 5; ++bit)
    if (ReANY(rx)->extflags & (1U << bit)) buf[n++] = letters[bit];
  return Quon_newSVpvn(buf, n);
}

extern "C" void XS_re_regexp_pattern(CV *cv) {
  const S_xsargs a = S_args();
  if (a.items != 1) Quon_croak_xs_usage(cv, "sv");
  REGEXP *rx = Quon_get_re_arg(a.st(0));
  const bool list = S_call_context() == 3;
  S_pusher out(a);
  if (!rx) {
    out.push(list ? &QN_sv_undef : &QN_sv_no);
    return out.done();
  }
  if (!list) {
    out.push(Quon_sv_mortalcopy((SV *)rx));
    return out.done();
  }
  SV *text = Quon_newSVpvn(rx_source(rx), rx_source_len(rx));
  if (SvUTF8(rx)) SvUTF8_on(text);
  out.push(Quon_sv_2mortal(text));
  out.push(Quon_sv_2mortal(S_pattern_modifiers(rx)));
  out.done();
}

// ---- Tie::Hash::NamedCapture ----

// The pattern and flags a call works on, or false when there is no current
// match or the first argument is no tie object.
static bool S_named_target(const S_xsargs &a, REGEXP **rx, U32 *flags) {
  *rx = S_curpm_rx();
  if (!*rx || !a.items || !SvROK(a.st(0))) return false;
  *flags = (U32)SvUV(SvRV(a.st(0)));
  return true;
}

static void S_named_fetch(CV *cv, SSize_t want, const char *usage, bool with_key, U32 action) {
  const S_xsargs a = S_args();
  if (a.items != want) Quon_croak_xs_usage(cv, usage);
  REGEXP *rx;
  U32 flags;
  if (!S_named_target(a, &rx, &flags)) return S_return_one(a, &QN_sv_undef);
  SV *ret = S_engine(rx)->named_buff(rx, with_key ? a.st(1) : nullptr, nullptr, flags | action);
  S_return_one(a, S_mortal_or_undef(ret));
}

extern "C" void XS_Tie_Hash_NamedCapture_FETCH(CV *cv) { S_named_fetch(cv, 2, "$key, $flags", true, 0x01); }
extern "C" void XS_Tie_Hash_NamedCapture_EXISTS(CV *cv) { S_named_fetch(cv, 2, "$key, $flags", true, 0x10); }
extern "C" void XS_Tie_Hash_NamedCapture_SCALAR(CV *cv) { S_named_fetch(cv, 1, "", false, 0x20); }

extern "C" void XS_Tie_Hash_NamedCapture_STORE(CV *cv) {
  const S_xsargs a = S_args();
  if (a.items != 3) Quon_croak_xs_usage(cv, "$key, $value, $flags");
  REGEXP *rx;
  U32 flags;
  if (!S_named_target(a, &rx, &flags)) {
    // local %+ saves and restores elements even without a match.
    if (QN_localizing) return S_return_one(a, &QN_sv_undef);
    Quon_croak("%s", QN_no_modify);
  }
  S_engine(rx)->named_buff(rx, a.st(1), a.st(2), flags | 0x02);
  S_return(a, 0);
}

extern "C" void XS_Tie_Hash_NamedCapture_DELETE(CV *cv) {
  const S_xsargs a = S_args();
  if (a.items != 2) Quon_croak_xs_usage(cv, "$key, $flags");
  REGEXP *rx;
  U32 flags;
  if (!S_named_target(a, &rx, &flags)) Quon_croak("%s", QN_no_modify);
  S_return_one(a, S_mortal_or_undef(S_engine(rx)->named_buff(rx, a.st(1), nullptr, flags | 0x04)));
}

extern "C" void XS_Tie_Hash_NamedCapture_CLEAR(CV *cv) {
  const S_xsargs a = S_args();
  if (a.items != 1) Quon_croak_xs_usage(cv, "$flags");
  REGEXP *rx;
  U32 flags;
  if (!S_named_target(a, &rx, &flags)) Quon_croak("%s", QN_no_modify);
  S_engine(rx)->named_buff(rx, nullptr, nullptr, flags | 0x08);
  S_return(a, 0);
}

static void S_named_iter(CV *cv, SSize_t want, const char *usage, U32 action) {
  const S_xsargs a = S_args();
  if (a.items != want) Quon_croak_xs_usage(cv, usage);
  REGEXP *rx;
  U32 flags;
  if (!S_named_target(a, &rx, &flags)) return S_return_one(a, &QN_sv_undef);
  SV *ret = S_engine(rx)->named_buff_iter(rx, want > 1 ? a.st(1) : nullptr, flags | action);
  S_return_one(a, S_mortal_or_undef(ret));
}

extern "C" void XS_Tie_Hash_NamedCapture_FIRSTK(CV *cv) { S_named_iter(cv, 1, "", 0x40); }
extern "C" void XS_Tie_Hash_NamedCapture_NEXTK(CV *cv) { S_named_iter(cv, 2, "$lastkey", 0x80); }

extern "C" void XS_Tie_Hash_NamedCapture_flags(CV *cv) {
  const S_xsargs a = S_args();
  if (a.items != 0) Quon_croak_xs_usage(cv, "");
  S_pusher out(a);
  out.push(Quon_sv_2mortal(Quon_newSVuv(0x100)));
  out.push(Quon_sv_2mortal(Quon_newSVuv(0x200)));
  out.done();
}

// ---- Class membership ----

// A value a class test can look at: defined, and a reference or a
// non-empty string (a magical value counts by its private string flag).
static bool S_classish(SV *sv) {
  if (!SvOK(sv)) return false;
  if (SvROK(sv)) return true;
  const bool stringy = SvPOK(sv) || (SvGMAGICAL(sv) && SvPOKp(sv));
  return stringy && SvCUR(sv) != 0;
}

// The package's inheritance hash: every class it is or inherits from,
// its own name and "UNIVERSAL". The linearisation usually builds it.
static HV *S_get_isa_hash(HV *stash) {
  struct mro_meta *meta = HvMROMETA(stash);
  if (meta->isa) return meta->isa;
  AV *linear = Quon_mro_get_linear_isa(stash);
  if (meta->isa) return meta->isa;
  HV *isa = Quon_newHV();
  for (SSize_t i = 0; i <= AvFILLp(linear); ++i)
    Quon_hv_store_ent(isa, AvARRAY(linear)[i], &QN_sv_undef, 0);
  if (HEK *name = HvNAME_HEK(stash))
    Quon_hv_common(isa, nullptr, HEK_KEY(name), (STRLEN)HEK_LEN(name), HEK_FLAGS(name),
                   HVACT_STORE, &QN_sv_undef, HEK_HASH(name));
  Quon_hv_store(isa, "UNIVERSAL", 9, &QN_sv_undef, 0);
  SvREADONLY_on(isa);
  meta->isa = isa;
  return isa;
}

// The class name may also be an alias of an ancestor: its package's own
// name then decides.
static bool S_isa_lookup(HV *stash, const char *name) {
  HV *isa = S_get_isa_hash(stash);
  const I32 len = (I32)strlen(name);
  if (Quon_hv_exists(isa, name, len)) return true;
  HV *named = Quon_gv_stashpvn(name, (U32)len, 0);
  const char *canonical = named ? HvNAME_get(named) : nullptr;
  return canonical && Quon_hv_exists(isa, canonical, (I32)HvNAMELEN_get(named));
}

extern "C" bool Quon_sv_derived_from(SV *sv, const char *name) {
  SvGETMAGIC(sv);
  HV *stash = nullptr;
  if (SvROK(sv)) {
    SV *referent = SvRV(sv);
    if (strcmp(Quon_sv_reftype(referent, 0), name) == 0) return true;
    if (SvOBJECT(referent)) stash = SvSTASH(referent);
  } else {
    stash = Quon_gv_stashsv(sv, 0);
  }
  return stash && S_isa_lookup(stash, name);
}

// Asks the value's own isa method, so a class overriding isa decides.
static bool S_ask_isa(SV *sv, const char *name) {
  dSP;
  PUSHMARK(sp);
  XPUSHs(sv);
  XPUSHs(Quon_sv_2mortal(Quon_newSVpv(name, 0)));
  PUTBACK;
  SV *method = newSVpvs_flags("isa", SVs_TEMP);
  SvFLAGS_on(method, SVp_SCREAM);  // lets the method call name DOES in its errors
  Quon_call_sv(method, G_SCALAR | G_METHOD);
  SPAGAIN;
  SV *result = POPs;
  PUTBACK;
  if (SvPOK(result)) return SvCUR(result) > 1 || (SvCUR(result) == 1 && *SvPVX(result) != '0');
  if (SvIOK(result)) return SvIVX(result) != 0;
  if (SvNOK(result)) return SvNVX(result) != 0.0;
  return Quon_sv_2bool(result);
}

extern "C" bool Quon_sv_does(SV *sv, const char *name) {
  ENTER;
  SAVETMPS;
  SvGETMAGIC(sv);
  bool does = false;
  if (S_classish(sv)) {
    const char *classname = SvROK(sv) && SvOBJECT(SvRV(sv)) ? Quon_sv_reftype(SvRV(sv), 1) : SvPV_nolen(sv);
    does = strcmp(classname, name) == 0 || S_ask_isa(sv, name);
  }
  FREETMPS;
  LEAVE;
  return does;
}

// ---- UNIVERSAL:: ----

extern "C" void XS_UNIVERSAL_isa(CV *cv) {
  const S_xsargs a = S_args();
  if (a.items != 2) Quon_croak_xs_usage(cv, "reference, kind");
  SV *sv = a.st(0);
  SvGETMAGIC(sv);
  if (!S_classish(sv)) return S_return_one(a, &QN_sv_undef);
  S_return_bool(a, Quon_sv_derived_from(sv, SvPV_nolen(a.st(1))));
}

extern "C" void XS_UNIVERSAL_can(CV *cv) {
  const S_xsargs a = S_args();
  if (a.items != 2) Quon_croak_xs_usage(cv, "object-ref, method");
  SV *sv = a.st(0);
  SvGETMAGIC(sv);
  if (!S_classish(sv)) return S_return_one(a, &QN_sv_undef);
  HV *stash = nullptr;
  if (SvROK(sv))
    stash = SvOBJECT(SvRV(sv)) ? SvSTASH(SvRV(sv)) : nullptr;
  else
    stash = Quon_gv_stashsv(sv, 0);
  GV *gv = stash ? Quon_gv_fetchmethod_autoload(stash, SvPV_nolen(a.st(1)), 0) : nullptr;
  SV *found = gv && isGV_with_GP(gv) && GvCV(gv) ? Quon_sv_2mortal(Quon_newRV((SV *)GvCV(gv))) : &QN_sv_undef;
  S_return_one(a, found);
}

extern "C" void XS_UNIVERSAL_DOES(CV *) {
  const S_xsargs a = S_args();
  if (a.items != 2) Quon_croak("Usage: invocant->DOES(kind)");
  S_return_bool(a, Quon_sv_does(a.st(0), SvPV_nolen(a.st(1))));
}

static inline bool S_is_version(SV *sv) { return SvROK(sv) && Quon_sv_derived_from(sv, "version"); }

// The package's $VERSION as a mortal version object, or NULL when unset.
static SV *S_package_version(HV *stash) {
  SV **slot = stash ? Quon_hv_fetch(stash, "VERSION", 7, 0) : nullptr;
  if (!slot || !isGV_with_GP(*slot)) return nullptr;
  SV *var = GvSV((GV *)*slot);
  if (!var || !SvOK(var)) return nullptr;
  SV *version = Quon_sv_mortalcopy(var);
  if (!S_is_version(version)) Quon_upg_version(version, false);
  return version;
}

[[noreturn]] static void S_version_too_low(HV *stash, SV *required, SV *have) {
  const bool dotted = Quon_hv_exists((HV *)SvRV(required), "qv", 2);
  SV *want = Quon_sv_2mortal(dotted ? Quon_vnormal(required) : Quon_vstringify(required));
  SV *got = Quon_sv_2mortal(dotted ? Quon_vnormal(have) : Quon_vstringify(have));
  Quon_croak("%s version %-p required--this is only version %-p", HvNAME_get(stash), (void *)want, (void *)got);
}

extern "C" void XS_UNIVERSAL_VERSION(CV *cv) {
  const S_xsargs a = S_args();
  if (a.items < 1) Quon_croak_xs_usage(cv, "class, ...");
  SV *self = a.st(0);
  HV *stash;
  if (SvROK(self)) {
    if (!SvOBJECT(SvRV(self))) Quon_croak("Cannot find version of an unblessed reference");
    stash = SvSTASH(SvRV(self));
  } else {
    stash = Quon_gv_stashsv(self, 0);
  }
  SV *have = S_package_version(stash);
  if (a.items > 1) {
    if (!have) {
      if (stash)
        Quon_croak("%s does not define $%s::VERSION--version check failed", HvNAME_get(stash), HvNAME_get(stash));
      Quon_croak("%s defines neither package nor VERSION--version check failed", SvPV_nolen(self));
    }
    SV *required = a.st(1);
    if (!S_is_version(required)) required = Quon_sv_2mortal(Quon_new_version(required));
    if (Quon_vcmp(required, have) > 0) S_version_too_low(stash, required, have);
  }
  S_return_one(a, have ? Quon_sv_2mortal(Quon_vstringify(have)) : &QN_sv_undef);
}

// ---- version:: ----

// The object a "lobj, ..." method works on.
static SV *S_lobj(CV *cv, const S_xsargs &a) {
  if (a.items < 1) Quon_croak_xs_usage(cv, "lobj, ...");
  if (!S_is_version(a.st(0))) Quon_croak("lobj is not of type version");
  return a.st(0);
}

// The class a constructor was called on: an object's class or the name.
static const char *S_class_of(SV *sv) {
  if (SvROK(sv) && SvOBJECT(SvRV(sv))) return HvNAME_get(SvSTASH(SvRV(sv)));
  return SvPV_nolen(sv);
}

static SV *S_bless_into(SV *rv, const char *classname) {
  if (strcmp(classname, "version") != 0) Quon_sv_bless(rv, Quon_gv_stashpv(classname, GVFETCH_ADD));
  return rv;
}

extern "C" void XS_version_new(CV *cv) {
  const S_xsargs a = S_args();
  if (a.items < 1 || a.items > 3) Quon_croak_xs_usage(cv, "class, version");
  SV *source;
  if (a.items == 1 || !SvOK(a.st(1)))
    source = newSVpvs_flags("0", SVs_TEMP);
  else if (a.items == 3)
    source = Quon_sv_2mortal(Quon_newSVpvf("v%s", SvPV_nolen(a.st(2))));
  else
    source = a.st(1);
  const char *classname = S_class_of(a.st(0));
  S_return_one(a, Quon_sv_2mortal(S_bless_into(Quon_new_version(source), classname)));
}

extern "C" void XS_version_qv(CV *cv) {
  const S_xsargs a = S_args();
  if (a.items < 1 || a.items > 2) Quon_croak_xs_usage(cv, "ver");
  SV *value = a.st(0);
  const char *classname = "";
  const bool with_class = a.items == 2 && SvOK(a.st(1));
  if (with_class) {
    value = a.st(1);
    classname = S_class_of(a.st(0));
  }
  SV *rv;
  if (SvMAGICAL(value) && Quon_mg_find(value, QUON_MAGIC_vstring)) {
    rv = Quon_sv_2mortal(Quon_new_version(value));
  } else {
    rv = Quon_sv_newmortal();
    sv_setsv(rv, value);
    Quon_upg_version(rv, true);
  }
  if (with_class) S_bless_into(rv, classname);
  S_return_one(a, rv);
}

extern "C" void XS_version_stringify(CV *cv) {
  const S_xsargs a = S_args();
  S_return_one(a, Quon_sv_2mortal(Quon_vstringify(S_lobj(cv, a))));
}

extern "C" void XS_version_numify(CV *cv) {
  const S_xsargs a = S_args();
  S_return_one(a, Quon_sv_2mortal(Quon_vnumify(S_lobj(cv, a))));
}

extern "C" void XS_version_normal(CV *cv) {
  const S_xsargs a = S_args();
  S_return_one(a, Quon_sv_2mortal(Quon_vnormal(S_lobj(cv, a))));
}

extern "C" void XS_version_vcmp(CV *cv) {
  const S_xsargs a = S_args();
  SV *lobj = S_lobj(cv, a);
  SV *robj = a.items > 1 ? a.st(1) : &QN_sv_undef;
  const bool swap = a.items > 2 && SvTRUE(a.st(2));
  if (!S_is_version(robj))
    robj = Quon_sv_2mortal(Quon_new_version(SvOK(robj) ? robj : newSVpvs_flags("0", SVs_TEMP)));
  const int order = swap ? Quon_vcmp(robj, lobj) : Quon_vcmp(lobj, robj);
  S_return_one(a, Quon_sv_2mortal(Quon_newSViv(order)));
}

extern "C" void XS_version_boolean(CV *cv) {
  const S_xsargs a = S_args();
  SV *lobj = S_lobj(cv, a);
  SV *zero = Quon_sv_2mortal(Quon_new_version(newSVpvs_flags("0", SVs_TEMP)));
  S_return_one(a, Quon_sv_2mortal(Quon_newSViv(Quon_vcmp(lobj, zero))));
}

extern "C" void XS_version_noop(CV *cv) {
  const S_xsargs a = S_args();
  S_lobj(cv, a);
  Quon_croak("operation not supported with version object");
}

static void S_version_flag(CV *cv, const char *key) {
  const S_xsargs a = S_args();
  if (a.items != 1) Quon_croak_xs_usage(cv, "lobj");
  if (!S_is_version(a.st(0))) Quon_croak("lobj is not of type version");
  SV *obj = SvRV(a.st(0));
  S_return_bool(a, SvTYPE(obj) == SVt_PVHV && Quon_hv_exists((HV *)obj, key, (I32)strlen(key)));
}

extern "C" void XS_version_is_alpha(CV *cv) { S_version_flag(cv, "alpha"); }
extern "C" void XS_version_is_qv(CV *cv) { S_version_flag(cv, "qv"); }

// ---- The boot step of extensions ----

// The sub-call op has a target of its own (OPpENTERSUB_HASTARG).
extern "C" SV *Quon_xs_target(void) { return xs_target(); }

extern "C" void Quon_xs_version_bootcheck(I32 ax, I32 items, const char *compiled) {
  SV **args = QN_stack_base + ax;
  const char *module = items > 0 ? SvPV_nolen(args[0]) : "";
  const char *var = nullptr;
  SV *wanted;
  if (items >= 2) {
    wanted = args[1];
  } else {
    wanted = Quon_get_sv(Quon_form("%s::%s", module, var = "XS_VERSION"), 0);
    if (!wanted || !SvOK(wanted)) wanted = Quon_get_sv(Quon_form("%s::%s", module, var = "VERSION"), 0);
  }
  if (!wanted || !SvOK(wanted)) return;
  SV *built = Quon_sv_2mortal(Quon_new_version(Quon_sv_2mortal(Quon_newSVpv(compiled, 0))));
  if (!S_is_version(wanted)) wanted = Quon_sv_2mortal(Quon_new_version(wanted));
  if (Quon_vcmp(wanted, built) == 0) return;
  Quon_croak("%s object version %-p does not match %s%s%s%s %-p", module,
             (void *)Quon_sv_2mortal(Quon_vstringify(built)), var ? "$" : "", var ? module : "", var ? "::" : "",
             var ? var : "bootstrap parameter", (void *)Quon_sv_2mortal(Quon_vstringify(wanted)));
}

extern "C" void Quon_xs_boot_unitcheck(void) {
  if (QN_unitcheckav) Quon_call_list(QN_scopestack_ix, QN_unitcheckav);
}

// ---- Registration ----

struct S_xsub_row {
  const char *name;
  XSUBADDR_t sub;
  const char *proto;  // NULL: registered without a prototype
};

static const S_xsub_row S_universal_rows[] = {
    {"UNIVERSAL::isa", XS_UNIVERSAL_isa, nullptr},
    {"UNIVERSAL::can", XS_UNIVERSAL_can, nullptr},
    {"UNIVERSAL::DOES", XS_UNIVERSAL_DOES, nullptr},
    {"UNIVERSAL::VERSION", XS_UNIVERSAL_VERSION, nullptr},
};

static const S_xsub_row S_core_rows[] = {
    {"version::()", XS_version_noop, nullptr},
    {"version::(nomethod", XS_version_noop, nullptr},
    {"version::noop", XS_version_noop, nullptr},
    {"version::new", XS_version_new, nullptr},
    {"version::parse", XS_version_new, nullptr},
    {"version::(\"\"", XS_version_stringify, nullptr},
    {"version::stringify", XS_version_stringify, nullptr},
    {"version::(0+", XS_version_numify, nullptr},
    {"version::numify", XS_version_numify, nullptr},
    {"version::normal", XS_version_normal, nullptr},
    {"version::(cmp", XS_version_vcmp, nullptr},
    {"version::(<=>", XS_version_vcmp, nullptr},
    {"version::vcmp", XS_version_vcmp, nullptr},
    {"version::(bool", XS_version_boolean, nullptr},
    {"version::boolean", XS_version_boolean, nullptr},
    {"version::is_alpha", XS_version_is_alpha, nullptr},
    {"version::qv", XS_version_qv, nullptr},
    {"version::declare", XS_version_qv, nullptr},
    {"version::is_qv", XS_version_is_qv, nullptr},
    {"utf8::is_utf8", XS_utf8_is_utf8, nullptr},
    {"utf8::valid", XS_utf8_valid, nullptr},
    {"utf8::encode", XS_utf8_encode, nullptr},
    {"utf8::decode", XS_utf8_decode, nullptr},
    {"utf8::upgrade", XS_utf8_upgrade, nullptr},
    {"utf8::downgrade", XS_utf8_downgrade, nullptr},
    {"utf8::native_to_unicode", XS_utf8_native_to_unicode, nullptr},
    {"utf8::unicode_to_native", XS_utf8_unicode_to_native, nullptr},
    {"Internals::SvREADONLY", XS_Internals_SvREADONLY, "\\[$%@];$"},
    {"Internals::SvREFCNT", XS_Internals_SvREFCNT, "\\[$%@];$"},
    {"Internals::hv_clear_placeholders", XS_Internals_hv_clear_placehold, "\\%"},
    {"QuonIO::get_layers", XS_QuonIO_get_layers, "*;@"},
};

static const S_xsub_row S_late_rows[] = {
    {"Internals::hash_seed", XS_Internals_hash_seed, ""},
    {"Internals::rehash_seed", XS_Internals_rehash_seed, ""},
    {"Internals::HvREHASH", XS_Internals_HvREHASH, "\\%"},
    {"re::is_regexp", XS_re_is_regexp, "$"},
    {"re::regname", XS_re_regname, ";$$"},
    {"re::regnames", XS_re_regnames, ";$"},
    {"re::regnames_count", XS_re_regnames_count, ""},
    {"re::regexp_pattern", XS_re_regexp_pattern, "$"},
    {"Tie::Hash::NamedCapture::FETCH", XS_Tie_Hash_NamedCapture_FETCH, nullptr},
    {"Tie::Hash::NamedCapture::STORE", XS_Tie_Hash_NamedCapture_STORE, nullptr},
    {"Tie::Hash::NamedCapture::DELETE", XS_Tie_Hash_NamedCapture_DELETE, nullptr},
    {"Tie::Hash::NamedCapture::CLEAR", XS_Tie_Hash_NamedCapture_CLEAR, nullptr},
    {"Tie::Hash::NamedCapture::EXISTS", XS_Tie_Hash_NamedCapture_EXISTS, nullptr},
    {"Tie::Hash::NamedCapture::FIRSTKEY", XS_Tie_Hash_NamedCapture_FIRSTK, nullptr},
    {"Tie::Hash::NamedCapture::NEXTKEY", XS_Tie_Hash_NamedCapture_NEXTK, nullptr},
    {"Tie::Hash::NamedCapture::SCALAR", XS_Tie_Hash_NamedCapture_SCALAR, nullptr},
    {"Tie::Hash::NamedCapture::flags", XS_Tie_Hash_NamedCapture_flags, nullptr},
};

template <size_t N>
static void S_register(const S_xsub_row (&rows)[N]) {
  for (const S_xsub_row &row : rows) {
    if (row.proto)
      Quon_newXS_flags(row.name, row.sub, "universal", row.proto, 0);
    else
      Quon_newXS(row.name, row.sub, "universal");
  }
}

extern "C" void Quon_boot_core_UNIVERSAL(void) {
  S_register(S_universal_rows);
  // The version class overloads through the "(" subs registered next.
  ++QN_amagic_generation;
  S_register(S_core_rows);
  // Compiled patterns need no destructor: an empty constant sub says so.
  Quon_newCONSTSUB(Quon_gv_stashpvn("Regexp", 6, GVFETCH_ADD), "DESTROY", nullptr);
  S_register(S_late_rows);
}
