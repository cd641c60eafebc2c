// The sort operator and the sorting engine beneath it: a stable natural
// merge sort by default, a quicksort (optionally made stable through an
// index array) on request.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "quon.h"
#include "run/internal.h"
#include "run/pp_arith.h"
#include "value/internal.h"

// Counts whose pointer arrays do not fit a signed 32-bit byte size.
static constexpr size_t S_MAX_SORT = 1073741823;

// The engine's work areas: up to this many pointers live in the frame.
static constexpr size_t S_SMALL = 200;

static I32 S_cmp_desc(SV *a, SV *b) { return -QN_sort_RealCmp(a, b); }

// ---- Merge sort ----

// Once the runs outgrow the caches, each comparison meets values far from
// the last ones, and a comparator that follows references waits on each
// step of the way. While it runs, the next values on each side are
// fetched a step ahead for each step: the head four ahead, what it refers
// to three ahead, that one's body and element array two ahead, and an
// array's first elements one ahead.
static constexpr size_t S_PREFETCH_RUN = 2048;

static inline void S_prefetch_refs(SV **src, size_t at, size_t end) {
  if (at + 4 < end) __builtin_prefetch(src[at + 4]);
  if (at + 3 < end && SvROK(src[at + 3])) __builtin_prefetch(SvRV(src[at + 3]));
  if (at + 2 < end && SvROK(src[at + 2])) {
    SV *const r = SvRV(src[at + 2]);
    __builtin_prefetch(SvANY(r));
    if (SvTYPE(r) == SVt_PVAV) __builtin_prefetch(AvARRAY((AV *)r));
  }
  if (at + 1 < end && SvROK(src[at + 1])) {
    SV *const r = SvRV(src[at + 1]);
    if (SvTYPE(r) == SVt_PVAV) {
      SV **const ary = AvARRAY((AV *)r);
      const SSize_t fill = AvFILLp((AV *)r);
      for (SSize_t e = 0; e <= fill && e < 4; e++)
        if (ary[e]) __builtin_prefetch(ary[e]);
    }
  }
}

// Merges the sorted runs src[lo, mid) and src[mid, hi) into dst[lo, hi),
// the first run's elements before equal elements of the second.
// T is SV * but for the keys' own replay of a block's comparisons.
template <typename T, typename Cmp>
static void S_merge(T *src, T *dst, size_t lo, size_t mid, size_t hi, Cmp cmp) {
  size_t i = lo, j = mid, k = lo;
  if (std::is_same_v<T, SV *> && hi - lo >= S_PREFETCH_RUN) {
    while (i < mid && j < hi) {
      if (cmp(src[j], src[i]) < 0) {
        if constexpr (std::is_same_v<T, SV *>) S_prefetch_refs(src, j, hi);
        dst[k++] = src[j++];
      } else {
        if constexpr (std::is_same_v<T, SV *>) S_prefetch_refs(src, i, mid);
        dst[k++] = src[i++];
      }
    }
  }
  while (i < mid && j < hi) {
    if (cmp(src[j], src[i]) < 0)
      dst[k++] = src[j++];
    else
      dst[k++] = src[i++];
  }
  while (i < mid) dst[k++] = src[i++];
  while (j < hi) dst[k++] = src[j++];
}

// Owns a work buffer taken with Newx: a comparison may die, and the die
// unwinds through the sort as an exception, so the buffer goes with it.
struct S_free_buffer {
  void operator()(void *p) const { Safefree(p); }
};

// The merge sort proper, with the comparison known to the compiler where
// it can be (a sort block's runner), so that it is not called through a
// pointer once per comparison.
template <typename T, typename Cmp>
static void S_mergesort_with(T *base, size_t nmemb, Cmp cmp) {
  T small[S_SMALL];
  T *aux = nmemb <= S_SMALL ? small : nullptr;
  std::unique_ptr<T, S_free_buffer> held;
  if (!aux) {
    Newx(aux, nmemb, T);
    held.reset(aux);
  }
  // Natural runs: strictly descending ones are reversed in place, which
  // never moves equal elements past each other.
  std::vector<size_t> runs;
  runs.push_back(0);
  for (size_t i = 0; i < nmemb;) {
    size_t j = i + 1;
    if (j < nmemb && cmp(base[j - 1], base[j]) > 0) {
      while (j < nmemb && cmp(base[j - 1], base[j]) > 0) j++;
      for (size_t a = i, b = j - 1; a < b; a++, b--) {
        const T t = base[a];
        base[a] = base[b];
        base[b] = t;
      }
    } else {
      while (j < nmemb && cmp(base[j - 1], base[j]) <= 0) j++;
    }
    runs.push_back(j);
    i = j;
  }
  T *src = base, *dst = aux;
  while (runs.size() > 2) {
    std::vector<size_t> merged;
    merged.push_back(0);
    size_t r = 0;
    for (; r + 2 < runs.size(); r += 2) {
      S_merge(src, dst, runs[r], runs[r + 1], runs[r + 2], cmp);
      merged.push_back(runs[r + 2]);
    }
    if (r + 1 < runs.size()) {
      Copy(src + runs[r], dst + runs[r], runs[r + 1] - runs[r], T);
      merged.push_back(runs[r + 1]);
    }
    runs.swap(merged);
    T *const t = src;
    src = dst;
    dst = t;
  }
  if (src != base) Copy(src, base, nmemb, T);
}

static void S_mergesortsv(SV **base, size_t nmemb, SVCOMPARE_t cmp, U32 flags) {
  if (nmemb < 2) return;
  if (nmemb > S_MAX_SORT) Quon_croak_memory_wrap();
  if (flags & SORT_DESCENDING) {
    SVCOMPARE_t const savecmp = QN_sort_RealCmp;
    QN_sort_RealCmp = cmp;
    S_mergesort_with(base, nmemb, S_cmp_desc);
    QN_sort_RealCmp = savecmp;
  } else {
    S_mergesort_with(base, nmemb, cmp);
  }
}

// ---- Quicksort ----

static inline void S_swap(SV **a, SV **b) {
  SV *const t = *a;
  *a = *b;
  *b = t;
}

// An unstable quicksort with three-way partitioning; large inputs are
// shuffled first so that no input order is quadratic.
static void S_qsortsvu(SV **array, size_t n, SVCOMPARE_t cmp) {
  if (n < 2) return;
  if (n > 255) {
    for (size_t k = n; k >= 2; k--) {
      const size_t j = (size_t)(drand48() * (double)k);
      S_swap(&array[j], &array[k - 1]);
    }
  }
  struct Part {
    SSize_t left, right;
  };
  std::vector<Part> pending;
  pending.push_back({0, (SSize_t)n - 1});
  while (!pending.empty()) {
    Part p = pending.back();
    pending.pop_back();
    while (p.right - p.left >= 6) {
      // Median of three into the middle, then partition around it.
      const SSize_t m = p.left + (p.right - p.left) / 2;
      if (cmp(array[m - 1], array[m]) > 0) S_swap(&array[m - 1], &array[m]);
      if (cmp(array[m], array[m + 1]) > 0) {
        S_swap(&array[m], &array[m + 1]);
        if (cmp(array[m - 1], array[m]) > 0) S_swap(&array[m - 1], &array[m]);
      }
      SV *const pivot = array[m];
      SSize_t lt = p.left, i = p.left, gt = p.right;
      while (i <= gt) {
        const I32 c = cmp(array[i], pivot);
        if (c < 0)
          S_swap(&array[lt++], &array[i++]);
        else if (c > 0)
          S_swap(&array[i], &array[gt--]);
        else
          i++;
      }
      Part lower{p.left, lt - 1}, upper{gt + 1, p.right};
      if (lower.right - lower.left > upper.right - upper.left) {
        pending.push_back(lower);
        p = upper;
      } else {
        pending.push_back(upper);
        p = lower;
      }
    }
    for (SSize_t i = p.left + 1; i <= p.right; i++) {
      for (SSize_t j = i; j > p.left && cmp(array[j - 1], array[j]) > 0; j--) S_swap(&array[j - 1], &array[j]);
    }
  }
}

