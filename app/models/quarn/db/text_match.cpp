#include "app/models/quarn/db/text_match.h"

#include <QChar>

#include <algorithm>
#include <string>

namespace quarn {
namespace {

bool isAscii(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

char asciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Decodes one code point and advances; malformed input gives U+FFFD.
char32_t nextCodePoint(std::string_view s, size_t& i) {
    const auto lead = static_cast<unsigned char>(s[i++]);
    if (lead < 0x80) return lead;
    int extra = 0;
    char32_t cp = 0;
    if ((lead & 0xE0) == 0xC0) {
        extra = 1;
        cp = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        extra = 2;
        cp = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        extra = 3;
        cp = lead & 0x07;
    } else {
        return 0xFFFD;
    }
    for (int k = 0; k < extra; ++k) {
        if (i >= s.size() || (static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) return 0xFFFD;
        cp = (cp << 6) | (static_cast<unsigned char>(s[i++]) & 0x3F);
    }
    return cp;
}

void foldInto(std::string_view s, std::u32string& out) {
    out.clear();
    for (size_t i = 0; i < s.size();) out.push_back(QChar::toCaseFolded(nextCodePoint(s, i)));
}

bool containsFolded(std::string_view text, const std::u32string& foldedKey) {
    if (foldedKey.empty()) return true;
    thread_local std::u32string foldedText;
    foldInto(text, foldedText);
    return std::search(foldedText.begin(), foldedText.end(), foldedKey.begin(), foldedKey.end()) != foldedText.end();
}

// ASCII folds only to ASCII, but some non-ASCII letters fold to ASCII ones
// (KELVIN SIGN to "k"), so the byte path is taken only when both are ASCII.
bool containsAscii(std::string_view text, std::string_view key) {
    auto it = std::search(text.begin(), text.end(), key.begin(), key.end(),
                          [](char a, char b) { return asciiLower(a) == asciiLower(b); });
    return it != text.end();
}

struct FoldedKey {
    std::string raw;
    bool ascii;
    std::u32string folded;
};

void sqlContains(sqlite3_context* ctx, int, sqlite3_value** argv) {
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL || sqlite3_value_type(argv[1]) == SQLITE_NULL) {
        sqlite3_result_int(ctx, 0);
        return;
    }
    auto textData = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
    const std::string_view text(textData ? textData : "", static_cast<size_t>(sqlite3_value_bytes(argv[0])));
    auto keyData = reinterpret_cast<const char*>(sqlite3_value_text(argv[1]));
    const std::string_view key(keyData ? keyData : "", static_cast<size_t>(sqlite3_value_bytes(argv[1])));

    // The key is a bound constant: fold it once per statement.
    auto cached = static_cast<FoldedKey*>(sqlite3_get_auxdata(ctx, 1));
    if (!cached || cached->raw != key) {
        auto fresh = new FoldedKey{std::string(key), isAscii(key), {}};
        foldInto(key, fresh->folded);
        sqlite3_set_auxdata(ctx, 1, fresh, [](void* p) { delete static_cast<FoldedKey*>(p); });
        cached = static_cast<FoldedKey*>(sqlite3_get_auxdata(ctx, 1));
        if (!cached) {  // SQLite could not keep it; it has already freed it
            sqlite3_result_int(ctx, containsIgnoringCase(text, key) ? 1 : 0);
            return;
        }
    }
    const bool found =
        (cached->ascii && isAscii(text)) ? containsAscii(text, key) : containsFolded(text, cached->folded);
    sqlite3_result_int(ctx, found ? 1 : 0);
}

}  // namespace

bool containsIgnoringCase(std::string_view text, std::string_view key) {
    if (isAscii(key) && isAscii(text)) return containsAscii(text, key);
    std::u32string foldedKey;
    foldInto(key, foldedKey);
    return containsFolded(text, foldedKey);
}

int registerTextFunctions(sqlite3* db) {
    return sqlite3_create_function_v2(db, "quarn_contains", 2, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr,
                                      &sqlContains, nullptr, nullptr, nullptr);
}

}  // namespace quarn
