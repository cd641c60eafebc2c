// The life cycle of the interpreter: allocation, construction, parsing,
// running, destruction, the block queues and the exit list.
#include <unistd.h>

#include <initializer_list>

#include "run/internal.h"
#include "life/internal.h"
#include "regex/internal.h"

// The handle is only an identity; all state is in the QN_ globals.
struct quon_interpreter {
  // The address is what counts: quon_alloc and quon_free compare it with QN_curinterp.
  char unused;
};

// ---- Per-process set-up and tear-down ----

extern "C" void Quon_sys_init(int *, char ***) {
  // Ignores floating-point signals for the whole process and keeps the previous action in
  // QN_sigfpe_saved.
  struct sigaction ignore;
  memset(&ignore, 0, sizeof ignore);
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGFPE, &ignore, &QN_sigfpe_saved);
}

extern "C" void Quon_sys_init3(int *argc, char ***argv, char ***) { Quon_sys_init(argc, argv); }

extern "C" void Quon_sys_term(void) {
  // QN_veto_cleanup is raised by quon_destruct when the thread hook returns nonzero. From then on
  // the streams and the handle are left standing here and in quon_free.
  if (!QN_veto_cleanup) QuonIO_teardown();
}

extern "C" int Quon_nothreadhook(void) { return 0; }

// ---- Allocation and construction ----

extern "C" QuonInterpreter *quon_alloc(void) {
  QuonInterpreter *interp = (QuonInterpreter *)calloc(1, sizeof(QuonInterpreter));
  // The first handle becomes the current one, and later ones do not replace it until quon_free has
  // cleared it. Null comes back when memory runs out.
  if (interp && !QN_curinterp) QN_curinterp = interp;
  return interp;
}

extern "C" void quon_free(QuonInterpreter *interp) {
  if (QN_veto_cleanup) return;
  if (QN_curinterp == interp) QN_curinterp = nullptr;
  free(interp);
}

// Defaults of an interpreter constructed again after a full destruction.
static void S_init_interp(void) {
  // An index of -1 means an empty temporaries stack. Quon_free_tmps is called in this file just
  // when the index lies above the floor, so the two must start equal.
  QN_tmps_ix = QN_tmps_floor = -1;
  QN_chopset = " \n-";
  QN_splitstr = (char *)" ";
  QN_maxscream = -1;
  QN_peepp = Quon_peep;
  QN_runops = Quon_runops_standard;
  QN_sub_generation = 1;
  QN_generation = 100;
  QN_collxfrm_mult = 2;
  QN_numeric_local = QN_numeric_standard = QN_collation_standard = 1;
  QN_utf8cache = 1;
  QN_threadhook = Quon_nothreadhook;
  QN_lockhook = QN_sharehook = Quon_sv_nosharing;
  QN_unlockhook = Quon_sv_nounlocking;
  QN_destroyhook = Quon_sv_destroyable;
  QN_maxo = MAXO;
  QN_laststatval = -1;
  QN_laststype = 250;
  QN_dumpindent = 4;
  QN_maxsysfd = 2;
  QN_regmatch_slab = nullptr;
  // Back to 0, so the next destruction is a quick one unless the host raises the level again after
  // construction.
  QN_quon_destruct_level = 0;
  QN_rehash_seed_set = 0;
  QN_opfreehook = nullptr;
  QN_errors = nullptr;
  QN_sig_pending = 0;
  QN_dirty = 0;
  QN_gensym = 0;
  QN_op_mask = nullptr;
  QN_cv_has_eval = false;
  QN_exitlist = nullptr;
  QN_exitlistlen = 0;
  QN_savebegin = 0;
  QN_in_clean_objs = QN_in_clean_all = 0;
  QN_cop_seqmax = 0;
  QN_breakable_sub_gen = 0;
  QN_amagic_generation = 0;
  QN_known_layers = nullptr;
  QN_collation_ix = 0;
  QN_beginav_save = QN_checkav_save = QN_unitcheckav_save = nullptr;
  QN_quonio = nullptr;
  QN_def_layerlist = nullptr;
  QN_encoding = nullptr;
  QN_glob_index = 0;
  QN_clocktick = 0;
  QN_in_load_module = 0;
  QN_hash_seed = QN_rehash_seed = 0;
  QN_isarev = nullptr;
}

static void S_make_immortal(SV *sv, U32 flags) {
  // The order matters to callers: the read-only flag goes on here, after S_init_boolean has
  // finished writing the text and the numbers. The numeric flags are added now because assigning
  // the string would have replaced them.
  sv->sv_refcnt = SvREFCNT_IMMORTAL;
  SvFLAGS(sv) |= SVf_READONLY | flags;
}

// "" and "1" with their numeric values computed and cached.
static void S_init_boolean(SV *sv, const char *text, IV value) {
  memset(sv, 0, sizeof *sv);
  sv->sv_refcnt = 1;
  Quon_sv_upgrade(sv, SVt_PVNV);
  Quon_sv_setpv(sv, text);
  SvIV_set(sv, value);
  SvNV_set(sv, (NV)value);
  S_make_immortal(sv, SVf_IOK | SVf_NOK | SVp_IOK | SVp_NOK);
}

static void S_init_immortals(void) {
  for (SV *sv : {&QN_sv_undef, &QN_sv_placeholder}) {
    memset(sv, 0, sizeof *sv);
    S_make_immortal(sv, 0);
  }
  S_init_boolean(&QN_sv_no, "", 0);
  S_init_boolean(&QN_sv_yes, "1", 1);
}

static void S_init_page_size(void) {
  if (QN_mmap_page_size) return;
  // sysconf returns -1 both for an error and for an unknown value, and errno tells the two apart,
  // so it has to be zero beforehand. A size found earlier is kept and the query is skipped.
  errno = 0;
  QN_mmap_page_size = (IV)sysconf(_SC_PAGESIZE);
  if (QN_mmap_page_size < 0) {
    if (errno) Quon_croak("panic: sysconf: %s", strerror(errno));
    Quon_croak("panic: sysconf: pagesize unknown");
  }
  if (QN_mmap_page_size <= 0) Quon_croak("panic: bad pagesize %ld", (long)QN_mmap_page_size);
}

