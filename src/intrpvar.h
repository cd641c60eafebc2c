// Every interpreter global, declared once. Each line is
//   QNVAR(type, name, initial value)
// and becomes the C-linkage global QN_<name>. The list is included by
// intrpvar.cpp to define them; everything else sees the declarations.
#ifndef QUON_INTRPVAR_H
#define QUON_INTRPVAR_H

#include <sys/stat.h>
#include <sys/times.h>
#include <csignal>
#include <ctime>

#include "run/cop.h"
#include "compile/op.h"
#include "run/scope.h"
#include "value/sv.h"
#include "lex/parser.h"

#include <sys/stat.h>

typedef OP *(*Quon_runops_t)(void);
typedef void (*Quon_peep_t)(OP *o);
struct parser_state;
typedef int (*Quon_runops_fn)(void);
typedef bool (*Quon_destroyable_t)(SV *sv);
// A sort comparison: negative, zero or positive; only the sign counts.
typedef I32 (*SVCOMPARE_t)(SV *a, SV *b);
// The latest repetition of a "~~" format line: which formline, the
// accumulator it wrote to, where its text ends there and how long it is,
// and how many repetitions in a row gave that same text. A line that never
// runs dry is caught by it.
struct form_repeat {
  const OP *op;
  SV *target;
  STRLEN end;
  STRLEN len;
  IV same;
};
struct body_arena_list;
struct QuonIO_handle;
struct QuonIO_layer_list;

