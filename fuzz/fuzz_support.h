#pragma once
// What the fuzz targets share: the input as text and as JSON, a check that
// aborts (so libFuzzer keeps the input), and a scratch file for the readers
// that take a path.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include <unistd.h>

#include <nlohmann/json.hpp>

namespace fuzz {

using Json = nlohmann::ordered_json;

inline std::string_view text(const uint8_t* data, size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// The input as JSON, or a discarded value when it is none.
inline Json json(const uint8_t* data, size_t size) { return Json::parse(data, data + size, nullptr, false); }

// Whether `value` is the JSON integer `json` (an unsigned one past the
// signed range is none; JSON's own comparison would cast it).
inline bool sameInteger(int64_t value, const Json& json) {
    if (json.is_number_unsigned()) return value >= 0 && uint64_t(value) == json.get<uint64_t>();
    return json.is_number_integer() && json.get<int64_t>() == value;
}

// A broken promise of a decoder: report and abort.
#define FUZZ_CHECK(condition)                                                              \
    do {                                                                                   \
        if (!(condition)) {                                                                \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
            std::abort();                                                                  \
        }                                                                                  \
    } while (0)

// One scratch folder per process, under $TMPDIR, removed at exit.
class Scratch {
public:
    static const std::string& folder() {
        static Scratch scratch;
        return scratch.m_folder;
    }
    // Writes the input to `name` in the folder and answers its path.
    static std::string write(const char* name, const uint8_t* data, size_t size) {
        const std::string path = folder() + "/" + name;
        std::FILE* f = std::fopen(path.c_str(), "wb");
        FUZZ_CHECK(f != nullptr);
        if (size > 0) FUZZ_CHECK(std::fwrite(data, 1, size, f) == size);
        std::fclose(f);
        return path;
    }

private:
    Scratch() {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/sv-fuzz-XXXXXX";
        FUZZ_CHECK(mkdtemp(pattern.data()) != nullptr);
        m_folder = pattern;
    }
    ~Scratch() {
        std::error_code ignored;
        std::filesystem::remove_all(m_folder, ignored);
    }
    std::string m_folder;
};

}  // namespace fuzz
