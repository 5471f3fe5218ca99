// The rows of the rename and delete journals as the next start reads and
// acts on them: any text for a rename row's file list, any folders in a
// row, acted on in a scratch tree that holds a project root with project
// folders and a folder outside it. Besides the sanitizers: a file list that
// decodes writes back and decodes the same, nothing outside the root is
// ever touched, and a delete row touches only the folder it names and that
// folder's moved-aside twin.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>

#include <filesystem>
#include <map>

#include "app/models/quarn/delete_journal.h"
#include "app/models/quarn/project_folders.h"
#include "app/models/quarn/rename_journal.h"
#include "fuzz_support.h"

namespace {

namespace fs = std::filesystem;

// Every path below base with its size (-1 for a folder).
std::map<std::string, std::intmax_t> treeOf(const std::string& base) {
    std::map<std::string, std::intmax_t> tree;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(base, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        const auto& entry = *it;
        tree[entry.path().string()] = entry.is_directory() ? -1 : std::intmax_t(entry.file_size(ec));
    }
    return tree;
}

void writeFile(const std::string& path, const char* text) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    FUZZ_CHECK(f != nullptr);
    std::fputs(text, f);
    std::fclose(f);
}

// A fresh tree: <scratch>/root/2025/03/14/{a,b} with files, and
// <scratch>/outside with a file, linked from inside the root.
void layTree(const std::string& base) {
    std::error_code ec;
    fs::remove_all(base, ec);
    for (const char* folder : {"root/2025/03/14/a/extra", "root/2025/03/14/b", "outside/sub"})
        fs::create_directories(base + "/" + folder);
    writeFile(base + "/root/2025/03/14/a/a.wav", "RIFF a");
    writeFile(base + "/root/2025/03/14/a/a_ast_original.json", "[]");
    writeFile(base + "/root/2025/03/14/a/extra/x.bin", "x");
    writeFile(base + "/root/2025/03/14/b/b.wav", "RIFF b");
    writeFile(base + "/outside/keep.txt", "keep");
    writeFile(base + "/outside/sub/y.txt", "y");
    fs::create_directory_symlink(base + "/outside", base + "/root/2025/03/14/link", ec);
}

// Short names the input picks from, so the interesting paths come often.
// The run works in the scratch tree only: a path that, cleaned, would lie
// outside it is not given to the code at all (relative ones are taken from
// the tree, the working folder), so a confinement fault the fuzzer finds
// can only harm the tree, where the check below sees it.
QString pathFrom(const fuzz::Json& value, const QString& base) {
    if (!value.is_string()) return {};
    QString text = QString::fromStdString(value.get<std::string>());
    text.replace(QStringLiteral("$R"), base + QStringLiteral("/root"));
    text.replace(QStringLiteral("$D"), base + QStringLiteral("/root/2025/03/14"));
    text.replace(QStringLiteral("$O"), base + QStringLiteral("/outside"));
    if (text.contains(QChar(0))) return {};
    const QString cleaned = QDir::cleanPath(QDir(base).absoluteFilePath(text));
    return cleaned.startsWith(base + QLatin1Char('/')) ? text : QString();
}

bool under(const std::string& path, const std::string& folder) { return path.rfind(folder + "/", 0) == 0; }

// A member of the row when it has the type asked for, else the fallback.
std::string textOf(const fuzz::Json& row, const char* key) {
    return row.contains(key) && row[key].is_string() ? row[key].get<std::string>() : std::string();
}
bool flagOf(const fuzz::Json& row, const char* key) {
    return row.contains(key) && row[key].is_boolean() && row[key].get<bool>();
}
fuzz::Json memberOf(const fuzz::Json& row, const char* key) { return row.contains(key) ? row[key] : fuzz::Json(); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const fuzz::Json row = fuzz::json(data, size);
    const std::string base = fuzz::Scratch::folder() + "/tree";
    const QString qbase = QString::fromStdString(base);

    // The file list as text, whatever the row holds.
    const std::string filesText = row.is_object() && row.contains("files") && row["files"].is_string()
                                      ? row["files"].get<std::string>()
                                      : std::string(fuzz::text(data, size));
    const auto files = quarn::decodeFileRenames(filesText);
    if (files) {
        const auto again = quarn::decodeFileRenames(quarn::encodeFileRenames(*files));
        FUZZ_CHECK(again && again->size() == files->size());
        for (size_t i = 0; i < files->size(); ++i)
            FUZZ_CHECK((*again)[i].fileId == (*files)[i].fileId && (*again)[i].from == (*files)[i].from &&
                       (*again)[i].to == (*files)[i].to);
    }
    if (!row.is_object()) return 0;

    layTree(base);
    FUZZ_CHECK(::chdir(base.c_str()) == 0);
    const auto outsideBefore = treeOf(base + "/outside");
    const quarn::ProjectFolders folders(qbase + QStringLiteral("/root"));

    if (textOf(row, "kind") == "delete") {
        const std::int64_t id = row.contains("id") && row["id"].is_number_integer() ? row["id"].get<std::int64_t>() : 1;
        const quarn::DeleteIntent intent{id, pathFrom(memberOf(row, "folder"), qbase)};
        const auto before = treeOf(base + "/root");
        if (const auto confined = quarn::confinedFolders(intent, folders)) {
            // As a delete does: moved aside, then the moved folder removed.
            FUZZ_CHECK(folders.isInsideRoot(confined->folder) && folders.isInsideRoot(confined->deleting));
            const QFileInfo info(confined->folder);
            if (info.exists() || info.isSymLink())
                quarn::ProjectFolders::renameNoReplace(confined->folder, confined->deleting);
            (void)folders.removeProjectFolder(confined->deleting);
            const std::string named = confined->folder.toStdString();
            const std::string twin = confined->deleting.toStdString();
            for (const auto& [path, bytes] : before) {
                if (path == named || under(path, named) || path == twin || under(path, twin)) continue;
                // Whatever else was there still is, as it was.
                const auto now = treeOf(base + "/root");
                FUZZ_CHECK(now.count(path) && now.at(path) == bytes);
            }
        }
    } else {
        quarn::RenameIntent intent;
        intent.mode = textOf(row, "mode") == "copy" ? quarn::RenameIntent::Mode::Copy : quarn::RenameIntent::Mode::Move;
        intent.oldFolder = pathFrom(memberOf(row, "old"), qbase);
        intent.newFolder = pathFrom(memberOf(row, "new"), qbase);
        if (files) intent.files = *files;
        if (flagOf(row, "committed"))
            (void)quarn::finishCommittedRename(intent, folders);
        else
            (void)quarn::undoRenameOnDisk(intent, folders);
    }
    FUZZ_CHECK(treeOf(base + "/outside") == outsideBefore);
    return 0;
}
