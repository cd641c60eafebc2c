// Devel::Tallyx: profiles every sub call into a text file (tmon.out by
// default). The interpreter routes calls through the native DB::sub and
// gotos through DB::goto; each event becomes a record, buffered and
// written in batches, with the time spent writing measured and left out of
// the figures.
#include <sys/times.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "quon.h"
#include "xsub.h"

// ---- Module state ----

static const char S_version[] = "20080331.00";

// Record tags are the op numbers of the events they stand for.
enum RecordTag : U32 {
  kTagTime = 307,   // time: user, system, real deltas
  kTagName = 7,     // gv: id, index of the (package, sub) names
  kTagEnter = 173,  // entersub: id
  kTagLeave = 174,  // leavesub: id
  kTagDie = 178,    // die: id
  kTagGoto = 196,   // goto: id
};
static_assert((int)kTagTime == OP_TIME && (int)kTagName == OP_GV && (int)kTagEnter == OP_ENTERSUB &&
                  (int)kTagLeave == OP_LEAVESUB && (int)kTagDie == OP_DIE && (int)kTagGoto == OP_GOTO,
              "record tags are op numbers");

struct ProfState {
  char *out_name = nullptr;  // the profile file's name (our copy)
  QuonIO *out = nullptr;     // the profile file, open for writing
  Off_t totals_pos = 0;      // start of the header's reserved totals space
  I32 buffer_limit = 0;      // buffering threshold in words; 0: write each line at once
  pid_t owner_pid = 0;       // only this process writes
  struct tms tms_start = {}, tms_end = {};
  clock_t real_start = 0, real_end = 0;
  long write_user = 0, write_sys = 0, write_real = 0;  // ticks spent flushing
  long last_user = 0, last_sys = 0, last_real = 0;     // when time was last accounted
  U32 *records = nullptr;    // tag words and their operands
  I32 records_cap = 0;       // words allocated
  I32 records_len = 0;       // words in use
  HV *id_cache = nullptr;    // sub key -> id
  SV *id_key = nullptr;      // scratch value for building keys
  U32 mark_count = 0;        // entry, exit, unwind and goto marks made
  U32 last_id = 0;           // last id handed out
  U32 hook_bits = 0;         // 0xC1: the debugger bits while profiling
  U32 call_depth = 0;        // nesting of calls through DB::sub
  bool closed = false;       // the totals are written; nothing more is
};
static ProfState g_prof_state;

// Name records refer to these by index: the names stay valid until the
// record is written, whatever happens to the glob meanwhile.
static std::vector<std::pair<std::string, std::string>> S_names;

// ---- Writing ----

static bool S_owner(void) { return getpid() == g_prof_state.owner_pid; }

static void S_flush(void) { Quon_QuonIO_flush(g_prof_state.out); }

static void S_write_time(long user, long sys, long real) {
  QuonIO_printf(g_prof_state.out, "@ %ld %ld %ld\n", user, sys, real);
}

static void S_write_name(U32 id, const std::string &pkg, const std::string &name) {
  QuonIO_printf(g_prof_state.out, "& %lx %s %s\n", (unsigned long)id, pkg.c_str(), name.c_str());
}

static void S_write_mark(U32 tag, U32 id) {
  char letter = '+';
  switch (tag) {
    case kTagLeave: letter = '-'; break;
    case kTagDie: letter = '/'; break;
    case kTagGoto: letter = '*'; break;
    default: break;
  }
  QuonIO_printf(g_prof_state.out, "%c %lx\n", letter, (unsigned long)id);
}

// Writes the first n words of the buffer and charges the time the writing
// took to the write totals, not to the next sub.
static void S_dump_until(I32 n) {
  ProfState &st = g_prof_state;
  struct tms t1, t2;
  const clock_t r1 = times(&t1);
  for (I32 i = 0; i < n;) {
    const U32 tag = st.records[i];
    if (tag == kTagTime) {
      S_write_time((I32)st.records[i + 1], (I32)st.records[i + 2], (I32)st.records[i + 3]);
      i += 4;
    } else if (tag == kTagName) {
      const auto &names = S_names[st.records[i + 2]];
      S_write_name(st.records[i + 1], names.first, names.second);
      i += 4;
    } else {
      S_write_mark(tag, st.records[i + 1]);
      i += 2;
    }
  }
  S_names.clear();
  S_flush();
  const clock_t r2 = times(&t2);
  const long du = (long)(t2.tms_utime - t1.tms_utime), ds = (long)(t2.tms_stime - t1.tms_stime),
             dr = (long)(r2 - r1);
  if (du || ds || dr) {
    st.write_user += du;
    st.write_sys += ds;
    st.write_real += dr;
    QuonIO_printf(st.out, "+ & Devel::Tallyx::write\n");
    S_write_time(du, ds, dr);
    QuonIO_printf(st.out, "- & Devel::Tallyx::write\n");
    st.last_user = (long)t2.tms_utime;
    st.last_sys = (long)t2.tms_stime;
    st.last_real = (long)r2;
    S_flush();
  }
}

