// The native records a module has made and not yet freed. An object is a
// reference to a scalar holding a record's address; a script can put any
// number there, so an address is followed only when it names a record of
// the set. Each module that includes this gets its own copy.
#ifndef QUON_LIVE_RECORDS_H
#define QUON_LIVE_RECORDS_H

#include <cstring>
#include <unordered_set>

#include "quon.h"

class __attribute__((visibility("hidden"))) LiveRecords {
 public:
  void add(const void *record) { live_.insert(record); }
  // A new zeroed record of size bytes, registered.
  void *create(size_t size) {
    void *const record = Quon_safesyscalloc(1, size);
    add(record);
    return record;
  }
  // Unregisters and frees a record, wiping its first wipe bytes first
  // (so that no secret stays behind in freed memory).
  void destroy(void *record, size_t wipe = 0) {
    remove(record);
    if (wipe) memset(record, 0, wipe);
    Quon_safesysfree(record);
  }
  // True when record was live (and is no longer).
  bool remove(const void *record) { return live_.erase(record) != 0; }
  bool has(const void *record) const { return live_.count(record) != 0; }

  // The live record whose address the referent of ref holds, or null.
  void *named_by(SV *ref) const {
    void *const record = INT2PTR(void *, SvIV(SvRV(ref)));
    return has(record) ? record : nullptr;
  }

  // The live record of an object of cls (or a subclass), or null; typed,
  // when given, tells whether sv was such an object at all.
  void *object(SV *sv, const char *cls, bool *typed = nullptr) const {
    const bool is_object = SvROK(sv) && Quon_sv_derived_from(sv, cls);
    if (typed) *typed = is_object;
    return is_object ? named_by(sv) : nullptr;
  }

  // The live record behind DESTROY's argument, which only has to be a
  // reference (else sub dies naming param); null when it names none,
  // as after an explicit DESTROY.
  void *destroyed(SV *sv, const char *sub, const char *param) const {
    if (!SvROK(sv)) Quon_croak("%s: %s is not a reference", sub, param);
    return named_by(sv);
  }

 private:
  std::unordered_set<const void *> live_;
};

#endif
