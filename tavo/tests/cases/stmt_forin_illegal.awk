{ for (x) print }
