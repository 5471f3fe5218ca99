// Builds the test suites' shared precompiled header; see precompiled.h.