#define QUON_INTRPVARS_CORE(QNVAR)                                                        \
  /* memory */                                                                       \
  QNVAR(U8, nomemok, 0)                                                              \
  /* value arenas: free heads, newest head arena, live heads */                      \
  QNVAR(SV *, sv_root, nullptr)                                                      \
  QNVAR(SV *, sv_arenaroot, nullptr)                                                 \
  QNVAR(IV, sv_count, 0)                                                             \
  QNVAR(void *, nice_chunk, nullptr)                                                 \
  QNVAR(size_t, nice_chunk_size, 0)                                                  \
  QNVAR(struct body_arena_list *, body_arenas, nullptr)                              \
  /* freeing and global destruction */                                               \
  QNVAR(IV, sv_objcount, 0)                                                          \
  QNVAR(U8, in_clean_objs, 0)                                                        \
  QNVAR(U8, in_clean_all, 0)                                                         \
  /* set once any weak reference is made: freeing then shows through them */        \
  QNVAR(U8, sv_weakened, 0)                                                          \
  /* while the main program's last scope unwinds with nothing observable */         \
  /* pending: its lexicals are left for the process exit to reclaim */              \
  QNVAR(U8, keep_main_lexicals, 0)                                                   \
  QNVAR(U8, dirty, 0)                                                                \
  QNVAR(Quon_destroyable_t, destroyhook, Quon_sv_destroyable)                        \
  QNVAR(I8, quon_destruct_level, 0)                                                  \
  /* symbol tables and well-known values */                                          \
  QNVAR(HV *, defstash, nullptr)                                                     \
  QNVAR(HV *, curstash, nullptr)                                                     \
  QNVAR(HV *, stashcache, nullptr)                                                   \
  QNVAR(HV *, strtab, nullptr)                                                       \
  QNVAR(AV *, fdpid, nullptr)                                                        \
  QNVAR(GV *, stderrgv, nullptr)                                                     \
  QNVAR(GV *, last_in_gv, nullptr)                                                   \
  QNVAR(HV *, last_swash_hv, nullptr)                                                \
  QNVAR(HE *, hv_fetch_ent_mh, nullptr)                                              \
  QNVAR(AV *, comppad, nullptr)                                                      \
  QNVAR(SV **, curpad, nullptr)                                                      \
  /* argument stack of the current run level */                                     \
  QNVAR(AV *, curstack, nullptr)                                                     \
  QNVAR(AV *, mainstack, nullptr)                                                    \
  QNVAR(SV **, stack_base, nullptr)                                                  \
  QNVAR(SV **, stack_sp, nullptr)                                                    \
  QNVAR(SV **, stack_max, nullptr)                                                   \
  QNVAR(STACKINFO *, curstackinfo, nullptr)                                          \
  /* mark stack: offsets into the argument stack */                                  \
  QNVAR(I32 *, markstack, nullptr)                                                   \
  QNVAR(I32 *, markstack_ptr, nullptr)                                               \
  QNVAR(I32 *, markstack_max, nullptr)                                               \
  /* scope stack: save-stack index at each scope entry */                            \
  QNVAR(I32 *, scopestack, nullptr)                                                  \
  QNVAR(I32, scopestack_ix, 0)                                                       \
  QNVAR(I32, scopestack_max, 0)                                                      \
  /* save stack */                                                                   \
  QNVAR(union any_slot *, savestack, nullptr)                                        \
  QNVAR(I32, savestack_ix, 0)                                                        \
  QNVAR(I32, savestack_max, 0)                                                       \
  /* temporaries (mortals) */                                                        \
  QNVAR(SV **, tmps_stack, nullptr)                                                  \
  QNVAR(SSize_t, tmps_ix, -1)                                                        \
  QNVAR(SSize_t, tmps_floor, -1)                                                     \
  QNVAR(SSize_t, tmps_max, 0)                                                        \
  /* catch points, exit and the run loop */                                          \
  QNVAR(JMPENV *, top_env, &QN_start_env)                                                  \
  QNVAR(OP *, restartop, nullptr)                                                    \
  QNVAR(OP *, lastgotoprobe, nullptr)                                                \
  QNVAR(I32, statusvalue, 0)                                                         \
  QNVAR(I32, statusvalue_posix, 0)                                                   \
  QNVAR(U8, exit_flags, 0)                                                           \
  QNVAR(SV *, e_script, nullptr)                                                     \
  QNVAR(OP *, op, nullptr)                                                           \
  QNVAR(COP *, curcop, nullptr)                                                      \
  QNVAR(U8, dowarn, 0)                                                               \
  QNVAR(Quon_runops_fn, runops, Quon_runops_standard)                                \
  QNVAR(Quon_runops_fn, runops_std, Quon_runops_standard)                            \
  QNVAR(Quon_runops_fn, runops_dbg, Quon_runops_debug)                               \
  QNVAR(volatile U32, sig_pending, 0)                                                \
  QNVAR(bool, tainted, false)                                                        \
  /* the I/O library's handle table; NULL until the library is set up */             \
  QNVAR(QuonIO *, quonio, nullptr)                                                   \
  /* op trees */                                                                     \
  QNVAR(char *, op_mask, nullptr)                                                    \
  QNVAR(Quon_opfreehook_t, opfreehook, nullptr)                                      \
  QNVAR(struct pmop *, curpm, nullptr)                                               \
  /* compile state and symbols */                                                    \
  QNVAR(CV *, compcv, nullptr)                                                       \
  QNVAR(GV *, defoutgv, nullptr)                                                     \
  QNVAR(IV, gensym, 0)                                                               \
  QNVAR(bool, sawampersand, false)                                                   \
  QNVAR(bool, sawprepost, false) /* $` or $' named: matches keep whole subjects */   \
  QNVAR(const char *, chopset, " \n-")                                               \
  QNVAR(char *, chopset_copy, nullptr) /* the interpreter's own copy of a set $: */ \
  QNVAR(SV *, formfeed, nullptr)                                                     \
  QNVAR(SV *, patchlevel, nullptr)                                                   \
  /* per-signal handler values, names and pending counts */                          \
  QNVAR(SV **, psig_name, nullptr)                                                   \
  QNVAR(SV **, psig_ptr, nullptr)                                                    \
  QNVAR(int *, psig_pend, nullptr)                                                   \
  QNVAR(SV *, sig_sv, nullptr)                                                       \
  /* the studied string and its tables */                                            \
  QNVAR(SV *, lastscream, nullptr)                                                   \
  QNVAR(SSize_t, maxscream, -1)                                                      \
  QNVAR(SSize_t *, screamfirst, nullptr)                                             \
  QNVAR(SSize_t *, screamnext, nullptr)                                              \
  /* the random-number generator has been seeded */                                   \
  QNVAR(bool, srand_called, false)                                                   \
  /* the sort in progress */                                                          \
  QNVAR(OP *, sortcop, nullptr)                                                      \
  QNVAR(GV *, firstgv, nullptr)                                                      \
  QNVAR(GV *, secondgv, nullptr)                                                     \
  QNVAR(HV *, sortstash, nullptr)                                                    \
  QNVAR(SVCOMPARE_t, sort_RealCmp, nullptr)                                          \
  /* compilation */                                                                  \
  QNVAR(struct parser_state *, parser, nullptr)                                      \
  QNVAR(I32, modcount, 0)                                                            \
  QNVAR(OP *, eval_root, nullptr)                                                    \
  QNVAR(OP *, eval_start, nullptr)                                                   \
  QNVAR(OP *, main_root, nullptr)                                                    \
  QNVAR(OP *, main_start, nullptr)                                                   \
  QNVAR(AV *, comppad_name, nullptr)                                                 \
  QNVAR(U8, in_eval, 0)                                                              \
  QNVAR(Quon_peep_t, peepp, Quon_peep)                                               \
  QNVAR(GV *, defgv, nullptr)                                                        \
  /* compile-time pad state */                                                       \
  QNVAR(I32, padix, 0)                                                               \
  QNVAR(I32, padix_floor, 0)                                                         \
  QNVAR(I32, comppad_name_fill, 0)                                                   \
  QNVAR(I32, comppad_name_floor, 0)                                                  \
  QNVAR(I32, min_intro_pending, 0)                                                   \
  QNVAR(I32, max_intro_pending, 0)                                                   \
  QNVAR(bool, pad_reset_pending, false)                                              \
  QNVAR(bool, cv_has_eval, false)                                                    \
  QNVAR(U32, cop_seqmax, 0)                                                          \
  QNVAR(GV *, stdingv, nullptr)                                                      \
  QNVAR(HV *, globalstash, nullptr)                                                  \
  QNVAR(IV, glob_index, 0)                                                           \
  QNVAR(UV, generation, 100)                                                         \
  QNVAR(HV *, debstash, nullptr)                                                    \
  QNVAR(HV *, custom_op_names, nullptr)                                              \
  QNVAR(HV *, custom_op_descs, nullptr)                                              \
  QNVAR(GV *, incgv, nullptr)                                                        \
  QNVAR(SV *, curstname, nullptr)                                                    \
  QNVAR(bool, doextract, false)                                                      \
  QNVAR(bool, minus_p, false)                                                        \
  QNVAR(bool, minus_n, false)

