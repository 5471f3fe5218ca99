// The preferences file as the next start finds it: any bytes, read, every
// kind of value asked for, and one write that must keep what it found.
#include <QFile>

#include "app/preferences/pref_store.h"
#include "fuzz_support.h"

namespace {

// Keys of each kind the program asks for, and one it never allows.
const std::vector<QString> kAllowed{"themeMode", "windowScale", "autoUpdate", "playbackSpeed", "fileTypeFilter"};
const std::vector<QString> kPlain{"downloaded_version"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString path = QString::fromStdString(fuzz::Scratch::write("shared_preferences.json", data, size));
    PrefStore store(path, kAllowed, kPlain);
    store.load();
    const auto json = fuzz::json(data, size);
    for (const QString& key : kAllowed) {
        const std::string name = key.toStdString();
        const fuzz::Json* stored =
            json.is_object() && json.contains(name) ? &json.at(name) : nullptr;
        if (const auto number = store.get<int>(key)) {
            // An integer is answered only as the value the file holds.
            FUZZ_CHECK(stored && fuzz::sameInteger(*number, *stored));
        }
        (void)store.get<bool>(key);
        (void)store.get<double>(key);
        (void)store.get<QString>(key);
        (void)store.get<QStringList>(key);
    }
    (void)store.plainText(kPlain.front());
    (void)store.get<QString>(QStringLiteral("notAllowed"));
    // A write keeps every other key of an object file as it was.
    FUZZ_CHECK(store.set<int>(QStringLiteral("themeMode"), 1));
    PrefStore reread(path, kAllowed, kPlain);
    reread.load();
    FUZZ_CHECK(reread.get<int>(QStringLiteral("themeMode")) == 1);
    if (json.is_object())
        for (const QString& key : kAllowed)
            if (key != QLatin1String("themeMode"))
                FUZZ_CHECK(reread.get<QString>(key) == store.get<QString>(key));
    return 0;
}