// Compare through the index array; ties go by slot address, so equal
// values keep their order in both directions.
static I32 S_cmpindir(SV *a, SV *b) {
  SV **const ap = (SV **)a;
  SV **const bp = (SV **)b;
  const I32 r = QN_sort_RealCmp(*ap, *bp);
  if (r) return r;
  return ap < bp ? -1 : ap > bp ? 1 : 0;
}

static I32 S_cmpindir_desc(SV *a, SV *b) {
  SV **const ap = (SV **)a;
  SV **const bp = (SV **)b;
  const I32 r = -QN_sort_RealCmp(*ap, *bp);
  if (r) return r;
  return ap < bp ? -1 : ap > bp ? 1 : 0;
}

static void S_qsortsv(SV **list, size_t nmemb, SVCOMPARE_t cmp, U32 flags) {
  if (nmemb > S_MAX_SORT) Quon_croak_memory_wrap();
  if (!(flags & SORT_STABLE)) {
    if (flags & SORT_DESCENDING) {
      SVCOMPARE_t const savecmp = QN_sort_RealCmp;
      QN_sort_RealCmp = cmp;
      S_qsortsvu(list, nmemb, S_cmp_desc);
      QN_sort_RealCmp = savecmp;
    } else {
      S_qsortsvu(list, nmemb, cmp);
    }
    return;
  }
  if (nmemb < 2) return;
  SV **small[S_SMALL];
  SV ***indir = nmemb <= S_SMALL ? small : nullptr;
  std::unique_ptr<SV **, S_free_buffer> held;
  if (!indir) {
    Newx(indir, nmemb, SV **);
    held.reset(indir);
  }
  for (size_t i = 0; i < nmemb; i++) indir[i] = &list[i];
  SVCOMPARE_t const savecmp = QN_sort_RealCmp;
  QN_sort_RealCmp = cmp;
  S_qsortsvu((SV **)indir, nmemb, (flags & SORT_DESCENDING) ? S_cmpindir_desc : S_cmpindir);
  // Apply the permutation by following its cycles.
  for (size_t i = nmemb; i-- > 0;) {
    if (indir[i] == &list[i]) continue;
    SV *const saved = list[i];
    size_t j = i;
    for (;;) {
      const size_t k = (size_t)(indir[j] - list);
      indir[j] = &list[j];
      if (k == i) {
        list[j] = saved;
        break;
      }
      list[j] = list[k];
      j = k;
    }
  }
  QN_sort_RealCmp = savecmp;
}

extern "C" void Quon_sortsv_flags(SV **array, size_t nmemb, SVCOMPARE_t cmp, U32 flags) {
  if (flags & SORT_QUICKSORT)
    S_qsortsv(array, nmemb, cmp, flags);
  else
    S_mergesortsv(array, nmemb, cmp, flags);
}

extern "C" void Quon_sortsv(SV **array, size_t nmemb, SVCOMPARE_t cmp) { Quon_sortsv_flags(array, nmemb, cmp, 0); }

// ---- Comparison functions ----

static inline NV S_num_of(SV *sv) {
  if (SvNOK(sv)) return SvNVX(sv);
  if (SvIOK(sv) && !SvIsUV(sv)) return (NV)SvIVX(sv);
  return Quon_sv_2nv(sv);
}

static I32 S_sv_ncmp(SV *a, SV *b) {
  const NV x = S_num_of(a), y = S_num_of(b);
  return x < y ? -1 : x > y ? 1 : 0;
}

static I32 S_sv_i_ncmp(SV *a, SV *b) {
  const IV x = SvIOK(a) ? SvIVX(a) : Quon_sv_2iv_flags(a, SV_GMAGIC);
  const IV y = SvIOK(b) ? SvIVX(b) : Quon_sv_2iv_flags(b, SV_GMAGIC);
  return x < y ? -1 : x > y ? 1 : 0;
}

static inline bool S_overloaded(SV *sv) {
  return SvROK(sv) && SvRV(sv) && (SvFLAGS(SvRV(sv)) & SVf_OVERLOAD);
}

// The overloaded comparison, or false when no method gave a result.
static bool S_amagic_compare(SV *a, SV *b, int method, I32 *result) {
  if (!QN_amagic_generation || (!S_overloaded(a) && !S_overloaded(b))) return false;
  SV *const r = Quon_amagic_call(a, b, method, 0);
  if (!r) return false;
  if (SvIOK(r)) {
    const IV v = SvIVX(r);
    *result = v > 0 ? 1 : v < 0 ? -1 : 0;
  } else {
    const NV v = SvNV(r);
    *result = v > 0 ? 1 : v == 0 ? 0 : -1;
  }
  return true;
}

static I32 S_amagic_ncmp(SV *a, SV *b) {
  I32 r;
  return S_amagic_compare(a, b, AMG_NCMP, &r) ? r : S_sv_ncmp(a, b);
}
static I32 S_amagic_i_ncmp(SV *a, SV *b) {
  I32 r;
  return S_amagic_compare(a, b, AMG_NCMP, &r) ? r : S_sv_i_ncmp(a, b);
}
static I32 S_amagic_cmp(SV *a, SV *b) {
  I32 r;
  return S_amagic_compare(a, b, AMG_SCMP, &r) ? r : Quon_sv_cmp(a, b);
}
static I32 S_amagic_cmp_locale(SV *a, SV *b) {
  I32 r;
  return S_amagic_compare(a, b, AMG_SCMP, &r) ? r : Quon_sv_cmp_locale(a, b);
}

// The one value a comparator left, as an integer; scopes it opened are
// closed.
static I32 S_comparator_result(I32 oldscope, I32 oldsave) {
  if (QN_stack_sp != QN_stack_base + 1) Quon_croak("Sort subroutine didn't return single value");
  SV *const r = *QN_stack_sp;
  const IV v = SvIOK(r) ? SvIVX(r) : Quon_sv_2iv_flags(r, SV_GMAGIC);
  const I32 result = v > 0 ? 1 : v < 0 ? -1 : 0;
  // A simple block leaves nothing to undo: no call then.
  while (QN_scopestack_ix > oldscope) LEAVE;
  if (QN_savestack_ix > oldsave) Quon_leave_scope(oldsave);
  return result;
}

// Runs the comparator's ops from QN_sortcop until one returns no op: the
// standard run loop, written out here so that a comparison costs no call
// of it; a debugging run loop is still called.
static inline void S_run_comparator(void) {
  QN_op = QN_sortcop;
  if (QN_runops != Quon_runops_standard) {
    QN_runops();
    return;
  }
  OP *op = QN_sortcop;
  for (;;) {
    if (!(QN_op = op = op->op_ppaddr())) break;
    if (!(QN_op = op = op->op_ppaddr())) break;
    if (UNLIKELY(QN_sig_pending)) Quon_despatch_signals();
  }
  QN_tainted = false;
}

static inline I32 S_sortcv(SV *a, SV *b) {
  const I32 oldsave = QN_savestack_ix;
  const I32 oldscope = QN_scopestack_ix;
  GvSV(QN_firstgv) = a;
  GvSV(QN_secondgv) = b;
  QN_stack_sp = QN_stack_base;
  S_run_comparator();
  return S_comparator_result(oldscope, oldsave);
}

static I32 S_sortcv_stacked(SV *a, SV *b) {
  const I32 oldsave = QN_savestack_ix;
  const I32 oldscope = QN_scopestack_ix;
  AV *const av = GvAV(QN_defgv);
  if (AvMAX(av) < 1) {
    SV **const ary = AvALLOC(av);
    if (AvARRAY(av) != ary) {
      AvMAX(av) += AvARRAY(av) - AvALLOC(av);
      AvARRAY(av) = ary;
    }
    if (AvMAX(av) < 1) Quon_av_extend(av, 1);
  }
  AvFILLp(av) = 1;
  AvARRAY(av)[0] = a;
  AvARRAY(av)[1] = b;
  QN_stack_sp = QN_stack_base;
  S_run_comparator();
  return S_comparator_result(oldscope, oldsave);
}

static I32 S_sortcv_xsub(SV *a, SV *b) {
  const I32 oldsave = QN_savestack_ix;
  const I32 oldscope = QN_scopestack_ix;
  CV *const cv = (CV *)QN_sortcop;
  SV **sp = QN_stack_base;
  PUSHMARK(sp);
  sp = stack_extend(sp, 2);
  *++sp = a;
  *++sp = b;
  QN_stack_sp = sp;
  CvXSUB(cv)(cv);
  return S_comparator_result(oldscope, oldsave);
}