static void S_append(std::initializer_list<U32> words) {
  ProfState &st = g_prof_state;
  for (U32 w : words) st.records[st.records_len++] = w;
}

// ---- Finding the sub ----

// The code value that $DB::sub names: an address, a name or a reference.
static CV *S_db_get_cv(SV *sv) {
  if (SvIOK(sv)) return INT2PTR(CV *, SvIVX(sv));
  if (SvPOK(sv)) {
    STRLEN len;
    const char *name = SvPV(sv, len);
    return Quon_get_cvn_flags(name, len, (SvUTF8(sv) ? SVf_UTF8 : 0) | GVFETCH_ADD);
  }
  if (SvROK(sv)) return (CV *)SvRV(sv);
  Quon_croak("Tallyx: don't know what subroutine to profile");
}

static void S_set_cv_key(CV *cv, const char *pkg, const char *name) {
  SV *key = g_prof_state.id_key;
  const STRLEN need = strlen(pkg) + strlen(name) + 7;
  if (SvLEN(key) < need) SvGROW(key, need);
  SvCUR_set(key, 0);
  Quon_sv_catpvn_flags(key, (const char *)&cv, sizeof cv, 0);
  Quon_sv_catpv(key, pkg);
  Quon_sv_catpvn_flags(key, "::", 2, 0);
  Quon_sv_catpv(key, name);
}

// ---- Marks ----

static bool S_buffering(void) { return g_prof_state.buffer_limit != 0; }

static void S_account_time(void) {
  ProfState &st = g_prof_state;
  struct tms t;
  const clock_t real = times(&t);
  const long user = (long)t.tms_utime, sys = (long)t.tms_stime;
  if (user != st.last_user || sys != st.last_sys || (long)real != st.last_real) {
    if (S_buffering()) {
      S_append({kTagTime, (U32)(user - st.last_user), (U32)(sys - st.last_sys), (U32)((long)real - st.last_real)});
    } else if (S_owner() && !st.closed) {
      S_write_time(user - st.last_user, sys - st.last_sys, (long)real - st.last_real);
      S_flush();
    }
  }
  st.last_user = user;
  st.last_sys = sys;
  st.last_real = (long)real;
}

static void S_grow_records(void) {
  ProfState &st = g_prof_state;
  if (st.records_cap >= st.records_len + 10) return;
  st.records_cap = st.records_cap * 3 / 2;
  MEM_WRAP_CHECK(st.records_cap, U32);
  st.records = (U32 *)Quon_safesysrealloc(st.records, (size_t)st.records_cap * sizeof(U32));
}

static void XS_Devel__Tallyx_END(CV *cv);

// The id of the sub named by $DB::sub, introducing it when new; returns
// false when the sub is the profiler's own END (nothing is recorded then).
static bool S_sub_id(U32 *idp) {
  ProfState &st = g_prof_state;
  CV *cv = S_db_get_cv(GvSV(QN_DBsub));
  const char *pkg = "(null)", *name = "(null)";
  GV *gv = cv ? CvGV(cv) : nullptr;
  if (gv && SvTYPE(gv) == SVt_PVGV && GvNAME_HEK(gv)) {
    name = GvNAME(gv);
    if (GvSTASH(gv) && HvNAME_get(GvSTASH(gv))) pkg = HvNAME_get(GvSTASH(gv));
  }
  S_set_cv_key(cv, pkg, name);
  HE *he = Quon_hv_fetch_ent(st.id_cache, st.id_key, 1, 0);
  SV *slot = HeVAL(he);
  if (SvOK(slot)) {
    *idp = (U32)SvUV(slot);
    return true;
  }
  const U32 id = ++st.last_id;
  Quon_sv_setuv(slot, id);
  *idp = id;
  if (cv && CvISXSUB(cv) && CvXSUB(cv) == XS_Devel__Tallyx_END) return false;
  if (S_buffering()) {
    S_names.emplace_back(pkg, name);
    S_append({kTagName, id, (U32)(S_names.size() - 1), 0});
  } else if (S_owner()) {
    if (!st.closed) {
      S_write_name(id, pkg, name);
      S_flush();
    }
  } else {
    QN_quondb = 0;
  }
  return true;
}

