/*
 * Looks up C functions by name through lookupHostFunction and proves the found pointer by calling
 * it on a malloc block and on null; an absent name gives nullptr.
 */
#include "engine/host_export.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

TEST(HostExportBinding, FindsExportedFunctionAndNullForMissingOne) {
    using FreeFn = void (*)(char*);
    auto freeString = engine::lookupHostFunction<FreeFn>("ffi_free_string");
    ASSERT_NE(freeString, nullptr);
    char* text = static_cast<char*>(std::malloc(8));
    std::strcpy(text, "COM5");
    freeString(text);  // releases the block; under a leak checker nothing is left
    freeString(nullptr);

    EXPECT_EQ(engine::lookupHostFunction<FreeFn>("ffi_no_such_function"), nullptr);
}