// Each area keeps its globals in a list of its own, so that work on one area
// never touches another's lines.

// UTF-8 encoding and decoding, numeric parsing.
#define QUON_INTRPVARS_UTF8(QNVAR)                                                   \
  /* sequence length by first byte (QUON_UTF8SKIP_INIT in utf8.h) */                \
  QNVAR(const U8, utf8skip[256], QUON_UTF8SKIP_INIT)                                 \
  QNVAR(const char, hexdigit[33], "0123456789abcdef0123456789ABCDEF")                \
  /* the swash of each Unicode class test and case mapping, made on first use */    \
  QNVAR(SV *, utf8_alnum, nullptr)                                                 \
  QNVAR(SV *, utf8_alpha, nullptr)                                                 \
  QNVAR(SV *, utf8_ascii, nullptr)                                                 \
  QNVAR(SV *, utf8_space, nullptr)                                                 \
  QNVAR(SV *, utf8_quon_space, nullptr)                                            \
  QNVAR(SV *, utf8_quon_word, nullptr)                                             \
  QNVAR(SV *, utf8_digit, nullptr)                                                 \
  QNVAR(SV *, utf8_posix_digit, nullptr)                                           \
  QNVAR(SV *, utf8_upper, nullptr)                                                 \
  QNVAR(SV *, utf8_lower, nullptr)                                                 \
  QNVAR(SV *, utf8_cntrl, nullptr)                                                 \
  QNVAR(SV *, utf8_graph, nullptr)                                                 \
  QNVAR(SV *, utf8_print, nullptr)                                                 \
  QNVAR(SV *, utf8_punct, nullptr)                                                 \
  QNVAR(SV *, utf8_xdigit, nullptr)                                                \
  QNVAR(SV *, utf8_mark, nullptr)                                                  \
  QNVAR(SV *, utf8_idstart, nullptr)                                               \
  QNVAR(SV *, utf8_idcont, nullptr)                                                \
  QNVAR(SV *, utf8_X_begin, nullptr)                                               \
  QNVAR(SV *, utf8_X_extend, nullptr)                                              \
  QNVAR(SV *, utf8_X_prepend, nullptr)                                             \
  QNVAR(SV *, utf8_X_non_hangul, nullptr)                                          \
  QNVAR(SV *, utf8_X_L, nullptr)                                                   \
  QNVAR(SV *, utf8_X_LV, nullptr)                                                  \
  QNVAR(SV *, utf8_X_LVT, nullptr)                                                 \
  QNVAR(SV *, utf8_X_T, nullptr)                                                   \
  QNVAR(SV *, utf8_X_V, nullptr)                                                   \
  QNVAR(SV *, utf8_X_LV_LVT_V, nullptr)                                            \
  QNVAR(SV *, utf8_toupper, nullptr)                                               \
  QNVAR(SV *, utf8_totitle, nullptr)                                               \
  QNVAR(SV *, utf8_tolower, nullptr)                                               \
  QNVAR(SV *, utf8_tofold, nullptr)                                                \
  /* the block a swash lookup used last: swash, key length and bytes, block */     \
  QNVAR(U8, last_swash_klen, 0)                                                      \
  QNVAR(U8, last_swash_key[10], {})                                                  \
  QNVAR(const U8 *, last_swash_tmps, nullptr)                                        \
  QNVAR(STRLEN, last_swash_slen, 0)                                                  \
  /* the object of the encoding pragma */                                           \
  QNVAR(SV *, encoding, nullptr)

