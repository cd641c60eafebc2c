// Structured value dumps: one field per line, recursing into referents,
// elements, magic objects and owned sub-values up to a depth limit. The
// text is an interface (extension tests compare it), so labels, spacing and
// order never change.
#include "quon.h"
#include "diag/display.h"
#include "diag/dump.h"
#include "value/strsearch.h"
#include "value/svpriv.h"

#include <climits>

// Prints a value as a header, a flags line and the fields of its type, then does the same for the
// values it refers to. Quon_do_sv_dump collects the header and flags in a scratch SV, prints
// numbers and any reference, and leaves the rest to S_dump_tail, which picks the string, magic,
// container, code, glob or handle printer. Those printers call Quon_do_sv_dump again with a larger
// level, which sets the indent, and nest + 1, which is the depth. References, array elements and
// hash entries are followed only while nest is below maxnest.
static const char *const S_svtypenames[SVt_LAST] = {"NULL", "BIND", "IV",   "NV",   "PV",   "PVIV", "PVNV", "PVMG",
                                                    "REGEXP", "PVGV", "PVLV", "PVAV", "PVHV", "PVCV", "PVFM", "PVIO"};
// The table is sized by SVt_LAST and indexed by type number, so an added type would leave a null
// name at its end. The assertion stops the build until a name is put in at the matching position.
static_assert(SVt_LAST == 16, "sixteen value types");

// Pairs a magic type character with the text printed after QUON_MAGIC_. The table ends at a null
// name, not at a zero type, because '\0' is itself a listed type.
struct MagicName {
  char type;
  const char *name;
};

// Searched in order; the first row's text is "sv(\0)" with a backslash.
static const MagicName S_magic_names[] = {
    {'\0', "sv(\\0)"},      {'#', "arylen(#)"},        {'%', "rhash(%)"},        {'.', "pos(.)"},
    {':', "symtab(:)"},     {'<', "backref(<)"},       {'@', "arylen_p(@)"},     {'A', "overload(A)"},
    {'B', "bm(B)"},         {'D', "regdata(D)"},       {'E', "env(E)"},          {'H', "hints(H)"},
    {'I', "isa(I)"},        {'L', "dbfile(L)"},        {'N', "shared(N)"},       {'P', "tied(P)"},
    {'S', "sig(S)"},        {'U', "uvar(U)"},          {'a', "overload_elem(a)"}, {'c', "overload_table(c)"},
    {'d', "regdatum(d)"},   {'e', "envelem(e)"},       {'f', "fm(f)"},           {'g', "regex_global(g)"},
    {'h', "hintselem(h)"},  {'i', "isaelem(i)"},       {'k', "nkeys(k)"},        {'l', "dbline(l)"},
    {'n', "shared_scalar(n)"}, {'o', "collxfrm(o)"},   {'p', "tiedelem(p)"},     {'q', "tiedscalar(q)"},
    {'r', "qr(r)"},         {'s', "sigelem(s)"},       {'t', "taint(t)"},        {'u', "uvar_elem(u)"},
    {'v', "vec(v)"},        {'V', "vstring(V)"},       {'w', "utf8(w)"},         {'x', "substr(x)"},
    {'y', "defelem(y)"},    {'~', "ext(~)"},           {0, nullptr}};
static_assert(sizeof(S_magic_names) / sizeof(S_magic_names[0]) == 43, "42 named magic types and the end row");

// Pairs a magic method table with the text printed after &QN_vtbl_. Identity is the address alone,
// so a copy of a listed table counts as unknown and is shown as a hexadecimal address.
struct VtableName {
  const MGVTBL *vtbl;
  const char *name;
};

// Compared by address, in this order.
static const VtableName S_vtable_names[] = {
    {&QN_vtbl_sv, "sv"},         {&QN_vtbl_env, "env"},           {&QN_vtbl_envelem, "envelem"},
    {&QN_vtbl_sig, "sig"},       {&QN_vtbl_sigelem, "sigelem"},   {&QN_vtbl_pack, "pack"},
    {&QN_vtbl_packelem, "packelem"}, {&QN_vtbl_dbline, "dbline"}, {&QN_vtbl_isa, "isa"},
    {&QN_vtbl_arylen, "arylen"}, {&QN_vtbl_mglob, "mglob"},       {&QN_vtbl_nkeys, "nkeys"},
    {&QN_vtbl_taint, "taint"},   {&QN_vtbl_substr, "substr"},     {&QN_vtbl_vec, "vec"},
    {&QN_vtbl_pos, "pos"},       {&QN_vtbl_bm, "bm"},             {&QN_vtbl_fm, "fm"},
    {&QN_vtbl_uvar, "uvar"},     {&QN_vtbl_defelem, "defelem"},   {&QN_vtbl_collxfrm, "collxfrm"},
    {&QN_vtbl_amagic, "amagic"}, {&QN_vtbl_amagicelem, "amagicelem"}, {&QN_vtbl_backref, "backref"},
    {&QN_vtbl_utf8, "utf8"},     {&QN_vtbl_arylen_p, "arylen_p"}, {&QN_vtbl_hintselem, "hintselem"},
    {&QN_vtbl_hints, "hints"}};

// Indents by padding an empty string to level * QN_dumpindent columns, so level 2 with an indent
// of 4 gives eight spaces. No newline is added: patterns carry their own, or the caller finishes
// the line. The va_list comes by pointer and is used up here, while va_end stays with the caller.
extern "C" void Quon_dump_vindent(I32 level, QuonIO *file, const char *pat, va_list *args) {
  QuonIO_printf(file, "%*s", (int)(level * QN_dumpindent), "");
  QuonIO_vprintf(file, pat, *args);
}

extern "C" void Quon_dump_indent(I32 level, QuonIO *file, const char *pat, ...) {
  va_list args;
  va_start(args, pat);
  Quon_dump_vindent(level, file, pat, &args);
  va_end(args);
}

// ---- One-line forms ----

extern "C" void Quon_do_hv_dump(I32 level, QuonIO *file, const char *name, HV *sv) {
  Quon_dump_indent(level, file, "%s = 0x%lx", name, (unsigned long)PTR2UV(sv));
  // The name is asked for only when SvOOK is set, which is also the condition S_dump_hash uses
  // before it reads the auxiliary part. A null or unnamed hash still gets its address and a
  // newline.
  const char *hvname = sv && SvOOK(sv) ? HvNAME_get(sv) : nullptr;
  if (hvname)
    QuonIO_printf(file, "\t\"%s\"\n", hvname);
  else
    QuonIO_putc(file, '\n');
}

extern "C" void Quon_do_gv_dump(I32 level, QuonIO *file, const char *name, GV *sv) {
  Quon_dump_indent(level, file, "%s = 0x%lx", name, (unsigned long)PTR2UV(sv));
  // GvNAME is read only once the name key is known to exist; otherwise the line ends after the
  // address.
  if (sv && GvNAME_HEK(sv))
    QuonIO_printf(file, "\t\"%s\"\n", GvNAME(sv));
  else
    QuonIO_putc(file, '\n');
}

