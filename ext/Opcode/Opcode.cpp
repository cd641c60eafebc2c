// Opcode: opsets (bit strings with one bit per op type), the table of op
// names and tags that name them, the interpreter's operator mask (the
// compiler refuses masked op types), and the compartment call that runs
// code with a package as the root of the symbol table under a mask.
//
// An opset is a string of exactly S_opset_len bytes; op type i is bit
// (i mod 8) of byte (i div 8), least significant bit first. The bits past
// the last op type are 0 in every opset built here.
#include <cstring>
#include <string>
#include <vector>

#include "quon.h"
#include "xsub.h"

// ---- Module state ----

static HV *S_op_named_bits = nullptr;  // op name or tag -> op number or opset
// The template for full opsets. Users get copies made by S_new_opset or sv_setsv, so edits to a
// result do not reach it.
static SV *S_opset_all = nullptr;      // every op type
// Set at boot to the op count divided by 8, rounded up: 10 op types would need 2 bytes. The opset
// helpers depend on it, so it must be set before the first opset is made.
static STRLEN S_opset_len = 0;

// ---- Opsets ----

static SV *S_new_opset(SV *old);

// Checks form only: defined, a string, and of the right length. The bits are not looked at. With
// fatal false it serves as a test, which S_apply_spec uses to tell an opset from a name.
static bool S_verify_opset(SV *opset, bool fatal) {
  const char *err = nullptr;
  // The order matters, since SvCUR may be read only once the value is known to be a string.
  if (!SvOK(opset))
    err = "undefined";
  else if (!SvPOK(opset))
    err = "wrong type";
  else if (SvCUR(opset) != S_opset_len)
    err = "wrong size";
  if (err && fatal) Quon_croak("Invalid opset: %s", err);
  return !err;
}

// Returns a new reference owned by the caller: a copy of old, or an empty opset when old is null
// or undefined. An old value of the wrong form dies.
static SV *S_new_opset(SV *old) {
  if (old && SvOK(old)) {
    S_verify_opset(old, true);
    return Quon_newSVsv(old);
  }
  SV *const opset = Quon_newSV(S_opset_len);
  // The extra byte clears the string's terminating NUL as well.
  memset(SvPVX(opset), 0, S_opset_len + 1);
  SvCUR_set(opset, S_opset_len);
  (void)SvPOK_only(opset);
  return opset;
}

// Clears the bits past the last op type.
static void S_mask_tail(char *bitmap) {
  // With 10 op types, 10 & 7 is 2, so the last byte keeps bits 0 and 1 and loses the other six.
  // When the count is a multiple of 8 there is no tail to clear.
  if (QN_maxo & 7) bitmap[S_opset_len - 1] &= (char)~(0xFF << (QN_maxo & 7));
}

// Op 10 is bit 2 of byte 1. The caller keeps op below QN_maxo; there is no range check here.
static inline bool S_has_op(const char *bitmap, int op) { return bitmap[op >> 3] & (1 << (op & 7)); }

// ---- Names and tags ----

static SV *S_get_op_bitspec(const char *name, STRLEN len) {
  // Returns the table's own scalar, not a copy: an integer for a single op, an opset string for a
  // tag. Callers tell the two apart by SvIOK and SvPOK.
  SV **const svp = Quon_hv_fetch(S_op_named_bits, name, (I32)len, 0);
  if (svp && SvOK(*svp)) return *svp;
  // Nothing was found, so the first character just picks the message. A '!' gets here from opdesc,
  // which does not handle negation, or as the second '!' of a name whose first was stripped by
  // S_apply_spec.
  if (*name == ':') Quon_croak("Unknown operator tag \"%s\"", name);
  if (*name == '!') Quon_croak("Can't negate operators here (\"%s\")", name);
  if ((*name >= 'A' && *name <= 'Z') || (*name >= 'a' && *name <= 'z'))
    Quon_croak("Unknown operator name \"%s\"", name);
  Quon_croak("Unknown operator prefix \"%s\"", name);
}

