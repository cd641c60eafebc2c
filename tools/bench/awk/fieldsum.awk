{ s += $3; t += $5; if ($7 > m) m = $7 }
END { printf "%.0f %.0f %s\n", s, t, m }
