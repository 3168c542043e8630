/* The C side of suite_test_pch: a test's C sources take no header. */