static void S_put_op_bitspec(const char *name, STRLEN len, SV *mask) {
  S_verify_opset(mask, true);
  // The fetch creates the slot if needed, and a slot already defined is refused. Op names share
  // this table, so a tag cannot take the name of an op either.
  SV **const svp = Quon_hv_fetch(S_op_named_bits, name, (I32)len, 1);
  if (SvOK(*svp)) Quon_croak("Opcode tag \"%s\" already defined", name);
  // The mask is copied, so later changes to the caller's scalar do not alter the tag. The stored
  // copy is then made read-only.
  sv_setsv(*svp, mask);
  SvREADONLY_on(*svp);
}

// Fills the table with each op's number, then adds the two built-in tags. S_opset_len must be set
// already, because opsets are built here.
static void S_op_names_init(void) {
  const char *const *names = Quon_get_op_names();
  S_op_named_bits = Quon_newHV();
  for (int i = 0; i < QN_maxo; i++) {
    SV *const num = Quon_newSViv(i);
    SvREADONLY_on(num);
    (void)Quon_hv_store(S_op_named_bits, names[i], (I32)strlen(names[i]), num, 0);
  }
  SV *const none = Quon_sv_2mortal(S_new_opset(nullptr));
  S_put_op_bitspec(":none", 5, none);
  S_opset_all = S_new_opset(nullptr);
  // Filling whole bytes also sets the spare bits, so the tail must be masked before the opset is
  // copied into ":all".
  memset(SvPVX(S_opset_all), 0xFF, S_opset_len);
  S_mask_tail(SvPVX(S_opset_all));
  S_put_op_bitspec(":all", 4, S_opset_all);
}

// Sets (on) or clears the ops of a bit specification in bitmap.
static void S_set_opset_bits(char *bitmap, SV *bitspec, bool on, const char *opname) {
  if (SvIOK(bitspec)) {
    const IV op = SvIVX(bitspec);
    // The number indexes the bitmap, so it is range-checked before any byte is touched.
    if (op < 0 || op >= QN_maxo) Quon_croak("panic: opcode \"%s\" value %d is invalid", opname, (int)op);
    const char bit = (char)(1 << (op & 7));
    if (on)
      bitmap[op >> 3] |= bit;
    else
      bitmap[op >> 3] &= (char)~bit;
  } else if (SvPOK(bitspec) && SvCUR(bitspec) == S_opset_len) {
    const char *const spec = SvPVX(bitspec);
    // Turning on is a union and turning off a difference: clearing 0x05 from 0x0F leaves 0x0A.
    for (STRLEN i = 0; i < S_opset_len; i++) {
      if (on)
        bitmap[i] |= spec[i];
      else
        bitmap[i] &= (char)~spec[i];
    }
  } else {
    Quon_croak("panic: invalid bitspec for \"%s\" (type %u)", opname, (unsigned)SvTYPE(bitspec));
  }
}

// Applies one argument: an opset as it is, or a name whose leading '!'
// inverts the action.
static void S_apply_spec(char *bitmap, SV *arg, bool on) {
  // The opset test comes before the name lookup, so any string of exactly S_opset_len bytes is
  // taken as bits.
  if (S_verify_opset(arg, false)) {
    S_set_opset_bits(bitmap, arg, on, "(opset)");
    return;
  }
  STRLEN len;
  const char *name = SvPV(arg, len);
  // The inversion is relative to the caller's action: "!name" clears a bit under opset or deny and
  // sets it under permit. The name is advanced past the '!' before the lookup.
  if (*name == '!') {
    on = !on;
    name++;
    len--;
  }
  S_set_opset_bits(bitmap, S_get_op_bitspec(name, len), on, name);
}

// ---- The operator mask ----

