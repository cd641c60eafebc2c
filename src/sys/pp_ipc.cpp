// System V message queues, semaphores and shared memory. Scripts pass the
// system's records as packed strings; the lengths are checked against this
// machine's record sizes before any call can write through them.
#include <errno.h>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/sem.h>
#include <sys/shm.h>

#include "quon.h"
#include "run/pp.h"
#include "value/internal.h"

// semctl's fourth argument, which the C library leaves to its callers.
union S_semun {
  // The command decides which member the system reads: val for SETVAL, buf for IPC_STAT and
  // IPC_SET, array for GETALL and SETALL.
  int val;
  struct semid_ds *buf;
  unsigned short *array;
};

// The next operand (the value macros evaluate their argument twice).
static SV *S_operand(SV **&mark) { return *++mark; }
// Each call moves the caller's mark, so operands must be read in separate statements, in stack
// order. As arguments of one call their order would be unspecified.
static I32 S_int_operand(SV **&mark) {
  SV *sv = S_operand(mark);
  return (I32)SvIV(sv);
}
static IV S_iv_operand(SV **&mark) {
  SV *sv = S_operand(mark);
  return SvIV(sv);
}

// A value forced into a plain string with room for n bytes and a NUL.
static char *S_string_with_room(SV *sv, STRLEN n) {
  // Get-magic runs once here; the force below is given no flags, so it does not run it again.
  SvGETMAGIC(sv);
  if (!SvOK(sv)) Quon_sv_setpvn(sv, "", 0);
  STRLEN len;
  Quon_sv_pvn_force_flags(sv, &len, 0);
  // Growing may move the buffer, so callers must use the returned pointer. The string's length
  // stays as it was until S_set_length.
  return SvGROW(sv, n + 1);
}

static void S_set_length(SV *sv, STRLEN n, bool taint) {
  // The buffer must already have room for n bytes and the NUL, as S_string_with_room provides.
  SvCUR_set(sv, n);
  SvPVX(sv)[n] = '\0';
  // Drops any numeric value the variable held, which would no longer match the new bytes.
  SvPOK_only(sv);
  if (taint && QN_tainting) Quon_sv_magic(sv, nullptr, QUON_MAGIC_taint, nullptr, 0);
  // Set-magic comes last so that it sees the finished string.
  SvSETMAGIC(sv);
}

extern "C" I32 Quon_do_ipcget(I32 optype, SV **mark, SV **) {
  const key_t key = (key_t)S_iv_operand(mark);
  switch (optype) {
    case OP_MSGGET: {
      const int flags = S_int_operand(mark);
      // Cleared only after the operands are read, because fetching them may run code that changes
      // errno.
      errno = 0;
      return msgget(key, flags);
    }
    case OP_SEMGET: {
      const int count = S_int_operand(mark);
      const int flags = S_int_operand(mark);
      errno = 0;
      return semget(key, count, flags);
    }
    default: {
      SV *sizesv = S_operand(mark);
      const size_t size = (size_t)SvUV(sizesv);
      const int flags = S_int_operand(mark);
      errno = 0;
      return shmget(key, size, flags);
    }
  }
}

// Commands that take no record: the script's integer is a value (or
// ignored), never an address. Commands with records are handled apart;
// every other command is refused.
static bool S_plain_command(I32 optype, int cmd) {
  if (cmd == IPC_RMID) return true;
  if (optype == OP_SHMCTL) return cmd == SHM_LOCK || cmd == SHM_UNLOCK;
  if (optype == OP_SEMCTL)
    return cmd == GETVAL || cmd == SETVAL || cmd == GETPID || cmd == GETNCNT || cmd == GETZCNT;
  return false;
}

// The size of the record a control command reads or writes; 0 for none,
// -1 when the set's size could not be learnt.
static SSize_t S_record_size(I32 optype, int id, int cmd) {
  if (cmd == IPC_STAT || cmd == IPC_SET) {
    switch (optype) {
      case OP_MSGCTL: return sizeof(struct msqid_ds);
      case OP_SHMCTL: return sizeof(struct shmid_ds);
      default: return sizeof(struct semid_ds);
    }
  }
  if (optype == OP_SEMCTL && (cmd == GETALL || cmd == SETALL)) {
    struct semid_ds ds;
    S_semun arg;
    arg.buf = &ds;
    // The array's size depends on the set, so the system is asked first: a set of 5 semaphores
    // with 2-byte shorts needs 10 bytes. On failure errno is left from this call.
    if (semctl(id, 0, IPC_STAT, arg) == -1) return -1;
    return (SSize_t)ds.sem_nsems * (SSize_t)sizeof(unsigned short);
  }
  return 0;
}

