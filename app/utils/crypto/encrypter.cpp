/*
 * Compresses data and packs it together with its own encrypted key. encrypt1_1 draws a random AES
 * key, gzips the input, encrypts the gzip under that key, then encrypts the key itself with RSA
 * and joins the two parts. The first step that fails ends the chain, so an envelope is either
 * complete or absent.
 */
#include "app/utils/crypto/encrypter.h"

#include <zlib.h>

#include <cstdio>
#include <string>

#include "app/utils/crypto/aes_util.h"
#include "app/utils/crypto/rsa_util.h"

namespace {

void printLine(const char* prefix, const std::string& error) {
    std::printf("%s%s\n", prefix, error.c_str());
    std::fflush(stdout);
}

// The length goes out byte by byte, highest first, whatever the machine's own byte order: a
// 258-byte part with tag 0x02 starts 02 00 00 01 02.
void appendPart(QByteArray& out, char tag, const QByteArray& part) {
    const auto size = static_cast<quint32>(part.size());
    out.append(tag);
    out.append(static_cast<char>((size >> 24) & 0xFF));
    out.append(static_cast<char>((size >> 16) & 0xFF));
    out.append(static_cast<char>((size >> 8) & 0xFF));
    out.append(static_cast<char>(size & 0xFF));
    out.append(part);
}

}  // namespace

std::optional<QByteArray> Encrypter::zip(const QByteArray& data) {
    z_stream stream{};
    // 15 + 16: the largest window, written with a gzip header and trailer.
    int rc = deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
    if (rc != Z_OK) {
        printLine("压缩失败: ", "deflateInit2 " + std::to_string(rc));
        return std::nullopt;
    }
    // deflateBound gives the most the output can need, so one deflate call with Z_FINISH can end
    // the stream; any answer but Z_STREAM_END is a failure.
    QByteArray out(static_cast<qsizetype>(deflateBound(&stream, static_cast<uLong>(data.size()))), Qt::Uninitialized);
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData()));
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    rc = deflate(&stream, Z_FINISH);
    const auto produced = static_cast<qsizetype>(stream.total_out);
    deflateEnd(&stream);
    if (rc != Z_STREAM_END) {
        printLine("压缩失败: ", "deflate " + std::to_string(rc));
        return std::nullopt;
    }
    out.truncate(produced);
    return out;
}

std::optional<QByteArray> Encrypter::encrypt1_1(const QByteArray& data, const QByteArray& publicKeyBase64) {
    const QByteArray key = AESUtil::generateKey();
    if (key.isEmpty()) {
        printLine("加密失败: ", "no random key");
        return std::nullopt;
    }
    const auto zipped = zip(data);
    if (!zipped) return std::nullopt;
    // An envelope with an empty AES part would post a report that carries
    // nothing, so a byte-encryption failure ends the envelope here.
    const QByteArray aesPart = AESUtil::encryptBytes(*zipped, key);
    // encryptBytes has printed its own line by now, as zip does above, so none is added.
    if (aesPart.isEmpty()) return std::nullopt;
    const auto publicKey = RSAUtil::loadPublicKey(publicKeyBase64);
    if (!publicKey) {
        printLine("加密失败: ", publicKey.error());
        return std::nullopt;
    }
    const auto rsaPart = RSAUtil::encryptWithPublicKey(key, publicKey.value());
    if (!rsaPart) {
        printLine("加密失败: ", rsaPart.error());
        return std::nullopt;
    }
    QByteArray envelope;
    // 10 is two headers of one tag byte and four length bytes.
    envelope.reserve(10 + rsaPart.value().size() + aesPart.size());
    appendPart(envelope, 0x01, rsaPart.value());
    appendPart(envelope, 0x02, aesPart);
    return envelope;
}
