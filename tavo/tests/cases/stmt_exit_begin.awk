BEGIN { if (ARGC < 2) exit 1; print "go"; exit }