static void S_opmask_add(SV *opset) {
  // Expands the opset's bits into QN_op_mask, which holds one byte per op type. Entries are only
  // ORed in, so ops can be added to a mask here but not removed.
  S_verify_opset(opset, true);
  if (!QN_op_mask) Quon_croak("Can't add to uninitialised QN_op_mask");
  const char *const bitmask = SvPVX(opset);
  int op = 0;
  for (STRLEN i = 0; i < S_opset_len; i++) {
    const U8 bits = (U8)bitmask[i];
    if (!bits) {
      op += 8;
      continue;
    }
    // A masked op gets the value of its bit, not necessarily 1, so readers must test for nonzero.
    // The bound on op stops the loop inside the last byte when it has spare bits.
    for (int j = 0; j < 8 && op < QN_maxo;) QN_op_mask[op++] |= (char)(bits & (1 << j++));
  }
}

// Installs a copy of the current mask plus opset for the current scope.
static void S_opmask_addlocal(SV *opset, char *buf) {
  // The old pointer is kept for the copy below and registered for restoring before it is replaced.
  // The caller must have an open ENTER scope, and buf must hold QN_maxo bytes and outlive that
  // scope. Copying the old mask means a nested call stays under the restrictions of the outer one.
  char *const orig = QN_op_mask;
  SAVEVPTR(QN_op_mask);
  QN_op_mask = buf;
  if (orig)
    memcpy(buf, orig, (size_t)QN_maxo);
  else
    memset(buf, 0, (size_t)QN_maxo);
  S_opmask_add(opset);
}

// ---- Native subs ----

static U8 S_gimme(void) {
  // Takes the context from the flags of the current op, with void treated as scalar. When there is
  // no op, or its flags leave the context open, Quon_dowantarray decides.
  const U8 want = QN_op ? (U8)(QN_op->op_flags & OPf_WANT) : 0;
  if (want == OPf_WANT_LIST) return G_ARRAY;
  if (want == OPf_WANT_SCALAR || want == OPf_WANT_VOID) return G_SCALAR;
  return Quon_dowantarray();
}

extern "C" void XS_Opcode__safe_pkg_prep(CV *cv) {
  dXSARGS;
  if (items != 1) Quon_croak_xs_usage(cv, "Package");
  ENTER;
  HV *const hv = Quon_gv_stashsv(ST(0), GVFETCH_ADDWARN);
  const char *const name = HvNAME_get(hv);
  // A package already named "main" is left alone, so repeated calls change nothing. Otherwise it
  // is renamed and given the interpreter's own "_" glob, which makes $_ and @_ the same variables
  // inside and outside. The added count is for the reference the hash now holds.
  if (!name || strcmp(name, "main") != 0) {
    Quon_hv_name_set(hv, "main", 4, 0);
    (void)Quon_hv_store(hv, "_", 1, SvREFCNT_inc((SV *)QN_defgv), 0);
  }
  LEAVE;
  XSRETURN_EMPTY;
}