static const char *S_no_local_patches[] = {nullptr};

// The globals start from their static initializers in a new process; S_init_interp restores those
// defaults just when the destruct level shows that a full destruction may have come before. The
// immortals and stacks are set up ahead of the code that creates and uses ordinary values.
extern "C" void quon_construct(QuonInterpreter *) {
  Quon_stack_note_top();
  if (QN_quon_destruct_level > 0) S_init_interp();
  QN_curcop = &QN_compiling;
  S_init_immortals();
  QN_sighandlerp = Quon_sighandler;
  QN_csighandlerp = Quon_csighandler;
  QN_rs = newSVpvs("\n");
  Quon_init_stacks();
  Quon_init_ids();
  memset(&QN_start_env, 0, sizeof QN_start_env);
  // The outermost jump level, which stays at the bottom of the chain while the levels of
  // quon_parse, quon_run and the block queues come and go above it.
  QN_start_env.je_ret = -1;
  QN_start_env.je_mustcatch = true;
  QN_start_env.je_active = true;
  QN_top_env = &QN_start_env;
  QN_statusvalue = QN_statusvalue_posix = 0;
  Quon_init_i18nl10n(1);
  Quon_set_numeric_standard();
  QN_localpatches = S_no_local_patches;
  QuonIO_init();
  QN_fdpid = Quon_newAV();
  QN_modglobal = Quon_newHV();
  QN_errors = newSVpvs("");
  for (SV *&pad : QN_debug_pad) pad = newSVpvs("");
  // The string table is kept if one exists. It is the store from which other hashes share their
  // keys, so it must not share its own; it is split to 512 buckets early to spare repeated growth.
  if (!QN_strtab) {
    QN_strtab = Quon_newHV();
    SvFLAGS_off(QN_strtab, SVphv_SHAREKEYS);
    Quon_hv_ksplit(QN_strtab, 512);
  }
  QN_origenviron = environ;
  QN_clocktick = sysconf(_SC_CLK_TCK);
  if (QN_clocktick <= 0) QN_clocktick = sysconf(_SC_CLK_TCK);
  QN_stashcache = Quon_newHV();
  QN_patchlevel = newSVpvs("v5.12.3");
  S_init_page_size();
  QN_osname = Quon_savepv("linux");
  QN_registered_mros = Quon_newHV();
  HvMAX(QN_registered_mros) = 0;
  // Opens the scope that S_parse_body closes and reopens and that quon_destruct closes in the end.
  Quon_push_scope();
}

// ---- The exit list ----

extern "C" void Quon_call_atexit(ATEXIT_t fn, void *ptr) {
  // The list grows by one entry per call. The test before Renew keeps the byte count from wrapping
  // round.
  const size_t count = (size_t)QN_exitlistlen + 1;
  if (count > SIZE_MAX / sizeof(struct AtExitEntry)) Quon_croak("%s", QN_memory_wrap);
  Renew(QN_exitlist, count, struct AtExitEntry);
  QN_exitlist[count - 1].fn = fn;
  QN_exitlist[count - 1].ptr = ptr;
  QN_exitlistlen = (I32)count;
}

static void S_run_exitlist(void) {
  while (QN_exitlistlen-- > 0) QN_exitlist[QN_exitlistlen].fn(QN_exitlist[QN_exitlistlen].ptr);
  // Callbacks ran last in, first out: with two entries, index 1 and then 0. The length is lowered
  // before each call, so a callback that registers another has it run next. The loop leaves the
  // length at -1, hence the reset below.
  Safefree(QN_exitlist);
  QN_exitlist = nullptr;
  QN_exitlistlen = 0;
}

// ---- Destruction ----

static void S_release(SV **slot) {
  if (*slot) SvREFCNT_dec(*slot);
  *slot = nullptr;
}
template <class T>
static void S_release_as(T **slot) {
  // Works on a copy typed as SV * and clears the real slot itself, which avoids writing a T *
  // variable through an SV ** pointer.
  SV *sv = (SV *)*slot;
  S_release(&sv);
  *slot = nullptr;
}

static void S_run_end_blocks(void) {
  JMPENV env;
  Quon_jmpenv_run(&env, [&](int code) {
    // An exit inside an END block ends that block only: each block is
    // shifted off the queue before it runs, so the rest still run.
    (void)code;
    // With -c the program was just checked, so its END blocks stay unrun. The queue is tested
    // again on each entry, because a block that exited has already been taken off it.
    if (QN_endav && AvFILLp(QN_endav) >= 0 && !QN_minus_c) Quon_call_list(QN_scopestack_ix, QN_endav);
  });
}

// An object still awaiting its destructor (tied variables hold one too), a
// weak reference that would turn undefined, a child on a pipe still
// waiting to be reaped by close, or the tracing pattern engine, which
// reports each pattern it frees.
extern "C" bool Quon_freeing_observable(void) {
  // Answers whether skipping the release of memory could be noticed from outside. quon_destruct
  // asks this at level 0, and a true answer makes it free the main program properly.
  if (QN_sv_objcount || QN_sv_weakened) return true;
  if (Quon_get_sv("\022E_DEBUG_FLAGS", 0)) return true;
  if (!QN_fdpid) return false;
  SV **slot = AvARRAY(QN_fdpid);
  for (SSize_t i = 0; i <= AvFILLp(QN_fdpid); ++i)
    if (slot[i] && SvTYPE(slot[i]) == SVt_IV && SvIVX(slot[i]) > 0) return true;
  return false;
}

