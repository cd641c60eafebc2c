// Freeing a compiled pattern's engine-private part: the program record and
// everything its data array owns. Compiled into both builds of the engine.
#include "regex/internal.h"

// Releases what the engine's private part owns, slot by slot.
extern "C" void Quon_regfree_internal(REGEXP *rx) {
  struct regexp *const r = ReANY(rx);
  RegexPrivate *const ri = (RegexPrivate *)r->engine_private;
  // A second call returns here, since the first one sets engine_private to null at its end.
  if (!ri) return;
  if (REG_TRACING(TRACE_COMPILE_MASK)) {
    if (!QN_colorset) Quon_reginitcolors();
    Quon_reg_trace("%sFreeing REx:%s %s\n", QN_colors[4], QN_colors[5], Quon_reg_trace_pattern(rx, 0));
  }
  if (ri->data) {
    SV *pad = nullptr;
    // Slots are visited from last to first, so a 'p' slot has to sit at a higher index than the
    // 'o' slot that uses its pad. With codes "nop", n=2 picks up the pad and n=1 frees the tree
    // under it. A count of 0 starts n at -1 and the loop is skipped.
    for (I32 n = (I32)ri->data->count - 1; n >= 0; n--) {
      switch (ri->data->what[n]) {
        case 'S':
        case 's':
        case 'u':
          SvREFCNT_dec((SV *)ri->data->data[n]);
          break;
        case 'f':
          // Start classes copied by S_install_class live here. ri->regstclass merely points into
          // such a slot, so it is not freed separately.
          Safefree(ri->data->data[n]);
          break;
        case 'p':
          pad = (SV *)ri->data->data[n];
          break;
        case 'o': {
          if (!pad) Quon_croak("panic: pregfree comppad");
          // The tree is freed under its own pad.
          OP *const root = (OP *)ri->data->data[n];
          // op_targ of the root serves as the tree's reference count; the tree goes when the last
          // holder lets go.
          if (root && --root->op_targ == 0) {
            AV *const old_pad = QN_comppad;
            SV **const old_slots = QN_curpad;
            QN_comppad = SvTYPE(pad) == SVt_PVAV ? (AV *)pad : nullptr;
            QN_curpad = QN_comppad ? AvARRAY(QN_comppad) : nullptr;
            Quon_op_free(root);
            QN_comppad = old_pad;
            QN_curpad = old_slots;
          }
          // This pattern's hold on the pad ends even if the tree lives on. Clearing pad makes the
          // next 'o' slot need a 'p' of its own.
          SvREFCNT_dec(pad);
          pad = nullptr;
          break;
        }
        case 'n':
          break;
        case 't': {
          TrieData *const trie = (TrieData *)ri->data->data[n];
          if (trie && --trie->refcount == 0) {
            // Trie records come from the system allocator.
            free(trie->char_columns);
            free(trie->state_table);
            free(trie->transitions);
            free(trie->first_bytes);
            free(trie->word_lengths);
            free(trie->word_jumps);
            free(trie->dup_next);
            free(trie);
          }
          break;
        }
        case 'T': {
          TrieFail *const aho = (TrieFail *)ri->data->data[n];
          if (aho && --aho->refcount == 0) {
            free(aho->fail);
            free(aho->states);
            free(aho);
          }
          break;
        }
        default:
          Quon_croak("panic: regfree data code '%c'", ri->data->what[n]);
      }
    }
    // The loop reads both blocks, so they can go only after it.
    Safefree(ri->data->what);
    Safefree(ri->data);
  }
#ifdef QUON_RE_TRACING
  Safefree(ri->u.offsets);
#endif
  Safefree(ri->prefix);
  Safefree(ri);
  r->engine_private = nullptr;
}