static void S_prof_mark(U32 tag) {
  ProfState &st = g_prof_state;
  if (S_buffering()) S_grow_records();
  S_account_time();
  U32 id;
  if (!S_sub_id(&id)) return;
  st.mark_count++;
  if (!S_buffering()) {
    if (!S_owner())
      QN_quondb = 0;
    else if (!st.closed) {
      S_write_mark(tag, id);
      S_flush();
    }
    return;
  }
  S_append({tag, id});
  if (st.records_len <= st.buffer_limit) return;
  if (S_owner() && !st.closed) {
    S_dump_until(st.records_len);
  } else if (!S_owner()) {
    S_names.clear();
    QN_quondb = 0;
  }
  st.records_len = 0;
}

// ---- The hooks ----

// Runs at the scope exit of a DB::sub call: frames left by unwinding never
// reached the exit mark, so each missing level is marked as a die.
static void S_check_depth(void *saved_ptr) {
  ProfState &st = g_prof_state;
  const U32 saved = (U32)PTR2UV(saved_ptr);
  if (saved == st.call_depth) return;
  if (saved > st.call_depth) {
    Quon_warn("garbled call depth when profiling");
    return;
  }
  for (U32 n = st.call_depth - saved; n; n--) S_prof_mark(kTagDie);
  st.call_depth = saved;
}

static void XS_DB_sub(CV *) {
  ProfState &st = g_prof_state;
  const I32 ax = POPMARK;
  HV *oldstash = QN_curstash;
  const I32 oldscope = QN_scopestack_ix;
  const I32 oldcx = QN_curstackinfo->si_cxix;
  Quon_save_destructor_x(S_check_depth, INT2PTR(void *, (UV)st.call_depth));
  st.call_depth++;
  S_prof_mark(kTagEnter);
  PUSHMARK(QN_stack_base + ax);
  U8 want = QN_op ? (QN_op->op_flags & OPf_WANT) : 0;
  if (!want) want = Quon_block_gimme();
  Quon_call_sv((SV *)S_db_get_cv(GvSV(QN_DBsub)), want | G_NODEBUG);
  QN_curstash = oldstash;
  if (QN_scopestack_ix != oldscope || QN_curstackinfo->si_cxix != oldcx)
    Quon_croak("panic: Devel::Tallyx inconsistent subroutine return");
  S_prof_mark(kTagLeave);
  st.call_depth--;
}

static void XS_DB_goto(CV *) {
  dXSARGS;
  S_prof_mark(kTagGoto);
  XSRETURN_EMPTY;
}

// ---- Header, overhead test and trailer ----

static void S_call_test_sub(CV *sub) {
  dSP;
  PUSHMARK(sp);
  PUTBACK;
  const I32 count = Quon_call_sv((SV *)sub, G_SCALAR);
  QN_stack_sp -= count;
}

// The cost of 10000 profiled calls beyond 10000 plain ones.
static void S_test_time(long *user, long *sys, long *real) {
  ProfState &st = g_prof_state;
  *user = *sys = *real = 0;
  CV *sub = Quon_get_cvn_flags("Devel::Tallyx::NONESUCH_noxs", 28, 0);
  if (!sub) return;
  const U32 saved_marks = st.mark_count;
  const I32 saved_limit = st.buffer_limit;
  HV *saved_stash = QN_curstash;
  const U32 saved_db = QN_quondb;
  struct tms t1, t2, t3;
  const clock_t r1 = times(&t1);
  clock_t r2 = r1;
  st.buffer_limit = 1000000;
  for (int pass = 0; pass < 2; pass++) {
    // Calls made from the main stash go through DB::sub; from the
    // debugger's own stash they do not.
    QN_curstash = pass == 0 ? QN_defstash : QN_debstash;
    QN_quondb = st.hook_bits;
    for (int i = 0; i < 100; i++) {
      st.records_len = 0;
      for (int j = 0; j < 100; j++) S_call_test_sub(sub);
    }
    QN_curstash = saved_stash;
    if (pass == 0) r2 = times(&t2);
  }
  const clock_t r3 = times(&t3);
  *real = (long)(r2 - r1) - (long)(r3 - r2);
  *user = (long)(t2.tms_utime - t1.tms_utime) - (long)(t3.tms_utime - t2.tms_utime);
  *sys = (long)(t2.tms_stime - t1.tms_stime) - (long)(t3.tms_stime - t2.tms_stime);
  st.records_len = 0;
  S_names.clear();
  st.buffer_limit = saved_limit;
  st.mark_count = saved_marks;
  QN_quondb = saved_db;
}