// Scalar conversions, string operations, assignment, constructors.
#define QUON_INTRPVARS_SV(QNVAR)                                                     \
  /* taint checks are on (-T, -t) */                                              \
  QNVAR(U8, tainting, 0)                                                          \
  /* 1 while local installs a new value, 2 while scope exit restores one */       \
  QNVAR(U8, localizing, 0)                                                        \
  /* overloading generation: 0 until some class overloads */                      \
  QNVAR(U32, amagic_generation, 0)                                                \
  /* the glob of %ENV (reset empties the process environment through it) */      \
  QNVAR(GV *, envgv, nullptr)

// Formatting engine, pointer tables, runtime services (seeds, time).
#define QUON_INTRPVARS_FMT(QNVAR)                                                         \
  /* output buffer of floating conversions: QN_efloatsize bytes, or NULL */         \
  QNVAR(char *, efloatbuf, nullptr)                                                  \
  QNVAR(STRLEN, efloatsize, 0)                                                       \
  /* set once Quon_get_hash_seed has produced a seed */                             \
  QNVAR(U8, rehash_seed_set, 0)                                                      \
  /* Unicode feature bits of -C and QUON_UNICODE */                                 \
  QNVAR(U32, unicode, 0)                                                             \
  /* debugger flags of -d; 0x40 stores sub addresses in $DB::sub */                 \
  QNVAR(U32, quondb, 0)                                                              \
  /* the glob of $DB::sub */                                                         \
  QNVAR(GV *, DBsub, nullptr)

// Messages and warnings, the save stack.
#define QUON_INTRPVARS_MESS(QNVAR)                                                   \
  /* the values of %SIG{__DIE__} and %SIG{__WARN__}, or NULL */                     \
  QNVAR(SV *, diehook, nullptr)                                                     \
  QNVAR(SV *, warnhook, nullptr)                                                    \
  /* queued compile errors, put in front of the next fatal error */                 \
  QNVAR(SV *, errors, nullptr)                                                      \
  /* the one message buffer used during global destruction */                      \
  QNVAR(SV *, mess_sv, nullptr)                                                     \
  /* read by the message suffix and by scope exit; owned by the start-up code */    \
  QNVAR(GV *, errgv, nullptr)                                                       \
  QNVAR(GV *, argvgv, nullptr)                                                      \
  QNVAR(SV *, rs, nullptr)                                                          \
  /* compile-time state that scope exit restores */                                 \
  QNVAR(COP, compiling, {})                                                         \
  QNVAR(U32, hints, 0)                                                              \
  QNVAR(GV *, hintgv, nullptr)