extern "C" void Quon_do_gvgv_dump(I32 level, QuonIO *file, const char *name, GV *sv) {
  Quon_dump_indent(level, file, "%s = 0x%lx", name, (unsigned long)PTR2UV(sv));
  if (sv && GvNAME_HEK(sv)) {
    QuonIO_printf(file, "\t\"");
    // The package part closes its own quote and opens the next, so a glob foo in main prints as
    // "main" :: "foo" and one without a named package as just "foo".
    if (GvSTASH(sv) && HvNAME_get(GvSTASH(sv))) QuonIO_printf(file, "%s\" :: \"", HvNAME_get(GvSTASH(sv)));
    QuonIO_printf(file, "%s\"\n", GvNAME(sv));
  } else {
    QuonIO_putc(file, '\n');
  }
}

// ---- Magic chains ----

static const char *S_vtable_name(const MGVTBL *vtbl) {
  for (const VtableName &row : S_vtable_names)
    if (row.vtbl == vtbl) return row.name;
  return nullptr;
}

static const char *S_magic_name(char type) {
  // The loop tests the name for the end of the table, since testing the type would stop at the
  // first row, whose type is '\0'. A null result makes the caller print the type as an octal
  // number.
  for (const MagicName *row = S_magic_names; row->name; row++)
    if (row->type == type) return row->name;
  return nullptr;
}

static void S_dump_magic_flags(I32 level, QuonIO *file, const MAGIC *mg) {
  Quon_dump_indent(level, file, "    MG_FLAGS = 0x%02X\n", (unsigned)mg->mg_flags);
  // This bit is named only for envelem magic, and MINMATCH below only for regex_global. On other
  // types such a bit shows up just in the hexadecimal value above.
  if (mg->mg_type == QUON_MAGIC_envelem && (mg->mg_flags & MGf_TAINTEDDIR))
    Quon_dump_indent(level, file, "      TAINTEDDIR\n");
  if (mg->mg_flags & MGf_REFCOUNTED) Quon_dump_indent(level, file, "      REFCOUNTED\n");
  if (mg->mg_flags & MGf_GSKIP) Quon_dump_indent(level, file, "      GSKIP\n");
  if (mg->mg_type == QUON_MAGIC_regex_global && (mg->mg_flags & MGf_MINMATCH))
    Quon_dump_indent(level, file, "      MINMATCH\n");
}

static void S_dump_magic_pattern(I32 level, QuonIO *file, const MAGIC *mg) {
  // The cast relies on the caller having checked both that the type is qr and that mg_obj is not
  // null.
  REGEXP *re = (REGEXP *)mg->mg_obj;
  SV *dsv = Quon_sv_newmortal();
  // ESC_PERCENT makes % the escape character, so backslashes in the pattern stay single: \d prints
  // as \d, while a newline prints as %n. The result may therefore contain % and must be passed as
  // an argument, not as a format.
  U32 flags = ESC_QUOTE | ESC_ELLIPSIS | ESC_PERCENT;
  if (SvUTF8(re)) flags |= ESC_UTF8;
  const char *s = Quon_pv_pretty(dsv, SvPVX_const(re), SvCUR(re), 60, nullptr, nullptr, flags);
  Quon_dump_indent(level + 1, file, "    PAT = %s\n", s);
  Quon_dump_indent(level + 1, file, "    REFCNT = %ld\n", (long)SvREFCNT(re));
}

// The pointer line; returns false when the pointer was a key value whose
// dump already ended the record.
static bool S_dump_magic_ptr(I32 level, QuonIO *file, const MAGIC *mg, I32 nest, I32 maxnest, bool dumpops,
                             STRLEN pvlim) {
  Quon_dump_indent(level, file, "    MG_PTR = 0x%lx", (unsigned long)PTR2UV(mg->mg_ptr));
  // The length also tells what the pointer is: zero or more means that many bytes, HEf_SVKEY means
  // an SV used as a key, and other negative values have no known meaning.
  if (mg->mg_len >= 0) {
    // For utf8 magic the pointer leads to a table of offsets, not text, so only the address is
    // printed here and Quon_do_magic_dump lists the table afterwards.
    if (mg->mg_type != QUON_MAGIC_utf8) {
      SV *sv = Quon_newSVpvn("", 0);
      // The length argument of 0 keeps Quon_pv_display from reading the byte after the mg_len
      // bytes.
      QuonIO_printf(file, " %s", Quon_pv_display(sv, mg->mg_ptr, (STRLEN)mg->mg_len, 0, pvlim));
      SvREFCNT_dec(sv);
    }
  } else if (mg->mg_len == HEf_SVKEY) {
    QuonIO_puts(file, " => HEf_SVKEY\n");
    Quon_do_sv_dump(level + 2, file, (SV *)mg->mg_ptr, nest + 1, maxnest, dumpops, pvlim);
    // The key's own dump has already ended the line, so the caller goes straight on to the next
    // magic record.
    return false;
  } else {
    QuonIO_puts(file, " ???? - please notify");
  }
  QuonIO_putc(file, '\n');
  return true;
}

extern "C" void Quon_do_magic_dump(I32 level, QuonIO *file, const MAGIC *mg, I32 nest, I32 maxnest, bool dumpops,
                                   STRLEN pvlim) {
  // Follows mg_moremagic to the end of the chain at an unchanged level and nest; only values
  // hanging off a record are printed deeper.
  for (; mg; mg = mg->mg_moremagic) {
    Quon_dump_indent(level, file, "  MAGIC = 0x%lx\n", (unsigned long)PTR2UV(mg));
    if (!mg->mg_virtual) {
      Quon_dump_indent(level, file, "    MG_VIRTUAL = 0\n");
    } else if (const char *vname = S_vtable_name(mg->mg_virtual)) {
      Quon_dump_indent(level, file, "    MG_VIRTUAL = &QN_vtbl_%s\n", vname);
    } else {
      Quon_dump_indent(level, file, "    MG_VIRTUAL = 0x%lx\n", (unsigned long)PTR2UV(mg->mg_virtual));
    }
    if (mg->mg_private) Quon_dump_indent(level, file, "    MG_PRIVATE = %d\n", (int)mg->mg_private);
    if (const char *tname = S_magic_name(mg->mg_type))
      Quon_dump_indent(level, file, "    MG_TYPE = QUON_MAGIC_%s\n", tname);
    else
      Quon_dump_indent(level, file, "    MG_TYPE = UNKNOWN(\\%o)\n", (unsigned)(int)(signed char)mg->mg_type);
    if (mg->mg_flags) S_dump_magic_flags(level, file, mg);
    if (mg->mg_obj) {
      Quon_dump_indent(level, file, "    MG_OBJ = 0x%lx\n", (unsigned long)PTR2UV(mg->mg_obj));
      if (mg->mg_type == QUON_MAGIC_qr) S_dump_magic_pattern(level, file, mg);
      // The object is dumped in full only when the record is flagged as holding a reference to it;
      // otherwise its address is all that appears. The level grows by two to clear the record's
      // own indent, while nest grows by one as for other children.
      if (mg->mg_flags & MGf_REFCOUNTED) Quon_do_sv_dump(level + 2, file, mg->mg_obj, nest + 1, maxnest, dumpops, pvlim);
    }
    if (mg->mg_len) Quon_dump_indent(level, file, "    MG_LEN = %ld\n", (long)mg->mg_len);
    if (mg->mg_ptr) {
      // False means the pointer was a key value that has been dumped completely. The utf8 table
      // below does not apply then.
      if (!S_dump_magic_ptr(level, file, mg, nest, maxnest, dumpops, pvlim)) continue;
      if (mg->mg_type == QUON_MAGIC_utf8) {
        // The buffer is read as four STRLEN values forming two pairs. Values 3, 5, 0, 0 print as
        // "0: 3 -> 5" and "1: 0 -> 0".
        const STRLEN *cache = (const STRLEN *)mg->mg_ptr;
        for (int i = 0; i < 2; i++)
          Quon_dump_indent(level, file, "      %2ld: %lu -> %lu\n", (long)i, (unsigned long)cache[i * 2],
                           (unsigned long)cache[i * 2 + 1]);
      }
    }
  }
}

