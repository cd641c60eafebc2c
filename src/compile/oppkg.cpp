// Packages, use and no, module loading from native code, and do FILE.
#include "quon.h"

// Turns package and use statements into their compile-time effects, and builds the operators for
// do FILE. Quon_utilize is the centre: it wraps a require, an optional version check and an import
// call in a BEGIN sub, which Quon_newATTRSUB runs as soon as it is complete. Native callers reach
// it through Quon_load_module and Quon_vload_module, which build the same operands from C
// arguments. S_after_statement resets the parser state that package and use share.
static void S_after_statement(void) {
  QN_hints |= 0x100;
  if (QN_parser) {
    QN_parser->statement_line = -1;
    QN_parser->expecting = EXPECT_STATEMENT;
  }
}

// Looks at the flags, not the text: a string constant "1.5" does not count as a number, while the
// literal 1.5 does.
static inline bool S_is_numeric(const SV *sv) { return SvFLAGS(sv) & (SVp_IOK | SVp_NOK); }

extern "C" void Quon_package(OP *o) {
  SV *name = cSVOPx(o)->op_sv;
  // The current package and its name are saved first, so leaving the enclosing scope brings the
  // outer package back.
  SAVEHPTR(QN_curstash);
  Quon_save_item(QN_curstname);
  QN_curstash = Quon_gv_stashsv(name, GVFETCH_ADD);
  Quon_sv_setsv_flags(QN_curstname, name, SV_GMAGIC | SV_NOSTEAL | SV_COW_SHARED_HASH_KEYS | SV_COW_OTHER_PVS);
  S_after_statement();
  Quon_op_free(o);
}

extern "C" void Quon_package_version(OP *v) {
  const U32 saved = QN_hints;
  QN_hints &= ~0x400U;
  GV *gv = Quon_gv_fetchpvn_flags("VERSION", 7, GVFETCH_ADDMULTI, SVt_PV);
  Quon_sv_setsv_flags(GvSVn(gv), cSVOPx(v)->op_sv, SV_GMAGIC | SV_NOSTEAL | SV_COW_SHARED_HASH_KEYS | SV_COW_OTHER_PVS);
  QN_hints = saved;
  Quon_op_free(v);
}

// A method call on the module name: Module->method(args).
static OP *S_method_call(SV *module, OP *args, const char *method, STRLEN mlen) {
  // The list is the invocant, the arguments, then the method name last. The module name is copied
  // because the original constant becomes the operand of require.
  OP *list = Quon_append_elem(OP_LIST, Quon_newSVOP(OP_CONST, 0, Quon_newSVsv(module)), args ? Quon_list(args) : nullptr);
  list = Quon_append_elem(OP_LIST, list, Quon_newSVOP(OP_METHOD_NAMED, 0, Quon_newSVpvn_share(method, (I32)mlen, 0)));
  return Quon_convert(OP_ENTERSUB, OPf_STACKED | OPf_SPECIAL, list);
}

extern "C" void Quon_utilize(int aver, I32 floor, OP *version, OP *idop, OP *arg) {
  if (idop->op_type != OP_CONST) Quon_croak("Module name must be constant");
  SV *module = cSVOPx(idop)->op_sv;
  OP *veop = nullptr;
  if (version) {
    SV *vesv = cSVOPx(version)->op_sv;
    // The grammar's version slot may hold an import list: in use Foo "bar" the string moves to
    // arg, while use Foo 1.5 becomes Foo->VERSION(1.5).
    if (!arg && version->op_type == OP_CONST && !S_is_numeric(vesv)) {
      arg = version;  // "use Module LIST"
    } else {
      if (version->op_type != OP_CONST || !S_is_numeric(vesv)) Quon_croak("Version number must be a constant number");
      veop = S_method_call(module, version, "VERSION", 7);
    }
  }
  OP *imop;
  if (arg && arg->op_type == OP_STUB) {
    imop = arg;  // "use Module ()"
  } else if (S_is_numeric(module)) {
    Quon_op_free(arg);
    imop = nullptr;
    if (!aver) idop->op_private |= OPpCONST_NOVER;
  } else {
    imop = aver ? S_method_call(module, arg, "import", 6) : S_method_call(module, arg, "unimport", 8);
  }
  // The order matters: require must load the module before its VERSION and import methods can be
  // called, and a failed version check prevents the import.
  OP *body = Quon_newSTATEOP(0, nullptr, Quon_newUNOP(OP_REQUIRE, 0, idop));
  body = Quon_append_list(OP_LINESEQ, body, Quon_newSTATEOP(0, nullptr, veop));
  body = Quon_append_list(OP_LINESEQ, body, Quon_newSTATEOP(0, nullptr, imop));
  Quon_newATTRSUB(floor, Quon_newSVOP(OP_CONST, 0, Quon_newSVpvn_share("BEGIN", 5, 0)), nullptr, nullptr, body);
  S_after_statement();
  ++QN_cop_seqmax;
}

