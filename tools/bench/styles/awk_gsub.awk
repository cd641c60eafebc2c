{ gsub(/db/, "DB"); print }
