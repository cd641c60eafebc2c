// Encode::EBCDIC: EBCDIC code pages. The module has no subs: its boot registers
// each table with Encode, whose methods do the converting.
#include "encode_xs_encoding.h"
#include "xsub.h"

#include "ebcdic_t.inc"

extern "C" void boot_Encode__EBCDIC(CV *) { ENCODE_TABLE_BOOT("2.02", S_records); }