// ---- The sort operator ----

static void S_clear_readonly(void *av) { SvREADONLY_off((SV *)av); }

// ---- Sorting on extracted keys ----

// The built-in comparisons of plain values sort faster on keys taken out of
// each value once: a comparison then reads one small record instead of the
// head, body and buffer of two values. The sort stays stable, so the
// result is the merge sort's; any value the comparison might treat
// specially (magic, overloading, NaN, mixed UTF-8) keeps the general path.

template <typename Key>
struct SortKey {
  Key key;
  SV *sv;
};

template <typename Key, typename Less>
static void S_sort_keyed(SV **first, SSize_t count, std::vector<SortKey<Key>> &keys, bool descending, Less less) {
  if (descending)
    std::stable_sort(keys.begin(), keys.end(), [&](const SortKey<Key> &a, const SortKey<Key> &b) { return less(b.key, a.key); });
  else
    std::stable_sort(keys.begin(), keys.end(), [&](const SortKey<Key> &a, const SortKey<Key> &b) { return less(a.key, b.key); });
  for (SSize_t i = 0; i < count; i++) first[i] = keys[i].sv;
}

// Large lists sort on 64-bit keys that order as unsigned numbers, by a
// least-significant-digit radix sort: eleven bits per pass, and a digit in
// which every key agrees costs no pass. That reads the list a few times in order
// where merging reads it about log2(n) times. Keys of a descending sort
// are complemented, so equal keys keep their order either way.
struct RadixRec {
  U64 key;
  SV *sv;
};

// The same with the position of the element's keys in place of the element.
struct KeyRec {
  U64 key;
  size_t idx;
};

static constexpr SSize_t S_RADIX_MIN = 4096;

static constexpr int S_RADIX_BITS = 11, S_RADIX_PASSES = (64 + S_RADIX_BITS - 1) / S_RADIX_BITS;
static constexpr size_t S_RADIX_SIZE = (size_t)1 << S_RADIX_BITS;

template <typename Rec>
static void S_radix_sort(Rec *recs, size_t n) {
  std::vector<size_t> counts(S_RADIX_PASSES * S_RADIX_SIZE);
  const U64 mask = S_RADIX_SIZE - 1;
  for (size_t i = 0; i < n; i++) {
    const U64 k = recs[i].key;
    for (int p = 0; p < S_RADIX_PASSES; p++) counts[(size_t)p * S_RADIX_SIZE + ((k >> (S_RADIX_BITS * p)) & mask)]++;
  }
  std::vector<Rec> spare(n);
  Rec *src = recs, *dst = spare.data();
  for (int p = 0; p < S_RADIX_PASSES; p++) {
    size_t *const c = &counts[(size_t)p * S_RADIX_SIZE];
    const int shift = S_RADIX_BITS * p;
    if (c[(src[0].key >> shift) & mask] == n) continue;
    size_t sum = 0;
    for (size_t d = 0; d < S_RADIX_SIZE; d++) {
      const size_t t = c[d];
      c[d] = sum;
      sum += t;
    }
    for (size_t i = 0; i < n; i++) dst[c[(src[i].key >> shift) & mask]++] = src[i];
    Rec *const t = src;
    src = dst;
    dst = t;
  }
  if (src != recs) Copy(src, recs, n, Rec);
}

static inline U64 S_iv_bits(IV v) { return (U64)v ^ ((U64)1 << 63); }

// Negative zero compares equal to zero and must keep its place among zeros.
static inline U64 S_nv_bits(NV v) {
  if (v == 0) v = 0.0;
  U64 b;
  memcpy(&b, &v, sizeof b);
  return (b >> 63) ? ~b : b | ((U64)1 << 63);
}

static void S_radix_finish(SV **first, std::vector<RadixRec> &recs) {
  S_radix_sort(recs.data(), recs.size());
  for (size_t i = 0; i < recs.size(); i++) first[i] = recs[i].sv;
}

static bool S_sort_by_iv(SV **first, SSize_t count, bool descending) {
  if (count >= S_RADIX_MIN) {
    std::vector<RadixRec> recs((size_t)count);
    const U64 flip = descending ? ~(U64)0 : 0;
    for (SSize_t i = 0; i < count; i++) {
      SV *const v = first[i];
      if (SvGMAGICAL(v) || !SvIOK(v)) return false;
      recs[(size_t)i] = {S_iv_bits(SvIVX(v)) ^ flip, v};
    }
    S_radix_finish(first, recs);
    return true;
  }
  std::vector<SortKey<IV>> keys((size_t)count);
  for (SSize_t i = 0; i < count; i++) {
    SV *const v = first[i];
    if (SvGMAGICAL(v) || !SvIOK(v)) return false;
    keys[(size_t)i] = {SvIVX(v), v};
  }
  S_sort_keyed(first, count, keys, descending, [](IV a, IV b) { return a < b; });
  return true;
}

static inline bool S_nv_key_ok(SV *v) { return !SvGMAGICAL(v) && (SvNOK(v) || (SvIOK(v) && !SvIsUV(v))); }

static bool S_sort_by_nv(SV **first, SSize_t count, bool descending) {
  if (count >= S_RADIX_MIN) {
    std::vector<RadixRec> recs((size_t)count);
    const U64 flip = descending ? ~(U64)0 : 0;
    for (SSize_t i = 0; i < count; i++) {
      SV *const v = first[i];
      if (!S_nv_key_ok(v)) return false;
      const NV n = S_num_of(v);
      if (n != n) return false;  // NaN orders with nothing
      recs[(size_t)i] = {S_nv_bits(n) ^ flip, v};
    }
    S_radix_finish(first, recs);
    return true;
  }
  std::vector<SortKey<NV>> keys((size_t)count);
  for (SSize_t i = 0; i < count; i++) {
    SV *const v = first[i];
    if (!S_nv_key_ok(v)) return false;
    const NV n = S_num_of(v);
    if (n != n) return false;
    keys[(size_t)i] = {n, v};
  }
  S_sort_keyed(first, count, keys, descending, [](NV a, NV b) { return a < b; });
  return true;
}

// A string key: its first eight bytes as a big-endian number (zero-padded),
// so that most comparisons decide without reaching the buffer.
struct StrKey {
  U64 prefix;
  const char *pv;
  STRLEN len;
};

// Strings whose prefixes are equal: the rest of the bytes, then the length.
static inline bool S_str_tail_less(const char *apv, STRLEN alen, const char *bpv, STRLEN blen) {
  const STRLEN n = alen < blen ? alen : blen;
  if (n > 8) {
    const int r = memcmp(apv + 8, bpv + 8, n - 8);
    if (r) return r < 0;
  }
  return alen < blen;
}

static inline bool S_str_less(const StrKey &a, const StrKey &b) {
  if (a.prefix != b.prefix) return a.prefix < b.prefix;
  return S_str_tail_less(a.pv, a.len, b.pv, b.len);
}

static inline U64 S_str_prefix(const char *pv, STRLEN len) {
  U64 prefix = 0;
  const STRLEN n = len < 8 ? len : 8;
  for (STRLEN j = 0; j < 8; j++) prefix = (prefix << 8) | (j < n ? (U8)pv[j] : 0);
  return prefix;
}

// After the radix sort on prefixes, each run of equal prefixes is put in
// order by the rest of its strings (stably, so the order stays the merge
// sort's).
static void S_sort_prefix_runs(std::vector<RadixRec> &recs, bool descending) {
  auto tail_less = [](const RadixRec &a, const RadixRec &b) {
    return S_str_tail_less(SvPVX(a.sv), SvCUR(a.sv), SvPVX(b.sv), SvCUR(b.sv));
  };
  const size_t n = recs.size();
  for (size_t i = 0; i < n;) {
    size_t j = i + 1;
    while (j < n && recs[j].key == recs[i].key) j++;
    if (j - i > 1) {
      if (descending)
        std::stable_sort(recs.begin() + (SSize_t)i, recs.begin() + (SSize_t)j,
                         [&](const RadixRec &a, const RadixRec &b) { return tail_less(b, a); });
      else
        std::stable_sort(recs.begin() + (SSize_t)i, recs.begin() + (SSize_t)j, tail_less);
    }
    i = j;
  }
}

