BEGIN { FS = "/" }
{ print $2; split($0, parts) }
