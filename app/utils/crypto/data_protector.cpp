/*
 * Turns a text into an encrypted, authenticated string and back, with one key for both directions.
 * protect and unprotect each get that key from loadKey, which answers from a cached copy or else
 * creates or reads the key file under a mutex. The cipher work then runs outside the lock, on
 * local buffers and a context of its own. A failed step ends the call with nullopt, so no partial
 * result leaves it.
 */
#include "app/utils/crypto/data_protector.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <mutex>

namespace {

constexpr int kKeyBytes = 32;
constexpr int kNonceBytes = 12;
constexpr int kTagBytes = 16;
// Marks the stored form; unprotect refuses text without it before it touches the key file.
const QString kPrefix = QStringLiteral("dp1:");

std::mutex& keyMutex() {
    static std::mutex m;
    return m;
}
// Read and written only with keyMutex held; loadKey hands out copies, so a reset does not disturb
// a call that already has its key.
std::optional<QByteArray>& cachedKey() {
    static std::optional<QByteArray> key;
    return key;
}

// Stops once more than 32 bytes are in, so an oversized file is not read to its end; loadKey then
// refuses it by its size.
bool readAll(int fd, QByteArray& out) {
    char buffer[64];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        out.append(buffer, int(n));
        if (out.size() > kKeyBytes) return true;
    }
}

// One write may take only part of the data, so the loop resumes after the bytes done. The fsync
// turns a key that cannot be put on the device into a failure before any value depends on it.
bool writeAll(int fd, const QByteArray& data) {
    qsizetype done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.constData() + done, size_t(data.size() - done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += n;
    }
    return ::fsync(fd) == 0;
}

// Creates the key exclusively, or reads the one that exists. A file of the
// wrong size is refused rather than replaced: replacing it would lose every
// stored value silently.
std::optional<QByteArray> loadKey() {
    std::lock_guard lock(keyMutex());
    if (cachedKey()) return cachedKey();
    const QString path = DataProtector::keyFilePath();
    const QString folder = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(folder)) return std::nullopt;
    ::chmod(QFile::encodeName(folder).constData(), 0700);
    const QByteArray native = QFile::encodeName(path);
    // O_EXCL lets exactly one process create the file; the others get EEXIST and go on to read it.
    // O_NOFOLLOW refuses a link in the file's place.
    int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0) {
        QByteArray key(kKeyBytes, '\0');
        const bool made = RAND_bytes(reinterpret_cast<unsigned char*>(key.data()), kKeyBytes) == 1;
        const bool written = made && writeAll(fd, key);
        ::close(fd);
        // A short file left behind would be refused on each later start, so it is removed.
        if (!written) {
            ::unlink(native.constData());
            return std::nullopt;
        }
        cachedKey() = key;
        return key;
    }
    if (errno != EEXIST) return std::nullopt;
    fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return std::nullopt;
    QByteArray key;
    const bool read = readAll(fd, key);
    ::close(fd);
    if (!read || key.size() != kKeyBytes) return std::nullopt;
    cachedKey() = key;
    return key;
}

struct CipherDeleter {
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using Cipher = std::unique_ptr<EVP_CIPHER_CTX, CipherDeleter>;

const unsigned char* bytes(const QByteArray& b) { return reinterpret_cast<const unsigned char*>(b.constData()); }
unsigned char* bytes(QByteArray& b) { return reinterpret_cast<unsigned char*>(b.data()); }

}  // namespace

QString DataProtector::keyFilePath() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/sonvale/data_protector.key");
}

void DataProtector::resetForTesting() {
    std::lock_guard lock(keyMutex());
    cachedKey().reset();
}

std::optional<QString> DataProtector::protect(const QString& key, const QString& plain) {
    const auto secret = loadKey();
    if (!secret) return std::nullopt;
    const QByteArray aad = key.toUtf8();
    const QByteArray text = plain.toUtf8();
    QByteArray nonce(kNonceBytes, '\0');
    // GCM loses its protection when a nonce repeats under one key, so each call draws a new one.
    if (RAND_bytes(bytes(nonce), kNonceBytes) != 1) return std::nullopt;
    Cipher ctx(EVP_CIPHER_CTX_new());
    if (!ctx) return std::nullopt;
    int len = 0;
    QByteArray out(text.size() + kTagBytes, '\0');
    // The cipher is chosen first, then the nonce length, and only then are key and nonce set, as
    // the length must be known when the nonce is read. The update with a null output feeds the
    // associated data and must precede the text.
    if (EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceBytes, nullptr) != 1 ||
        EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, bytes(*secret), bytes(nonce)) != 1 ||
        EVP_EncryptUpdate(ctx.get(), nullptr, &len, bytes(aad), int(aad.size())) != 1 ||
        EVP_EncryptUpdate(ctx.get(), bytes(out), &len, bytes(text), int(text.size())) != 1)
        return std::nullopt;
    int total = len;
    if (EVP_EncryptFinal_ex(ctx.get(), bytes(out) + total, &len) != 1) return std::nullopt;
    total += len;
    // The tag exists only after the final step. A 5-byte text gives 12 + 5 + 16 = 33 bytes, which
    // is 44 base64 characters and 48 with the prefix.
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagBytes, bytes(out) + total) != 1) return std::nullopt;
    out.truncate(total + kTagBytes);
    return kPrefix + QString::fromLatin1((nonce + out).toBase64());
}

std::optional<QString> DataProtector::unprotect(const QString& key, const QString& stored) {
    if (!stored.startsWith(kPrefix)) return std::nullopt;
    const auto result =
        QByteArray::fromBase64Encoding(stored.mid(kPrefix.size()).toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!result) return std::nullopt;
    const QByteArray* decoded = &result.decoded;
    // An empty text stores exactly 12 + 16 = 28 bytes, so a shorter value cannot be whole.
    if (decoded->size() < kNonceBytes + kTagBytes) return std::nullopt;
    const auto secret = loadKey();
    if (!secret) return std::nullopt;
    const QByteArray aad = key.toUtf8();
    const QByteArray nonce = decoded->left(kNonceBytes);
    QByteArray tag = decoded->right(kTagBytes);
    const QByteArray body = decoded->mid(kNonceBytes, decoded->size() - kNonceBytes - kTagBytes);
    Cipher ctx(EVP_CIPHER_CTX_new());
    if (!ctx) return std::nullopt;
    int len = 0;
    QByteArray plain(body.size() + 1, '\0');
    if (EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceBytes, nullptr) != 1 ||
        EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, bytes(*secret), bytes(nonce)) != 1 ||
        EVP_DecryptUpdate(ctx.get(), nullptr, &len, bytes(aad), int(aad.size())) != 1 ||
        EVP_DecryptUpdate(ctx.get(), bytes(plain), &len, bytes(body), int(body.size())) != 1)
        return std::nullopt;
    int total = len;
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagBytes, bytes(tag)) != 1) return std::nullopt;
    // The tag is compared here; until this succeeds the bytes in plain are unverified and must not
    // be returned.
    if (EVP_DecryptFinal_ex(ctx.get(), bytes(plain) + total, &len) != 1) return std::nullopt;
    total += len;
    plain.truncate(total);
    return QString::fromUtf8(plain);
}