static bool S_sort_by_string(SV **first, SSize_t count, bool descending) {
  const bool utf8 = count > 0 && SvUTF8(first[0]);
  if (count >= S_RADIX_MIN) {
    std::vector<RadixRec> recs((size_t)count);
    const U64 flip = descending ? ~(U64)0 : 0;
    for (SSize_t i = 0; i < count; i++) {
      SV *const v = first[i];
      if (SvGMAGICAL(v) || !SvPOK(v) || (bool)SvUTF8(v) != utf8) return false;
      recs[(size_t)i] = {S_str_prefix(SvPVX(v), SvCUR(v)) ^ flip, v};
    }
    S_radix_sort(recs.data(), recs.size());
    S_sort_prefix_runs(recs, descending);
    for (size_t i = 0; i < recs.size(); i++) first[i] = recs[i].sv;
    return true;
  }
  std::vector<SortKey<StrKey>> keys((size_t)count);
  for (SSize_t i = 0; i < count; i++) {
    SV *const v = first[i];
    if (SvGMAGICAL(v) || !SvPOK(v) || (bool)SvUTF8(v) != utf8) return false;
    keys[(size_t)i] = {{S_str_prefix(SvPVX(v), SvCUR(v)), SvPVX(v), SvCUR(v)}, v};
  }
  S_sort_keyed(first, count, keys, descending, S_str_less);
  return true;
}

// Sorts with the built-in comparison on keys when every value allows it.
static bool S_sort_builtin_keyed(SV **first, SSize_t count, bool numeric, bool by_iv, U32 flags) {
  if (flags & SORT_QUICKSORT) return false;
  const bool descending = flags & SORT_DESCENDING;
  if (numeric) return by_iv ? S_sort_by_iv(first, count, descending) : S_sort_by_nv(first, count, descending);
  return S_sort_by_string(first, count, descending);
}

// ---- Sort blocks of key comparisons ----

// A block that only compares keys of $a and $b joined by || or `or`
// ({ $c{$b} <=> $c{$a} || lc($a->{name}) cmp lc($b->{name}) }), perhaps
// returned, orders the list by a tuple of keys. Each element's keys are
// then fetched once and the list is sorted stably on them, which gives
// what the merge sort running the block gives, without the block's ops
// and the pointer chasing per comparison. Whatever the block could see
// differently (magic, overloading, a missing element, a value that would
// vivify, need converting with a warning or convert differently with the
// order of comparisons, NaN, mixed UTF-8, locale) leaves the block to run.

static constexpr int S_MAX_TERMS = 4, S_MAX_STEPS = 3;

// One subscript on the way from an element to its key: ->[index] or ->{key}.
struct KeyStep {
  bool array;
  IV index;
  SV *key;
};

enum class Fold : U8 { None, Lower, Upper, Length };

// A key: the element itself or one hash's value at it ($h{$a}), then up to
// S_MAX_STEPS constant subscripts ($a->[1], $h{$a}{score}), then lc or uc
// (compared with cmp) or length (compared with <=>).
struct BlockTerm {
  HV *hv;
  KeyStep step[S_MAX_STEPS];
  int steps;
  Fold fold;
  bool string;      // cmp rather than <=>
  bool descending;  // $b on the left
};

enum class KeyMode : U8 { Integer, Float, String };

union KeyPart {
  IV iv;
  NV nv;
  struct {
    const char *pv;
    STRLEN len;
  } s;
};

static OP *S_unwrap_null(OP *o) {
  while (o && o->op_type == OP_NULL && (o->op_flags & OPf_KIDS) && cUNOPx(o)->op_first &&
         !cUNOPx(o)->op_first->op_sibling)
    o = cUNOPx(o)->op_first;
  return o;
}

// 0 for a plain read of $a, 1 for $b, -1 for anything else.
static int S_ab_of(OP *o, GV *a, GV *b) {
  o = S_unwrap_null(o);
  if (!o || o->op_type != OP_GVSV || (o->op_private & OPpLVAL_INTRO) || (o->op_flags & OPf_MOD)) return -1;
  GV *const gv = (GV *)cSVOPx(o)->op_sv;
  return gv == a ? 0 : gv == b ? 1 : -1;
}

// The same for $a or $b about to be dereferenced ($a->[...], $$a{...}).
static int S_ab_ref_of(OP *o, GV *a, GV *b) {
  GV *gv = nullptr;
  if (o->op_type == OP_GVSV) {
    gv = (GV *)cSVOPx(o)->op_sv;
  } else if (o->op_type == OP_RV2SV && (o->op_flags & OPf_KIDS)) {
    OP *const g = cUNOPx(o)->op_first;
    if (!g || g->op_type != OP_GV || g->op_sibling) return -1;
    gv = (GV *)cSVOPx(g)->op_sv;
  }
  return gv && gv == a ? 0 : gv && gv == b ? 1 : -1;
}

// The hash of %h or of a lexical hash, or null.
static HV *S_hash_of(OP *h) {
  if (h->op_type == OP_PADHV && !(h->op_private & OPpLVAL_INTRO)) return (HV *)QN_curpad[h->op_targ];
  if (h->op_type == OP_RV2HV && (h->op_flags & OPf_KIDS) && !(h->op_private & OPpLVAL_INTRO)) {
    OP *const g = cUNOPx(h)->op_first;
    if (g && g->op_type == OP_GV && !g->op_sibling) return GvHV((GV *)cSVOPx(g)->op_sv);
  }
  return nullptr;
}

// A read of $a or $b, of $h{$a}, and constant subscripts of those: *which
// tells $a from $b. inner: the value is dereferenced further, which marks
// its op as a possible lvalue (a missing one would be vivified: the keys'
// fetch turns those down when it meets them).
static bool S_parse_operand(OP *o, GV *a, GV *b, int *which, BlockTerm *t, bool inner) {
  o = S_unwrap_null(o);
  if (!o || (o->op_private & OPpLVAL_INTRO)) return false;
  if (!inner && (o->op_flags & OPf_MOD)) return false;
  if (o->op_type == OP_GVSV || o->op_type == OP_RV2SV) {
    if (!inner && (o->op_private & OPpDEREF)) return false;
    *which = S_ab_ref_of(o, a, b);
    t->hv = nullptr;
    t->steps = 0;
    return *which >= 0;
  }
  if (o->op_type != OP_AELEM && o->op_type != OP_HELEM) return false;
  if ((o->op_private & (OPpLVAL_DEFER | OPpMAYBE_LVSUB)) || (!inner && (o->op_private & OPpDEREF))) return false;
  const bool array = o->op_type == OP_AELEM;
  OP *const agg = cBINOPx(o)->op_first;
  OP *const k = agg ? agg->op_sibling : nullptr;
  if (!k || k->op_sibling) return false;
  if (!array && (*which = S_ab_of(k, a, b)) >= 0) {
    t->hv = S_hash_of(agg);
    t->steps = 0;
    return t->hv != nullptr;
  }
  if (k->op_type != OP_CONST || agg->op_type != (array ? OP_RV2AV : OP_RV2HV) || !(agg->op_flags & OPf_KIDS) ||
      (agg->op_private & OPpLVAL_INTRO))
    return false;
  OP *const ref = cUNOPx(agg)->op_first;
  if (!ref || ref->op_sibling || !S_parse_operand(ref, a, b, which, t, true) || t->steps == S_MAX_STEPS) return false;
  SV *const key = cSVOPx(k)->op_sv;
  if (!key || SvMAGICAL(key) || SvROK(key)) return false;
  KeyStep &s = t->step[t->steps++];
  s.array = array;
  s.index = 0;
  s.key = nullptr;
  if (array) {
    if ((SvFLAGS(key) & (SVf_IOK | SVf_NOK | SVf_IVisUV)) != SVf_IOK || SvIVX(key) < 0) return false;
    s.index = SvIVX(key);
  } else {
    if (!SvPOK(key)) return false;
    s.key = key;
  }
  return true;
}