static int S_control_call(I32 optype, int id, int num, int cmd, void *record, IV value) {
  errno = 0;
  switch (optype) {
    case OP_MSGCTL:
      return msgctl(id, cmd, (struct msqid_ds *)record);
    case OP_SHMCTL:
      return shmctl(id, cmd, (struct shmid_ds *)record);
    default: {
      S_semun arg;
      // GETALL and SETALL are tested first because their record is an array of shorts, while other
      // records are a semid_ds. Without a record the integer itself is passed.
      if (cmd == GETALL || cmd == SETALL)
        arg.array = (unsigned short *)record;
      else if (record)
        arg.buf = (struct semid_ds *)record;
      else
        arg.val = (int)value;
      return semctl(id, num, cmd, arg);
    }
  }
}

extern "C" I32 Quon_do_ipcctl(I32 optype, SV **mark, SV **) {
  const int id = S_int_operand(mark);
  // Only semctl has a semaphore number between the id and the command; reading one for the others
  // would shift their operands.
  const int num = optype == OP_SEMCTL ? S_int_operand(mark) : 0;
  const int cmd = S_int_operand(mark);
  SV *arg = *++mark;
  const SSize_t size = S_record_size(optype, id, cmd);
  if (size < 0) return -1;
  // In these commands the system writes the record, so the variable needs room but its old
  // contents do not matter.
  const bool fills = cmd == IPC_STAT || (optype == OP_SEMCTL && cmd == GETALL);
  char *record = nullptr;
  if (size > 0 || cmd == IPC_STAT || cmd == IPC_SET || cmd == GETALL || cmd == SETALL) {
    if (fills) {
      record = S_string_with_room(arg, (STRLEN)size);
    } else {
      STRLEN len;
      record = SvPV_force(arg, len);
      // The system will read exactly size bytes, so a shorter string would be overread. For SETALL
      // on 5 semaphores the string must be 10 bytes, no more and no less.
      if ((SSize_t)len != size)
        Quon_croak("Bad arg length for %s, is %lu, should be %ld", OP_DESC(QN_op), (unsigned long)len, (long)size);
    }
  } else if (!S_plain_command(optype, cmd)) {
    errno = EINVAL;
    return -1;
  }
  const IV value = record ? 0 : SvIV(arg);
  const int result = S_control_call(optype, id, num, cmd, record, value);
  // The new length is set only once the call has filled the buffer; after a failure the variable
  // is not marked as holding a record.
  if (fills && result >= 0) S_set_length(arg, (STRLEN)size, false);
  return result;
}

extern "C" I32 Quon_do_msgsnd(SV **mark, SV **) {
  const int id = S_int_operand(mark);
  SV *msg = *++mark;
  const int flags = S_int_operand(mark);
  STRLEN len;
  const char *buf = SvPV(msg, len);
  // The string starts with the message type as a native long, which the system does not count.
  // With an 8-byte long, 13 bytes carry 5 bytes of text, and exactly 8 send an empty message.
  const SSize_t text = (SSize_t)len - (SSize_t)sizeof(long);
  if (text < 0) Quon_croak("Arg too short for msgsnd");
  errno = 0;
  return msgsnd(id, buf, (size_t)text, flags);
}

extern "C" I32 Quon_do_msgrcv(SV **mark, SV **) {
  const int id = S_int_operand(mark);
  SV *var = *++mark;
  const SSize_t size = (SSize_t)S_iv_operand(mark);
  const long type = (long)S_iv_operand(mark);
  const int flags = S_int_operand(mark);
  // Must come before the size is used: converted to an unsigned size, a negative one would become
  // huge.
  if (size < 0) {
    errno = EINVAL;
    return -1;
  }
  char *buf = S_string_with_room(var, sizeof(long) + (STRLEN)size);
  errno = 0;
  const ssize_t got = msgrcv(id, buf, (size_t)size, type, flags);
  // The variable receives the type followed by the text, so a 20-byte message gives 28 bytes with
  // an 8-byte long, whatever size was asked for.
  if (got >= 0) S_set_length(var, sizeof(long) + (STRLEN)got, true);
  return (I32)got;
}

