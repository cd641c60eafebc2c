// Encode::Byte: single-byte code pages. The module has no subs: its boot registers
// each table with Encode, whose methods do the converting.
#include "encode_xs_encoding.h"
#include "xsub.h"

#include "byte_t.inc"

extern "C" void boot_Encode__Byte(CV *) { ENCODE_TABLE_BOOT("2.04", S_records); }