static bool S_same_key(const BlockTerm &x, const BlockTerm &y) {
  if (x.hv != y.hv || x.steps != y.steps) return false;
  for (int s = 0; s < x.steps; s++) {
    const KeyStep &p = x.step[s], &q = y.step[s];
    if (p.array != q.array) return false;
    if (p.array ? p.index != q.index
                : SvCUR(p.key) != SvCUR(q.key) || (bool)SvUTF8(p.key) != (bool)SvUTF8(q.key) ||
                      memcmp(SvPVX(p.key), SvPVX(q.key), SvCUR(p.key)) != 0)
      return false;
  }
  return true;
}

// lc(X), uc(X) or length(X): X and the fold; anything else as it is.
static OP *S_fold_of(OP *o, Fold *fold) {
  o = S_unwrap_null(o);
  *fold = Fold::None;
  if (o && (o->op_type == OP_LC || o->op_type == OP_UC || o->op_type == OP_LENGTH) && (o->op_flags & OPf_KIDS) &&
      !(o->op_private & OPpTARGET_MY)) {
    OP *const kid = cUNOPx(o)->op_first;
    if (kid && !kid->op_sibling) {
      *fold = o->op_type == OP_LC ? Fold::Lower : o->op_type == OP_UC ? Fold::Upper : Fold::Length;
      return kid;
    }
  }
  return o;
}

static bool S_parse_term(OP *o, GV *a, GV *b, BlockTerm *t) {
  o = S_unwrap_null(o);
  if (!o || (o->op_type != OP_NCMP && o->op_type != OP_SCMP) || (o->op_private & OPpTARGET_MY)) return false;
  OP *const l = cBINOPx(o)->op_first;
  OP *const r = l ? l->op_sibling : nullptr;
  if (!r || r->op_sibling) return false;
  Fold fl, fr;
  OP *const lo = S_fold_of(l, &fl), *const ro = S_fold_of(r, &fr);
  if (fl != fr || (fl != Fold::None && (fl == Fold::Length) != (o->op_type == OP_NCMP))) return false;
  BlockTerm rt;
  int wl, wr;
  if (!S_parse_operand(lo, a, b, &wl, t, false) || !S_parse_operand(ro, a, b, &wr, &rt, false) || wl == wr ||
      !S_same_key(*t, rt))
    return false;
  t->fold = fl;
  t->string = o->op_type == OP_SCMP;
  t->descending = wl == 1;
  return true;
}

static bool S_parse_expr(OP *o, GV *a, GV *b, BlockTerm *terms, int *n) {
  o = S_unwrap_null(o);
  if (!o) return false;
  if (o->op_type == OP_OR) {
    OP *const first = cLOGOPx(o)->op_first;
    OP *const other = first ? first->op_sibling : nullptr;
    return other && !other->op_sibling && S_parse_expr(first, a, b, terms, n) && S_parse_expr(other, a, b, terms, n);
  }
  if (*n == S_MAX_TERMS) return false;
  return S_parse_term(o, a, b, &terms[(*n)++]);
}

// The terms of a comparator's one expression (or `return` of it), or 0
// when it is not one.
static int S_parse_statement(OP *o, BlockTerm *terms) {
  if (!o || o->op_sibling) return 0;
  if (o->op_type == OP_RETURN && (o->op_flags & OPf_KIDS)) {
    OP *const mark = cUNOPx(o)->op_first;
    if (!mark || mark->op_type != OP_PUSHMARK || !mark->op_sibling || mark->op_sibling->op_sibling) return 0;
    o = mark->op_sibling;
  }
  GV *const a = Quon_gv_fetchpvn_flags("a", 1, GVFETCH_ADD | GVFETCH_NOTQUAL, SVt_PV);
  GV *const b = Quon_gv_fetchpvn_flags("b", 1, GVFETCH_ADD | GVFETCH_NOTQUAL, SVt_PV);
  int n = 0;
  if (!S_parse_expr(o, a, b, terms, &n)) return 0;
  for (int t = 0; t < n; t++)
    if (terms[t].hv && (SvMAGICAL(terms[t].hv) || SvREADONLY(terms[t].hv))) return 0;  // tied, restricted
  return n;
}

// The terms of a sort block's body, or 0 when it is not such a block.
static int S_parse_block(OP *scope, BlockTerm *terms) {
  if (!scope || scope->op_type != OP_SCOPE || !(scope->op_flags & OPf_KIDS)) return 0;
  OP *o = cUNOPx(scope)->op_first;
  if (o && o->op_type == OP_NULL && !(o->op_flags & OPf_KIDS)) o = o->op_sibling;  // the statement's marker
  return S_parse_statement(o, terms);
}

// The same for a named sort sub whose body is one such expression
// (sub by_age { $a->{age} <=> $b->{age} }): its $a and $b are the sort's
// only when the sub was compiled in the package the sort sets them in.
static int S_parse_sub(CV *cv, BlockTerm *terms) {
  OP *const root = CvROOT(cv);
  if (!root || root->op_type != OP_LEAVESUB || !(root->op_flags & OPf_KIDS)) return 0;
  OP *const body = cUNOPx(root)->op_first;
  if (!body || body->op_type != OP_LINESEQ || !(body->op_flags & OPf_KIDS)) return 0;
  OP *o = cLISTOPx(body)->op_first;
  if (o && o->op_type == OP_NEXTSTATE) o = o->op_sibling;
  // A lexical hash it reads is one the sub closed over: it sits in the
  // sub's own pad (every depth shares it), not in the sorting code's.
  AV *const padlist = CvPADLIST(cv);
  if (!padlist || AvFILLp(padlist) < 1) return 0;
  SV **const saved = QN_curpad;
  QN_curpad = AvARRAY((AV *)AvARRAY(padlist)[1]);
  const int n = S_parse_statement(o, terms);
  QN_curpad = saved;
  return n;
}

static inline bool S_plain_value(const SV *v) { return v && !(SvFLAGS(v) & (SVs_GMG | SVf_ROK)); }

// The value a term compares for the element e, or null when reading it
// could vivify, warn, die or run code, or would find nothing.
// Only the first term is compared every time: an integer element is made
// a hash key (which gives it its text) only there (first).
static SV *S_term_value(SV *e, const BlockTerm &t, bool first) {
  SV *v = e;
  if (t.hv) {
    if (!S_plain_value(e) || !(SvPOK(e) || (first && S_is_plain_integer(e)))) return nullptr;
    HE *const he = Quon_hv_fetch_ent(t.hv, e, 0, 0);
    if (!he) return nullptr;
    v = HeVAL(he);
  }
  for (int s = 0; s < t.steps; s++) {
    // A plain reference to a plain array or hash, neither tied nor
    // restricted nor blessed into overloading: anything else would
    // vivify, die, warn or run code.
    if (!v || (SvFLAGS(v) & (SVf_ROK | SVs_GMG)) != SVf_ROK) return nullptr;
    SV *const agg = SvRV(v);
    const KeyStep &st = t.step[s];
    if (!agg || SvTYPE(agg) != (st.array ? SVt_PVAV : SVt_PVHV) || (SvFLAGS(agg) & SVf_OVERLOAD) ||
        SvMAGICAL(agg) || SvREADONLY(agg))
      return nullptr;
    if (st.array) {
      AV *const av = (AV *)agg;
      if (st.index > AvFILLp(av)) return nullptr;
      v = AvARRAY(av)[st.index];
      if (!v || v == &QN_sv_undef) return nullptr;
    } else {
      HE *const he = Quon_hv_fetch_ent((HV *)agg, st.key, 0, 0);
      if (!he) return nullptr;
      v = HeVAL(he);
    }
  }
  return v;
}

// Number text with no number cached yet, which the numeric comparison
// converts with no warning: digits with a minus sign or none, and a
// fraction of digits or none. 1 for an integer (at most 18 digits, whose
// conversion is then the same whichever comparison makes it first), 2 for
// a fraction (at most 15 digits each side), 0 for anything else.
static int S_number_text(const SV *v) {
  if ((SvFLAGS(v) & (SVf_POK | SVp_IOK | SVp_NOK | SVs_GMG | SVf_ROK)) != SVf_POK) return 0;
  const char *s = SvPVX_const(v);
  const char *const end = s + SvCUR(v);
  if (s < end && *s == '-') s++;
  const char *const digits = s;
  while (s < end && (unsigned)(U8)*s - '0' <= 9) s++;
  const size_t whole = (size_t)(s - digits);
  if (s == end) return whole >= 1 && whole <= 18 ? 1 : 0;
  if (*s++ != '.' || whole < 1 || whole > 15) return 0;
  const char *const fraction = s;
  while (s < end && (unsigned)(U8)*s - '0' <= 9) s++;
  return s == end && s - fraction >= 1 && s - fraction <= 15 ? 2 : 0;
}

