// Magic records, vtables, attachment and the chain walkers.
#ifndef QUON_MG_H
#define QUON_MG_H

#include "value/sv.h"

// Handlers: get, set, len, clear, free, copy, dup, local.
struct mgvtbl {
  int (*svt_get)(SV *sv, MAGIC *mg);
  int (*svt_set)(SV *sv, MAGIC *mg);
  U32 (*svt_len)(SV *sv, MAGIC *mg);
  int (*svt_clear)(SV *sv, MAGIC *mg);
  int (*svt_free)(SV *sv, MAGIC *mg);
  int (*svt_copy)(SV *sv, MAGIC *mg, SV *nsv, const char *name, I32 namlen);
  int (*svt_dup)(MAGIC *mg, void *param);
  int (*svt_local)(SV *nsv, MAGIC *mg);
};
typedef struct mgvtbl MGVTBL;

struct magic {
  MAGIC *mg_moremagic;
  MGVTBL *mg_virtual;
  U16 mg_private;
  char mg_type;
  U8 mg_flags;
  I32 mg_len;
  SV *mg_obj;
  char *mg_ptr;
};

// Functions of 'U' (uvar) magic.
struct ufuncs {
  I32 (*uf_val)(IV index, SV *sv);
  I32 (*uf_set)(IV index, SV *sv);
  IV uf_index;
};

#define MGf_TAINTEDDIR 1
#define MGf_MINMATCH 1
#define MGf_REFCOUNTED 2
#define MGf_GSKIP 4
#define MGf_COPY 8
#define MGf_DUP 0x10
#define MGf_LOCAL 0x20

// Type characters.
#define QUON_MAGIC_sv '\0'
#define QUON_MAGIC_overload 'A'
#define QUON_MAGIC_overload_elem 'a'
#define QUON_MAGIC_overload_table 'c'
#define QUON_MAGIC_bm 'B'
#define QUON_MAGIC_regdata 'D'
#define QUON_MAGIC_regdatum 'd'
#define QUON_MAGIC_env 'E'
#define QUON_MAGIC_envelem 'e'
#define QUON_MAGIC_fm 'f'
#define QUON_MAGIC_regex_global 'g'
#define QUON_MAGIC_hints 'H'
#define QUON_MAGIC_hintselem 'h'
#define QUON_MAGIC_isa 'I'
#define QUON_MAGIC_isaelem 'i'
#define QUON_MAGIC_nkeys 'k'
#define QUON_MAGIC_dbfile 'L'
#define QUON_MAGIC_dbline 'l'
#define QUON_MAGIC_collxfrm 'o'
#define QUON_MAGIC_tied 'P'
#define QUON_MAGIC_tiedelem 'p'
#define QUON_MAGIC_tiedscalar 'q'
#define QUON_MAGIC_qr 'r'
#define QUON_MAGIC_sig 'S'
#define QUON_MAGIC_sigelem 's'
#define QUON_MAGIC_taint 't'
#define QUON_MAGIC_uvar 'U'
#define QUON_MAGIC_vec 'v'
#define QUON_MAGIC_vstring 'V'
#define QUON_MAGIC_utf8 'w'
#define QUON_MAGIC_substr 'x'
#define QUON_MAGIC_defelem 'y'
#define QUON_MAGIC_arylen '#'
#define QUON_MAGIC_pos '.'
#define QUON_MAGIC_backref '<'
#define QUON_MAGIC_rhash '%'
#define QUON_MAGIC_symtab ':'
#define QUON_MAGIC_arylen_p '@'
#define QUON_MAGIC_ext '~'

// The magic vtables, one X-macro row each: QUON_VTBL(name).
#define QUON_VTBLS(QUON_VTBL)                                                          \
  QUON_VTBL(sv) QUON_VTBL(env) QUON_VTBL(envelem) QUON_VTBL(sig) QUON_VTBL(sigelem)     \
  QUON_VTBL(pack) QUON_VTBL(packelem) QUON_VTBL(dbline) QUON_VTBL(isa)                  \
  QUON_VTBL(isaelem) QUON_VTBL(arylen) QUON_VTBL(arylen_p) QUON_VTBL(mglob) QUON_VTBL(nkeys)                \
  QUON_VTBL(taint) QUON_VTBL(substr) QUON_VTBL(vec) QUON_VTBL(pos) QUON_VTBL(bm)        \
  QUON_VTBL(fm) QUON_VTBL(uvar) QUON_VTBL(defelem) QUON_VTBL(regexp)                    \
  QUON_VTBL(collxfrm) QUON_VTBL(amagic) QUON_VTBL(amagicelem) QUON_VTBL(regdata)        \
  QUON_VTBL(regdatum) QUON_VTBL(backref) QUON_VTBL(utf8) QUON_VTBL(ovrld)               \
  QUON_VTBL(hints) QUON_VTBL(hintselem)

extern "C" {
#define QUON_VTBL_DECLARE(name) extern MGVTBL QN_vtbl_##name;
QUON_VTBLS(QUON_VTBL_DECLARE)
#undef QUON_VTBL_DECLARE

MAGIC *Quon_sv_magicext(SV *sv, SV *obj, int how, const MGVTBL *vtbl, const char *name, I32 namlen);
void Quon_sv_magic(SV *sv, SV *obj, int how, const char *name, I32 namlen);
int Quon_sv_unmagic(SV *sv, int type);
SV *Quon_sv_rvweaken(SV *sv);
void Quon_sv_add_backref(SV *tsv, SV *sv);
void Quon_sv_del_backref(SV *tsv, SV *sv);
int Quon_sv_kill_backrefs(SV *sv, AV *av);

int Quon_mg_get(SV *sv);
int Quon_mg_set(SV *sv);
I32 Quon_mg_length(SV *sv);
SSize_t Quon_mg_size(SV *sv);
int Quon_mg_clear(SV *sv);
MAGIC *Quon_mg_find(const SV *sv, int type);
int Quon_mg_copy(SV *sv, SV *nsv, const char *key, I32 klen);
void Quon_mg_localize(SV *sv, SV *nsv, bool setmagic);
int Quon_mg_free(SV *sv);
void Quon_mg_magical(SV *sv);
int Quon_magic_setregexp(SV *sv, MAGIC *mg);
}

