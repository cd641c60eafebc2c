// Encode::KR: Korean character sets. The module has no subs: its boot registers
// each table with Encode, whose methods do the converting.
#include "encode_xs_encoding.h"
#include "xsub.h"

#include "kr_t.inc"

extern "C" void boot_Encode__KR(CV *) { ENCODE_TABLE_BOOT("2.03", S_records); }
