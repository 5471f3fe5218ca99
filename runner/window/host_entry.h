#pragma once
// The process entry of the host, callable from main() and from tests.
// Answers the process exit code: 0 after an orderly exit, 1 when the
// component cannot be started.

int runHost(int argc, char** argv);