// Pattern engine.
struct re_save_state;
struct regmatch_slab;
struct regmatch_state;
typedef char *Quon_re_colors_t[6];
#define QUON_INTRPVARS_REGEX(QNVAR)                                                    \
  /* address marking the compiler's sizing pass */                                   \
  QNVAR(U32, regdummy, 0)                                                            \
  /* the match in progress; saved whole by Quon_save_re_context */                   \
  QNVAR(struct re_save_state, reg_state, {})                                         \
  /* the matcher's backtracking stack: current slab and current record */            \
  QNVAR(struct regmatch_slab *, regmatch_slab, nullptr)                              \
  QNVAR(struct regmatch_state *, regmatch_state, nullptr)                            \
  QNVAR(size_t, regmatch_slab_last, 0) /* index of the chain's last slab */          \
  /* code blocks that come from interpolated compiled patterns */                    \
  QNVAR(I32, reginterp_cnt, 0)                                                       \
  QNVAR(I32, regblockdepth, 0) /* pattern code blocks running, nested via matches */ \
  /* trace colours */                                                                \
  QNVAR(Quon_re_colors_t, colors, {})                                                \
  QNVAR(U8, colorset, 0)

// Hashes, the shared key table, arrays.
#define QUON_INTRPVARS_HV(QNVAR)                                                     \
  /* the seeds of the key hash: for keys, and for keys of rehashed hashes */         \
  QNVAR(U32, hash_seed, 0)                                                           \
  QNVAR(U32, rehash_seed, 0)

// The layered I/O library.
#define QUON_INTRPVARS_IO(QNVAR)                                                      \
  /* per-descriptor holder counts; system-allocated so they outlive the interpreter */ \
  QNVAR(I32 *, quonio_fd_refcnt, nullptr)                                            \
  QNVAR(int, quonio_fd_refcnt_size, 0)                                               \
  /* trace file: 0 undecided, -1 off, else its descriptor */                         \
  QNVAR(int, quonio_debug_fd, 0)                                                     \
  /* the layer registry and the default layer stack */                              \
  QNVAR(struct QuonIO_layer_list *, known_layers, nullptr)                           \
  QNVAR(struct QuonIO_layer_list *, def_layerlist, nullptr)                          \
  /* a layer module is being loaded */                                               \
  QNVAR(int, in_load_module, 0)                                                      \
  /* the system page size, for the mmap layer */                                   \
  QNVAR(IV, mmap_page_size, (IV)sysconf(_SC_PAGESIZE))                               \
  /* the name of the sub being compiled */                                          \
  QNVAR(SV *, subname, nullptr)                                                      \
  /* the highest C frame noted and the stack native recursion may use below it */   \
  QNVAR(char *, stack_top, nullptr)                                                  \
  QNVAR(size_t, stack_budget, 0)

// Glob handles, ARGV iteration and in-place editing.
#define QUON_INTRPVARS_DOIO(QNVAR)                                                    \
  /* the file being edited in place: its name, mode bits and output descriptor */  \
  QNVAR(char *, oldname, nullptr)                                                    \
  QNVAR(int, filemode, 0)                                                            \
  QNVAR(int, lastfd, -1)                                                             \
  /* an edit under way: without a backup, the file ARGVOUT writes beside */          \
  /* the original; with one, the name the original was moved to; then the */         \
  /* original's name; and whether any edit was lost */                               \
  QNVAR(char *, inplace_tmpname, nullptr)                                            \
  QNVAR(char *, inplace_backup, nullptr)                                             \
  QNVAR(char *, inplace_target, nullptr)                                             \
  QNVAR(bool, inplace_failed, false)