// *unprobed: some double has not been probed for an integer yet, which
// the comparisons do to some of them. *texts (for the first term only,
// which every comparison compares, else null): some integer text is still
// to be converted, which the caller does once every term is known to
// allow it.
static bool S_term_mode(SV **vals, SSize_t count, int stride, const BlockTerm &t, KeyMode *mode, bool *unprobed,
                        bool *texts_out) {
  if (t.string) {
    const bool utf8 = SvUTF8(vals[0]);
    for (SSize_t i = 0; i < count; i++) {
      SV *const v = vals[i * stride];
      if (!S_plain_value(v) || !SvPOK(v) || (bool)SvUTF8(v) != utf8) return false;
      if (t.fold != Fold::None) {
        // Case folding of ASCII text is the same under every feature.
        if (utf8) return false;
        const U8 *p = (const U8 *)SvPVX_const(v);
        for (STRLEN j = 0; j < SvCUR(v); j++)
          if (p[j] >= 0x80) return false;
      }
    }
    *mode = KeyMode::String;
    return true;
  }
  if (t.fold == Fold::Length) {
    // The length of a byte string is its byte count, whatever the pragmas;
    // anything else (numbers, which it would stringify, undef, which it
    // would warn of, UTF-8) is left to the block.
    for (SSize_t i = 0; i < count; i++) {
      SV *const v = vals[i * stride];
      if (!S_plain_value(v) || (SvFLAGS(v) & (SVf_POK | SVf_UTF8)) != SVf_POK) return false;
    }
    if (texts_out) *texts_out = false;
    *mode = KeyMode::Integer;
    return true;
  }
  bool integers = true, texts = false;
  for (SSize_t i = 0; i < count; i++) {
    SV *const v = vals[i * stride];
    if (!S_plain_value(v)) return false;
    if (SvIOK(v) && !SvIsUV(v)) continue;
    if (const int text = S_number_text(v)) {
      texts = true;
      if (text == 2) integers = false;
      continue;
    }
    if (!SvNOK(v) || SvIsUV(v) || SvNVX(v) != SvNVX(v)) return false;
    // A probe could make a whole double past the signed range unsigned.
    if (std::fabs(SvNVX(v)) >= 9.2e18 && !std::isinf(SvNVX(v))) return false;
    if (!SvIOKp(v)) *unprobed = true;
    integers = false;
  }
  // Among doubles the conversions a comparison makes depend on the other
  // operand: only the first key's integers take the text's integer here;
  // any other text is converted as the comparisons convert it.
  if (texts && !(integers && texts_out)) {
    *unprobed = true;
    texts = false;
  }
  if (texts_out) *texts_out = texts;
  if (!integers) {
    // Doubles hold every integer up to 2**53 exactly.
    const IV exact = (IV)1 << 53;
    for (SSize_t i = 0; i < count; i++) {
      SV *const v = vals[i * stride];
      if (SvIOK(v) && !SvNOK(v) && (SvIVX(v) > exact || SvIVX(v) < -exact)) return false;
    }
  }
  *mode = integers ? KeyMode::Integer : KeyMode::Float;
  return true;
}

static inline int S_compare_part(KeyMode mode, const KeyPart &x, const KeyPart &y) {
  switch (mode) {
    case KeyMode::Integer:
      return (x.iv > y.iv) - (x.iv < y.iv);
    case KeyMode::Float:
      return (x.nv > y.nv) - (x.nv < y.nv);
    case KeyMode::String: {
      const int r = memcmp(x.s.pv, y.s.pv, x.s.len < y.s.len ? x.s.len : y.s.len);
      if (r) return r < 0 ? -1 : 1;
      return (x.s.len > y.s.len) - (x.s.len < y.s.len);
    }
  }
  return 0;
}

// The first term's key as a number that orders as it does (a string's
// first eight bytes), complemented when that term is descending; equal
// numbers leave the order to the full comparison.
static U64 S_order_bits(KeyMode mode, const KeyPart &p) {
  switch (mode) {
    case KeyMode::Integer:
      return S_iv_bits(p.iv);
    case KeyMode::Float:
      return S_nv_bits(p.nv);
    case KeyMode::String:
      return S_str_prefix(p.s.pv, p.s.len);
  }
  return 0;
}

