/*
 * Supplies the FTS5 tokenizer and the SQL text behind the project search. Triggers collect changed
 * project ids in a pending table, and the drop and add statements bring the index up to date for
 * one such id. Stored text and search keys pass through the same tokenize(), which splits them
 * differently, and searchMatchExpression() builds the key's side. Scene and owner carry a marker
 * byte on both sides, so they are compared whole.
 */
#include "app/models/quarn/search_index.h"

#include <string_view>

#include "app/models/quarn/db/text_match.h"

namespace quarn {
namespace {

// Whole values (scene, owner) start with a byte that valid UTF-8 never
// holds, so no name or summary is taken for one.
constexpr char kWholeValue = '\xFF';
// The first byte tells the kind of token: the character a is "ca", the pair ab is "pab".
constexpr char kCharToken = 'c';
constexpr char kPairToken = 'p';

// Writes UTF-8 by hand: U+00E9 is below 0x800 and becomes the bytes C3 A9.
void appendCodePoint(std::string& out, char32_t cp) {
    if (cp == 0) {  // kept out of the token bytes as the two-byte form
        out += "\xC0\x80";
    } else if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

using TokenCallback = int (*)(void*, int, const char*, int, int, int);

// Each token claims the range from 0 to the given end, so offsets do not locate a match in the
// text. Phrases work on token positions, which FTS5 counts itself.
int emitToken(TokenCallback xToken, void* ctx, int flags, const std::string& token, int end) {
    return xToken(ctx, flags, token.data(), static_cast<int>(token.size()), 0, end);
}

// Documents: at each character its character token, and at the same
// position the token of the pair it starts. Queries: one character is its
// character token; more are the phrase of their pairs.
int tokenize(Fts5Tokenizer*, void* ctx, int flags, const char* text, int size, TokenCallback xToken) {
    if (size <= 0) return SQLITE_OK;
    const std::string_view input(text, static_cast<size_t>(size));
    // A marked value becomes a single token without folding, so scene and owner match in full and
    // with their case.
    if (input.front() == kWholeValue) return emitToken(xToken, ctx, 0, std::string(input), size);
    thread_local std::u32string folded;
    foldCodePoints(input, folded);
    // The stored text "abc" gives ca and pab at the first position, cb and pbc at the second, cc
    // at the third. The key "abc" gives pab, then pbc, which must follow each other; the key "b"
    // gives just cb.
    const bool query = (flags & FTS5_TOKENIZE_QUERY) != 0;
    std::string token;
    for (size_t i = 0; i < folded.size(); ++i) {
        const bool hasPair = i + 1 < folded.size();
        if (!query || folded.size() == 1) {
            token.assign(1, kCharToken);
            appendCodePoint(token, folded[i]);
            if (int rc = emitToken(xToken, ctx, 0, token, size); rc != SQLITE_OK) return rc;
        }
        if (hasPair) {
            token.assign(1, kPairToken);
            appendCodePoint(token, folded[i]);
            appendCodePoint(token, folded[i + 1]);
            // A colocated token shares the position of the one before it, so the character token
            // has to come first. A query of several characters emits no character tokens, so there
            // each pair takes a position of its own.
            if (int rc = emitToken(xToken, ctx, query ? 0 : FTS5_TOKEN_COLOCATED, token, size); rc != SQLITE_OK)
                return rc;
        }
    }
    return SQLITE_OK;
}

int createTokenizer(void*, const char**, int, Fts5Tokenizer** out) {
    static int instance;  // stateless: one shared, never freed
    *out = reinterpret_cast<Fts5Tokenizer*>(&instance);
    return SQLITE_OK;
}

// The instance is a static object, so there is nothing to free.
void deleteTokenizer(Fts5Tokenizer*) {}

// FTS5 hands out its interface through SQL: the function fts5() writes the address into the
// pointer bound under the type name "fts5_api_ptr". The answer is null when the statement cannot
// be prepared, as in an SQLite without FTS5.
fts5_api* ftsApi(sqlite3* db) {
    fts5_api* api = nullptr;
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT fts5(?1)", -1, &stmt, nullptr) != SQLITE_OK) return nullptr;
    sqlite3_bind_pointer(stmt, 1, static_cast<void*>(&api), "fts5_api_ptr", nullptr);
    sqlite3_step(stmt);
    sqlite3_finalize(stmt);
    return api;
}

// A string of the MATCH syntax: quoted, inner quotes doubled.
std::string matchString(std::string_view text) {
    // Inside the quotes, words and signs such as AND or * are plain text and not operators.
    std::string out = "\"";
    for (char c : text) out += (c == '"') ? std::string("\"\"") : std::string(1, c);
    return out + "\"";
}

}  // namespace

// Without the FTS5 interface the answer is SQLITE_ERROR.
int registerSearchTokenizer(sqlite3* db) {
    fts5_api* api = ftsApi(db);
    if (!api) return SQLITE_ERROR;
    static fts5_tokenizer tokenizer{&createTokenizer, &deleteTokenizer, &tokenize};
    return api->xCreateTokenizer(api, "quarn_grams", nullptr, &tokenizer, nullptr);
}

// The triggers write only to the pending table, so changing a project needs no tokenizer on that
// connection. IS NOT also notices a change from or to NULL, where <> would yield NULL. An update
// that changes the id notes both, so the old entry goes and the new one is added.
std::string createSearchIndexSql() {
    return R"(CREATE VIRTUAL TABLE "QuarnSearch" USING fts5(name, summary, scene, owner, tokenize = 'quarn_grams', columnsize = 0);
CREATE TABLE "QuarnSearchPending" ("id" INTEGER PRIMARY KEY);
CREATE TRIGGER "QuarnSearchOnInsert" AFTER INSERT ON "ProjectInfo" BEGIN
  INSERT OR IGNORE INTO "QuarnSearchPending" ("id") VALUES (NEW."id"); END;
CREATE TRIGGER "QuarnSearchOnUpdate" AFTER UPDATE OF "id", "fileName", "summary", "scene", "userId", "deleted" ON "ProjectInfo"
  WHEN OLD."id" IS NOT NEW."id" OR OLD."fileName" IS NOT NEW."fileName" OR OLD."summary" IS NOT NEW."summary"
    OR OLD."scene" IS NOT NEW."scene" OR OLD."userId" IS NOT NEW."userId" OR OLD."deleted" IS NOT NEW."deleted" BEGIN
  INSERT OR IGNORE INTO "QuarnSearchPending" ("id") VALUES (OLD."id");
  INSERT OR IGNORE INTO "QuarnSearchPending" ("id") VALUES (NEW."id"); END;
CREATE TRIGGER "QuarnSearchOnDelete" AFTER DELETE ON "ProjectInfo" BEGIN
  INSERT OR IGNORE INTO "QuarnSearchPending" ("id") VALUES (OLD."id"); END;
INSERT INTO "QuarnSearchPending" ("id") SELECT "id" FROM "ProjectInfo";
)";
}

// The exact names leave out the helper tables that FTS5 creates itself, such as QuarnSearch_data.
std::string searchIndexObjectsSql() {
    return "SELECT COUNT(*) FROM sqlite_master WHERE name IN ('QuarnSearch', 'QuarnSearchPending', "
           "'QuarnSearchOnInsert', 'QuarnSearchOnUpdate', 'QuarnSearchOnDelete')";
}

// The rowid is the project's id. The index keeps its own copy of the text, so an entry can be
// removed after its project has changed or gone.
std::string searchIndexDropSql() { return "DELETE FROM \"QuarnSearch\" WHERE rowid = ?1"; }

// X'FF' is kWholeValue written in SQL, and the two must stay the same. A NULL scene or owner stays
// NULL when joined and yields no token, so no filter on it matches. Run the drop first, as the
// rowid may still be taken.
std::string searchIndexAddSql() {
    return "INSERT INTO \"QuarnSearch\" (rowid, name, summary, scene, owner) SELECT \"id\", \"fileName\", "
           "\"summary\", CAST(X'FF' AS TEXT) || \"scene\", CAST(X'FF' AS TEXT) || \"userId\" FROM \"ProjectInfo\" "
           "WHERE \"id\" = ?1 AND \"deleted\" = 0";
}

// For the key ab with the scene x the text is {name summary} : "ab" AND scene : "x", with the
// marker byte before the x. The scene "all" and a missing or empty owner add no condition.
std::string searchMatchExpression(const ProjectQuery& query, bool nameOrSummary) {
    std::string match =
        std::string(nameOrSummary ? "{name summary} : " : "name : ") + matchString(query.searchKey.toStdString());
    if (query.sceneFilter != QStringLiteral("all"))
        match += " AND scene : " + matchString(kWholeValue + query.sceneFilter.toStdString());
    if (query.ownerId && !query.ownerId->isEmpty())
        match += " AND owner : " + matchString(kWholeValue + query.ownerId->toStdString());
    return match;
}

}  // namespace quarn