extern "C" void XS_Opcode__safe_call_sv(CV *cv) {
  dXSARGS;
  if (items != 3) Quon_croak_xs_usage(cv, "Package, mask, codesv");
  SV *const package = ST(0);
  SV *const mask = ST(1);
  SV *const codesv = ST(2);
  // The mask of the call lives in this frame, which outlasts the scope.
  char op_mask_buf[MAXO];
  // Done before ENTER, so a bad mask dies before any interpreter state is changed.
  S_verify_opset(mask, true);
  ENTER;
  S_opmask_addlocal(mask, op_mask_buf);
  SAVEAPTR(QN_endav);
  // END blocks that the code defines go onto this temporary array instead of the interpreter's
  // list, which comes back at LEAVE.
  QN_endav = (AV *)Quon_sv_2mortal((SV *)Quon_newAV());
  SAVEHPTR(QN_defstash);
  // From here, names resolve with the package as root. The lookups of "main::" and "INC" below
  // depend on this switch having been made.
  QN_defstash = Quon_gv_stashsv(package, GVFETCH_ADDWARN);
  SAVEHPTR(QN_curstash);
  QN_curstash = QN_defstash;
  // "main::" inside the compartment names the compartment itself.
  GV *const gv = Quon_gv_fetchpvn_flags("main::", 6, GVFETCH_ADDWARN, SVt_PVHV);
  // The glob's old hash loses its count and the new one gains one, because the glob owns a
  // reference to what it holds.
  SvREFCNT_dec(GvHV(gv));
  GvHV(gv) = (HV *)SvREFCNT_inc((SV *)QN_defstash);
  // Saves the outer %INC and puts a fresh hash in its place. The compartment's own %INC then
  // displaces that hash, which is why dummy_hv is released by hand after the call.
  HV *const dummy_hv = Quon_save_hash(QN_incgv);
  GV *const inc = Quon_gv_fetchpvn_flags("INC", 3, GVFETCH_ADD, SVt_PVHV);
  GvHV(QN_incgv) = (HV *)SvREFCNT_inc((SV *)GvHVn(inc));
  // Cached method lookups were made under the old root, so they are invalidated before the code
  // runs.
  QN_sub_generation++;
  if (QN_stashcache) Quon_hv_clear(QN_stashcache);
  // Drops the three arguments, so the code is called with none. Their pointers were copied into
  // locals at the top.
  sp = mark;
  PUSHMARK(sp);
  QN_stack_sp = sp;
  // Runs in the caller's context. G_EVAL traps a die in the code, so control comes back here and
  // LEAVE can restore the saved state.
  const I32 count = Quon_call_sv(codesv, S_gimme() | G_EVAL | G_KEEPERR);
  SvREFCNT_dec((SV *)dummy_hv);
  LEAVE;
  // The results start where the arguments did. With count 2 the last one is at ax + 1, and with
  // count 0 the stack ends just below ax. The base is read again because the call may have moved
  // the stack.
  QN_stack_sp = QN_stack_base + ax - 1 + count;
}

extern "C" void XS_Opcode_verify_opset(CV *cv) {
  dXSARGS;
  if (items < 1 || items > 2) Quon_croak_xs_usage(cv, "opset, fatal = 0");
  const bool fatal = items > 1 && SvIV(ST(1));
  const bool ok = S_verify_opset(ST(0), fatal);
  dXSTARG;
  Quon_sv_setiv(targ, ok ? 1 : 0);
  SvSETMAGIC(targ);
  ST(0) = targ;
  XSRETURN(1);
}

extern "C" void XS_Opcode_invert_opset(CV *cv) {
  dXSARGS;
  if (items != 1) Quon_croak_xs_usage(cv, "opset");
  // Works on a copy, so the argument is unchanged. An undefined argument counts as an empty opset
  // and inverts to the full one.
  SV *const opset = Quon_sv_2mortal(S_new_opset(ST(0)));
  char *const bitmap = SvPVX(opset);
  for (STRLEN i = 0; i < S_opset_len; i++) bitmap[i] = (char)~bitmap[i];
  // Inverting whole bytes turns the spare bits on, and they must be 0 again for the opset to stay
  // well formed.
  S_mask_tail(bitmap);
  ST(0) = opset;
  XSRETURN(1);
}

extern "C" void XS_Opcode_opset_to_ops(CV *cv) {
  dXSARGS;
  if (items < 1 || items > 2) Quon_croak_xs_usage(cv, "opset, desc = 0");
  SV *const opset = ST(0);
  const bool desc = items > 1 && SvIV(ST(1));
  S_verify_opset(opset, true);
  const char *const *const names = desc ? Quon_get_op_descs() : Quon_get_op_names();
  // Copied first: the results overwrite the arguments on the stack.
  const std::string bits(SvPVX(opset), S_opset_len);
  sp = mark;
  for (int op = 0; op < QN_maxo; op++) {
    if (!S_has_op(bits.data(), op)) continue;
    XPUSHs(Quon_sv_2mortal(Quon_newSVpv(names[op], 0)));
  }
  QN_stack_sp = sp;
}

