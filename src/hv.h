// Hash records: entries, key records and the auxiliary record.
#ifndef QUON_HV_H
#define QUON_HV_H

#include "sv.h"

// Lays out a hash as an array of bucket chains whose entries point to key records holding hash,
// length, bytes and flags in one block. The optional auxiliary record has no pointer of its own:
// the macros compute its place from the array and HvMAX.
struct hek {
  U32 hek_hash;
  I32 hek_len;
  char hek_key[1];  // key bytes, NUL, flags byte
};

struct he {
  HE *hent_next;
  HEK *hent_hek;
  union {
    SV *hent_val;
    size_t hent_refcount;  // shared key table entries
  } he_valu;
};

struct mro_meta;

// Follows the bucket array in the same allocation when SVf_OOK is set.
struct xpvhv_aux {
  HEK *xhv_name;
  AV *xhv_backreferences;
  HE *xhv_eiter;
  I32 xhv_riter;
  struct mro_meta *xhv_mro_meta;
};

#define HEf_SVKEY -2
#define HEKf_UTF8 1
#define HEKf_WASUTF8 2
#define HEKf_REHASH 4
#define HEKf_UNSHARED 8
// Above bit 7, like HEKf_CANONICAL, so the single flags byte stored in a key record cannot hold
// it.
#define HEKf_FREEKEY 0x100
#define HEKf_CANONICAL 0x400

#define HVACT_NO_KEYHOOK 0x01
#define HVACT_STORE 0x04
#define HVACT_EXISTS 0x08
#define HVACT_LVALUE 0x10
#define HVACT_SLOT 0x20
#define HVACT_DELETE 0x40

#define HEK_HASH(hek) ((hek)->hek_hash)
#define HEK_LEN(hek) ((hek)->hek_len)
#define HEK_KEY(hek) ((hek)->hek_key)
// For a 3-byte key, the NUL is at offset 3 and the flags at 4, so key storage needs hek_len + 2
// bytes.
#define HEK_FLAGS(hek) (*((unsigned char *)(HEK_KEY(hek)) + HEK_LEN(hek) + 1))
#define HEK_UTF8(hek) (HEK_FLAGS(hek) & HEKf_UTF8)

#define HeNEXT(he) ((he)->hent_next)
#define HeKEY_hek(he) ((he)->hent_hek)
#define HeVAL(he) ((he)->he_valu.hent_val)
#define HeKLEN(he) HEK_LEN(HeKEY_hek(he))
#define HeKEY(he) HEK_KEY(HeKEY_hek(he))
#define HeHASH(he) HEK_HASH(HeKEY_hek(he))

#define HvARRAY(hv) ((hv)->sv_u.svu_hash)
#define HvFILL(hv) ((hv)->sv_any->xhv_fill)
#define HvMAX(hv) ((hv)->sv_any->xhv_max)
#define HvKEYS_RAW(hv) ((hv)->sv_any->xiv_u.xivu_keys)
#define HvSHAREKEYS(hv) (SvFLAGS(hv) & SVphv_SHAREKEYS)
// With HvMAX 7 the buckets are 0 to 7 and the record starts at index 8; without SVf_OOK nothing
// valid lies there.
#define HvAUX(hv) ((struct xpvhv_aux *)&(HvARRAY(hv)[HvMAX(hv) + 1]))
#define HvNAME_HEK(hv) (SvOOK(hv) && HvARRAY(hv) ? HvAUX(hv)->xhv_name : (HEK *)nullptr)
#define HvNAME_get(hv) (HvNAME_HEK(hv) ? HEK_KEY(HvNAME_HEK(hv)) : (char *)nullptr)
#define HvNAME(hv) HvNAME_get(hv)
#define HvNAMELEN_get(hv) (HvNAME_HEK(hv) ? HEK_LEN(HvNAME_HEK(hv)) : 0)

#endif
