// IPC::SysV: what the System V IPC operators need around them: the status
// records of IPC_STAT and IPC_SET converted to and from the arrays of the
// IPC::*::stat classes, ftok, shared memory attached, detached and copied
// in and out, and the IPC constants.
#include <string.h>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <unistd.h>

#include <map>

#include "quon.h"
#include "xsub.h"
#include "xsconst_tables.h"

// ---- Module state ----

// The segments attached through IPC::SysV::shmat and not yet detached:
// address -> size and whether it may be written. memread and memwrite copy
// only inside one of them.
namespace {
struct Segment {
  size_t size;
  bool writable;
};
}  // namespace
static std::map<const char *, Segment> &S_segments(void) {
  // Never destroyed: a detach may come during the interpreter's last
  // destruction.
  static std::map<const char *, Segment> *const segments = new std::map<const char *, Segment>;
  return *segments;
}

// ---- Static helpers ----

static void assert_sv_isa(SV *sv, const char *cls, const char *method) {
  if (!Quon_sv_isa(sv, cls) || SvTYPE(SvRV(sv)) != SVt_PVAV)
    Quon_croak("Method %s not called a %s object", method, cls);
}

static void assert_data_length(const char *cls, STRLEN len, STRLEN expected) {
  if (len != expected) Quon_croak("Bad arg length for %s, length is %d, should be %d", cls, (int)len, (int)expected);
}

// The address held in an address value: a string of exactly the size of
// an address.
static char *sv2addr(SV *sv) {
  if (!SvPOK(sv) || SvCUR(sv) != sizeof(void *)) Quon_croak("invalid address value");
  char *addr;
  memcpy(&addr, SvPVX(sv), sizeof addr);
  return addr;
}

// ---- Status records ----
//
// Each class's elements, in order, read from and written to the fields of
// the platform's record through these accessors.

namespace {
template <typename Rec>
struct Field {
  IV (*get)(const Rec &);
  void (*set)(Rec &, IV);
};
}  // namespace

#define FIELD(Rec, member) \
  Field<Rec> { [](const Rec &r) { return (IV)r.member; }, [](Rec &r, IV v) { r.member = (decltype(r.member))v; } }

static const Field<struct msqid_ds> S_msg_fields[] = {
    FIELD(struct msqid_ds, msg_perm.uid),  FIELD(struct msqid_ds, msg_perm.gid),
    FIELD(struct msqid_ds, msg_perm.cuid), FIELD(struct msqid_ds, msg_perm.cgid),
    FIELD(struct msqid_ds, msg_perm.mode), FIELD(struct msqid_ds, msg_qnum),
    FIELD(struct msqid_ds, msg_qbytes),    FIELD(struct msqid_ds, msg_lspid),
    FIELD(struct msqid_ds, msg_lrpid),     FIELD(struct msqid_ds, msg_stime),
    FIELD(struct msqid_ds, msg_rtime),     FIELD(struct msqid_ds, msg_ctime)};
static const Field<struct semid_ds> S_sem_fields[] = {
    FIELD(struct semid_ds, sem_perm.uid),  FIELD(struct semid_ds, sem_perm.gid),
    FIELD(struct semid_ds, sem_perm.cuid), FIELD(struct semid_ds, sem_perm.cgid),
    FIELD(struct semid_ds, sem_perm.mode), FIELD(struct semid_ds, sem_ctime),
    FIELD(struct semid_ds, sem_otime),     FIELD(struct semid_ds, sem_nsems)};
static const Field<struct shmid_ds> S_shm_fields[] = {
    FIELD(struct shmid_ds, shm_perm.uid),  FIELD(struct shmid_ds, shm_perm.gid),
    FIELD(struct shmid_ds, shm_perm.cuid), FIELD(struct shmid_ds, shm_perm.cgid),
    FIELD(struct shmid_ds, shm_perm.mode), FIELD(struct shmid_ds, shm_segsz),
    FIELD(struct shmid_ds, shm_lpid),      FIELD(struct shmid_ds, shm_cpid),
    FIELD(struct shmid_ds, shm_nattch),    FIELD(struct shmid_ds, shm_atime),
    FIELD(struct shmid_ds, shm_dtime),     FIELD(struct shmid_ds, shm_ctime)};

// The packed record of the object's elements; fields without an element
// are left zero.
template <typename Rec, size_t N>
static SV *S_pack(SV *obj, const char *cls, const Field<Rec> (&fields)[N]) {
  assert_sv_isa(obj, cls, "pack");
  AV *const av = (AV *)SvRV(obj);
  Rec rec;
  memset(&rec, 0, sizeof rec);
  for (size_t i = 0; i < N; ++i)
    if (SV **const svp = Quon_av_fetch(av, (SSize_t)i, 0)) fields[i].set(rec, SvIV(*svp));
  return Quon_sv_2mortal(Quon_newSVpvn((const char *)&rec, sizeof rec));
}

