// The internal interface of sys/: what the operating-system folder
// defines besides what quon.h carries (processes in sys/process.h and the
// runtime services of sys/util.h). The sources of sys/ include it, as do the
// other folders that take ids from script numbers (the special variables,
// glob handles) and the privileged extensions that do the same (POSIX, IO).
#ifndef QUON_SYS_INTERNAL_H
#define QUON_SYS_INTERNAL_H

#include <sys/types.h>

#include <cerrno>
#include <climits>

// ==== Ids from script numbers ====
// Process, user and group ids from script numbers. A number outside what
// the system's type holds names no id: cut down to the type, 2**32 would be
// 0, which is root (or this process, or its group), so the callers fail
// instead. For user and group ids -1 stays "no change".

template <class Id>
inline bool Quon_id_from(long long value, Id *id) {
  static_assert(sizeof(Id) == sizeof(unsigned int), "ids are unsigned ints here");
  if (value < -1 || value > (long long)UINT_MAX) {
    errno = EINVAL;
    return false;
  }
  *id = (Id)value;
  return true;
}

// A process or group id; errno ESRCH for a number no pid_t holds.
inline bool Quon_pid_from(long long value, pid_t *pid) {
  if (value < INT_MIN || value > INT_MAX) {
    errno = ESRCH;
    return false;
  }
  *pid = (pid_t)value;
  return true;
}

// A file descriptor (or a signal number); -1, which the system refuses,
// for a number no int holds or a negative one.
inline int Quon_fd_from(long long value) { return value < 0 || value > INT_MAX ? -1 : (int)value; }

#endif
