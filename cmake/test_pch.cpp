// Builds the test programs' shared precompiled header (suite_test_pch).
