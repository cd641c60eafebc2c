BEGIN { x = 1  }