extern "C" void Quon_vload_module(U32 flags, SV *name, SV *ver, va_list *args) {
  OP *modname = Quon_newSVOP(OP_CONST, 0, name);
  modname->op_private |= OPpCONST_BARE;
  OP *veop = ver ? Quon_newSVOP(OP_CONST, 0, ver) : nullptr;
  OP *imop = nullptr;
  if (flags & QUON_LOADMOD_NOIMPORT) {
    // The empty parenthesized list takes the "use Module ()" path in Quon_utilize, so no import
    // call is made.
    imop = Quon_sawparens(Quon_newNULLLIST());
  } else if (flags & QUON_LOADMOD_IMPORT_OPS) {
    imop = va_arg(*args, OP *);
  } else {
    // The caller must end the names with a null SV pointer. With no names imop stays null, and
    // import is still called, without arguments.
    for (SV *sv = va_arg(*args, SV *); sv; sv = va_arg(*args, SV *))
      imop = Quon_append_elem(OP_LIST, imop, Quon_newSVOP(OP_CONST, 0, sv));
  }
  ENTER;
  // Running the BEGIN block leaves QN_curcop at &QN_compiling, so the caller's value is saved here
  // and restored by LEAVE.
  Quon_save_vptr(&QN_curcop);
  Quon_lex_start(nullptr, nullptr, 0);
  Quon_utilize(!(flags & QUON_LOADMOD_DENY), Quon_start_subparse(0, 0), veop, modname, imop);
  LEAVE;
}

extern "C" void Quon_load_module(U32 flags, SV *name, SV *ver, ...) {
  va_list args;
  va_start(args, ver);
  Quon_vload_module(flags, name, ver, &args);
  va_end(args);
}

static GV *S_imported_override(const char *name, STRLEN len) {
  GV *gv = Quon_gv_fetchpvn_flags(name, len, GVFETCH_NOTQUAL, SVt_PVCV);
  // Only a sub marked as imported counts, so one merely defined in the package does not replace
  // the builtin. A nonzero GvCVGEN marks a cached method and is refused too.
  auto usable = [](GV *g) {
    return g && isGV_with_GP(g) && GvGP(g) && GvCV(g) && !GvCVGEN(g) && (GvFLAGS(g) & GVf_IMPORTED_CV);
  };
  if (usable(gv)) return gv;
  SV **slot = QN_globalstash ? Quon_hv_fetch(QN_globalstash, name, (I32)len, 0) : nullptr;
  gv = slot && isGV_with_GP(*slot) ? (GV *)*slot : nullptr;
  return usable(gv) ? gv : nullptr;
}

// An imported override receives the file name as its argument, with the code reference last in the
// call list; force_builtin skips the lookup.
extern "C" OP *Quon_dofile(OP *term, I32 force_builtin) {
  if (!force_builtin) {
    if (GV *gv = S_imported_override("do", 2))
      return Quon_ck_subr(Quon_newUNOP(OP_ENTERSUB, OPf_STACKED,
                                       Quon_append_elem(OP_LIST, term,
                                                        Quon_scalar(Quon_newUNOP(OP_RV2CV, 0, Quon_newGVOP(OP_GV, 0, gv))))));
  }
  return Quon_newUNOP(OP_DOFILE, 0, Quon_scalar(term));
}