// Subroutine definition and the special-block queues.
#define QUON_INTRPVARS_SUBS(QNVAR)                                                    \
  /* line where the sub being compiled began */                                     \
  QNVAR(I32, subline, 0)                                                             \
  /* bumped for each sub body, so the debugger can refresh its breakpoints */        \
  QNVAR(U32, breakable_sub_gen, 0)                                                   \
  QNVAR(U32, sub_generation, 1)                                                      \
  /* moves on every change that can change what a method name resolves to: */      \
  /* package entries, globs' code, inheritance, resolution order, packages */       \
  QNVAR(U32, method_stamp, 1)                                                        \
  /* the special blocks waiting to run, in running order */                         \
  QNVAR(AV *, beginav, nullptr)                                                      \
  QNVAR(AV *, unitcheckav, nullptr)                                                  \
  QNVAR(AV *, checkav, nullptr)                                                      \
  QNVAR(AV *, initav, nullptr)                                                       \
  QNVAR(AV *, endav, nullptr)

// Context stack, sub calls, eval and require.
#define QUON_INTRPVARS_PPCTL(QNVAR)                                                   \
  /* statement of a native sub entered under the debugger, until it runs */         \
  QNVAR(COP *, curcopdb, nullptr)                                                    \
  /* numbers the file names of eval texts and pattern code blocks */                 \
  QNVAR(U32, evalseq, 0)                                                            

