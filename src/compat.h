// Older entry points of the exported interface, kept for native code written
// against it. Each supplies the fixed flags, type numbers or defaults the
// older call implied and forwards to the general function; none adds
// behaviour of its own beyond the direct reads of sv_iv, sv_uv, sv_nv and
// sv_pvn.
#ifndef QUON_COMPAT_H
#define QUON_COMPAT_H

#include <cstdarg>

#include "value/sv.h"
#include "symbol/gv.h"
#include "value/hv.h"
#include "value/av.h"
#include "compile/op.h"
#include "io/quonio.h"

// Run functions kept under an op's own name: each forwards to the shared run
// function that the op table holds for that op, which picks its variant from
// the current op's type. X(op name, op enum, shared run function).
#define QUON_COMPAT_RUN_FUNCTIONS(X) \
  X(slt, SLT, Quon_pp_sle)                         \
  X(sgt, SGT, Quon_pp_sle)                         \
  X(sge, SGE, Quon_pp_sle)                         \
  X(bit_xor, BIT_XOR, Quon_pp_bit_or)              \
  X(cos, COS, Quon_pp_sin)                         \
  X(exp, EXP, Quon_pp_sin)                         \
  X(log, LOG, Quon_pp_sin)                         \
  X(sqrt, SQRT, Quon_pp_sin)                       \
  X(hex, HEX, Quon_pp_oct)                         \
  X(rindex, RINDEX, Quon_pp_index)                 \
  X(lcfirst, LCFIRST, Quon_pp_ucfirst)             \
  X(pop, POP, Quon_pp_shift)                       \
  X(dor, DOR, Quon_pp_defined)                     \
  X(dorassign, DORASSIGN, Quon_pp_defined)         \
  X(andassign, ANDASSIGN, Quon_pp_and)             \
  X(orassign, ORASSIGN, Quon_pp_or)                \
  X(rv2hv, RV2HV, Quon_pp_rv2av)                   \
  X(dump, DUMP, Quon_pp_goto)                      \
  X(dofile, DOFILE, Quon_pp_require)               \
  X(keys, KEYS, Quon_do_kv)                        \
  X(values, VALUES, Quon_do_kv)                    \
  X(dbmclose, DBMCLOSE, Quon_pp_untie)             \
  X(read, READ, Quon_pp_sysread)                   \
  X(recv, RECV, Quon_pp_sysread)                   \
  X(syswrite, SYSWRITE, Quon_pp_send)              \
  X(seek, SEEK, Quon_pp_sysseek)                   \
  X(fcntl, FCNTL, Quon_pp_ioctl)                   \
  X(gsockopt, GSOCKOPT, Quon_pp_ssockopt)          \
  X(getsockname, GETSOCKNAME, Quon_pp_getpeername) \
  X(lstat, LSTAT, Quon_pp_stat)                    \
  X(ftrwrite, FTRWRITE, Quon_pp_ftrread)           \
  X(ftrexec, FTREXEC, Quon_pp_ftrread)             \
  X(fteread, FTEREAD, Quon_pp_ftrread)             \
  X(ftewrite, FTEWRITE, Quon_pp_ftrread)           \
  X(fteexec, FTEEXEC, Quon_pp_ftrread)             \
  X(ftsize, FTSIZE, Quon_pp_ftis)                  \
  X(ftmtime, FTMTIME, Quon_pp_ftis)                \
  X(ftatime, FTATIME, Quon_pp_ftis)                \
  X(ftctime, FTCTIME, Quon_pp_ftis)                \
  X(fteowned, FTEOWNED, Quon_pp_ftrowned)          \
  X(ftzero, FTZERO, Quon_pp_ftrowned)              \
  X(ftsock, FTSOCK, Quon_pp_ftrowned)              \
  X(ftchr, FTCHR, Quon_pp_ftrowned)                \
  X(ftblk, FTBLK, Quon_pp_ftrowned)                \
  X(ftfile, FTFILE, Quon_pp_ftrowned)              \
  X(ftdir, FTDIR, Quon_pp_ftrowned)                \
  X(ftpipe, FTPIPE, Quon_pp_ftrowned)              \
  X(ftsuid, FTSUID, Quon_pp_ftrowned)              \
  X(ftsgid, FTSGID, Quon_pp_ftrowned)              \
  X(ftsvtx, FTSVTX, Quon_pp_ftrowned)              \
  X(ftbinary, FTBINARY, Quon_pp_fttext)            \
  X(unlink, UNLINK, Quon_pp_chown)                 \
  X(chmod, CHMOD, Quon_pp_chown)                   \
  X(utime, UTIME, Quon_pp_chown)                   \
  X(kill, KILL, Quon_pp_chown)                     \
  X(symlink, SYMLINK, Quon_pp_link)                \
  X(localtime, LOCALTIME, Quon_pp_gmtime)          \
  X(shmget, SHMGET, Quon_pp_semget)                \
  X(msgget, MSGGET, Quon_pp_semget)                \
  X(shmctl, SHMCTL, Quon_pp_semctl)                \
  X(msgctl, MSGCTL, Quon_pp_semctl)                \
  X(shmread, SHMREAD, Quon_pp_shmwrite)            \
  X(msgsnd, MSGSND, Quon_pp_shmwrite)              \
  X(msgrcv, MSGRCV, Quon_pp_shmwrite)              \
  X(semop, SEMOP, Quon_pp_shmwrite)                \
  X(ghbyname, GHBYNAME, Quon_pp_ghostent)          \
  X(ghbyaddr, GHBYADDR, Quon_pp_ghostent)          \
  X(gnbyname, GNBYNAME, Quon_pp_gnetent)           \
  X(gnbyaddr, GNBYADDR, Quon_pp_gnetent)           \
  X(gpbyname, GPBYNAME, Quon_pp_gprotoent)         \
  X(gpbynumber, GPBYNUMBER, Quon_pp_gprotoent)     \
  X(gsbyname, GSBYNAME, Quon_pp_gservent)          \
  X(gsbyport, GSBYPORT, Quon_pp_gservent)          \
  X(gpwnam, GPWNAM, Quon_pp_gpwent)                \
  X(gpwuid, GPWUID, Quon_pp_gpwent)                \
  X(ggrnam, GGRNAM, Quon_pp_ggrent)                \
  X(ggrgid, GGRGID, Quon_pp_ggrent)               

