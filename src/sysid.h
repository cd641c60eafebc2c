// User and group ids from script numbers. A number outside what the
// system's id type holds names no id: cut down to the type, 2**32 would be
// 0, which is root, so the callers fail instead. -1 stays "no change".
#ifndef QUON_SYSID_H
#define QUON_SYSID_H

#include <sys/types.h>

#include <cerrno>
#include <climits>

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

#endif
