// Encode::TW: Traditional Chinese character sets. The module has no subs: its boot registers
// each table with Encode, whose methods do the converting.
#include "encode_xs_encoding.h"
#include "xsub.h"

#include "tw_t.inc"

extern "C" void boot_Encode__TW(CV *) { ENCODE_TABLE_BOOT("2.03", S_records); }