// Replaces the object's elements with the fields of the packed record.
template <typename Rec, size_t N>
static void S_unpack(SV *obj, SV *ds, const char *cls, const Field<Rec> (&fields)[N]) {
  STRLEN len;
  const char *const bytes = SvPV(ds, len);
  assert_sv_isa(obj, cls, "unpack");
  assert_data_length(cls, len, sizeof(Rec));
  Rec rec;
  memcpy(&rec, bytes, sizeof rec);
  AV *const av = (AV *)SvRV(obj);
  for (size_t i = 0; i < N; ++i) Quon_av_store(av, (SSize_t)i, Quon_newSViv(fields[i].get(rec)));
}

#define STAT_SUBS(xsname, cls, fields)                                         \
  extern "C" void XS_##xsname##_pack(CV *cv) {                                 \
    dXSARGS;                                                                   \
    if (items != 1) Quon_croak_xs_usage(cv, "obj");                            \
    ST(0) = S_pack(ST(0), cls, fields);                                        \
    XSRETURN(1);                                                               \
  }                                                                            \
  extern "C" void XS_##xsname##_unpack(CV *cv) {                               \
    dXSARGS;                                                                   \
    if (items != 2) Quon_croak_xs_usage(cv, "obj, ds");                        \
    S_unpack(ST(0), ST(1), cls, fields);                                       \
    XSRETURN(1);                                                               \
  }

STAT_SUBS(IPC__Msg__stat, "IPC::Msg::stat", S_msg_fields)
STAT_SUBS(IPC__Semaphore__stat, "IPC::Semaphore::stat", S_sem_fields)
STAT_SUBS(IPC__SharedMem__stat, "IPC::SharedMem::stat", S_shm_fields)

// ---- Keys and shared memory ----

extern "C" void XS_IPC__SysV_ftok(CV *cv) {
  dXSARGS;
  if (items < 1 || items > 2) Quon_croak_xs_usage(cv, "path, id = &QN_sv_undef");
  STRLEN len;
  const char *const path = SvPV(ST(0), len);
  SV *const id = items > 1 ? ST(1) : &QN_sv_undef;
  int proj;
  if (!SvOK(id))
    proj = 1;
  else if (SvIOK(id))
    proj = (int)SvIV(id);
  else if (SvPOK(id) && SvCUR(id) == 1)
    proj = (signed char)*SvPVX(id);
  else
    Quon_croak("invalid project id");
  // A name with a NUL in it names no file the system could find.
  if (memchr(path, '\0', len)) {
    errno = ENOENT;
    XSRETURN_UNDEF;
  }
  const key_t key = ftok(path, proj);
  if (key == (key_t)-1) XSRETURN_UNDEF;
  ST(0) = Quon_sv_2mortal(Quon_newSViv((IV)key));
  XSRETURN(1);
}

// The attached segment that holds [pos, pos + size) from addr, or null
// with errno EFAULT.
static const Segment *S_range(const char *addr, IV pos, IV size) {
  const auto it = S_segments().find(addr);
  if (it == S_segments().end() || pos < 0 || size < 0 || (size_t)pos > it->second.size ||
      (size_t)size > it->second.size - (size_t)pos) {
    errno = EFAULT;
    return nullptr;
  }
  return &it->second;
}

extern "C" void XS_IPC__SysV_memread(CV *cv) {
  dXSARGS;
  if (items != 4) Quon_croak_xs_usage(cv, "addr, sv, pos, size");
  char *const addr = sv2addr(ST(0));
  SV *const target = ST(1);
  const IV pos = SvIV(ST(2));
  const IV size = SvIV(ST(3));
  if (!S_range(addr, pos, size)) XSRETURN_UNDEF;
  if (!SvOK(target)) Quon_sv_setpvn(target, "", 0);
  STRLEN len;
  Quon_sv_pvn_force_flags(target, &len, SV_GET_MAGIC);
  char *const buf = Quon_sv_grow(target, (STRLEN)size + 1);
  memcpy(buf, addr + pos, (size_t)size);
  buf[size] = '\0';
  SvCUR_set(target, (STRLEN)size);
  SvPOK_only(target);
  SvSETMAGIC(target);
  if (QN_tainting) Quon_sv_magic(target, nullptr, QUON_MAGIC_taint, nullptr, 0);
  XSRETURN_YES;
}