// Sorts first[0, count) by the block's terms when the block and every
// value allow it; false leaves the list as it was.
static bool S_sort_block_keyed(SV **first, SSize_t count, OP *scope, CV *cv) {
  BlockTerm terms[S_MAX_TERMS];
  const int n = scope ? S_parse_block(scope, terms) : S_parse_sub(cv, terms);
  if (!n) return false;
  for (int t = 0; t < n; t++) {
    if (terms[t].string && QN_curcop && (QN_curcop->cop_hints & HINTBIT_LOCALE)) return false;
    if (terms[t].steps && QN_curcop && (QN_curcop->cop_hints & HINTBIT_ARYBASE)) return false;
  }
  std::vector<SV *> vals((size_t)count * n);
  for (SSize_t i = 0; i < count; i++)
    for (int t = 0; t < n; t++)
      if (!(vals[(size_t)i * n + t] = S_term_value(first[i], terms[t], t == 0))) return false;
  KeyMode mode[S_MAX_TERMS];
  bool unprobed = false, texts = false;
  for (int t = 0; t < n; t++)
    if (!S_term_mode(&vals[t], count, n, terms[t], &mode[t], &unprobed, t == 0 ? &texts : nullptr)) return false;
  for (SSize_t i = 0; texts && i < count; i++) {
    SV *const v = vals[(size_t)i * n];
    if (!SvIOK(v)) (void)Quon_integer_probe(v);
    if (!SvIOK(v) || SvIsUV(v)) return false;
  }
  // Folded keys live in one buffer, sized first so that it never moves.
  std::string folded;
  size_t fold_len = 0;
  for (int t = 0; t < n; t++)
    if (terms[t].string && terms[t].fold != Fold::None)
      for (SSize_t i = 0; i < count; i++) fold_len += SvCUR(vals[(size_t)i * n + t]);
  folded.reserve(fold_len);
  std::vector<KeyPart> parts((size_t)count * n);
  for (SSize_t i = 0; i < count; i++) {
    for (int t = 0; t < n; t++) {
      SV *const v = vals[(size_t)i * n + t];
      KeyPart &p = parts[(size_t)i * n + t];
      switch (mode[t]) {
        case KeyMode::Integer:
          if (terms[t].fold == Fold::Length)
            p.iv = (IV)SvCUR(v);
          else
            p.iv = SvIOK(v) ? SvIVX(v) : 0;  // text: converted by the replay
          break;
        case KeyMode::Float:
          p.nv = SvNOK(v) ? SvNVX(v) : SvIOK(v) ? (NV)SvIVX(v) : 0;  // text: converted by the replay
          break;
        case KeyMode::String:
          if (terms[t].fold == Fold::None) {
            p.s = {SvPVX_const(v), SvCUR(v)};
          } else {
            const size_t at = folded.size();
            const char *const pv = SvPVX_const(v);
            for (STRLEN j = 0; j < SvCUR(v); j++) {
              const char c = pv[j];
              folded.push_back(terms[t].fold == Fold::Lower ? (c >= 'A' && c <= 'Z' ? (char)(c + 32) : c)
                                                            : (c >= 'a' && c <= 'z' ? (char)(c - 32) : c));
            }
            p.s = {folded.data() + at, SvCUR(v)};
          }
          break;
      }
    }
  }
  std::vector<SV *> elems(first, first + count);
  if (unprobed) {
    // The block's own merge sort, its comparisons made as the numeric
    // comparison makes them on the keys' values, converting and probing
    // them as it does. What a value holds is copied out, so that a value
    // is read again only to be converted: a copy is behind its value only
    // when the value is in the list twice, and converting a converted
    // value changes nothing.
    const size_t cells = (size_t)count * n;
    std::vector<U32> flags(cells);
    std::vector<IV> ivs(cells);
    std::vector<NV> nvs(cells);
    auto reread = [&](size_t at) {
      SV *const v = vals[at];
      flags[at] = SvFLAGS(v);
      if (flags[at] & SVf_IOK) ivs[at] = SvIVX(v);
      if (flags[at] & SVf_NOK) nvs[at] = SvNVX(v);
    };
    for (size_t i = 0; i < cells; i++) reread(i);
    auto probe = [&](size_t at) {
      const U32 f = flags[at];
      if ((f & SVp_IOK) || !(f & (SVf_NOK | SVf_POK))) return (f & SVf_IOK) != 0;
      const bool whole = integer_probe(vals[at]);
      reread(at);
      return whole;
    };
    auto float_at = [&](size_t at) {
      const U32 f = flags[at];
      if (f & SVf_NOK) return nvs[at];
      if (f & SVf_IOK) return (NV)ivs[at];
      const NV nv = Quon_sv_2nv(vals[at]);
      reread(at);
      return nv;
    };
    std::vector<size_t> order((size_t)count);
    for (size_t i = 0; i < order.size(); i++) order[i] = i;
    S_mergesort_with(order.data(), order.size(), [&](size_t x, size_t y) {
      for (int t = 0; t < n; t++) {
        const size_t l = terms[t].descending ? y : x, r = terms[t].descending ? x : y;
        const size_t L = l * n + t, R = r * n + t;
        int c;
        if (mode[t] == KeyMode::String || terms[t].fold == Fold::Length) {
          c = S_compare_part(mode[t], parts[L], parts[R]);
        } else if ((flags[L] & flags[R] & SVf_IOK) || (probe(R) && probe(L))) {
          c = (ivs[L] > ivs[R]) - (ivs[L] < ivs[R]);
        } else {
          const NV b = float_at(R), a = float_at(L);
          c = (a > b) - (a < b);
        }
        if (c) return c;
      }
      return 0;
    });
    for (SSize_t i = 0; i < count; i++) first[i] = elems[order[(size_t)i]];
    return true;
  }
  // Sorted on the first key's order bits, the ties then by every key.
  auto full_less = [&](size_t x, size_t y) {
    for (int t = 0; t < n; t++) {
      const int c = S_compare_part(mode[t], parts[x * n + t], parts[y * n + t]);
      if (c) return terms[t].descending ? c > 0 : c < 0;
    }
    return false;
  };
  const bool exact = n == 1 && mode[0] != KeyMode::String;  // equal bits, equal keys
  const U64 flip = terms[0].descending ? ~(U64)0 : 0;
  std::vector<KeyRec> recs((size_t)count);
  for (SSize_t i = 0; i < count; i++) recs[(size_t)i] = {S_order_bits(mode[0], parts[(size_t)i * n]) ^ flip, (size_t)i};
  auto rec_less = [&](const KeyRec &x, const KeyRec &y) {
    if (x.key != y.key) return x.key < y.key;
    return !exact && full_less(x.idx, y.idx);
  };
  if (count >= S_RADIX_MIN) {
    S_radix_sort(recs.data(), recs.size());
    if (!exact) {
      for (size_t i = 0, m = recs.size(); i < m;) {
        size_t j = i + 1;
        while (j < m && recs[j].key == recs[i].key) j++;
        if (j - i > 1) std::stable_sort(recs.begin() + (SSize_t)i, recs.begin() + (SSize_t)j, rec_less);
        i = j;
      }
    }
  } else {
    std::stable_sort(recs.begin(), recs.end(), rec_less);
  }
  for (SSize_t i = 0; i < count; i++) first[i] = elems[recs[(size_t)i].idx];
  return true;
}

