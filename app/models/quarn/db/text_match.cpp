#include "app/models/quarn/db/text_match.h"

#include <QChar>

#include <algorithm>
#include <string>
#include <vector>

namespace quarn {
namespace {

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
    return cp > 0x10FFFF ? 0xFFFD : cp;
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

bool containsAscii(std::string_view text, std::string_view key) {
    auto it = std::search(text.begin(), text.end(), key.begin(), key.end(),
                          [](char a, char b) { return asciiLower(a) == asciiLower(b); });
    return it != text.end();
}

// For every case-folding target: whether another code point folds to it,
// and whether a non-ASCII one does. Built once from Qt's folding table.
struct FoldClasses {
    std::vector<bool> shared = std::vector<bool>(0x110000);
    std::vector<bool> nonAsciiMember = std::vector<bool>(0x110000);
    FoldClasses() {
        for (char32_t cp = 0; cp < 0x110000; ++cp) {
            const char32_t target = QChar::toCaseFolded(cp);
            if (target == cp || target >= 0x110000) continue;
            shared[target] = true;
            if (cp >= 0x80) nonAsciiMember[target] = true;
        }
    }
};

const FoldClasses& foldClasses() {
    static const FoldClasses classes;
    return classes;
}

// How a key is searched for. Bytes: every key character is alone in its
// case class (ideographs, digits, most symbols), so a plain byte search is
// exact. AsciiBytes: an ASCII key whose letters no non-ASCII character folds
// to (KELVIN SIGN folds to "k", so "k" is not one), so ASCII folding on the
// raw bytes is exact. Folded: the text is folded character by character.
enum class KeyPath { Bytes, AsciiBytes, Folded };

struct PreparedKey {
    std::string raw;
    KeyPath path = KeyPath::Folded;
    std::u32string folded;
};

PreparedKey prepareKey(std::string_view key) {
    const FoldClasses& classes = foldClasses();
    PreparedKey prepared{std::string(key), KeyPath::Folded, {}};
    bool bytes = true, asciiBytes = true;
    for (size_t i = 0; i < key.size();) {
        const char32_t cp = nextCodePoint(key, i);
        const char32_t folded = QChar::toCaseFolded(cp);
        prepared.folded.push_back(folded);
        if (cp == 0xFFFD || folded != cp || classes.shared[cp]) bytes = false;
        if (cp >= 0x80 || classes.nonAsciiMember[folded]) asciiBytes = false;
    }
    prepared.path = bytes ? KeyPath::Bytes : asciiBytes ? KeyPath::AsciiBytes : KeyPath::Folded;
    return prepared;
}

bool containsKey(std::string_view text, const PreparedKey& key) {
    switch (key.path) {
        case KeyPath::Bytes:
            return text.find(key.raw) != std::string_view::npos;
        case KeyPath::AsciiBytes:
            return containsAscii(text, key.raw);
        case KeyPath::Folded:
            break;
    }
    return containsFolded(text, key.folded);
}

std::string_view textOf(sqlite3_value* value) {
    auto data = reinterpret_cast<const char*>(sqlite3_value_text(value));
    return std::string_view(data ? data : "", static_cast<size_t>(sqlite3_value_bytes(value)));
}

void sqlContains(sqlite3_context* ctx, int, sqlite3_value** argv) {
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL || sqlite3_value_type(argv[1]) == SQLITE_NULL) {
        sqlite3_result_int(ctx, 0);
        return;
    }
    const std::string_view text = textOf(argv[0]);
    const std::string_view key = textOf(argv[1]);
    // The key is a bound constant: prepare it once per statement.
    auto cached = static_cast<PreparedKey*>(sqlite3_get_auxdata(ctx, 1));
    if (!cached || cached->raw != key) {
        sqlite3_set_auxdata(ctx, 1, new PreparedKey(prepareKey(key)),
                            [](void* p) { delete static_cast<PreparedKey*>(p); });
        cached = static_cast<PreparedKey*>(sqlite3_get_auxdata(ctx, 1));
        if (!cached) {  // SQLite could not keep it and has freed it
            sqlite3_result_int(ctx, containsIgnoringCase(text, key) ? 1 : 0);
            return;
        }
    }
    sqlite3_result_int(ctx, containsKey(text, *cached) ? 1 : 0);
}

}  // namespace

void foldCodePoints(std::string_view text, std::u32string& out) { foldInto(text, out); }

bool containsIgnoringCase(std::string_view text, std::string_view key) { return containsKey(text, prepareKey(key)); }

int registerTextFunctions(sqlite3* db) {
    return sqlite3_create_function_v2(db, "quarn_contains", 2, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr,
                                      &sqlContains, nullptr, nullptr, nullptr);
}

}  // namespace quarn