extern "C" I32 Quon_do_semop(SV **mark, SV **) {
  const int id = S_int_operand(mark);
  SV *ops = *++mark;
  STRLEN len;
  const char *s = SvPV(ops, len);
  // Each operation is packed as three shorts: number, operation, flags. With 2-byte shorts, 12
  // bytes give two operations, while 0 or 7 bytes fail with EINVAL.
  const STRLEN entry = 3 * sizeof(short);
  if (len < entry || len % entry) {
    errno = EINVAL;
    return -1;
  }
  const size_t count = len / entry;
  struct sembuf *list;
  Newx(list, count, struct sembuf);
  for (size_t i = 0; i < count; i++) {
    short fields[3];
    // Copied because the packed string need not be aligned for shorts, then assigned by name so
    // that the layout of sembuf does not matter.
    memcpy(fields, s + i * entry, entry);
    list[i].sem_num = (unsigned short)fields[0];
    list[i].sem_op = fields[1];
    list[i].sem_flg = fields[2];
  }
  errno = 0;
  const int result = semop(id, list, count);
  Safefree(list);
  return result;
}

extern "C" I32 Quon_do_shmio(I32 optype, SV **mark, SV **) {
  const int id = S_int_operand(mark);
  SV *var = *++mark;
  const SSize_t pos = (SSize_t)S_iv_operand(mark);
  const SSize_t size = (SSize_t)S_iv_operand(mark);
  struct shmid_ds ds;
  errno = 0;
  if (shmctl(id, IPC_STAT, &ds) == -1) return -1;
  // The position is checked before it is subtracted, so the unsigned difference cannot wrap. In a
  // 100-byte segment, position 90 allows size 10 but not 11.
  if (pos < 0 || size < 0 || (size_t)pos > ds.shm_segsz || (size_t)size > ds.shm_segsz - (size_t)pos) {
    errno = EFAULT;
    return -1;
  }
  char *segment = (char *)shmat(id, nullptr, optype == OP_SHMREAD ? SHM_RDONLY : 0);
  // shmat reports failure as -1, not as a null pointer.
  if (segment == (char *)-1) return -1;
  if (optype == OP_SHMREAD) {
    char *buf = S_string_with_room(var, (STRLEN)size);
    memcpy(buf, segment + pos, (size_t)size);
    S_set_length(var, (STRLEN)size, true);
  } else {
    STRLEN len;
    const char *s = SvPV(var, len);
    // A long string is cut to size and a short one padded with zeros: "abc" written with size 10
    // copies 3 bytes and clears 7, so old bytes in the range do not survive.
    const size_t n = len < (STRLEN)size ? len : (size_t)size;
    memcpy(segment + pos, s, n);
    memset(segment + pos + n, 0, (size_t)size - n);
  }
  return shmdt(segment);
}

// The result of an operator replaces its list.
static OP *S_return_one(SV *value) {
  // The operators only peek at the mark with TOPMARK; it is popped here, so each of them must
  // return through this function exactly once.
  SV **sp = QN_stack_base + markstack_pop();
  XPUSHs(value);
  QN_stack_sp = sp;
  return QN_op->op_next;
}

static SV *S_target_iv(IV v) {
  SV *targ = op_target();
  Quon_sv_setiv(targ, v);
  SvSETMAGIC(targ);
  return targ;
}

extern "C" OP *Quon_pp_semget(void) {
  SV **mark = QN_stack_base + TOPMARK;
  const I32 result = Quon_do_ipcget(QN_op->op_type, mark, QN_stack_sp);
  // Only -1 means failure. An id of 0 is valid and is returned as 0, so scripts have to test for
  // undef, not for truth.
  return S_return_one(result == -1 ? &QN_sv_undef : S_target_iv(result));
}

extern "C" OP *Quon_pp_semctl(void) {
  SV **mark = QN_stack_base + TOPMARK;
  const I32 result = Quon_do_ipcctl(QN_op->op_type, mark, QN_stack_sp);
  if (result == -1) return S_return_one(&QN_sv_undef);
  // Success with 0 must differ from failure yet still count as 0, so it is returned as a string
  // that is true but numerically zero.
  if (result == 0) return S_return_one(Quon_sv_2mortal(Quon_newSVpvn("0 but true", 10)));
  return S_return_one(S_target_iv(result));
}

extern "C" OP *Quon_pp_shmwrite(void) {
  SV **mark = QN_stack_base + TOPMARK;
  SV **top = QN_stack_sp;
  I32 result;
  switch (QN_op->op_type) {
    case OP_MSGSND:
      result = Quon_do_msgsnd(mark, top);
      break;
    case OP_MSGRCV:
      result = Quon_do_msgrcv(mark, top);
      break;
    case OP_SEMOP:
      result = Quon_do_semop(mark, top);
      break;
    default:
      result = Quon_do_shmio(QN_op->op_type, mark, top);
      break;
  }
  // Only success is reported, as 1 or 0. The byte count of a received message shows in the length
  // of the script's variable instead.
  return S_return_one(S_target_iv(result >= 0 ? 1 : 0));
}