static void S_free_main_program(void) {
  // The current statement may belong to the tree about to be freed, so it is pointed at
  // QN_compiling first. The program's own pad is made current as well, because ops being freed may
  // refer to entries in it.
  QN_curcop = &QN_compiling;
  if (QN_main_root) {
    if (QN_main_cv && CvPADLIST(QN_main_cv)) {
      AV *padlist = (AV *)CvPADLIST(QN_main_cv);
      if (AvFILLp(padlist) >= 1) {
        QN_comppad = (AV *)AvARRAY(padlist)[1];
        QN_curpad = QN_comppad ? AvARRAY(QN_comppad) : nullptr;
      }
    }
    Quon_op_free(QN_main_root);
    QN_main_root = nullptr;
  }
  QN_main_start = nullptr;
  S_release_as(&QN_main_cv);
}

// The environment the interpreter built itself goes back to the original.
static void S_restore_environ(void) {
  // Nothing is freed while environ is still the array found at construction, since the interpreter
  // does not own that one. In the other case both the strings and the array came from the heap and
  // go back to it.
  if (environ == QN_origenviron || QN_use_safe_putenv) return;
  for (char **e = environ; *e; ++e) free(*e);
  free(environ);
  environ = QN_origenviron;
}

static void S_release_compiling_file(void) {
  if (CopFILEGV(&QN_compiling)) SvREFCNT_dec(CopFILEGV(&QN_compiling));
  CopFILEGV(&QN_compiling) = nullptr;
}

static void S_free_switch_state(void) {
  Quon_setdefout(nullptr);
  S_release_as(&QN_stashcache);
  if (QN_parser && QN_parser->source_handle) {
    Quon_QuonIO_close(QN_parser->source_handle);
    QN_parser->source_handle = nullptr;
  }
  // The split string is on the heap just when -F was given and is a literal otherwise, so this
  // test has to come before the flag is reset below.
  if (QN_minus_F) Safefree(QN_splitstr);
  QN_splitstr = (char *)" ";
  QN_minus_n = QN_minus_p = false;
  QN_minus_l = QN_minus_a = QN_minus_F = QN_doswitches = 0;
  QN_dowarn = 0;
  QN_doextract = false;
  QN_sawampersand = false;
  QN_sawprepost = false;
  QN_unsafe = 0;
  Safefree(QN_inplace);
  Safefree(QN_chopset_copy);
  QN_chopset_copy = nullptr;
  // QN_chopset may point into the copy freed above, so it goes back to the literal.
  QN_chopset = " \n-";
  QN_inplace = nullptr;
  S_release(&QN_patchlevel);
  S_release(&QN_e_script);
  QN_quondb = 0;
}

static void S_free_globals(void) {
  S_release_as(&QN_ofsgv);
  S_release(&QN_ors_sv);
  S_release(&QN_rs);
  Safefree(QN_osname);
  QN_osname = nullptr;
  S_release(&QN_statname);
  QN_statgv = nullptr;
  S_release(&QN_lastscream);
  Safefree(QN_screamfirst);
  Safefree(QN_screamnext);
  QN_screamfirst = QN_screamnext = nullptr;
  Safefree(QN_efloatbuf);
  QN_efloatbuf = nullptr;
  QN_efloatsize = 0;
  for (AV **q : {&QN_beginav, &QN_beginav_save, &QN_endav, &QN_checkav, &QN_checkav_save, &QN_unitcheckav,
                 &QN_unitcheckav_save, &QN_initav})
    S_release_as(q);
  QN_envgv = QN_incgv = QN_hintgv = QN_errgv = QN_argvgv = QN_argvoutgv = nullptr;
  QN_stdingv = QN_stderrgv = QN_last_in_gv = QN_replgv = nullptr;
  for (GV **gv : {&QN_DBgv, &QN_DBline, &QN_DBsub}) S_release_as(gv);
  for (SV **sv : {&QN_DBsingle, &QN_DBtrace, &QN_DBsignal}) S_release(sv);
  S_release_as(&QN_dbargs);
  QN_debstash = nullptr;
  S_release_as(&QN_argvout_stack);
  S_release_as(&QN_modglobal);
  S_release_as(&QN_preambleav);
  S_release(&QN_subname);
  S_release(&QN_toptarget);
  S_release(&QN_bodytarget);
  // This is an alias of one of the two targets just released and holds no count, so it is cleared
  // and not released.
  QN_formtarget = nullptr;
  Safefree(QN_collation_name);
  Safefree(QN_numeric_name);
  QN_collation_name = QN_numeric_name = nullptr;
  S_release(&QN_numeric_radix_sv);
  for (SV **cache : {&QN_utf8_alnum, &QN_utf8_ascii, &QN_utf8_alpha, &QN_utf8_space, &QN_utf8_cntrl,
                     &QN_utf8_graph, &QN_utf8_digit, &QN_utf8_upper, &QN_utf8_lower, &QN_utf8_print,
                     &QN_utf8_punct, &QN_utf8_xdigit, &QN_utf8_mark, &QN_utf8_toupper, &QN_utf8_totitle,
                     &QN_utf8_tolower, &QN_utf8_tofold, &QN_utf8_idstart, &QN_utf8_idcont})
    S_release(cache);
}

static void S_free_compiling(void) {
  // The standard settings are marker values rather than heap blocks; just a real bitmap may be
  // passed to free.
  if (!WARNBITS_IS_MARKER(QN_compiling.cop_warnings)) free(QN_compiling.cop_warnings);
  QN_compiling.cop_warnings = WARNBITS_STD;
  Quon_refcounted_he_free(QN_compiling.cop_hints_hash);
  QN_compiling.cop_hints_hash = nullptr;
  S_release_compiling_file();
}