// Signals of this machine: per-signal slots are indexed 0 .. QUON_SIG_SIZE-1;
// the name table lists every signal in number order, then the aliases, then
// a NULL entry.
#include <signal.h>
#define QUON_SIG_SIZE NSIG
#define QUON_SIG_NAMES (NSIG + 4)
extern "C" {
extern const char *QN_sig_name[QUON_SIG_NAMES];
extern I32 QN_sig_num[QUON_SIG_NAMES];
// Signal number of a name without "SIG"; -1 when it names no signal.
I32 Quon_whichsig(const char *name);
// Runs the script handlers of the signals noted since the last call.
void Quon_despatch_signals(void);
}

// runtime: the handlers the vtables point at (special variables, tie,
// %ENV and %SIG, and the other magic kinds).
extern "C" {
int Quon_magic_get(SV *sv, MAGIC *mg);
// The group a '\0' record's variable reads when reading it only copies a
// capture of this engine's last match into the value (no script code, no
// new magic, no way to die); INT32_MIN for any other read.
I32 Quon_magic_quick_capture(const MAGIC *mg);
// Sets sv to that group of the last match, or undef.
void Quon_magic_fetch_capture(SV *sv, I32 paren);
int Quon_magic_set(SV *sv, MAGIC *mg);
U32 Quon_magic_len(SV *sv, MAGIC *mg);
U32 Quon_magic_regdata_cnt(SV *sv, MAGIC *mg);
int Quon_magic_regdatum_get(SV *sv, MAGIC *mg);
int Quon_magic_regdatum_set(SV *sv, MAGIC *mg);
void Quon_emulate_cop_io(const COP *c, SV *sv);

int Quon_magic_set_all_env(SV *sv, MAGIC *mg);
int Quon_magic_clear_all_env(SV *sv, MAGIC *mg);
int Quon_magic_setenv(SV *sv, MAGIC *mg);
int Quon_magic_clearenv(SV *sv, MAGIC *mg);
int Quon_magic_getsig(SV *sv, MAGIC *mg);
int Quon_magic_setsig(SV *sv, MAGIC *mg);
int Quon_magic_clearsig(SV *sv, MAGIC *mg);

int Quon_magic_getpack(SV *sv, MAGIC *mg);
int Quon_magic_setpack(SV *sv, MAGIC *mg);
int Quon_magic_clearpack(SV *sv, MAGIC *mg);
int Quon_magic_existspack(SV *sv, const MAGIC *mg);
U32 Quon_magic_sizepack(SV *sv, MAGIC *mg);
int Quon_magic_wipepack(SV *sv, MAGIC *mg);
int Quon_magic_nextpack(SV *sv, MAGIC *mg, SV *key);
SV *Quon_magic_scalarpack(HV *hv, MAGIC *mg);

int Quon_magic_setisa(SV *sv, MAGIC *mg);
int Quon_magic_clearisa(SV *sv, MAGIC *mg);
int Quon_magic_setamagic(SV *sv, MAGIC *mg);
int Quon_magic_getnkeys(SV *sv, MAGIC *mg);
int Quon_magic_setnkeys(SV *sv, MAGIC *mg);
int Quon_magic_setdbline(SV *sv, MAGIC *mg);
int Quon_magic_getarylen(SV *sv, const MAGIC *mg);
int Quon_magic_setarylen(SV *sv, MAGIC *mg);
int Quon_magic_freearylen_p(SV *sv, MAGIC *mg);
int Quon_magic_getpos(SV *sv, MAGIC *mg);
int Quon_magic_setpos(SV *sv, MAGIC *mg);
int Quon_magic_setmglob(SV *sv, MAGIC *mg);
int Quon_magic_getsubstr(SV *sv, MAGIC *mg);
int Quon_magic_setsubstr(SV *sv, MAGIC *mg);
int Quon_magic_gettaint(SV *sv, MAGIC *mg);
int Quon_magic_settaint(SV *sv, MAGIC *mg);
int Quon_magic_getvec(SV *sv, MAGIC *mg);
int Quon_magic_setvec(SV *sv, MAGIC *mg);
int Quon_magic_getdefelem(SV *sv, MAGIC *mg);
int Quon_magic_setdefelem(SV *sv, MAGIC *mg);
void Quon_vivify_defelem(SV *sv);
int Quon_magic_killbackrefs(SV *sv, MAGIC *mg);
int Quon_magic_getuvar(SV *sv, MAGIC *mg);
int Quon_magic_setuvar(SV *sv, MAGIC *mg);
int Quon_magic_setutf8(SV *sv, MAGIC *mg);
int Quon_magic_setcollxfrm(SV *sv, MAGIC *mg);
int Quon_magic_sethint(SV *sv, MAGIC *mg);
int Quon_magic_clearhint(SV *sv, MAGIC *mg);
int Quon_magic_clearhints(SV *sv, MAGIC *mg);
}

// Signal delivery: the handler installed for a signal with a script
// handler, and the one that only notes a signal for the run loop.
extern "C" {
void Quon_sighandler(int sig, siginfo_t *info, void *uap);
void Quon_csighandler(int sig);
}

// Taint checks.
extern "C" {
void Quon_taint_env(void);
void Quon_taint_proper(const char *f, const char *s);
}

#endif