extern "C" void XS_Opcode_opset(CV *) {
  dXSARGS;
  // Made mortal before the arguments are applied, so it is freed if an unknown name dies halfway.
  // Arguments apply from left to right, and a later one overrides an earlier one.
  SV *const opset = Quon_sv_2mortal(S_new_opset(nullptr));
  char *const bitmap = SvPVX(opset);
  for (I32 i = 0; i < items; i++) S_apply_spec(bitmap, ST(i), true);
  ST(0) = opset;
  XSRETURN(1);
}

// permit_only (0), permit (1), deny_only (2), deny (3).
extern "C" void XS_Opcode_permit_only(CV *cv) {
  dXSARGS;
  const I32 ix = CvXSUBANY(cv).any_i32;
  if (items < 1) Quon_croak_xs_usage(cv, "safe, ...");
  SV *const safe = ST(0);
  if (!SvROK(safe) || !SvOBJECT(SvRV(safe)) || SvTYPE(SvRV(safe)) != SVt_PVHV) Quon_croak("Not a Safe object");
  SV *const mask = *Quon_hv_fetch((HV *)SvRV(safe), "Mask", 4, 1);
  // The mask lists refused ops. permit_only starts from all ops refused and deny_only from none,
  // while permit and deny edit the existing mask, which must already be a valid opset.
  if (ix == 0 || ix == 2)
    sv_setsv(mask, Quon_sv_2mortal(S_new_opset(ix == 0 ? S_opset_all : nullptr)));
  else
    S_verify_opset(mask, true);
  // Denying sets bits and permitting clears them, so only deny_only and deny pass true.
  const bool on = ix > 1;
  for (I32 i = 1; i < items; i++) S_apply_spec(SvPVX(mask), ST(i), on);
  ST(0) = &QN_sv_yes;
  XSRETURN(1);
}

extern "C" void XS_Opcode_opdesc(CV *) {
  dXSARGS;
  // The argument pointers are saved: the results go onto the same stack.
  std::vector<SV *> args(&ST(0), &ST(0) + items);
  const char *const *const descs = Quon_get_op_descs();
  sp = mark;
  for (SV *arg : args) {
    STRLEN len;
    const char *const name = SvPV(arg, len);
    SV *const bitspec = S_get_op_bitspec(name, len);
    // An op name yields one description; a tag yields one for each op in it, in op number order.
    if (SvIOK(bitspec)) {
      const IV op = SvIVX(bitspec);
      if (op < 0 || op >= QN_maxo) Quon_croak("panic: opcode %d (%s) out of range", (int)op, name);
      XPUSHs(Quon_sv_2mortal(Quon_newSVpv(descs[op], 0)));
    } else if (SvPOK(bitspec) && SvCUR(bitspec) == S_opset_len) {
      const char *const bitmap = SvPVX(bitspec);
      for (int op = 0; op < QN_maxo; op++)
        if (S_has_op(bitmap, op)) XPUSHs(Quon_sv_2mortal(Quon_newSVpv(descs[op], 0)));
    } else {
      Quon_croak("panic: invalid bitspec for \"%s\" (type %u)", name, (unsigned)SvTYPE(bitspec));
    }
  }
  QN_stack_sp = sp;
}

extern "C" void XS_Opcode_define_optag(CV *cv) {
  dXSARGS;
  if (items != 2) Quon_croak_xs_usage(cv, "optagsv, mask");
  STRLEN len;
  const char *const name = SvPV(ST(0), len);
  S_put_op_bitspec(name, len, ST(1));
  ST(0) = &QN_sv_yes;
  XSRETURN(1);
}

// empty_opset (alias 0) and full_opset (alias 1).
extern "C" void XS_Opcode_empty_opset(CV *cv) {
  dXSARGS;
  if (items != 0) Quon_croak_xs_usage(cv, "");
  // There are no arguments, so the stack may have no room for a result until it is extended.
  EXTEND(sp, 1);
  ST(0) = Quon_sv_2mortal(S_new_opset(CvXSUBANY(cv).any_i32 ? S_opset_all : nullptr));
  XSRETURN(1);
}

