// The update service's reply and the version codes in it.
#include "app/models/update/update_records.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString raw = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    // Tried before the parse, so input that is not JSON still reaches it; no number is an accepted
    // answer, a negative one aborts.
    if (const auto number = versionNumber(raw)) FUZZ_CHECK(*number >= 0);
    const auto json = fuzz::json(data, size);
    if (json.is_discarded()) return 0;
    const auto read = AppUpdateResponse::read(json);
    // The loop dereferences the data, so a reply without it ends the run here.
    if (!read || !read.value().data) return 0;
    for (const AppUpdateData& package : *read.value().data) {
        if (const auto number = versionNumber(package.newAppVer)) FUZZ_CHECK(*number >= 0);
        (void)package.installStrategy.isForce();
    }
    return 0;
}