// ---- The flags line ----

static bool S_is_glob_with_gp(const SV *sv) {
  // A glob body is recognised by SVp_SCREAM being set while SVp_POK is clear, and only on the two
  // glob types. The printers use this to decide whether to show IV, NV and PV lines or the name
  // and GP, so both sides must share this one test.
  return (SvFLAGS(sv) & (SVp_SCREAM | SVp_POK)) == SVp_SCREAM &&
         (SvTYPE(sv) == SVt_PVGV || SvTYPE(sv) == SVt_PVLV);
}

// Looks at the flag bit alone. The bit counts as a pad name only on PVNV and PVMG values, so
// callers must combine the result with one of those types.
static bool S_is_padname(const SV *sv) { return SvFLAGS(sv) & SVpad_NAME; }

static void S_add_flag(SV *d, U32 flags, U32 bit, const char *word) {
  // Each word brings its own trailing comma; S_close_flags removes the last one.
  if (flags & bit) Quon_sv_catpv(d, word);
}

static void S_common_flags(SV *d, const SV *sv) {
  const U32 flags = SvFLAGS(sv);
  const svtype type = SvTYPE(sv);
  // On pad names these bits are not reported as PADTMP and PADMY, or as PADSTALE. S_type_flags
  // prints the TYPED, OUR and STATE words for such values instead.
  const bool mg_padname = type == SVt_PVMG && S_is_padname(sv);
  if ((flags & SVs_PADSTALE) && !((type == SVt_PVNV || type == SVt_PVMG) && S_is_padname(sv)))
    Quon_sv_catpv(d, "PADSTALE,");
  if (!mg_padname) {
    S_add_flag(d, flags, SVs_PADTMP, "PADTMP,");
    S_add_flag(d, flags, SVs_PADMY, "PADMY,");
  }
  S_add_flag(d, flags, SVs_TEMP, "TEMP,");
  S_add_flag(d, flags, SVs_OBJECT, "OBJECT,");
  S_add_flag(d, flags, SVs_GMG, "GMG,");
  S_add_flag(d, flags, SVs_SMG, "SMG,");
  S_add_flag(d, flags, SVs_RMG, "RMG,");
  S_add_flag(d, flags, SVf_IOK, "IOK,");
  S_add_flag(d, flags, SVf_NOK, "NOK,");
  S_add_flag(d, flags, SVf_POK, "POK,");
  if (flags & SVf_ROK) {
    Quon_sv_catpv(d, "ROK,");
    // WEAKREF is meaningful only for a reference, so the bit is looked at only under ROK.
    if (flags & SVprv_WEAKREF) Quon_sv_catpv(d, "WEAKREF,");
  }
  S_add_flag(d, flags, SVf_OOK, "OOK,");
  S_add_flag(d, flags, SVf_FAKE, "FAKE,");
  S_add_flag(d, flags, SVf_READONLY, "READONLY,");
  S_add_flag(d, flags, SVf_BREAK, "BREAK,");
  S_add_flag(d, flags, SVf_OVERLOAD, "OVERLOAD,");
  S_add_flag(d, flags, SVp_IOK, "pIOK,");
  S_add_flag(d, flags, SVp_NOK, "pNOK,");
  S_add_flag(d, flags, SVp_POK, "pPOK,");
  // The bit is left out for hashes and for globs with a GP, where it does not stand for SCREAM. On
  // a reference the same bit is printed as PCS_IMPORTED.
  if ((flags & SVp_SCREAM) && type != SVt_PVHV && !S_is_glob_with_gp(sv))
    Quon_sv_catpv(d, (flags & SVf_ROK) ? "PCS_IMPORTED," : "SCREAM,");
}

static void S_evaled_isuv(SV *d, U32 flags) {
  if (flags & 0x40000000) Quon_sv_catpv(d, "EVALED,");
  // A reference with this bit set is not called unsigned, because it has no integer value to
  // describe.
  if ((flags & SVf_IVisUV) && !(flags & SVf_ROK)) Quon_sv_catpv(d, "IsUV,");
}

static void S_code_flags(SV *d, const SV *sv) {
  const U32 cvflags = CvFLAGS((CV *)sv);
  S_add_flag(d, cvflags, CVf_ANON, "ANON,");
  S_add_flag(d, cvflags, CVf_UNIQUE, "UNIQUE,");
  S_add_flag(d, cvflags, CVf_CLONE, "CLONE,");
  S_add_flag(d, cvflags, CVf_CLONED, "CLONED,");
  S_add_flag(d, cvflags, CVf_CONST, "CONST,");
  S_add_flag(d, cvflags, CVf_NODEBUG, "NODEBUG,");
  // This one bit comes from the value's general flag word, while its neighbours come from CvFLAGS.
  // It sits in the middle because the order of the words is part of the output.
  S_add_flag(d, SvFLAGS(sv), SVpfm_COMPILED, "COMPILED,");
  S_add_flag(d, cvflags, CVf_LVALUE, "LVALUE,");
  S_add_flag(d, cvflags, CVf_METHOD, "METHOD,");
  S_add_flag(d, cvflags, CVf_WEAKOUTSIDE, "WEAKOUTSIDE,");
}

static void S_hash_flags(SV *d, U32 flags) {
  S_add_flag(d, flags, SVphv_SHAREKEYS, "SHAREKEYS,");
  S_add_flag(d, flags, SVphv_LAZYDEL, "LAZYDEL,");
  S_add_flag(d, flags, SVphv_HASKFLAGS, "HASKFLAGS,");
  S_add_flag(d, flags, SVphv_REHASH, "REHASH,");
  S_add_flag(d, flags, SVphv_CLONEABLE, "CLONEABLE,");
}

