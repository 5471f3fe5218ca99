// The account service's replies: an encrypted body as it arrives, and the
// envelope inside a body that decrypts.
#include "app/packages/lib_account_api/account/entity/response.h"
#include "app/packages/lib_account_api/account/utils/aes_util.h"
#include "fuzz_support.h"

namespace {

// The same key the seeds were encrypted with (16 characters, key and IV).
const QString kSecret = QStringLiteral("0123456789abcdef");

void checkRead(const QByteArray& body) {
    const auto response = Response::read(body, kSecret);
    if (response) FUZZ_CHECK(!response->code.isNull());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    checkRead(bytes);
    // The input as the plain text of a reply: encrypted, it must decrypt to
    // itself, and then reads as an envelope or not at all.
    const auto sealed = AesUtil::encrypt(bytes, kSecret, kSecret);
    FUZZ_CHECK(sealed.isOk());
    const auto opened = AesUtil::decrypt(sealed.value(), kSecret, kSecret);
    FUZZ_CHECK(opened.isOk() && opened.value() == bytes);
    checkRead(sealed.value());
    return 0;
}
