// Registers a compiled encoding with the script-level registry. Every
// module that holds tables includes its own copy.
#ifndef QUON_ENCODE_XS_ENCODING_H
#define QUON_ENCODE_XS_ENCODING_H

#include "encengine.h"
#include "quon.h"
#include "run/pp.h"

// The object is a reference to a read-only integer holding the record's
// address, marked as genuine, blessed into Encode::XS; define_encoding keeps
// its own reference.
static void Encode_XSEncoding(const encoding_record *enc) {
  dSP;
  HV *const stash = Quon_gv_stashpv("Encode::XS", GVFETCH_ADD);
  SV *const iv = Quon_newSViv(PTR2IV(enc));
  MAGIC *const mark = Quon_sv_magicext(iv, nullptr, QUON_MAGIC_ext, nullptr, (const char *)enc, 0);
  mark->mg_private = ENCODE_XS_MAGIC_TAG;
  SV *const sv = Quon_sv_bless(Quon_newRV_noinc(iv), stash);
  SvREADONLY_on(iv);
  ENTER;
  PUSHMARK(sp);
  XPUSHs(sv);
  for (int i = 0; enc->names[i]; ++i) XPUSHs(Quon_sv_2mortal(Quon_newSVpvn(enc->names[i], strlen(enc->names[i]))));
  PUTBACK;
  Quon_call_pv("Encode::define_encoding", G_DISCARD);
  LEAVE;
  SvREFCNT_dec(sv);
}

// The boot of a table module: version check, each record in order.
#define ENCODE_TABLE_BOOT(version, records)                             \
  do {                                                                  \
    dXSARGS;                                                            \
    XS_VERSION_CHECK(version);                                          \
    for (const encoding_record *const *r = (records); *r; ++r) Encode_XSEncoding(*r); \
    XS_BOOT_UNITCHECK;                                                  \
    XSRETURN_YES;                                                       \
  } while (0)

#endif