static void S_glob_flags(SV *d, const SV *sv) {
  const U32 flags = SvFLAGS(sv);
  // GvFLAGS is read only once the value is known to hold a glob body. Plain lvalues and
  // search-table values skip this block.
  if (S_is_glob_with_gp(sv)) {
    const STRLEN gvflags = GvFLAGS((GV *)sv);
    S_add_flag(d, (U32)gvflags, GVf_INTRO, "INTRO,");
    S_add_flag(d, (U32)gvflags, GVf_MULTI, "MULTI,");
    S_add_flag(d, (U32)gvflags, GVf_ASSUMECV, "ASSUMECV,");
    S_add_flag(d, (U32)gvflags, GVf_IN_PAD, "IN_PAD,");
    // All four import bits together print as "IMPORTALL,". A subset is listed instead, so scalar
    // and array alone give "IMPORT( SV AV ),".
    const U32 imports = (U32)gvflags & 0xf0;
    if (imports) {
      Quon_sv_catpv(d, "IMPORT");
      if (imports == 0xf0) {
        Quon_sv_catpv(d, "ALL,");
      } else {
        Quon_sv_catpv(d, "(");
        S_add_flag(d, imports, GVf_IMPORTED_SV, " SV");
        S_add_flag(d, imports, GVf_IMPORTED_AV, " AV");
        S_add_flag(d, imports, GVf_IMPORTED_HV, " HV");
        S_add_flag(d, imports, GVf_IMPORTED_CV, " CV");
        Quon_sv_catpv(d, " ),");
      }
    }
  }
  // TAIL counts only together with VALID, so a lone TAIL bit prints nothing.
  if ((flags & (SVpbm_TAIL | SVpbm_VALID)) == (SVpbm_TAIL | SVpbm_VALID)) Quon_sv_catpv(d, "TAIL,");
  if (flags & SVpbm_VALID) Quon_sv_catpv(d, "VALID,EVALED,");
  if ((flags & SVf_IVisUV) && !(flags & SVf_ROK)) Quon_sv_catpv(d, "IsUV,");
}

static void S_type_flags(SV *d, const SV *sv) {
  const U32 flags = SvFLAGS(sv);
  const bool padname = S_is_padname(sv);
  switch (SvTYPE(sv)) {
    case SVt_PVCV:
    case SVt_PVFM:
      S_code_flags(d, sv);
      // Returning here, and in the hash case, skips the UTF8 word at the end. The cases that break
      // go on to that test.
      return;
    case SVt_PVHV:
      S_hash_flags(d, flags);
      return;
    case SVt_PVGV:
    case SVt_PVLV:
      S_glob_flags(d, sv);
      break;
    case SVt_PVMG:
      if (padname && (flags & SVpad_TYPED)) Quon_sv_catpv(d, "TYPED,");
      if (padname && (flags & SVpad_OUR)) Quon_sv_catpv(d, "OUR,");
      // A PVMG value goes on to the PVNV steps, so it can also show STATE, EVALED and IsUV after
      // TYPED and OUR.
      [[fallthrough]];
    case SVt_PVNV:
      if (padname && (flags & SVpad_STATE)) Quon_sv_catpv(d, "STATE,");
      S_evaled_isuv(d, flags);
      break;
    case SVt_PVAV:
      break;
    default:
      S_evaled_isuv(d, flags);
      break;
  }
  // Carries no comma because no flag word can follow it.
  if (flags & SVf_UTF8) Quon_sv_catpv(d, "UTF8");
}

static void S_close_flags(SV *d) {
  // Drops the comma left by the last word: "(IOK,pIOK," becomes "(IOK,pIOK)". With no flags the
  // text ends in "(" and nothing is dropped, giving "()". The terminator must be rewritten after
  // the length changes.
  if (SvCUR(d) && SvPVX(d)[SvCUR(d) - 1] == ',') SvCUR_set(d, SvCUR(d) - 1);
  SvPVX(d)[SvCUR(d)] = '\0';
  Quon_sv_catpv(d, ")");
}

// ---- Scalar parts ----

static bool S_locale_in_force(void) {
  // While compiling, the hints being built up in QN_hints apply; otherwise those stored in the
  // current statement do. Without a current statement no hints are in force.
  const U32 hints = QN_curcop == &QN_compiling ? QN_hints : (QN_curcop ? QN_curcop->cop_hints : 0);
  return hints & 0x4;
}

static void S_dump_numbers(I32 level, QuonIO *file, SV *sv) {
  const svtype type = SvTYPE(sv);
  const bool gp = S_is_glob_with_gp(sv);
  // The range test depends on the numeric order of the types, from PVIV up to PVLV. A plain IV
  // that is a reference is left out because its slot holds the pointer that Quon_do_sv_dump prints
  // as RV.
  const bool ivline = (type >= SVt_PVIV && type <= SVt_PVLV && !gp) || (type == SVt_IV && !SvROK(sv));
  if (ivline) {
    if (SvIsUV(sv))
      Quon_dump_indent(level, file, "  UV = %lu", (unsigned long)SvUVX(sv));
    else
      Quon_dump_indent(level, file, "  IV = %ld", (long)SvIVX(sv));
    QuonIO_putc(file, '\n');
  }
  if ((type == SVt_PVNV || type == SVt_PVMG) && S_is_padname(sv)) {
    // For pad names the number union holds a pair of statement sequence numbers. Returning
    // afterwards keeps the same storage from being printed again as an NV.
    const struct xpvnv_s *body = (const struct xpvnv_s *)SvANY(sv);
    Quon_dump_indent(level, file, "  COP_LOW = %lu\n", (unsigned long)body->xnv_u.xpad_cop_seq.xlow);
    Quon_dump_indent(level, file, "  COP_HIGH = %lu\n", (unsigned long)body->xnv_u.xpad_cop_seq.xhigh);
    return;
  }
  const bool nvline = type == SVt_NV || ((type == SVt_PVNV || type == SVt_PVMG || type == SVt_PVGV ||
                                          type == SVt_PVLV) && !gp && !(SvFLAGS(sv) & SVpbm_VALID));
  if (!nvline) return;
  const bool radix = QN_numeric_local && S_locale_in_force();
  // Formatting with %g follows the locale's decimal point, so standard numeric form is switched on
  // for this one line to keep the text stable. The local setting must be restored afterwards under
  // the same condition.
  if (radix) Quon_set_numeric_standard();
  Quon_dump_indent(level, file, "  NV = %.*g\n", 15, SvNVX(sv));
  if (radix) Quon_set_numeric_local();
}

static void S_dump_string(I32 level, QuonIO *file, SV *sv, SV *d, STRLEN pvlim) {
  // The scratch value d is overwritten here, which is possible because its flags text has already
  // been printed.
  char *pv = SvPVX(sv);
  if (!pv) {
    Quon_dump_indent(level, file, "  PV = 0\n");
    return;
  }
  const STRLEN offset = SvOOK(sv) ? Quon_sv_ook_offset(sv) : 0;
  if (SvOOK(sv)) Quon_dump_indent(level, file, "  OFFSET = %lu\n", (unsigned long)offset);
  Quon_dump_indent(level, file, "  PV = 0x%lx ", (unsigned long)PTR2UV(pv));
  // Shows the bytes chopped off the front, in parentheses. Each display call replaces the contents
  // of d, so its text must be printed before the next call, and these calls cannot be merged into
  // one printf.
  if (SvOOK(sv)) QuonIO_printf(file, "( %s . ) ", Quon_pv_display(d, pv - offset, offset, 0, pvlim));
  QuonIO_printf(file, "%s", Quon_pv_display(d, pv, SvCUR(sv), SvLEN(sv), pvlim));
  if (SvUTF8(sv)) QuonIO_printf(file, " [UTF8 \"%s\"]", Quon_sv_uni_display(d, sv, 6 * SvCUR(sv), 3));
  QuonIO_putc(file, '\n');
  Quon_dump_indent(level, file, "  CUR = %ld\n", (long)SvCUR(sv));
  Quon_dump_indent(level, file, "  LEN = %ld\n", (long)SvLEN(sv));
}

