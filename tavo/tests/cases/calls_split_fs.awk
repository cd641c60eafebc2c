BEGIN { FS = "," }
{ split($0, a); print a[1] }