extern "C" void XS_IPC__SysV_memwrite(CV *cv) {
  dXSARGS;
  if (items != 4) Quon_croak_xs_usage(cv, "addr, sv, pos, size");
  char *const addr = sv2addr(ST(0));
  STRLEN len;
  const char *const src = SvPV(ST(1), len);
  const IV pos = SvIV(ST(2));
  const IV size = SvIV(ST(3));
  const Segment *const seg = S_range(addr, pos, size);
  if (!seg) XSRETURN_UNDEF;
  // A segment attached read-only would fault on the first byte.
  if (!seg->writable) {
    errno = EACCES;
    XSRETURN_UNDEF;
  }
  const size_t n = len < (STRLEN)size ? len : (size_t)size;
  memcpy(addr + pos, src, n);
  memset(addr + pos + n, 0, (size_t)size - n);
  XSRETURN_YES;
}

extern "C" void XS_IPC__SysV_shmat(CV *cv) {
  dXSARGS;
  if (items != 3) Quon_croak_xs_usage(cv, "id, addr, flag");
  const int id = (int)SvIV(ST(0));
  char *const want = SvOK(ST(1)) ? sv2addr(ST(1)) : nullptr;
  const int flag = (int)SvIV(ST(2));
  struct shmid_ds ds;
  if (shmctl(id, IPC_STAT, &ds) == -1) XSRETURN_UNDEF;
  void *const addr = shmat(id, want, flag);
  if (addr == (void *)-1) XSRETURN_UNDEF;
  S_segments()[(const char *)addr] = Segment{(size_t)ds.shm_segsz, !(flag & SHM_RDONLY)};
  ST(0) = Quon_sv_2mortal(Quon_newSVpvn((const char *)&addr, sizeof addr));
  XSRETURN(1);
}

extern "C" void XS_IPC__SysV_shmdt(CV *cv) {
  dXSARGS;
  if (items != 1) Quon_croak_xs_usage(cv, "addr");
  char *const addr = sv2addr(ST(0));
  const int rc = shmdt(addr);
  if (rc == -1) XSRETURN_UNDEF;
  S_segments().erase(addr);
  ST(0) = Quon_sv_2mortal(Quon_newSViv(rc));
  XSRETURN(1);
}

// ---- Constants ----

static int S_constant(const char *name, STRLEN len, IV *value) {
  const int kind = xsconst_lookup(xsc_lookup, xsc_lookup_count, name, len, value);
  if (kind == XSCONST_IV && len == 6 && memcmp(name, "SHMLBA", 6) == 0) *value = (IV)sysconf(_SC_PAGESIZE);
  return kind;
}

extern "C" void XS_IPC__SysV__constant(CV *cv) { xsconst_lookup_answer(cv, "IPC::SysV", S_constant); }

// ---- Boot ----

extern "C" void boot_IPC__SysV(CV *) {
  dXSARGS;
  static const char file[] = "SysV";
  XS_VERSION_CHECK("2.01");
  Quon_newXS_flags("IPC::Msg::stat::pack", XS_IPC__Msg__stat_pack, file, "$", 0);
  Quon_newXS_flags("IPC::Msg::stat::unpack", XS_IPC__Msg__stat_unpack, file, "$$", 0);
  Quon_newXS_flags("IPC::Semaphore::stat::pack", XS_IPC__Semaphore__stat_pack, file, "$", 0);
  Quon_newXS_flags("IPC::Semaphore::stat::unpack", XS_IPC__Semaphore__stat_unpack, file, "$$", 0);
  Quon_newXS_flags("IPC::SharedMem::stat::pack", XS_IPC__SharedMem__stat_pack, file, "$", 0);
  Quon_newXS_flags("IPC::SharedMem::stat::unpack", XS_IPC__SharedMem__stat_unpack, file, "$$", 0);
  Quon_newXS_flags("IPC::SysV::ftok", XS_IPC__SysV_ftok, file, "$;$", 0);
  Quon_newXS_flags("IPC::SysV::memread", XS_IPC__SysV_memread, file, "$$$$", 0);
  Quon_newXS_flags("IPC::SysV::memwrite", XS_IPC__SysV_memwrite, file, "$$$$", 0);
  Quon_newXS_flags("IPC::SysV::shmat", XS_IPC__SysV_shmat, file, "$$$", 0);
  Quon_newXS_flags("IPC::SysV::shmdt", XS_IPC__SysV_shmdt, file, "$", 0);
  Quon_newXS_flags("IPC::SysV::_constant", XS_IPC__SysV__constant, file, "$", 0);
  XS_BOOT_UNITCHECK;
  XSRETURN_YES;
}