// ---- Containers ----

static void S_dump_array(I32 level, QuonIO *file, AV *av, I32 nest, I32 maxnest, bool dumpops, STRLEN pvlim) {
  // The two pointers differ when the array begins inside its allocation. The offset counts slots,
  // not bytes: with 8-byte pointers, ALLOC 0x1000 and ARRAY 0x1010 give offset=2.
  if (AvARRAY(av) != AvALLOC(av)) {
    Quon_dump_indent(level, file, "  ARRAY = 0x%lx", (unsigned long)PTR2UV(AvARRAY(av)));
    QuonIO_printf(file, " (offset=%ld)\n", (long)(AvARRAY(av) - AvALLOC(av)));
    Quon_dump_indent(level, file, "  ALLOC = 0x%lx\n", (unsigned long)PTR2UV(AvALLOC(av)));
  } else {
    Quon_dump_indent(level, file, "  ARRAY = 0x%lx\n", (unsigned long)PTR2UV(AvARRAY(av)));
  }
  Quon_dump_indent(level, file, "  FILL = %ld\n", (long)AvFILLp(av));
  Quon_dump_indent(level, file, "  MAX = %ld\n", (long)AvMAX(av));
  // The length object is looked up only on arrays that have magic; the others print ARYLEN = 0x0.
  SV **arylen = SvMAGIC(av) ? Quon_av_arylen_p(av) : nullptr;
  Quon_dump_indent(level, file, "  ARYLEN = 0x%lx\n", (unsigned long)PTR2UV(arylen ? *arylen : nullptr));
  const char *real = AvREAL(av) ? "REAL" : "";
  const char *comma = AvREAL(av) && AvREIFY(av) ? "," : "";
  Quon_dump_indent(level, file, "  FLAGS = (%s%s%s)\n", real, comma, AvREIFY(av) ? "REIFY" : "");
  if (nest >= maxnest || Quon_av_len(av) < 0) return;
  // Here maxnest also limits the number of elements, so a value of 4 shows indexes 0 to 3 at most.
  // A slot with no element still gets its "Elt No." line, with nothing below it.
  for (SSize_t ix = 0; ix <= Quon_av_len(av) && ix < maxnest; ix++) {
    SV **elt = Quon_av_fetch(av, ix, 0);
    Quon_dump_indent(level + 1, file, "Elt No. %ld\n", (long)ix);
    if (elt) Quon_do_sv_dump(level + 1, file, *elt, nest + 1, maxnest, dumpops, pvlim);
  }
}

// The chain-length distribution and the hash quality line.
static void S_dump_hash_quality(I32 level, QuonIO *file, HV *hv, SSize_t keys) {
  // Chains of 199 entries or more share the last counter, which is printed as "199+". Without that
  // clamp a longer chain would index past freq.
  enum { kMaxChain = 200 };
  STRLEN freq[kMaxChain] = {};
  STRLEN longest = 0;
  // HvMAX is the highest bucket index, hence the inclusive bound. The bucket array must exist,
  // which S_dump_hash checks before calling.
  for (STRLEN b = 0; b <= HvMAX(hv); b++) {
    STRLEN count = 0;
    for (HE *he = HvARRAY(hv)[b]; he; he = HeNEXT(he)) count++;
    if (count > kMaxChain - 1) count = kMaxChain - 1;
    if (count > longest) longest = count;
    freq[count]++;
  }
  QuonIO_printf(file, "  (");
  double sum = 0;
  for (STRLEN i = 0; i <= longest; i++) {
    if (!freq[i]) continue;
    QuonIO_printf(file, "%d%s:%d", (int)i, i == kMaxChain - 1 ? "+" : "", (int)freq[i]);
    // The counter for the longest chain is nonzero by construction, so the list cannot end in a
    // separator.
    if (i != longest) QuonIO_printf(file, ", ");
    // Weighs each chain by its length squared, so crowded buckets raise the sum. Five empty
    // buckets, two chains of 1 and one of 2 print as "0:5, 1:2, 2:1" and sum to 2 + 4 = 6.
    if (i) sum += (double)freq[i] * (double)i * (double)i;
  }
  QuonIO_printf(file, ")\n");
  double pow2 = 2;
  // Doubles once for each halving of keys, giving the power of two just above the key count: 4
  // keys give 8, and so do 7.
  for (SSize_t t = keys; t >>= 1;) pow2 += pow2;
  const double k = (double)keys;
  // The sum expected from an even spread of the keys. For 4 keys it is 4 + 4 * 3 / 8 = 5.5, which
  // against an actual sum of 6 prints 91.7%.
  const double theoretical = k + k * (k - 1) / pow2;
  // A zero sum would divide by zero, so it is reported as 100.0%. The line is left open;
  // S_dump_hash adds the newline.
  Quon_dump_indent(level, file, "  hash quality = %.1f%%", sum ? theoretical / sum * 100 : 100.0);
}

static void S_dump_mro(I32 level, QuonIO *file, struct mro_meta *meta, I32 nest, I32 maxnest, bool dumpops,
                       STRLEN pvlim) {
  const struct mro_alg *alg = MRO_WHICH(meta);
  // The name is printed by its stored length. When no algorithm is set, a length of 0 and an empty
  // text keep the null pointer from being read.
  Quon_dump_indent(level, file, "  MRO_WHICH = \"%.*s\" (0x%lx)\n", alg ? (int)alg->length : 0,
                   alg ? alg->name : "", (unsigned long)PTR2UV(alg));
  Quon_dump_indent(level, file, "  CACHE_GEN = 0x%lx\n", (unsigned long)CACHE_GEN(meta));
  Quon_dump_indent(level, file, "  PKG_GEN = 0x%lx\n", (unsigned long)PKG_GEN(meta));
  const struct {
    const char *label;
    SV *value;
  } rows[] = {{"MRO_LINEAR_ALL", (SV *)MRO_LINEAR_ALL(meta)},
              {"MRO_LINEAR_CURRENT", (SV *)MRO_LINEAR_CURRENT(meta)},
              {"MRO_NEXTMETHOD", (SV *)MRO_NEXTMETHOD(meta)},
              {"ISA", (SV *)MRO_ISA(meta)}};
  for (const auto &row : rows) {
    // Fields that are not set leave no line at all, unlike most pointer fields, which print as
    // 0x0.
    if (!row.value) continue;
    Quon_dump_indent(level, file, "  %s = 0x%lx\n", row.label, (unsigned long)PTR2UV(row.value));
    Quon_do_sv_dump(level + 1, file, row.value, nest + 1, maxnest, dumpops, pvlim);
  }
}

