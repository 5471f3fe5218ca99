#include "runner/serial/usb_exports.h"

#include <cstdlib>

extern "C" {

void ffi_free_string(char* text) { std::free(text); }

}
