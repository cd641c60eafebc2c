# Remainders nested in remainders: only the innermost is written out in
# place, so the text grows with the nesting instead of doubling per level.
{ print z % x % x % x % x % x % x % x % x % x % x % x }
{ print a % (b % (c % (d % (e % (f % g))))) }
# A target with side effects is evaluated once: a remainder assigned to it
# goes through the sub Modset, a field given to sub through $Tavo::f.
{ $($($(i++) %= 2) %= 3) %= 4 }
{ sub(/a/, "b", $(sub(/c/, "d", $(sub(/e/, "f", $(j++)))))) }
{ k %= 2 % n; m[k++] %= 3 }