// Each index should be back at its resting value here: 0 for scopes and saves, -1 for temporaries
// and contexts. The last two are printed plus one, so a floor of 2 is reported as 3.
static void S_report_unbalanced(void) {
  if (QN_scopestack_ix != 0)
    Quon_ck_warner_d(packWARN(WARN_INTERNAL), "Unbalanced scopes: %ld more ENTERs than LEAVEs\n",
                     (long)QN_scopestack_ix);
  if (QN_savestack_ix != 0)
    Quon_ck_warner_d(packWARN(WARN_INTERNAL), "Unbalanced saves: %ld more saves than restores\n",
                     (long)QN_savestack_ix);
  if (QN_tmps_floor != -1)
    Quon_ck_warner_d(packWARN(WARN_INTERNAL), "Unbalanced tmps: %ld more allocs than frees\n",
                     (long)QN_tmps_floor + 1);
  if (QN_curstackinfo && QN_curstackinfo->si_cxix != -1)
    Quon_ck_warner_d(packWARN(WARN_INTERNAL), "Unbalanced context: %ld more PUSHes than POPs\n",
                     (long)QN_curstackinfo->si_cxix + 1);
}

static void S_dismantle(SV *sv) {
  // These heads are static or belong to an arena already swept, so their contents are cleared
  // without giving the head itself back to an allocator.
  SvREFCNT(sv) = 0;
  Quon_sv_clear(sv);
  sv->sv_any = nullptr;
  SvFLAGS(sv) = 0;
}

// The matcher's buffers that outlive a match: the group open positions and
// the backtracking cache.
static void S_free_regex_scratch(void) {
  Safefree(QN_regopenpos);
  QN_regopenpos = nullptr;
  QN_regopencap = 0;
  Safefree(QN_regcache);
  QN_regcache = nullptr;
  QN_regcachesize = 0;
}

static void S_free_match_slabs(void) {
  RegexMatchSlab *slab = QN_regmatch_slab;
  // The global points at the slab in use, which can be anywhere in the chain, so the walk goes
  // back to the first one before freeing forward.
  if (!slab) return;
  while (slab->prev) slab = slab->prev;
  while (slab) {
    RegexMatchSlab *next = slab->next;
    Safefree(slab);
    slab = next;
  }
  QN_regmatch_slab = nullptr;
  QN_regmatch_state = nullptr;
}

// The reusable message value outlives the arenas: it is taken apart by
// hand, its magic chain first.
static void S_free_mess_sv(void) {
  SV *sv = QN_mess_sv;
  if (!sv) return;
  QN_mess_sv = nullptr;
  if (SvTYPE(sv) >= SVt_PVMG) {
    MAGIC *mg = SvMAGIC(sv);
    while (mg) {
      MAGIC *next = mg->mg_moremagic;
      // A negative length marks a pointer that is not a plain buffer, and type 'g' keeps something
      // else there, so neither is freed as one. The next link was read first because the node goes
      // away right after.
      if (mg->mg_ptr && mg->mg_type != 'g' && mg->mg_len >= 0) Safefree(mg->mg_ptr);
      Safefree(mg);
      mg = next;
    }
    SvMAGIC_set(sv, nullptr);
  }
  if (SvTYPE(sv) >= SVt_PV && SvPVX(sv) && SvLEN(sv)) {
    // Text cut from the front moves the string pointer past the start of its block; this brings it
    // back so that free gets the address that was allocated.
    SvOOK_off(sv);
    Safefree(SvPVX(sv));
  }
  Safefree(sv->sv_any);
  Safefree(sv);
}

// Frees everything else a full destruction takes down.
static void S_destruct_all(I8 level) {
  S_free_switch_state();
  S_free_globals();
  S_free_compiling();
  HV *stash = QN_defstash;
  // Cleared before the release, so that code run while the table is coming down finds no symbol
  // table instead of a half-freed one.
  QN_defstash = nullptr;
  SvREFCNT_dec(stash);
  S_release(&QN_curstname);
  S_release(&QN_errors);
  S_release_as(&QN_isarev);
  if (QN_tmps_ix > QN_tmps_floor) Quon_free_tmps();
  if (level >= 2) S_report_unbalanced();
  // Freeing values can release others, so the sweep repeats until a pass reports two or fewer. The
  // pipe-process array and the string table are still needed after it and are taken down
  // separately below.
  while (Quon_sv_clean_all() > 2) {
  }
  // Its elements went in the sweep. Without ownership the array frees itself and does not release
  // them a second time.
  SvFLAGS_off(QN_fdpid, SVpav_REAL);
  S_release_as(&QN_fdpid);
  Quon_free_strtab();
  S_dismantle(&QN_sv_yes);
  S_dismantle(&QN_sv_no);
  // The scratch values of the debugging dumps live in the arenas, which
  // the sweep above has already emptied: they are taken apart as the two
  // immortals are, never released a second time.
  for (SV *&pad : QN_debug_pad) {
    // A head whose type bits are all set has been freed already and is skipped.
    if (pad && SvTYPE(pad) != (svtype)SVTYPEMASK) S_dismantle(pad);
    pad = nullptr;
  }
  if (QN_sv_count != 0 && Quon_ckwarn_d(packWARN(WARN_INTERNAL)))
    Quon_warner(packWARN(WARN_INTERNAL), "Scalars leaked: %ld\n", (long)QN_sv_count);
  QN_sv_count = 0;
  QuonIO_cleanup();
  QN_sv_undef.sv_refcnt = 0;
  SvREADONLY_off(&QN_sv_undef);
  Safefree(QN_origfilename);
  QN_origfilename = nullptr;
  S_free_regex_scratch();
  Quon_free_tied_hv_pool();
  Safefree(QN_op_mask);
  QN_op_mask = nullptr;
  Safefree(QN_psig_name);  // one block holds the names and the handlers
  QN_psig_name = QN_psig_ptr = nullptr;
  Safefree(QN_psig_pend);
  QN_psig_pend = nullptr;
  QN_formfeed = nullptr;
  Quon_nuke_stacks();
  QN_taint_warn = QN_tainting = 0;
  QN_hints = 0;
  QN_debug = 0;
  Quon_sv_free_arenas();
  S_free_match_slabs();
  S_free_mess_sv();
}