extern "C" void XS_Opcode_opmask_add(CV *cv) {
  dXSARGS;
  if (items != 1) Quon_croak_xs_usage(cv, "opset");
  // Checked before the allocation below, so a bad opset does not leave a new mask behind.
  S_verify_opset(ST(0), true);
  // The mask lives as long as the interpreter once made.
  if (!QN_op_mask) Newxz(QN_op_mask, QN_maxo, char);
  S_opmask_add(ST(0));
  XSRETURN_EMPTY;
}

extern "C" void XS_Opcode_opcodes(CV *cv) {
  dXSARGS;
  if (items != 0) Quon_croak_xs_usage(cv, "");
  if (S_gimme() == G_ARRAY) Quon_croak("opcodes in list context not yet implemented");
  EXTEND(sp, 1);
  ST(0) = Quon_sv_2mortal(Quon_newSViv(QN_maxo));
  XSRETURN(1);
}

extern "C" void XS_Opcode_opmask(CV *cv) {
  dXSARGS;
  if (items != 0) Quon_croak_xs_usage(cv, "");
  SV *const opset = Quon_sv_2mortal(S_new_opset(nullptr));
  // Packs the byte-per-op mask back into bits, the reverse of S_opmask_add. Without a mask the
  // result is the empty opset.
  if (QN_op_mask) {
    char *const bitmap = SvPVX(opset);
    for (int op = 0; op < QN_maxo; op++)
      if (QN_op_mask[op]) bitmap[op >> 3] |= (char)(1 << (op & 7));
  }
  EXTEND(sp, 1);
  ST(0) = opset;
  XSRETURN(1);
}

// ---- Boot ----

extern "C" void boot_Opcode(CV *) {
  dXSARGS;
  XS_VERSION_CHECK("1.15");
  static const struct {
    const char *name;
    XSUBADDR_t entry;
    const char *proto;
  } subs[] = {
      {"Opcode::_safe_pkg_prep", XS_Opcode__safe_pkg_prep, "$"},
      {"Opcode::_safe_call_sv", XS_Opcode__safe_call_sv, "$$$"},
      {"Opcode::verify_opset", XS_Opcode_verify_opset, "$;$"},
      {"Opcode::invert_opset", XS_Opcode_invert_opset, "$"},
      {"Opcode::opset_to_ops", XS_Opcode_opset_to_ops, "$;$"},
      {"Opcode::opset", XS_Opcode_opset, ";@"},
      {"Opcode::opdesc", XS_Opcode_opdesc, ";@"},
      {"Opcode::define_optag", XS_Opcode_define_optag, "$$"},
      {"Opcode::opmask_add", XS_Opcode_opmask_add, "$"},
      {"Opcode::opcodes", XS_Opcode_opcodes, ""},
      {"Opcode::opmask", XS_Opcode_opmask, ""},
  };
  for (const auto &s : subs) Quon_newXS_flags(s.name, s.entry, "Opcode", s.proto, 0);
  CvXSUBANY(Quon_newXS_flags("Opcode::empty_opset", XS_Opcode_empty_opset, "Opcode", "", 0)).any_i32 = 0;
  CvXSUBANY(Quon_newXS_flags("Opcode::full_opset", XS_Opcode_empty_opset, "Opcode", "", 0)).any_i32 = 1;
  static const char *const editors[] = {"Opcode::permit_only", "Opcode::permit", "Opcode::deny_only",
                                        "Opcode::deny"};
  for (I32 ix = 0; ix < 4; ix++) {
    CV *const editor = Quon_newXS_flags(editors[ix], XS_Opcode_permit_only, "Opcode", "$;@", 0);
    // The index is the alias XS_Opcode_permit_only switches on, so the order of the editors array
    // must not change on its own.
    CvXSUBANY(editor).any_i32 = ix;
  }
  // Must come before S_op_names_init, which sizes its opsets with this length.
  S_opset_len = (STRLEN)(QN_maxo + 7) / 8;
  S_op_names_init();
  XS_BOOT_UNITCHECK;
  XSRETURN_YES;
}
