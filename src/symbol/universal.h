// The native subs every program has: the UNIVERSAL methods, the version
// class, utf8::, Internals::, QuonIO::get_layers, re:: and the methods of
// Tie::Hash::NamedCapture; and the class-membership tests.
#ifndef QUON_UNIVERSAL_H
#define QUON_UNIVERSAL_H

#include "value/sv.h"

#define QUON_CORE_XSUBS(X)                                                                   \
  X(UNIVERSAL_isa) X(UNIVERSAL_can) X(UNIVERSAL_DOES) X(UNIVERSAL_VERSION)                    \
  X(version_noop) X(version_new) X(version_stringify) X(version_numify) X(version_normal)     \
  X(version_vcmp) X(version_boolean) X(version_is_alpha) X(version_qv) X(version_is_qv)       \
  X(utf8_is_utf8) X(utf8_valid) X(utf8_encode) X(utf8_decode) X(utf8_upgrade)                 \
  X(utf8_downgrade) X(utf8_native_to_unicode) X(utf8_unicode_to_native)                       \
  X(Internals_SvREADONLY) X(Internals_SvREFCNT) X(Internals_hv_clear_placehold)               \
  X(QuonIO_get_layers) X(Internals_hash_seed) X(Internals_rehash_seed) X(Internals_HvREHASH)  \
  X(re_is_regexp) X(re_regname) X(re_regnames) X(re_regnames_count) X(re_regexp_pattern)      \
  X(Tie_Hash_NamedCapture_FETCH) X(Tie_Hash_NamedCapture_STORE)                               \
  X(Tie_Hash_NamedCapture_DELETE) X(Tie_Hash_NamedCapture_CLEAR)                              \
  X(Tie_Hash_NamedCapture_EXISTS) X(Tie_Hash_NamedCapture_FIRSTK)                           \
  X(Tie_Hash_NamedCapture_NEXTK) X(Tie_Hash_NamedCapture_SCALAR)                            \
  X(Tie_Hash_NamedCapture_flags)

extern "C" {
#define QUON_XSUB_DECLARE(name) void XS_##name(CV *cv);
QUON_CORE_XSUBS(QUON_XSUB_DECLARE)
#undef QUON_XSUB_DECLARE

// True when sv is, or refers to, something of class name (a reference
// type name such as "ARRAY" counts for unblessed references).
bool Quon_sv_derived_from(SV *sv, const char *name);
// True when sv "does" the role name, as its own isa method answers.
bool Quon_sv_does(SV *sv, const char *name);

// Registers every native sub the interpreter provides at start-up.
void Quon_boot_core_UNIVERSAL(void);
}

#endif
