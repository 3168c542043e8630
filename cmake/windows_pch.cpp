// Builds the Windows folders' shared precompiled header (suite_windows_pch).