// copy_results: the sorted list goes straight into a list assignment to
// an array, which copies each value; with a built-in comparison and plain
// values the copies are made here, in the list's own order, and sorted
// instead: reading the values in their order is what the memory system
// serves fast, and the assignment then takes the copies as they are.
static OP *S_pp_sort(bool copy_results) {
  SV **sp = QN_stack_sp;
  SV **mark = QN_stack_base + markstack_pop();
  SV **const origmark = mark;
  const U8 want = QN_op->op_flags & OPf_WANT;
  const U8 gimme = want ? (want == OPf_WANT_LIST ? G_ARRAY : G_SCALAR) : Quon_dowantarray();
  if (gimme != G_ARRAY) {
    sp = stack_extend(mark, 1);
    *++sp = &QN_sv_undef;
    QN_stack_sp = sp;
    return NORMAL;
  }
  const U8 priv = QN_op->op_private;
  // Read once: the comparison leaves QN_op wherever the sub's code ended.
  const U8 op_flags = QN_op->op_flags;
  U32 sort_flags = 0;
  if (priv & OPpSORT_DESCEND) sort_flags |= SORT_DESCENDING;
  if (priv & OPpSORT_QSORT) sort_flags |= SORT_QUICKSORT;
  if (priv & OPpSORT_STABLE) sort_flags |= SORT_STABLE;

  ENTER;
  SAVEVPTR(QN_sortcop);
  HV *stash = QN_curcop ? CopSTASH(QN_curcop) : QN_defstash;
  CV *cv = nullptr;
  bool hasargs = false;
  OP *block = nullptr;
  if (op_flags & OPf_STACKED) {
    if (op_flags & OPf_SPECIAL) {
      OP *const kid = cLISTOPx(QN_op)->op_first->op_sibling;
      block = cUNOPx(kid)->op_first;
      QN_sortcop = cUNOPx(cUNOPx(kid)->op_first)->op_first->op_next;
    } else {
      GV *gv = nullptr;
      HV *cvstash = nullptr;
      cv = Quon_sv_2cv(*++mark, &cvstash, &gv, 0);
      if (cv && SvPOK(cv) && SvCUR(cv) == 2 && memcmp(SvPVX(cv), "$$", 2) == 0) hasargs = true;
      if (cv && CvROOT(cv)) {
        QN_sortcop = CvSTART(cv);
      } else if (cv && CvISXSUB(cv)) {
        QN_sortcop = (OP *)cv;
      } else {
        if (gv) {
          SV *const name = Quon_sv_newmortal();
          Quon_gv_efullname4(name, gv, nullptr, true);
          Quon_die("Undefined sort subroutine \"%-p\" called", name);
        }
        Quon_die("Undefined subroutine in sort");
      }
      if (cvstash) stash = cvstash;
    }
  } else {
    QN_sortcop = nullptr;
  }

  AV *inplace = nullptr;
  bool magical_inplace = false;
  SV **first = mark + 1;
  SSize_t max = sp - mark;
  if (priv & OPpSORT_INPLACE) {
    mark = QN_stack_base + markstack_pop();
    inplace = (AV *)*sp;
    if (SvMAGICAL(inplace)) {
      magical_inplace = true;
      max = (SvRMAGICAL(inplace) ? Quon_mg_size((SV *)inplace) : AvFILLp(inplace)) + 1;
      sp = stack_extend(sp - 1, max);
      first = sp + 1;
      for (SSize_t i = 0; i < max; i++) {
        SV **const svp = Quon_av_fetch(inplace, i, 0);
        first[i] = svp ? *svp : nullptr;
      }
    } else {
      if (SvREADONLY(inplace)) Quon_croak("%s", QN_no_modify);
      SvREADONLY_on(inplace);
      SAVEDESTRUCTOR(S_clear_readonly, inplace);
      first = AvARRAY(inplace);
      max = AvFILLp(inplace) + 1;
    }
  }

  // Compact out null entries and convert each value once.
  const bool numeric = !QN_sortcop && (priv & OPpSORT_NUMERIC);
  const bool integer = numeric && (priv & OPpSORT_INTEGER);
  bool overloaded = false, all_signed = true, magical = false, kept = false;
  SSize_t count = 0;
  for (SSize_t i = 0; i < max; i++) {
    SV *const v = first[i];
    if (!v) continue;
    first[count++] = v;
    SvTEMP_off(v);
    if (SvMAGICAL(v)) {
      // Converting a value with get-magic runs code that may empty the
      // array the values came from: they are kept alive first.
      if (SvGMAGICAL(v) && !kept) {
        keep_values_alive(first, max);
        kept = true;
      }
      magical = true;
    }
    if (QN_sortcop) continue;
    if (integer) {
      if (!SvIOK(v)) {
        if (S_overloaded(v))
          overloaded = true;
        else
          (void)Quon_sv_2iv_flags(v, SV_GMAGIC);
      }
    } else if (numeric) {
      if (!SvNOK(v) && !(SvIOK(v) && !SvIsUV(v))) {
        if (S_overloaded(v))
          overloaded = true;
        else
          (void)Quon_sv_2nv(v);
      }
      if (!(SvIOK(v) && !SvIsUV(v)) || S_overloaded(v)) all_signed = false;
    } else if (!SvPOK(v)) {
      if (S_overloaded(v))
        overloaded = true;
      else
        (void)Quon_sv_2pv_flags(v, nullptr, SV_GMAGIC | SV_CONST_RETURN);
    }
  }
  if (inplace && !magical_inplace) AvFILLp(inplace) = count - 1;
  // Script code run by the comparison (a sort block, an overloaded
  // operator) may empty the array the values came from: each value being
  // sorted holds a count of its own until the statement ends. The array of
  // an in-place sort is read-only meanwhile and needs none.
  if (!inplace && (QN_sortcop || overloaded)) {
    for (SSize_t i = 0; i < count; i++) {
      SV *const v = first[i];
      if (SvREADONLY(v) && SvIMMORTAL(v)) continue;
      Quon_sv_2mortal(SvREFCNT_inc(v));
      SvTEMP_off(v);
    }
  }

  if (copy_results && !inplace && !QN_sortcop && !overloaded && !magical && count > 1) {
    if (QN_tmps_ix + count >= QN_tmps_max) Quon_tmps_grow(count);
    for (SSize_t i = 0; i < count; i++) first[i] = Quon_sv_mortalcopy(first[i]);
  }

  if (count > 1) {
    const bool plain_sub = cv && !hasargs && !CvISXSUB(cv) && !(op_flags & OPf_SPECIAL);
    if ((block || plain_sub) && !(sort_flags & (SORT_QUICKSORT | SORT_DESCENDING)) &&
        S_sort_block_keyed(first, count, block, cv)) {
      // sorted on the block's keys
    } else if (QN_sortcop) {
      const bool catch_flag = QN_top_env->je_mustcatch;
      QN_top_env->je_mustcatch = true;
      SAVETMPS;
      SAVEOP();
      Quon_push_stackinfo(QUONSI_SORT);
      const bool plain = !hasargs && !(cv && CvISXSUB(cv));
      if (plain) {
        SAVEGENERICSV(QN_firstgv);
        SAVEGENERICSV(QN_secondgv);
        SAVEVPTR(QN_sortstash);
        const char *const pkg = HvNAME_get(CopSTASH(QN_curcop));
        (void)pkg;
        QN_firstgv = (GV *)SvREFCNT_inc(Quon_gv_fetchpvn_flags("a", 1, GVFETCH_ADD | GVFETCH_NOTQUAL, SVt_PV));
        QN_secondgv = (GV *)SvREFCNT_inc(Quon_gv_fetchpvn_flags("b", 1, GVFETCH_ADD | GVFETCH_NOTQUAL, SVt_PV));
        QN_sortstash = stash;
        SAVESPTR(GvSV(QN_firstgv));
        SAVESPTR(GvSV(QN_secondgv));
      }
      struct context_frame *cx = push_frame(CXt_NULL, gimme, QN_stack_base);
      if (cv && !(op_flags & OPf_SPECIAL)) {
        // Marked as holding arguments only once @_ is saved: a die before
        // that (or with a native comparator, which keeps @_) unwinds
        // nothing that is not there.
        CxTYPEBYTE(cx) = CXt_SUB;
        cx->blk_sub.cv = (CV *)SvREFCNT_inc(cv);
        cx->blk_sub.olddepth = CvDEPTH(cv);
        cx->blk_sub.savearray = nullptr;
        cx->blk_sub.argarray = nullptr;
        cx->blk_gimme = G_SCALAR;
        if (!CvISXSUB(cv)) {
          AV *const padlist = CvPADLIST(cv);
          if (++CvDEPTH(cv) >= 2) Quon_pad_push(padlist, CvDEPTH(cv));
          SAVECOMPPAD();
          QN_comppad = (AV *)AvARRAY(padlist)[CvDEPTH(cv)];
          QN_curpad = AvARRAY(QN_comppad);
          if (hasargs) {
            cx->blk_sub.savearray = GvAV(QN_defgv);
            GvAV(QN_defgv) = (AV *)SvREFCNT_inc(QN_curpad[0]);
            CxTYPEBYTE(cx) |= CXp_HASARGS;
          }
        }
      }
      CxTYPEBYTE(cx) |= CXp_MULTICALL;
      SVCOMPARE_t const cmp = (cv && CvISXSUB(cv)) ? S_sortcv_xsub : hasargs ? S_sortcv_stacked : S_sortcv;
      if (cmp == S_sortcv && !(sort_flags & (SORT_QUICKSORT | SORT_DESCENDING)) && (size_t)count <= S_MAX_SORT)
        S_mergesort_with(first, (size_t)count, [](SV *a, SV *b) { return S_sortcv(a, b); });
      else
        Quon_sortsv_flags(first, (size_t)count, cmp, sort_flags);
      if (cv && !(op_flags & OPf_SPECIAL)) {
        if (!CvISXSUB(cv)) {
          CvDEPTH(cv)--;
          if (hasargs) {
            SvREFCNT_dec(GvAV(QN_defgv));
            GvAV(QN_defgv) = cx->blk_sub.savearray;
          }
        }
        SvREFCNT_dec(cv);
      }
      (void)pop_frame(nullptr);
      Quon_pop_stackinfo();
      QN_top_env->je_mustcatch = catch_flag;
    } else {
      QN_stack_sp = stack_extend(QN_stack_sp, 20);
      const bool locale = QN_curcop && (QN_curcop->cop_hints & HINTBIT_LOCALE);
      SVCOMPARE_t cmp;
      if (!overloaded && !(locale && !numeric) &&
          S_sort_builtin_keyed(first, count, numeric, integer || all_signed, sort_flags))
        cmp = nullptr;
      else if (numeric && (integer || all_signed))
        cmp = overloaded ? S_amagic_i_ncmp : S_sv_i_ncmp;
      else if (numeric)
        cmp = overloaded ? S_amagic_ncmp : S_sv_ncmp;
      else if (QN_curcop && (QN_curcop->cop_hints & HINTBIT_LOCALE))
        cmp = overloaded ? S_amagic_cmp_locale : Quon_sv_cmp_locale;
      else
        cmp = overloaded ? S_amagic_cmp : Quon_sv_cmp;
      if (cmp) Quon_sortsv_flags(first, (size_t)count, cmp, sort_flags);
    }
    if (priv & OPpSORT_REVERSE) {
      for (SV **a = first, **b = first + count - 1; a < b; a++, b--) {
        SV *const t = *a;
        *a = *b;
        *b = t;
      }
    }
  }

  if (inplace && !magical_inplace) {
    LEAVE;
    QN_stack_sp = mark;
    return NORMAL;
  }
  if (magical_inplace) {
    for (SSize_t i = 0; i < count; i++) first[i] = Quon_newSVsv(first[i]);
    Quon_av_clear(inplace);
    Quon_av_extend(inplace, count);
    for (SSize_t i = 0; i < count; i++) {
      SV *const copy = first[i];
      SV **const stored = Quon_av_store(inplace, i, copy);
      if (SvSMAGICAL(copy)) Quon_mg_set(copy);
      if (!stored) Quon_sv_2mortal(copy);
    }
    LEAVE;
    QN_stack_sp = first + count - 1;
    return NORMAL;
  }
  LEAVE;
  // The results replace the comparison sub's name or reference too.
  if (first != origmark + 1) memmove(origmark + 1, first, (size_t)count * sizeof(SV *));
  QN_stack_sp = origmark + count;
  return NORMAL;
}

extern "C" OP *Quon_pp_sort(void) { return S_pp_sort(false); }

extern "C" OP *Quon_pp_sort_copy(void) { return S_pp_sort(true); }
