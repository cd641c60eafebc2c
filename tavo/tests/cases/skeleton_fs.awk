BEGIN { FS = ":" }
{ print $2; if (FS == ",") next }
{ print FNR }