// Life cycle, switches, start-up symbols, the module search path, locale.
struct AtExitEntry;
typedef void (*Quon_sighandler1_t)(int sig);
typedef void (*Quon_sighandler3_t)(int sig, siginfo_t *info, void *uap);
typedef int (*Quon_threadhook_fn)(void);
#define QUON_INTRPVARS_LIFE(QNVAR)                                                    \
  /* the first interpreter handle ever allocated */                                  \
  QNVAR(void *, curinterp, nullptr)                                                  \
  /* exit list: native callbacks run last first by quon_destruct */                  \
  QNVAR(struct AtExitEntry *, exitlist, nullptr)                                     \
  QNVAR(I32, exitlistlen, 0)                                                         \
  QNVAR(U32, veto_cleanup, 0)                                                        \
  QNVAR(Quon_threadhook_fn, threadhook, Quon_nothreadhook)                           \
  /* 0: the interpreter may rebuild the process environment itself */                \
  QNVAR(bool, use_safe_putenv, true)                                                 \
  QNVAR(char **, origenviron, nullptr)                                               \
  QNVAR(struct sigaction, sigfpe_saved, {})                                          \
  QNVAR(Quon_sighandler1_t, csighandlerp, nullptr)                                   \
  QNVAR(Quon_sighandler3_t, sighandlerp, nullptr)                                    \
  /* signal delivery; bit 0 = unsafe delivery */                                     \
  QNVAR(U32, signals, 0)                                                             \
  /* the command line as the process received it */                                  \
  QNVAR(int, origargc, 0)                                                            \
  QNVAR(char **, origargv, nullptr)                                                  \
  QNVAR(I32, origalen, 0)                                                            \
  QNVAR(time_t, basetime, 0)                                                         \
  QNVAR(char *, origfilename, nullptr)                                               \
  /* switch state */                                                                 \
  QNVAR(U8, minus_a, 0)                                                              \
  QNVAR(U8, minus_c, 0)                                                              \
  QNVAR(U8, minus_E, 0)                                                              \
  QNVAR(U8, minus_F, 0)                                                              \
  QNVAR(U8, minus_l, 0)                                                              \
  QNVAR(U8, doswitches, 0)                                                           \
  QNVAR(U8, do_undump, 0)                                                            \
  QNVAR(U8, unsafe, 0)                                                               \
  QNVAR(U8, taint_warn, 0)                                                           \
  /* lines compiled before the program (-M, -m, -V) */                               \
  QNVAR(AV *, preambleav, nullptr)                                                   \
  /* the -F pattern text and the -i backup extension ("" = no backup) */             \
  QNVAR(char *, splitstr, (char *)" ")                                                   \
  QNVAR(char *, inplace, nullptr)                                                    \
  /* output record separator of -l */                                                \
  QNVAR(SV *, ors_sv, nullptr)                                                       \
  QNVAR(I8, utf8cache, 1)                                                            \
  /* ids and taint */                                                                \
  QNVAR(uid_t, uid, 0)                                                               \
  QNVAR(uid_t, euid, 0)                                                              \
  QNVAR(gid_t, gid, 0)                                                               \
  QNVAR(gid_t, egid, 0)                                                              \
  /* start-up globs and values */                                                    \
  QNVAR(GV *, ofsgv, nullptr)                                                        \
  QNVAR(GV *, replgv, nullptr)                                                       \
  QNVAR(GV *, argvoutgv, nullptr)                                                    \
  QNVAR(AV *, argvout_stack, nullptr)                                                \
  QNVAR(SV *, statname, nullptr)                                                     \
  QNVAR(GV *, statgv, nullptr)                                                       \
  /* the stat cache: last stat/lstat/fstat record and result; kind 250 stat, 249 lstat */ \
  QNVAR(struct stat, statcache, {})                                                  \
  QNVAR(I32, laststatval, -1)                                                        \
  QNVAR(U16, laststype, 250)                                                         \
  QNVAR(SV *, toptarget, nullptr)                                                    \
  QNVAR(SV *, bodytarget, nullptr)                                                   \
  QNVAR(SV *, formtarget, nullptr)                                                   \
  QNVAR(struct form_repeat, form_repeat, {})                                         \
  /* debugger globals */                                                             \
  QNVAR(GV *, DBgv, nullptr)                                                         \
  QNVAR(GV *, DBline, nullptr)                                                       \
  QNVAR(SV *, DBsingle, nullptr)                                                     \
  QNVAR(SV *, DBtrace, nullptr)                                                      \
  QNVAR(SV *, DBsignal, nullptr)                                                     \
  QNVAR(AV *, dbargs, nullptr)                                                       \
  QNVAR(U32, debug, 0)                                                               \
  /* containers made at construction */                                              \
  QNVAR(const char **, localpatches, nullptr)                                        \
  QNVAR(HV *, modglobal, nullptr)                                                    \
  QNVAR(SV *, debug_pad[3], {})                                                      \
  QNVAR(long, clocktick, 0)                                                          \
  QNVAR(char *, osname, nullptr)                                                     \
  QNVAR(HV *, registered_mros, nullptr)                                              \
  QNVAR(HV *, isarev, nullptr)                                                       \
  QNVAR(CV *, main_cv, nullptr)                                                      \
  /* saved copies of the block queues (only while savebegin is set) */               \
  QNVAR(AV *, beginav_save, nullptr)                                                 \
  QNVAR(AV *, checkav_save, nullptr)                                                 \
  QNVAR(AV *, unitcheckav_save, nullptr)                                             \
  QNVAR(U8, savebegin, 0)                                                            \
  /* locale: numeric and collation names, radix, case folding */                     \
  QNVAR(char *, numeric_name, nullptr)                                               \
  QNVAR(U8, numeric_standard, 1)                                                     \
  QNVAR(U8, numeric_local, 1)                                                        \
  QNVAR(SV *, numeric_radix_sv, nullptr)                                             \
  QNVAR(char *, collation_name, nullptr)                                             \
  QNVAR(U8, collation_standard, 1)                                                   \
  QNVAR(U32, collation_ix, 0)                                                        \
  QNVAR(Size_t, collxfrm_base, 0)                                                    \
  QNVAR(Size_t, collxfrm_mult, 2)                                                    \
  QNVAR(U8, utf8locale, 0)

// Runtime services: piped children and the script search.
#define QUON_INTRPVARS_RUNTIME(QNVAR)                                                \
  /* child of the last piped open; 0 in the child of a "-" open */                  \
  QNVAR(pid_t, forkprocess, 0)                                                       \
  QNVAR(struct stat, statbuf, {})                                                    \
  /* the highest system descriptor ($^F) */                                         \
  QNVAR(I32, maxsysfd, 2)

// The token loop.
#define QUON_INTRPVARS_LEX(QNVAR)                                                     \
  /* consulted for every word before the keyword table */                           \
  QNVAR(Quon_keyword_plugin_t, keyword_plugin, Quon_keyword_plugin_standard)