// Output still buffered for standard output goes out before the other
// handles are flushed, while the reason for a failure is still in errno: a
// program whose output was lost (a full device, a closed pipe) says so and
// does not exit with success.
static void S_flush_stdout(void) {
  QuonIO *const out = Quon_QuonIO_stdout();
  if (!QuonIOValid(out)) return;
  // Cleared so that a flush failing without a reason is not blamed on an older error.
  errno = 0;
  if (Quon_QuonIO_flush(out) == 0) return;
  const int err = errno;
  if (err) QuonIO_printf(Quon_QuonIO_stderr(), "Unable to flush stdout: %s\n", strerror(err));
  // An earlier failure status is kept. Otherwise the low byte of the error becomes the status: 28
  // gives 28, and a value whose low byte is 0 gives 255, so a lost write cannot look like success.
  if (QN_statusvalue == 0) QN_statusvalue = (err & 0xff) ? err & 0xff : 255;
}

// Runs END blocks, closes the outer scope and flushes the output before anything is torn down, as
// each of these can still change the status. The result is read from QN_statusvalue at the end for
// that reason. Level 0 stops after the steps visible from outside; higher levels go on to
// S_destruct_all.
extern "C" int quon_destruct(QuonInterpreter *) {
  const I8 level = QN_quon_destruct_level;
  if (QN_exit_flags & QUON_EXIT_DESTRUCT_END) S_run_end_blocks();
  Quon_pop_scope();
  if (QN_tmps_ix > QN_tmps_floor) Quon_free_tmps();
  if (!Quon_inplace_finish() && QN_statusvalue == 0) QN_statusvalue = 255;
  S_flush_stdout();
  Quon_my_fflush_all();
  // A nonzero answer stops the destruction after the flush, and the veto also keeps quon_free and
  // Quon_sys_term from removing what is still in use.
  if (QN_threadhook()) {
    QN_veto_cleanup = 1;
    return QN_statusvalue;
  }
  // When nothing but memory is at stake the process exit reclaims it at
  // once; freeing every value one by one would cost time in proportion to
  // the data.  The buffers were flushed above.
  const bool skip_free = level == 0 && !Quon_freeing_observable();
  if (!skip_free) S_free_main_program();
  QN_dirty = 1;
  QuonIO_destruct();
  // Objects go while the symbol table still exists, so that their destructors can find their
  // methods and packages.
  if (QN_sv_objcount) {
    Quon_sv_clean_objs();
    QN_sv_objcount = 0;
    if (QN_defoutgv && SvREFCNT(QN_defoutgv) == 0) QN_defoutgv = nullptr;
  }
  S_release(&QN_warnhook);
  S_release(&QN_diehook);
  // Registered callbacks run after the objects are gone but before the streams are cleaned up, so
  // they can still write output.
  S_run_exitlist();
  S_release_as(&QN_registered_mros);
  S_restore_environ();
  if (level == 0) {
    QuonIO_cleanup();
    S_release_compiling_file();
    return QN_statusvalue;
  }
  S_destruct_all(level);
  return QN_statusvalue;
}

// ---- Parsing ----

// How many bytes from argv[0] on the script may overwrite through $0: the
// argument strings and, when they follow directly, the environment strings.
static bool S_continues(const char *arg, const char *s, bool aligned) {
  // Here s is the NUL that ends the previous string, so a direct neighbour starts at s + 1. With
  // argv[0] on a 4-byte boundary, padding is accepted too: for s at 0x1005 the limit is 0x1009
  // rounded down to 0x1008, so 0x1006 to 0x1008 pass.
  if (arg == s + 1) return true;
  return aligned && arg > s && arg <= (const char *)((uintptr_t)(s + 4) & ~(uintptr_t)3);
}

static void S_measure_origalen(int argc, char **argv) {
  // A repeated parse in one process drops the length to 1, leaving no more than a single byte to
  // overwrite.
  if (QN_origalen != 0) {
    QN_origalen = 1;
    return;
  }
  if (!argv || argc < 1 || !argv[0]) return;
  const bool aligned = ((uintptr_t)argv[0] & 3) == 0;
  const char *s = argv[0] + strlen(argv[0]);
  for (int i = 1; i < argc && argv[i]; ++i) {
    if (!S_continues(argv[i], s, aligned)) break;
    s = argv[i] + strlen(argv[i]);
  }
  if (QN_origenviron && !QN_use_safe_putenv && QN_origenviron[0] && S_continues(QN_origenviron[0], s, aligned)) {
    s = QN_origenviron[0] + strlen(QN_origenviron[0]);
    Quon_my_setenv("NoNe  SuCh", nullptr);
    for (int i = 1; QN_origenviron[i] && S_continues(QN_origenviron[i], s, aligned); ++i)
      s = QN_origenviron[i] + strlen(QN_origenviron[i]);
  }
  // The count includes the final NUL. "quon" followed directly by "x.pl" puts s at offset 9, which
  // gives 10 bytes.
  QN_origalen = (I32)(s - argv[0] + 1);
}

static void XS_Internals_V(CV *) {
  dSP;
  const I32 ax = POPMARK;
  // Drops the caller's arguments by returning to the mark, then leaves three mortal strings as the
  // result list.
  sp = QN_stack_base + ax;
  EXTEND(sp, 3);
  PUSHs(Quon_sv_2mortal(newSVpvs(" USE_LARGE_FILES USE_QUONIO")));
  PUSHs(Quon_sv_2mortal(newSVpvs(" QUON_DONT_CREATE_GVSV QUON_MALLOC_WRAP USE_QUON_ATOF")));
  PUSHs(Quon_sv_2mortal(newSVpvs("Compiled at Mar  4 2014 11:10:29")));
  PUTBACK;
}

static void S_binmode_utf8(GV *gv, bool input) {
  if (!gv || !GvIOp(gv)) return;
  IO *io = GvIOp(gv);
  QuonIO *f = input ? IoIFP(io) : IoOFP(io);
  if (f) QuonIO_binmode(f, IoTYPE(io), 0, ":utf8");
}