static void S_dump_hash_aux(I32 level, QuonIO *file, HV *hv, I32 nest, I32 maxnest, bool dumpops, STRLEN pvlim) {
  if (const char *name = HvNAME_get(hv)) Quon_dump_indent(level, file, "  NAME = \"%s\"\n", name);
  AV *const *backrefs = Quon_hv_backreferences_p(hv);
  // Both the slot and the array it points to may be missing, so each is tested before the array is
  // dumped.
  if (backrefs && *backrefs) {
    Quon_dump_indent(level, file, "  BACKREFS = 0x%lx\n", (unsigned long)PTR2UV(*backrefs));
    Quon_do_sv_dump(level + 1, file, (SV *)*backrefs, nest + 1, maxnest, dumpops, pvlim);
  }
  if (struct mro_meta *meta = HvMROMETA_get(hv)) S_dump_mro(level, file, meta, nest, maxnest, dumpops, pvlim);
}

static void S_dump_hash_entries(I32 level, QuonIO *file, HV *hv, I32 nest, I32 maxnest, bool dumpops,
                                STRLEN pvlim) {
  SV *d = Quon_sv_newmortal();
  // Walks with the hash's own iterator, which loses any position it held. S_dump_hash therefore
  // skips this function when an iteration is in progress.
  Quon_hv_iterinit(hv);
  // The number of entries shown shrinks with depth: with maxnest 4, a hash at nest 1 shows three.
  I32 count = maxnest - nest;
  HE *he;
  // The count is tested first, so the iterator is not advanced once the allowance is used up.
  while (count-- > 0 && (he = Quon_hv_iternext_flags(hv, 1))) {
    SV *keysv = Quon_hv_iterkeysv(he);
    STRLEN len;
    const char *key = SvPV_const(keysv, len);
    Quon_dump_indent(level + 1, file, "Elt %s ", Quon_pv_display(d, key, len, 0, pvlim));
    if (SvUTF8(keysv)) QuonIO_printf(file, "[UTF8 \"%s\"] ", Quon_sv_uni_display(d, keysv, 6 * SvCUR(keysv), 3));
    if (HeKFLAGS(he) & 0x4) QuonIO_printf(file, "[REHASH] ");
    QuonIO_printf(file, "HASH = 0x%lx\n", (unsigned long)HeHASH(he));
    Quon_do_sv_dump(level + 1, file, Quon_hv_iterval(hv, he), nest + 1, maxnest, dumpops, pvlim);
  }
  // Leaves the iterator reset, since the loop may have stopped partway through the hash.
  Quon_hv_iterinit(hv);
}

static void S_dump_hash(I32 level, QuonIO *file, HV *hv, I32 nest, I32 maxnest, bool dumpops, STRLEN pvlim) {
  // Placeholder entries are subtracted so that KEYS counts real ones. They are asked for only when
  // the hash has magic; otherwise the raw count stands.
  const SSize_t keys = HvKEYS_RAW(hv) - (SvMAGIC(hv) ? Quon_hv_placeholders_get(hv) : 0);
  Quon_dump_indent(level, file, "  ARRAY = 0x%lx", (unsigned long)PTR2UV(HvARRAY(hv)));
  if (HvARRAY(hv) && keys) S_dump_hash_quality(level, file, hv, keys);
  QuonIO_putc(file, '\n');
  // The iterator fields live in an auxiliary part that is read only when both conditions hold.
  // Without it RITER prints as -1 and EITER as 0x0.
  const bool aux = SvOOK(hv) && HvARRAY(hv);
  Quon_dump_indent(level, file, "  KEYS = %ld\n", (long)keys);
  Quon_dump_indent(level, file, "  FILL = %ld\n", (long)HvFILL(hv));
  Quon_dump_indent(level, file, "  MAX = %ld\n", (long)HvMAX(hv));
  Quon_dump_indent(level, file, "  RITER = %ld\n", aux ? (long)HvAUX(hv)->xhv_riter : -1L);
  Quon_dump_indent(level, file, "  EITER = 0x%lx\n", aux ? (unsigned long)PTR2UV(HvAUX(hv)->xhv_eiter) : 0UL);
  if (SvMAGIC(hv)) {
    if (MAGIC *mg = Quon_mg_find((SV *)hv, QUON_MAGIC_symtab); mg && mg->mg_obj)
      Quon_dump_indent(level, file, "  PMROOT = 0x%lx\n", (unsigned long)PTR2UV(mg->mg_obj));
  }
  if (aux) S_dump_hash_aux(level, file, hv, nest, maxnest, dumpops, pvlim);
  // Listing the entries would reset a running iteration, so a hash with a current iterator entry
  // shows only its summary fields.
  if (nest < maxnest && !(aux && HvAUX(hv)->xhv_eiter)) S_dump_hash_entries(level, file, hv, nest, maxnest, dumpops, pvlim);
}

// ---- Code values ----

static const char *S_outside_description(CV *outside) {
  // The first match wins, so an anonymous outer sub prints ANON whatever else applies, and a glob
  // name is used only when no earlier test fits.
  if (!outside) return "null";
  if (CvFLAGS(outside) & CVf_ANON) return "ANON";
  if (outside == QN_main_cv) return "MAIN";
  if (CvFLAGS(outside) & CVf_UNIQUE) return "UNIQUE";
  if (CvGV(outside)) return GvNAME(CvGV(outside));
  return "UNDEFINED";
}

static void S_dump_code(I32 level, QuonIO *file, CV *cv, I32 nest, I32 maxnest, bool dumpops, STRLEN pvlim) {
  const bool isform = SvTYPE(cv) == SVt_PVFM;
  // The string slot of a sub holds its prototype. A format's string has already been printed as a
  // PV by S_dump_tail, so it is left out here.
  if (!isform && SvPOK(cv)) Quon_dump_indent(level, file, "  PROTOTYPE = \"%.*s\"\n", (int)SvCUR(cv), SvPVX(cv));
  Quon_do_hv_dump(level, file, "  COMP_STASH", CvSTASH(cv));
  // A sub has either an op tree or a native function. START, ROOT and the optional op listing
  // belong to the first kind, XSUB and XSUBANY to the second.
  if (!CvISXSUB(cv)) {
    if (CvSTART(cv))
      Quon_dump_indent(level, file, "  START = 0x%lx ===> %ld\n", (unsigned long)PTR2UV(CvSTART(cv)),
                       (long)Quon_dump_sequence_num(CvSTART(cv)));
    Quon_dump_indent(level, file, "  ROOT = 0x%lx\n", (unsigned long)PTR2UV(CvROOT(cv)));
    if (CvROOT(cv) && dumpops) Quon_do_op_dump(level + 1, file, CvROOT(cv));
  } else {
    Quon_dump_indent(level, file, "  XSUB = 0x%lx\n", (unsigned long)(UV)(uintptr_t)CvXSUB(cv));
    // When the native sub stands for a constant, its data slot is shown as that value and dumped;
    // otherwise it is printed as a plain integer.
    if (SV *constant = Quon_cv_const_sv(cv)) {
      Quon_dump_indent(level, file, "  XSUBANY = 0x%lx (CONST SV)\n", (unsigned long)PTR2UV(constant));
      Quon_do_sv_dump(level + 1, file, constant, nest + 1, maxnest, dumpops, pvlim);
    } else {
      Quon_dump_indent(level, file, "  XSUBANY = %ld\n", (long)CvXSUBANY(cv).any_iv);
    }
  }
  Quon_do_gvgv_dump(level, file, "  GVGV::GV", CvGV(cv));
  Quon_dump_indent(level, file, "  FILE = \"%s\"\n", CvFILE(cv) ? CvFILE(cv) : "(null)");
  if (!isform) Quon_dump_indent(level, file, "  DEPTH = %ld\n", (long)CvDEPTH(cv));
  Quon_dump_indent(level, file, "  FLAGS = 0x%lx\n", (unsigned long)CvFLAGS(cv));
  Quon_dump_indent(level, file, "  OUTSIDE_SEQ = %lu\n", (unsigned long)CvOUTSIDE_SEQ(cv));
  // Formats show CvDEPTH under the label LINES, while subs show it as DEPTH further up, so a given
  // value has just one of the two lines.
  if (isform) Quon_dump_indent(level, file, "  LINES = %ld\n", (long)CvDEPTH(cv));
  Quon_dump_indent(level, file, "  PADLIST = 0x%lx\n", (unsigned long)PTR2UV(CvPADLIST(cv)));
  if (nest < maxnest) Quon_do_dump_pad(level + 1, file, CvPADLIST(cv), 0);
  CV *outside = CvOUTSIDE(cv);
  Quon_dump_indent(level, file, "  OUTSIDE = 0x%lx (%s)\n", (unsigned long)PTR2UV(outside),
                   S_outside_description(outside));
  // The enclosing sub is followed only for closures and closure prototypes; for other code the
  // address and short description above are all that is shown.
  if (nest < maxnest && (CvFLAGS(cv) & (CVf_CLONE | CVf_CLONED)))
    Quon_do_sv_dump(level + 1, file, (SV *)outside, nest + 1, maxnest, dumpops, pvlim);
}

