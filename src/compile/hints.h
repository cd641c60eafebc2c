// Hints chains: the compile-time hints (%^H) and the statement label as an
// immutable, reference-counted list of (key, value) entries, newest first.
#ifndef QUON_HINTS_H
#define QUON_HINTS_H

#include "value/hv.h"

// Bits of the compile-time hints word (QN_hints), copied into each
// statement's cop_hints.
#define HINTBIT_INTEGER 0x1
#define HINTBIT_STRICT_REFS 0x2
#define HINTBIT_LOCALE 0x4
#define HINTBIT_BYTES 0x8
#define HINTBIT_ARYBASE 0x10
#define HINTBIT_NEEDS_SCOPE 0x100  // the block being compiled needs a full run-time scope
#define HINTBIT_STRICT_SUBS 0x200
// Constants of these kinds go through the overload handlers in %^H.
#define HINTBIT_NEW_INTEGER 0x1000
#define HINTBIT_NEW_FLOAT 0x2000
#define HINTBIT_NEW_BINARY 0x4000
#define HINTBIT_NEW_STRING 0x8000
#define HINTBIT_NEW_RE 0x10000
#define HINTBIT_LOCALIZE_HH 0x20000  // %^H is in use
#define HINTBIT_UTF8 0x800000        // use utf8: the source is UTF-8

// Value kinds, in the bits of HVrhek_typemask of an entry's flags byte.
#define HVrhek_undef 0x00
#define HVrhek_delete 0x10  // the key is absent in this and older states
#define HVrhek_IV 0x20
#define HVrhek_UV 0x30
#define HVrhek_PV 0x40
#define HVrhek_PV_UTF8 0x50
#define HVrhek_typemask 0x70

// One entry. It owns one reference to its next entry. Only the count
// changes after creation. For the string kinds the value word is the length
// and the bytes plus a NUL follow in the same allocation.
struct refcounted_he {
  struct refcounted_he *refcounted_he_next;  // older entry, NULL at the end
  HEK *refcounted_he_hek;                    // shared key; its low flag bits are the key state
  union {
    IV refcounted_he_u_iv;
    UV refcounted_he_u_uv;
    STRLEN refcounted_he_u_len;
  } refcounted_he_val;
  U32 refcounted_he_refcnt;
  // Kind (HVrhek_*) plus key state: HEKf_UTF8, or HEKf_WASUTF8 when the
  // key was given as UTF-8 and is stored downgraded.
  unsigned char refcounted_he_flags;
  char refcounted_he_data[1];  // string value bytes and a NUL
};

extern "C" {
struct refcounted_he *Quon_refcounted_he_new(struct refcounted_he *parent, SV *key, SV *value);
SV *Quon_refcounted_he_fetch(const struct refcounted_he *chain, SV *keysv, const char *key, STRLEN klen, int flags,
                             U32 hash);
HV *Quon_refcounted_he_chain_2hv(const struct refcounted_he *chain);
void Quon_refcounted_he_free(struct refcounted_he *he);
struct refcounted_he *Quon_refcounted_he_inc(struct refcounted_he *he);
struct refcounted_he *Quon_store_cop_label(struct refcounted_he *chain, const char *label);
const char *Quon_fetch_cop_label(const struct refcounted_he *chain, STRLEN *len, U32 *flags);
// The array base ($[) a statement runs or compiles under.
IV Quon_cop_arybase(const COP *cop);
void Quon_set_compiling_arybase(IV base);
}

#endif