static void S_apply_unicode(void) {
  if (!QN_unicode) return;
  // Bit 64 makes all the other bits depend on the locale, so without a UTF-8 locale nothing is
  // changed. Bits 1, 2 and 4 then act on the three standard handles, and 8 and 16 set the defaults
  // for handles opened later.
  if ((QN_unicode & 64) && !QN_utf8locale) return;
  if (QN_unicode & 1) S_binmode_utf8(QN_stdingv, true);
  if (QN_unicode & 2) S_binmode_utf8(QN_defoutgv, false);
  if (QN_unicode & 4) S_binmode_utf8(QN_stderrgv, false);
  if (!(QN_unicode & (8 | 16))) return;
  SV *open = GvSVn(Quon_gv_fetchpv("\017PEN", GVFETCH_ADD | GVFETCH_NOTQUAL, SVt_PV));
  // The value is a pair with a NUL in between: bit 8 fills the first half and bit 16 the second.
  // The lengths are passed because strlen would stop at that NUL; the full pair is 5 + 1 + 5 = 11
  // bytes.
  if ((QN_unicode & 8) && (QN_unicode & 16))
    Quon_sv_setpvn(open, ":utf8\0:utf8", 11);
  else if (QN_unicode & 8)
    Quon_sv_setpvn(open, ":utf8\0", 6);
  else
    Quon_sv_setpvn(open, "\0:utf8", 6);
  SvSETMAGIC(open);
}

static void S_read_signals_mode(void) {
  const char *s = getenv("QUON_SIGNALS");
  if (!s) return;
  if (strEQ(s, "unsafe"))
    QN_signals |= 1;
  else if (strEQ(s, "safe"))
    QN_signals &= ~(U32)1;
  else
    Quon_croak("QUON_SIGNALS illegal: \"%s\"", s);
}

static void S_check_sigchld(void) {
  // An ignored SIGCHLD can be inherited from the parent process. The system would then reap
  // children itself, and waiting for them would fail, so the default is restored.
  if (Quon_rsignal_state(SIGCHLD) != SIG_IGN) return;
  Quon_ck_warner_d(packWARN(WARNCAT_26), "Can't ignore signal CHLD, forcing to default");
  (void)Quon_rsignal(SIGCHLD, SIG_DFL);
}

static void S_boot_builtin_subs(XSINIT_t xsinit) {
  Quon_boot_core_QuonIO();
  Quon_boot_core_UNIVERSAL();
  Quon_boot_core_mro();
  Quon_newXS("Internals::V", XS_Internals_V, "quon");
  // The host's hook comes last, when the built-in subs exist and can be relied on or replaced.
  if (xsinit) xsinit();
}

static void S_compile(void) {
  errno = 0;
  // A parse can recover from errors and still reach the end, so the error count is checked besides
  // the parser's own result.
  if (Quon_yyparse() || Quon_parser_error_count() > 0) {
    if (QN_minus_c) Quon_croak("%s had compilation errors.\n", QN_origfilename);
    Quon_croak("Execution of %s aborted due to compilation errors.\n", QN_origfilename);
  }
  CopLINE(QN_curcop) = 0;
  QN_curstash = QN_defstash;
  // The -e text can go now, since its source filter has delivered it during the parse.
  S_release(&QN_e_script);
}

// Turns the command line into a compiled main program inside the jump level of quon_parse, so a
// failure here leaves by a jump and not by a return code. The symbol table must exist before the
// switches are read, and the switches must be known before the search path and the script are
// opened.
static void S_parse_body(int argc, char **argv, char **env, XSINIT_t xsinit) {
  // A switch error's exit status comes from errno: only a failure seen
  // while parsing may set it, not what start-up calls left behind.
  errno = 0;
  SV *linestr = Quon_sv_2mortal(Quon_newSV(80));
  sv_setpvs(linestr, "");
  Quon_init_main_stash();
  struct SwitchScan scan = {nullptr, false, nullptr};
  int progix = Quon_switch_loop(argc, argv, &scan);
  if (!QN_tainting) Quon_switches_from_env();
  const char *scriptname = scan.scriptname;
  if (!scriptname) scriptname = progix < argc ? argv[progix] : nullptr;
  if (QN_e_script) {
    // For a script file progix is the index of its name. With -e no name is there, so the index
    // steps back by one; the arguments that follow then still begin at position 1 of what
    // Quon_init_postdump_symbols receives.
    --progix;
    scriptname = "/dev/null";
  } else if (!scriptname) {
    scriptname = "-";
  }
  QN_tainted = true;
  Quon_set_caret_X();
  QN_tainted = false;
  Quon_init_quonlib();
  bool suidscript = false;
  QuonIO *rsfp = Quon_open_script(scriptname, scan.dosearch, &suidscript);
  S_check_sigchld();
  if (QN_doextract) {
    Quon_forbid_setid('x', suidscript);
    Quon_find_beginning(linestr, rsfp);
    if (scan.cddir && chdir(scan.cddir) < 0) Quon_croak("Can't chdir to %s", scan.cddir);
  }
  // One value serves as both the main program and the sub being compiled. Its pad has to be there
  // before compilation starts.
  QN_compcv = QN_main_cv = (CV *)Quon_newSV_type(SVt_PVCV);
  CvFLAGS(QN_compcv) |= CVf_UNIQUE;
  CvPADLIST(QN_compcv) = Quon_pad_new(0);
  QN_isarev = Quon_newHV();
  S_boot_builtin_subs(xsinit);
  Quon_init_predump_symbols();
  // When an image is to be dumped, arguments and environment are left for S_undump_resume, which
  // fills them in from the later process.
  if (!QN_do_undump) Quon_init_postdump_symbols(argc - progix, argv + progix, env);
  S_apply_unicode();
  S_read_signals_mode();
  Quon_lex_start(linestr, rsfp, 1);
  QN_subname = newSVpvs("main");
  // The filter is added once the lexer has been started on /dev/null, so that reads by the lexer
  // get the -e text.
  if (QN_e_script) Quon_filter_add(Quon_read_e_script, nullptr);
  S_compile();
  if (QN_do_undump) Quon_my_unexec();
  if (QN_dowarn & (G_WARN_ON | G_WARN_ONCE)) {
    // The symbol check may move the current file and line for its warnings. Both are saved in this
    // scope and come back at the pop below.
    SAVEVPTR(QN_curcop->cop_filegv);
    SAVEI32(QN_curcop->cop_line);
    Quon_gv_check(QN_defstash);
  }
  // Closing and reopening the scope restores what compilation saved but leaves the depth
  // unchanged, so it still matches the oldscope recorded by quon_parse.
  Quon_pop_scope();
  if (QN_tmps_ix > QN_tmps_floor) Quon_free_tmps();
  Quon_push_scope();
  QN_restartop = nullptr;
}

