/* The C side of suite_windows_pch: C sources take no header. */
