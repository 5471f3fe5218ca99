#pragma once
// The reason of the latest OpenSSL failure, for error values. Any thread.

#include <openssl/err.h>

#include <string>

inline std::string openSslReason(const char* what) {
    const unsigned long code = ERR_get_error();
    if (code == 0) return what;
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    return std::string(what) + " (" + text + ")";
}
