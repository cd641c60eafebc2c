# run with -F:
{ print $1, $3 }
