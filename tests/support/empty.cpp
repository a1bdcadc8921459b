// Keeps the support library non-empty while no shared helper exists.
