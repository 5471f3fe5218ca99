// A library that looks like a component but has no entry.
extern "C" __attribute__((visibility("default"))) int not_the_entry() { return 0; }
