{ for ("a b") print }