static void S_run_compile_checks(I32 oldscope) {
  // UNITCHECK blocks run ahead of CHECK blocks. quon_parse calls this after an exit too; blocks
  // that have run are off their queues and do not run twice.
  if (QN_unitcheckav) Quon_call_list(oldscope, QN_unitcheckav);
  if (QN_checkav) Quon_call_list(oldscope, QN_checkav);
}

static void S_leave_to(I32 oldscope) {
  while (QN_scopestack_ix > oldscope) Quon_pop_scope();
  if (QN_tmps_ix > QN_tmps_floor) Quon_free_tmps();
  QN_curstash = QN_defstash;
}

static void S_write_panic(const char *text) {
  QuonIO *err = nullptr;
  // Prefers the script's STDERR, but checks each step to it, because a panic can come when the
  // glob is damaged or not yet built. The process stream is the fallback.
  if (QN_stderrgv && SvTYPE(QN_stderrgv) == SVt_PVGV && GvGP(QN_stderrgv) && GvIOp(QN_stderrgv))
    err = IoOFP(GvIOp(QN_stderrgv));
  if (!err) err = Quon_QuonIO_stderr();
  QuonIO_puts(err, text);
  Quon_QuonIO_flush(err);
}

static void S_undump_resume(int argc, char **argv, char **env) {
  Safefree(QN_origfilename);
  QN_origfilename = Quon_savepv(argv[0]);
  QN_do_undump = 0;
  QN_curstackinfo->si_cxix = -1;
  Quon_init_ids();
  QN_tainted = true;
  Quon_set_caret_X();
  QN_tainted = false;
  Quon_init_postdump_symbols(argc, argv, env);
}

// Returns 0 when the program compiled, otherwise the exit status. The callback gets the reason for
// entry as its code: the first entry does the parse, a failure sets the status to 1 and then
// shares the path of an exit, and that path unwinds to oldscope before the remaining checks run.
extern "C" int quon_parse(QuonInterpreter *, XSINIT_t xsinit, int argc, char **argv, char **env) {
  if (!QN_rehash_seed_set) QN_rehash_seed = Quon_get_hash_seed();
  if (const char *dbg = getenv("QUON_HASH_SEED_DEBUG"); dbg && atoi(dbg) == 1)
    QuonIO_printf(Quon_QuonIO_stderr(), "HASH_SEED = %lu\n", (unsigned long)QN_rehash_seed);
  QN_origargc = argc;
  QN_origargv = argv;
  S_measure_origalen(argc, argv);
  if (QN_do_undump) {
    S_undump_resume(argc, argv, env);
    return 0;
  }
  // A program left by an earlier parse on the same interpreter is freed before the new one takes
  // its place.
  if (QN_main_root) {
    Quon_op_free(QN_main_root);
    QN_main_root = nullptr;
  }
  QN_main_start = nullptr;
  S_release_as(&QN_main_cv);
  QN_basetime = time(nullptr);
  const I32 oldscope = QN_scopestack_ix;
  QN_dowarn = 0;
  int result = 0;
  JMPENV env_point;
  Quon_jmpenv_run(&env_point, [&](int code) {
    switch (code) {
      case JMPENV_CODE_FIRST:
        S_parse_body(argc, argv, env, xsinit);
        S_run_compile_checks(oldscope);
        result = 0;
        break;
      case JMPENV_CODE_FAILURE:
        QN_statusvalue = QN_statusvalue_posix = 1;
        [[fallthrough]];
      case JMPENV_CODE_EXIT:
        S_leave_to(oldscope);
        S_run_compile_checks(oldscope);
        result = QN_statusvalue;
        break;
      case JMPENV_CODE_DIE:
        S_write_panic("panic: top_env\n");
        result = 1;
        break;
      default:
        result = code;
        break;
    }
  });
  return result;
}

// ---- Running ----

[[noreturn]] static void S_run_body(I32 oldscope) {
  // No restart op means a normal start: -c reports and exits here, and INIT blocks run. When an
  // exception was caught, QN_restartop holds the op to go on from and this part is skipped, so
  // INIT blocks do not run again.
  if (!QN_restartop) {
    if (QN_minus_c) {
      QuonIO_printf(Quon_QuonIO_stderr(), "%s syntax OK\n", QN_origfilename);
      Quon_my_exit(0);
    }
    if ((QN_quondb & 0x20) && QN_DBsingle) Quon_sv_setiv(QN_DBsingle, 1);
    if (QN_initav) Quon_call_list(oldscope, QN_initav);
  }
  if (QN_restartop) {
    QN_op = QN_restartop;
    QN_restartop = nullptr;
    QN_runops();
  } else if (QN_main_start) {
    CvDEPTH(QN_main_cv) = 1;
    QN_op = QN_main_start;
    QN_runops();
  }
  // Even a normal finish leaves through an exit, so the function does not return and the EXIT case
  // of quon_run does the cleaning up for both.
  Quon_my_exit(0);
}

