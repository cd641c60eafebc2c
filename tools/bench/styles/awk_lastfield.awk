NF > 3 { s += $NF }
END { print s }