// ---- Globs and lvalues ----

static void S_dump_gp(I32 level, QuonIO *file, GV *gv) {
  GP *gp = GvGP(gv);
  Quon_dump_indent(level, file, "  GP = 0x%lx\n", (unsigned long)PTR2UV(gp));
  // A glob may have no GP; the null address is then the last line, as the fields below would read
  // through it.
  if (!gp) return;
  Quon_dump_indent(level, file, "    SV = 0x%lx\n", (unsigned long)PTR2UV(gp->gp_sv));
  Quon_dump_indent(level, file, "    REFCNT = %ld\n", (long)gp->gp_refcnt);
  Quon_dump_indent(level, file, "    IO = 0x%lx\n", (unsigned long)PTR2UV(gp->gp_io));
  Quon_dump_indent(level, file, "    FORM = 0x%lx  \n", (unsigned long)PTR2UV(gp->gp_form));
  Quon_dump_indent(level, file, "    AV = 0x%lx\n", (unsigned long)PTR2UV(gp->gp_av));
  Quon_dump_indent(level, file, "    HV = 0x%lx\n", (unsigned long)PTR2UV(gp->gp_hv));
  Quon_dump_indent(level, file, "    CV = 0x%lx\n", (unsigned long)PTR2UV(gp->gp_cv));
  Quon_dump_indent(level, file, "    CVGEN = 0x%lx\n", (unsigned long)gp->gp_cvgen);
  Quon_dump_indent(level, file, "    LINE = %ld\n", (long)gp->gp_line);
  Quon_dump_indent(level, file, "    FILE = \"%s\"\n", gp->gp_file_hek ? HEK_KEY(gp->gp_file_hek) : "(null)");
  Quon_dump_indent(level, file, "    FLAGS = 0x%lx\n", (unsigned long)GvFLAGS(gv));
  Quon_do_gv_dump(level, file, "    EGV", gp->gp_egv);
}

static void S_dump_glob(I32 level, QuonIO *file, SV *sv, I32 nest, I32 maxnest, bool dumpops, STRLEN pvlim) {
  if (SvTYPE(sv) == SVt_PVLV) {
    Quon_dump_indent(level, file, "  TYPE = %c\n", LvTYPE(sv));
    Quon_dump_indent(level, file, "  TARGOFF = %ld\n", (long)LvTARGOFF(sv));
    Quon_dump_indent(level, file, "  TARGLEN = %ld\n", (long)LvTARGLEN(sv));
    Quon_dump_indent(level, file, "  TARG = 0x%lx\n", (unsigned long)PTR2UV(LvTARG(sv)));
    // For types 't' and 'T' the target is shown by address only. For the others a null target is
    // harmless, because Quon_do_sv_dump prints "SV = 0" for it.
    if (LvTYPE(sv) != 't' && LvTYPE(sv) != 'T')
      Quon_do_sv_dump(level + 1, file, LvTARG(sv), nest + 1, maxnest, dumpops, pvlim);
  }
  // These fields exist only on values prepared for string search, which share the glob type
  // without holding a glob body. Such a value normally stops at the test below.
  if (SvFLAGS(sv) & SVpbm_VALID) {
    Quon_dump_indent(level, file, "  FLAGS = %u\n", (unsigned)BmFLAGS(sv));
    Quon_dump_indent(level, file, "  RARE = %u\n", (unsigned)BmRARE(sv));
    Quon_dump_indent(level, file, "  PREVIOUS = %lu\n", (unsigned long)BmPREVIOUS(sv));
    Quon_dump_indent(level, file, "  USEFUL = %ld\n", (long)BmUSEFUL(sv));
  }
  // An lvalue or search value without a GP ends here, since the name, stash and GP cannot be read
  // from it.
  if (!S_is_glob_with_gp(sv)) return;
  GV *gv = (GV *)sv;
  Quon_dump_indent(level, file, "  NAME = \"%s\"\n", GvNAME_HEK(gv) ? GvNAME(gv) : "");
  Quon_dump_indent(level, file, "  NAMELEN = %ld\n", GvNAME_HEK(gv) ? (long)GvNAMELEN(gv) : 0L);
  Quon_do_hv_dump(level, file, "  GvSTASH", GvSTASH(gv));
  S_dump_gp(level, file, gv);
}

// ---- Handles ----

static void S_dump_format_slot(I32 level, QuonIO *file, const char *label, const char *name, GV *gv, I32 nest,
                               I32 maxnest, bool dumpops, STRLEN pvlim) {
  if (name) Quon_dump_indent(level, file, "  %s_NAME = \"%s\"\n", label, name);
  char text[32];
  // A missing or ordinary glob takes one line, with its name if it has one. Any other kind of
  // value in the slot is dumped in full one level deeper.
  if (!gv || SvTYPE(gv) == SVt_PVGV) {
    // The longest label used, BOTTOM, makes eleven characters here, well within the 32 of text.
    snprintf(text, sizeof text, "  %s_GV", label);
    Quon_do_gv_dump(level, file, text, gv);
  } else {
    Quon_dump_indent(level, file, "  %s_GV = 0x%lx\n", label, (unsigned long)PTR2UV(gv));
    Quon_do_sv_dump(level + 1, file, (SV *)gv, nest + 1, maxnest, dumpops, pvlim);
  }
}