extern "C" {

// ---- Scalar values ----
IV Quon_sv_2iv(SV *sv);
// Returns the unsigned type, so it can carry values above the largest IV, which the signed form
// cannot represent.
UV Quon_sv_2uv(SV *sv);
IV Quon_sv_iv(SV *sv);
UV Quon_sv_uv(SV *sv);
NV Quon_sv_nv(SV *sv);
// The length comes back through lp. A caller that handles binary data needs it, because the
// returned pointer alone does not tell where the string ends.
char *Quon_sv_2pv(SV *sv, STRLEN *lp);
// Gives no length, so a caller can only look for the terminator: a five-byte string with a zero
// byte at index 2 would seem to be two bytes long. Use a form with lp where that matters.
char *Quon_sv_2pv_nolen(SV *sv);
char *Quon_sv_2pvbyte_nolen(SV *sv);
char *Quon_sv_2pvutf8_nolen(SV *sv);
char *Quon_sv_pvn(SV *sv, STRLEN *lp);
char *Quon_sv_pvn_nomg(SV *sv, STRLEN *lp);
char *Quon_sv_pv(SV *sv);
char *Quon_sv_pvn_force(SV *sv, STRLEN *lp);
char *Quon_sv_pvbyte(SV *sv);
char *Quon_sv_pvbyten(SV *sv, STRLEN *lp);
char *Quon_sv_pvutf8(SV *sv);
char *Quon_sv_pvutf8n(SV *sv, STRLEN *lp);
STRLEN Quon_sv_utf8_upgrade(SV *sv);
void Quon_sv_force_normal(SV *sv);
void Quon_sv_unref(SV *sv);
// The destination comes first and the source second. Both are SV *, so swapped arguments still
// compile and the copy goes the wrong way.
void Quon_sv_setsv(SV *dsv, SV *ssv);
// The length is explicit, so ptr need not end in a zero byte and may contain some. For the literal
// "abc" the caller passes 3, not the array size 4.
void Quon_sv_catpvn(SV *dsv, const char *ptr, STRLEN len);
void Quon_sv_catpvn_mg(SV *dsv, const char *ptr, STRLEN len);
void Quon_sv_catsv(SV *dsv, SV *ssv);
void Quon_sv_catsv_mg(SV *dsv, SV *ssv);
// Unlike the ptr of Quon_sv_catpvn, this one is not const, so a string literal or other read-only
// buffer is not a valid argument.
void Quon_sv_usepvn(SV *sv, char *ptr, STRLEN len);
void Quon_sv_usepvn_mg(SV *sv, char *ptr, STRLEN len);
// len goes with offset and describes a range of bigstr, while littlelen is the size of little. The
// two are independent and of the same type, so the compiler will not notice if they are exchanged.
void Quon_sv_insert(SV *bigstr, STRLEN offset, STRLEN len, const char *little, STRLEN littlelen);
void Quon_sv_taint(SV *sv);
void Quon_sv_nolocking(SV *sv);

// ---- Constructors, globs, hashes and ops ----
IO *Quon_newIO(void);
GV *Quon_gv_SVadd(GV *gv);
GV *Quon_gv_AVadd(GV *gv);
GV *Quon_gv_HVadd(GV *gv);
GV *Quon_gv_IOadd(GV *gv);
// C linkage allows only one function per name, so the form with a prefix and the form without one
// cannot be overloads and carry separate names.
void Quon_gv_fullname3(SV *sv, const GV *gv, const char *prefix);
void Quon_gv_efullname3(SV *sv, const GV *gv, const char *prefix);
void Quon_gv_fullname(SV *sv, const GV *gv);
void Quon_gv_efullname(SV *sv, const GV *gv);
// Takes no length for name, so it has to be a zero-terminated string; a slice of a longer buffer
// must be copied first.
GV *Quon_gv_fetchmethod(HV *stash, const char *name);
void Quon_hv_magic(HV *hv, GV *gv, int how);
OP *Quon_ref(OP *o, I32 type);

// ---- Save stack ----
void Quon_save_freesv(SV *sv);
void Quon_save_mortalizesv(SV *sv);
void Quon_save_freeop(OP *o);
void Quon_save_freepv(char *pv);
void Quon_save_op(void);
void Quon_save_nogv(GV *gv);
// sarg is a bare pointer to SV pointers, so maxsarg is the only statement of how many there are
// and must match the array.
void Quon_save_list(SV **sarg, I32 maxsarg);

// ---- UTF-8 ----
U8 *Quon_uvuni_to_utf8(U8 *d, UV uv);
// The result only says yes or no; ep is a pointer to a pointer so that a position in s can be
// handed back as well.
bool Quon_is_utf8_string_loc(const U8 *s, STRLEN len, const U8 **ep);

// ---- Input and output, processes, packing ----
int Quon_do_binmode(QuonIO *fp, int iotype, int mode);
// Takes its arguments as a range of SV pointers, where Quon_do_exec takes one command string.
bool Quon_do_aexec(SV *really, SV **mark, SV **sp);
bool Quon_do_exec(const char *cmd);
// Pattern and data are both given by start and end pointers, so neither depends on a terminator.
// Each end must belong to the same buffer as its start.
I32 Quon_unpack_str(const char *pat, const char *patend, const char *s, const char *strbeg, const char *strend,
                    char **new_s, I32 ocnt, U32 flags);
void Quon_pack_cat(SV *cat, const char *pat, const char *patend, SV **beglist, SV **endlist, SV ***next_in_list,
                   U32 flags);
// The attribute numbers count parameters from 1: the format is the second and the checked
// arguments begin at the third. The function below has no stream, so its numbers are 1 and 2.
// Inserting a parameter means changing them too.
int Quon_fprintf_nocontext(QuonIO *stream, const char *format, ...) __attribute__((format(printf, 2, 3)));
int Quon_printf_nocontext(const char *format, ...) __attribute__((format(printf, 1, 2)));

// ---- Other ----
int Quon_init_i18nl14n(int printwarn);
NV Quon_huge(void);

// ---- Run functions ----
#define QUON_COMPAT_DECLARE_RUN(name, ENUM, shared) OP *Quon_pp_##name(void);
// Turns each table row into one prototype: the row for slt becomes OP *Quon_pp_slt(void);. Only
// the first column is used here; the enum and the shared function are ignored, so a mistake in
// those two columns would not show up at this point.
QUON_COMPAT_RUN_FUNCTIONS(QUON_COMPAT_DECLARE_RUN)
#undef QUON_COMPAT_DECLARE_RUN
OP *Quon_pp_scalar(void);
// Like the others in this group, it has no row in the table and so needs a prototype written by
// hand.
OP *Quon_pp_regcmaybe(void);
OP *Quon_pp_lineseq(void);
OP *Quon_pp_scope(void);
OP *Quon_pp_padany(void);
OP *Quon_pp_mapstart(void);
}

#endif
