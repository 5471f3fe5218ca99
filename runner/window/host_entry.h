#pragma once
// The process entry of the host, callable from main() and from tests.
// Answers the process exit code: 0 after an orderly exit or when another
// instance is already running (which is then asked to show its window), 1
// when the component cannot be started. Blocks for the program's lifetime.

int runHost(int argc, char** argv);
