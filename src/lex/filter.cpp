// Source filters: native functions between the source file and the
// tokenizer. Element 0 of the list is the newest filter; each reads from the
// element after it, and the oldest reads the source handle.
#include "quon.h"

// Text is pulled through the list by index: Quon_filter_gets starts at element 0, Quon_filter_read
// calls the filter at the index it is given, and an index past the oldest filter reads the source
// handle. A filter receives its own index, so it can reach its input by calling Quon_filter_read
// with the next one.
static inline AV *S_filters(void) { return QN_parser ? QN_parser->source_filters : nullptr; }

extern "C" SV *Quon_filter_add(filter_t funcp, SV *datasv) {
  if (!funcp || !QN_parser) return nullptr;
  if (!QN_parser->source_filters) QN_parser->source_filters = Quon_newAV();
  if (!datasv) datasv = Quon_newSV(0);
  SvUPGRADE(datasv, SVt_PVIO);
  IoDIRP(datasv) = (void *)funcp;
  IoFLAGS(datasv) |= IOFLAG_FAKE_DIR;
  Quon_av_unshift(QN_parser->source_filters, 1);
  Quon_av_store(QN_parser->source_filters, 0, datasv);
  return datasv;
}

extern "C" void Quon_filter_del(filter_t funcp) {
  AV *filters = S_filters();
  if (!filters || AvFILLp(filters) < 0) return;
  SV *oldest = AvARRAY(filters)[AvFILLp(filters)];
  if (oldest && oldest != &QN_sv_undef && SvTYPE(oldest) == SVt_PVIO && IoDIRP(oldest) == (void *)funcp) {
    // The function pointer sits in a directory-handle field, so it is cleared before the value can
    // be freed.
    IoFLAGS(oldest) &= (U8)~IOFLAG_FAKE_DIR;
    IoDIRP(oldest) = nullptr;
    SvREFCNT_dec(Quon_av_pop(filters));
    return;
  }
  Quon_die("filter_del can only delete in reverse order (currently)");
}

// Reads straight from the source handle, a block or a line.
static I32 S_read_source(SV *buf_sv, int maxlen) {
  QuonIO *handle = QN_parser->source_handle;
  const STRLEN old_len = SvCUR(buf_sv);
  if (maxlen > 0) {
    if (SvLEN(buf_sv) < old_len + (STRLEN)maxlen + 1) Quon_sv_grow(buf_sv, old_len + (STRLEN)maxlen + 1);
    const SSize_t got = handle ? Quon_QuonIO_read(handle, SvPVX(buf_sv) + old_len, (Size_t)maxlen) : 0;
    if (got <= 0) return handle && Quon_QuonIO_error(handle) ? -1 : 0;
    SvCUR_set(buf_sv, old_len + (STRLEN)got);
    SvPVX(buf_sv)[SvCUR(buf_sv)] = '\0';
    // The result is the buffer's whole length, not the bytes added: 5 bytes read after 10 give 15.
    // A result of 0 means the end and -1 a read error.
    return (I32)SvCUR(buf_sv);
  }
  if (!handle || !Quon_sv_gets(buf_sv, handle, (SSize_t)old_len)) return handle && Quon_QuonIO_error(handle) ? -1 : 0;
  return (I32)SvCUR(buf_sv);
}

extern "C" I32 Quon_filter_read(int idx, SV *buf_sv, int maxlen) {
  AV *filters = S_filters();
  if (!QN_parser || !filters) return -1;
  if (maxlen < 0) maxlen = 0x7fffffff;
  while (idx <= AvFILLp(filters) && AvARRAY(filters)[idx] == &QN_sv_undef) ++idx;
  // With two filters, indexes 0 and 1 call them and 2 reads the source; an emptied list goes
  // straight there from 0.
  if (idx > AvFILLp(filters)) return S_read_source(buf_sv, maxlen);
  SV *datasv = AvARRAY(filters)[idx];
  filter_t funcp = (filter_t)IoDIRP(datasv);
  return funcp(idx, buf_sv, maxlen);
}

extern "C" char *Quon_filter_gets(SV *sv, STRLEN append) {
  if (S_filters()) {
    // The source read appends at the current length, so a fresh line needs that length reset
    // first.
    if (!append) SvCUR_set(sv, 0);
    return Quon_filter_read(0, sv, 0) > 0 ? SvPVX(sv) : nullptr;
  }
  return Quon_sv_gets(sv, QN_parser->source_handle, (SSize_t)append);
}
