/*
 * Hands the command line to runHost and exits with its result.
 */
#include "runner/window/host_entry.h"

int main(int argc, char** argv) { return runHost(argc, argv); }