// Unwinds nested run levels down to the main one.
static void S_pop_to_main_stack(void) {
  // Code called back from sorts, ties or destructors may run on a stack of its own. Its frames are
  // unwound before that stack is popped, and running out of stacks before the main one is found
  // ends the process.
  while (QN_curstack != QN_mainstack) {
    Quon_unwind_frames(-1, nullptr);
    if (!QN_curstackinfo->si_prev) {
      S_write_panic("panic: POPSTACK\n");
      exit(1);
    }
    Quon_pop_stackinfo();
  }
}

extern "C" int quon_run(QuonInterpreter *) {
  const I32 oldscope = QN_scopestack_ix;
  int result = 0;
  JMPENV env;
  Quon_jmpenv_run(&env, [&](int code) {
    switch (code) {
      case JMPENV_CODE_FAILURE:
        QN_curstackinfo->si_cxix = -1;
        [[fallthrough]];
      case JMPENV_CODE_FIRST:
        S_run_body(oldscope);
      case JMPENV_CODE_EXIT:
        S_leave_to(oldscope);
        // END blocks run here unless the host asked for them at destruction, in which case
        // quon_destruct runs them. The status is read afterwards, because a block may change it.
        if (!(QN_exit_flags & QUON_EXIT_DESTRUCT_END) && !QN_minus_c && QN_endav)
          Quon_call_list(oldscope, QN_endav);
        result = QN_statusvalue;
        break;
      case JMPENV_CODE_DIE:
        if (QN_restartop) {
          S_pop_to_main_stack();
          S_run_body(oldscope);
        }
        S_write_panic("panic: restartop\n");
        if (QN_tmps_ix > QN_tmps_floor) Quon_free_tmps();
        result = 1;
        break;
      default:
        result = code;
        break;
    }
  });
  return result;
}

extern "C" void Quon_my_unexec(void) { kill(getpid(), SIGABRT); }

// ---- Block queues ----

static const char *S_queue_name(AV *queue) {
  // The queues are told apart by pointer, and whatever matches none of the four is taken to be
  // END. The name is used in error texts.
  if (queue == QN_beginav) return "BEGIN";
  if (queue == QN_checkav) return "CHECK";
  if (queue == QN_initav) return "INIT";
  if (queue == QN_unitcheckav) return "UNITCHECK";
  return "END";
}

static void S_keep_or_release(AV *queue, CV *cv) {
  if (QN_savebegin) {
    AV **save = queue == QN_beginav       ? &QN_beginav_save
                : queue == QN_checkav     ? &QN_checkav_save
                : queue == QN_unitcheckav ? &QN_unitcheckav_save
                                          : nullptr;
    if (save) {
      // The save array is made on first use and takes over the count that came with the shifted
      // block.
      if (!*save) *save = Quon_newAV();
      Quon_av_push(*save, (SV *)cv);
    }
    return;
  }
  // The block is released when the enclosing scope closes and not at once, so it stays alive while
  // it runs.
  SAVEFREESV(cv);
}

static void S_restore_compiling_line(U32 oldline) {
  QN_curcop = &QN_compiling;
  CopLINE(QN_curcop) = oldline;
}

// A block died: its error, with the queue's suffix, dies again outside.
[[noreturn]] static void S_queue_failed(AV *queue, SV *err, I32 oldscope, U32 oldline, JMPENV *env) {
  S_restore_compiling_line(oldline);
  if (queue == QN_beginav)
    sv_catpvs(err, "BEGIN failed--compilation aborted");
  else
    Quon_sv_catpvf(err, "%s failed--call queue aborted", S_queue_name(queue));
  while (QN_scopestack_ix > oldscope) Quon_pop_scope();
  // This function leaves by dying, so the jump level of S_call_one_block must be taken off by
  // hand. The error then reaches the level outside it.
  Quon_jmpenv_pop(env);
  Quon_croak("%-p", err);
}

static void S_call_one_block(AV *queue, CV *cv, I32 oldscope, U32 oldline) {
  JMPENV env;
  Quon_jmpenv_run(&env, [&](int code) {
    switch (code) {
      case JMPENV_CODE_FIRST: {
        dSP;
        PUSHMARK(sp);
        PUTBACK;
        // The eval flag leaves an error in the error variable instead of jumping, and its length
        // decides: an empty text means that the block succeeded.
        Quon_call_sv((SV *)cv, G_EVAL | G_DISCARD);
        SV *err = GvSV(QN_errgv);
        STRLEN len = 0;
        if (err) (void)SvPV(err, len);
        if (len) S_queue_failed(queue, err, oldscope, oldline, &env);
        break;
      }
      case JMPENV_CODE_FAILURE:
        QN_statusvalue = QN_statusvalue_posix = 1;
        [[fallthrough]];
      case JMPENV_CODE_EXIT:
        S_leave_to(oldscope);
        S_restore_compiling_line(oldline);
        // The exit is passed on to the next outer level, so this one has to be gone before the
        // jump. Otherwise the jump would land here again.
        Quon_jmpenv_pop(&env);
        Quon_my_exit_jump();
      case JMPENV_CODE_DIE:
        if (QN_restartop) {
          S_restore_compiling_line(oldline);
          Quon_jmpenv_pop(&env);
          // The restart op belongs to an eval outside the queue, so the exception goes on to the
          // outer level once the line is restored.
          Quon_jmpenv_jump(JMPENV_CODE_DIE);
        }
        S_write_panic("panic: restartop\n");
        if (QN_tmps_ix > QN_tmps_floor) Quon_free_tmps();
        break;
      default:
        break;
    }
  });
}

extern "C" void Quon_call_list(I32 oldscope, AV *queue) {
  const U32 oldline = QN_curcop ? CopLINE(QN_curcop) : 0;
  while (queue && AvFILL(queue) >= 0) {
    // The block leaves the queue before it runs. If it dies or exits, a later call on the same
    // queue continues with the next block, and blocks queued meanwhile are picked up by the loop
    // test.
    CV *cv = (CV *)Quon_av_shift(queue);
    S_keep_or_release(queue, cv);
    S_call_one_block(queue, cv, oldscope, oldline);
  }
}