static void S_dump_io(I32 level, QuonIO *file, IO *io, I32 nest, I32 maxnest, bool dumpops, STRLEN pvlim) {
  Quon_dump_indent(level, file, "  IFP = 0x%lx\n", (unsigned long)PTR2UV(IoIFP(io)));
  Quon_dump_indent(level, file, "  OFP = 0x%lx\n", (unsigned long)PTR2UV(IoOFP(io)));
  Quon_dump_indent(level, file, "  DIRP = 0x%lx\n", (unsigned long)PTR2UV(IoDIRP(io)));
  Quon_dump_indent(level, file, "  LINES = %ld\n", (long)IoLINES(io));
  Quon_dump_indent(level, file, "  PAGE = %ld\n", (long)IoPAGE(io));
  Quon_dump_indent(level, file, "  PAGE_LEN = %ld\n", (long)IoPAGE_LEN(io));
  Quon_dump_indent(level, file, "  LINES_LEFT = %ld\n", (long)IoLINES_LEFT(io));
  S_dump_format_slot(level, file, "TOP", IoTOP_NAME(io), IoTOP_GV(io), nest, maxnest, dumpops, pvlim);
  S_dump_format_slot(level, file, "FMT", IoFMT_NAME(io), IoFMT_GV(io), nest, maxnest, dumpops, pvlim);
  S_dump_format_slot(level, file, "BOTTOM", IoBOTTOM_NAME(io), IoBOTTOM_GV(io), nest, maxnest, dumpops, pvlim);
  const signed char type = (signed char)IoTYPE(io);
  // Printable types appear as the character itself, others as an octal escape, so an unset type of
  // 0 prints as '\0'.
  if (type >= 0x20 && type <= 0x7e)
    Quon_dump_indent(level, file, "  TYPE = '%c'\n", (int)type);
  else
    Quon_dump_indent(level, file, "  TYPE = '\\%o'\n", (unsigned)(int)type);
  Quon_dump_indent(level, file, "  FLAGS = 0x%lx\n", (unsigned long)IoFLAGS(io));
}

// ---- The dump ----

static void S_dump_tail(I32 level, QuonIO *file, SV *sv, SV *d, I32 nest, I32 maxnest, bool dumpops,
                        STRLEN pvlim) {
  const svtype type = SvTYPE(sv);
  const bool gp = S_is_glob_with_gp(sv);
  // Strings come before magic and the type's own fields. Globs with a GP are excluded because they
  // have no string to show, and formats are added by hand because their type lies outside the
  // range.
  if (((type >= SVt_PV && type <= SVt_PVLV) && !gp) || type == SVt_PVFM) S_dump_string(level, file, sv, d, pvlim);
  if (type >= SVt_PVMG) {
    // For an "our" pad name a stash is read where other values have their magic chain, so the
    // chain must not be walked for it.
    if (type == SVt_PVMG && S_is_padname(sv) && (SvFLAGS(sv) & SVpad_OUR)) {
      if (SvOURSTASH(sv)) Quon_do_hv_dump(level, file, "  OURSTASH", SvOURSTASH(sv));
    } else if (SvMAGIC(sv)) {
      Quon_do_magic_dump(level, file, SvMAGIC(sv), nest, maxnest, dumpops, pvlim);
    }
    if (SvSTASH(sv)) Quon_do_hv_dump(level, file, "  STASH", SvSTASH(sv));
  }
  switch (type) {
    case SVt_PVAV:
      S_dump_array(level, file, (AV *)sv, nest, maxnest, dumpops, pvlim);
      break;
    case SVt_PVHV:
      S_dump_hash(level, file, (HV *)sv, nest, maxnest, dumpops, pvlim);
      break;
    case SVt_PVCV:
    case SVt_PVFM:
      S_dump_code(level, file, (CV *)sv, nest, maxnest, dumpops, pvlim);
      break;
    case SVt_PVGV:
    case SVt_PVLV:
      S_dump_glob(level, file, sv, nest, maxnest, dumpops, pvlim);
      break;
    case SVt_PVIO:
      S_dump_io(level, file, (IO *)sv, nest, maxnest, dumpops, pvlim);
      break;
    default:
      break;
  }
}

extern "C" void Quon_do_sv_dump(I32 level, QuonIO *file, SV *sv, I32 nest, I32 maxnest, bool dumpops,
                                STRLEN pvlim) {
  if (!sv) {
    Quon_dump_indent(level, file, "SV = 0\n");
    return;
  }
  const int width = (int)(level * QN_dumpindent);
  // The header is built with its line breaks inside, so the REFCNT and FLAGS lines need their own
  // padding: Quon_dump_indent indents only the start of what it prints. The type name goes in
  // front later, giving "SV = IV(0x...) at 0x...".
  SV *d = Quon_newSVpvf("(0x%lx) at 0x%lx\n%*s  REFCNT = %ld\n%*s  FLAGS = (", (unsigned long)PTR2UV(SvANY(sv)),
                        (unsigned long)PTR2UV(sv), width, "", (long)SvREFCNT(sv), width, "");
  const U32 type = SvTYPE(sv);
  S_common_flags(d, sv);
  S_type_flags(d, sv);
  S_close_flags(d);
  Quon_dump_indent(level, file, "SV = ");
  // An unknown type number must be caught before it indexes the name table. Nothing beyond the
  // header is printed, because the layout of the body is not known.
  if (type >= SVt_LAST) {
    QuonIO_printf(file, "UNKNOWN(0x%lx) %s\n", (unsigned long)type, SvPVX(d));
    SvREFCNT_dec(d);
    return;
  }
  QuonIO_printf(file, "%s%s\n", S_svtypenames[type], SvPVX(d));
  // An undefined value has no body to read. As on the other ways out, d has to be released first.
  if (type == SVt_NULL) {
    SvREFCNT_dec(d);
    return;
  }
  S_dump_numbers(level, file, sv);
  // Applies to any type that carries a reference, and comes before the type's own fields. The
  // address is printed even at the depth limit; only the referent is left out.
  if (SvROK(sv)) {
    Quon_dump_indent(level, file, "  RV = 0x%lx\n", (unsigned long)PTR2UV(SvRV(sv)));
    if (nest < maxnest) Quon_do_sv_dump(level + 1, file, SvRV(sv), nest + 1, maxnest, dumpops, pvlim);
  }
  // Relies on the type order: only types above NV have a string, magic or container part.
  if (type > SVt_NV) S_dump_tail(level, file, sv, d, nest, maxnest, dumpops, pvlim);
  SvREFCNT_dec(d);
}

extern "C" void Quon_sv_dump(SV *sv) {
  // A reference is followed four levels deep, so the thing it points to is shown with its
  // contents. Other values get depth 0, so a bare array or hash prints its fields without its
  // elements. The final 0 leaves string length unlimited, and a null value prints "SV = 0".
  Quon_do_sv_dump(0, Quon_QuonIO_stderr(), sv, 0, sv && SvROK(sv) ? 4 : 0, false, 0);
}

extern "C" void Quon_magic_dump(const MAGIC *mg) { Quon_do_magic_dump(0, Quon_QuonIO_stderr(), mg, 0, 0, false, 0); }
