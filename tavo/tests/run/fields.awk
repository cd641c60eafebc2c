# Fields of records with leading and trailing blanks, and a pattern alone.
{ print NR ": " NF " [" $NF "]" }
NF > 2
