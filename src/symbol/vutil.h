// Version objects: a reference to a hash blessed into "version" holding
// the parsed integer parts and how the version was written.
#ifndef QUON_VUTIL_H
#define QUON_VUTIL_H

#include "value/sv.h"

// The largest value of one part: parts are signed 64-bit integers.
#define VERSION_MAX IV_MAX

extern "C" {
const char *Quon_prescan_version(const char *s, bool strict, const char **errstr, bool *sqv, int *ssaw_decimal,
                                 int *swidth, bool *salpha);
const char *Quon_scan_version(const char *s, SV *rv, bool qv);
SV *Quon_new_version(SV *ver);
SV *Quon_upg_version(SV *ver, bool qv);
bool Quon_vverify(SV *vs);
SV *Quon_vnumify(SV *vs);
SV *Quon_vnormal(SV *vs);
SV *Quon_vstringify(SV *vs);
int Quon_vcmp(SV *lhv, SV *rhv);
}

#endif