// The basic run functions.
typedef void (*Quon_lockhook_t)(SV *sv);
#define QUON_INTRPVARS_PP(QNVAR)                                                      \
  /* the DELAYMAGIC_ bits of the list assignment or push that is running */          \
  QNVAR(U32, delaymagic, 0)                                                          \
  /* what lock hands the locked value to; sharing and unlocking hooks */          \
  QNVAR(Quon_lockhook_t, lockhook, Quon_sv_nosharing)                                \
  QNVAR(Quon_lockhook_t, sharehook, Quon_sv_nosharing)                               \
  QNVAR(Quon_lockhook_t, unlockhook, Quon_sv_nounlocking)                            \
  /* the number of op types, and the indentation step of value dumps */            \
  QNVAR(I32, maxo, MAXO)                                                             \
  QNVAR(U16, dumpindent, 4)                                                          \
  /* execution-order numbers of dumped ops: op address text -> number */           \
  QNVAR(HV *, op_sequence, nullptr)                                                  \
  QNVAR(U32, op_seq, 0)                                                              \
  /* the debugging run loop: a watched word, its first value, op counts */         \
  QNVAR(char **, watchaddr, nullptr)                                                 \
  QNVAR(char *, watchok, nullptr)                                                    \
  QNVAR(U32 *, profiledata, nullptr)                                                 \
  /* scratch globals native code may use: a length, a value and its body */        \
  QNVAR(STRLEN, na, 0)                                                               \
  QNVAR(SV *, Sv, nullptr)                                                           \
  QNVAR(struct xpv *, Xpv, nullptr)

// Process and time operators: the vectors of one exec attempt, the shells.
#define QUON_INTRPVARS_PROC(QNVAR)                                                   \
  /* argument vector and command copy of an exec attempt; NULL outside one */       \
  QNVAR(char **, Argv, nullptr)                                                      \
  QNVAR(char *, Cmd, nullptr)                                                        \
  QNVAR(const char *, sh_path, "/bin/sh")                                            \
  QNVAR(const char *, cshname, "//bin/csh")                                          \
  QNVAR(struct tms, timesbuf, {})

#define QUON_INTRPVARS(QNVAR)  \
  QUON_INTRPVARS_CORE(QNVAR)   \
  QUON_INTRPVARS_PPCTL(QNVAR)  \
  QUON_INTRPVARS_UTF8(QNVAR)   \
  QUON_INTRPVARS_SV(QNVAR)     \
  QUON_INTRPVARS_FMT(QNVAR)    \
  QUON_INTRPVARS_MESS(QNVAR)   \
  QUON_INTRPVARS_REGEX(QNVAR)   \
  QUON_INTRPVARS_HV(QNVAR)      \
  QUON_INTRPVARS_IO(QNVAR)     \
  QUON_INTRPVARS_DOIO(QNVAR)   \
  QUON_INTRPVARS_SUBS(QNVAR)    \
  QUON_INTRPVARS_LIFE(QNVAR)    \
  QUON_INTRPVARS_LEX(QNVAR)     \
  QUON_INTRPVARS_RUNTIME(QNVAR)     \
  QUON_INTRPVARS_PP(QNVAR)     \
  QUON_INTRPVARS_PROC(QNVAR)

#define QNVAR_DECLARE(type, name, init) extern type QN_##name;
extern "C" {
// The bottom catch point; its prev is NULL.
extern JMPENV QN_start_env;

QUON_INTRPVARS(QNVAR_DECLARE)
// The immortal values, in static storage.
extern SV QN_sv_undef;
extern SV QN_sv_yes;
extern SV QN_sv_no;
extern SV QN_sv_placeholder;
// One free list of bodies per type, chained through their first word.
extern void *QN_body_roots[SVt_LAST];
// Free lists of hash entries that carry their key inline, one per block
// size (8-byte steps from the smallest).
#define HE_INLINE_CLASSES 16
extern void *QN_he_inline_roots[HE_INLINE_CLASSES];
extern const char QN_no_mem[];
extern const char QN_memory_wrap[];
}
#undef QNVAR_DECLARE

#endif
