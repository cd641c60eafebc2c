#!/bin/sh
# The module's dynamic symbol table defines boot_re and the tracing
# engine's node description and dump, and none of the engine's entry
# points is left for the core to supply.
so=$1
defined=$(nm -D --defined-only "$so" | awk '{print $3}' | grep -v '^$' | sort | tr '\n' ' ')
if [ "$defined" != "boot_re my_regdump my_regprop " ]; then
  echo "defined symbols other than boot_re, my_regdump, my_regprop:"; echo "$defined"; exit 1
fi
undefined=$(nm -D --undefined-only "$so" | awk '{print $2}' |
  grep -E '^(Quon_re_compile|Quon_regexec_flags|Quon_re_intuit_start|Quon_re_intuit_string|Quon_regfree_internal|Quon_reg_numbered_buff_|Quon_reg_named_buff|Quon_reg_study|Quon_reg_make_trie|QN_reg_name|QN_regkind)')
if [ -n "$undefined" ]; then
  echo "engine symbols bound to the core:"; echo "$undefined"; exit 1
fi
echo ok