static void S_record_header(void) {
  ProfState &st = g_prof_state;
  QuonIO *out = st.out;
  QuonIO_printf(out, "#fOrTyTwO\n");
  QuonIO_printf(out, "$hz=%ld;\n", (long)sysconf(_SC_CLK_TCK));
  QuonIO_printf(out, "$XS_VERSION='Tallyx %s';\n", S_version);
  QuonIO_printf(out, "# All values are given in HZ\n");
  long user, sys, real;
  S_test_time(&user, &sys, &real);
  QuonIO_printf(out, "$over_utime=%ld; $over_stime=%ld; $over_rtime=%ld;\n", user, sys, real);
  QuonIO_printf(out, "$over_tests=10000;\n");
  st.totals_pos = Quon_QuonIO_tell(out);
  QuonIO_printf(out, "%240s\n", "");
  QuonIO_printf(out, "\n");
  QuonIO_printf(out, "PART2\n");
  S_flush();
}

static void S_record_trailer(void) {
  ProfState &st = g_prof_state;
  if (S_buffering()) S_dump_until(st.records_len);
  st.records_len = 0;
  Quon_QuonIO_seek(st.out, st.totals_pos, SEEK_SET);
  QuonIO_printf(st.out, "$rrun_utime=%ld; $rrun_stime=%ld; $rrun_rtime=%ld;",
                (long)(st.tms_end.tms_utime - st.tms_start.tms_utime) - st.write_user,
                (long)(st.tms_end.tms_stime - st.tms_start.tms_stime) - st.write_sys,
                (long)(st.real_end - st.real_start) - st.write_real);
  QuonIO_printf(st.out, "\n$total_marks=%ld", (long)st.mark_count);
  Quon_QuonIO_close(st.out);
  st.out = nullptr;
  st.closed = true;
}

// ---- Native subs ----

static void XS_Devel__Tallyx_END(CV *cv) {
  dXSARGS;
  if (items != 0) Quon_croak_xs_usage(cv, "");
  ProfState &st = g_prof_state;
  if (QN_DBsub && S_owner() && !st.closed) {
    st.real_end = times(&st.tms_end);
    S_record_trailer();
  }
  XSRETURN_EMPTY;
}

static void XS_Devel__Tallyx_NONESUCH(CV *cv) {
  dXSARGS;
  if (items != 0) Quon_croak_xs_usage(cv, "");
  XSRETURN_EMPTY;
}

// ---- Boot ----

static void S_open_output(void) {
  ProfState &st = g_prof_state;
  const char *name = getenv("QUON_TALLYX_OUT_FILE_NAME");
  if (!name) name = "tmon.out";
  st.out_name = Quon_savepv(name);
  st.out = QuonIO_open(st.out_name, "w");
  if (!st.out) Quon_croak("Tallyx: unable to write '%s', errno = %d\n", st.out_name, errno);
}

extern "C" void boot_Devel__Tallyx(CV *) {
  dXSARGS;
  XS_VERSION_CHECK(S_version);
  static const char file[] = "Tallyx";
  Quon_newXS("Devel::Tallyx::END", XS_Devel__Tallyx_END, file);
  Quon_newXS("Devel::Tallyx::NONESUCH", XS_Devel__Tallyx_NONESUCH, file);
  ProfState &st = g_prof_state;
  st.buffer_limit = 16384;
  st.records_cap = 128;
  if (!QN_DBsub) Quon_croak("Tallyx: run quon with -d to use Tallyx.\n");
  if (const char *buffer = getenv("QUON_TALLYX_BUFFER")) st.buffer_limit = atoi(buffer);
  // The output is opened before the hooks are installed: when it cannot
  // be, the boot dies with no hook left to record into missing state.
  S_open_output();
  const U8 dowarn = QN_dowarn;
  QN_dowarn = 0;
  Quon_newXS("DB::sub", XS_DB_sub, file);
  Quon_newXS("DB::goto", XS_DB_goto, file);
  QN_dowarn = dowarn;
  if (QN_DBsingle) Quon_sv_setiv(QN_DBsingle, 0);
  st.hook_bits = 0xC1;
  st.id_cache = Quon_newHV();
  st.id_key = Quon_newSV(256);
  (void)SvPOK_only(st.id_key);
  st.owner_pid = getpid();
  st.records = (U32 *)Quon_safesysmalloc((size_t)st.records_cap * sizeof(U32));
  S_record_header();
  st.real_start = times(&st.tms_start);
  st.last_user = (long)st.tms_start.tms_utime;
  st.last_sys = (long)st.tms_start.tms_stime;
  st.last_real = (long)st.real_start;
  QN_quondb = st.hook_bits;
  XS_BOOT_UNITCHECK;
  XSRETURN_YES;
}
