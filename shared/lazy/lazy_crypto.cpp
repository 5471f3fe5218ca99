// The OpenSSL calls of the component (signing, the session's protection, the
// account's encryption), opened on first use (see lazy_library.h): libcrypto
// is the largest library the component brought, and nothing before the first
// frame encrypts or signs.
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include "shared/lazy/lazy_library.h"

namespace {
// The EVP_MAC and OSSL_PARAM calls below exist only from OpenSSL 3 on, so an older libcrypto could
// not stand in here.
const lazy::Library kCrypto{"libcrypto.so.3"};
}  // namespace

extern "C" {

// Takes the oldest error off the calling thread's queue; 0 means the queue is empty, so a caller
// can loop until then.
unsigned long ERR_get_error(void) { SV_LAZY_FORWARD(kCrypto, ERR_get_error); }
void ERR_error_string_n(unsigned long e, char* buf, size_t len) {
    SV_LAZY_FORWARD(kCrypto, ERR_error_string_n, e, buf, len);
}

EVP_CIPHER_CTX* EVP_CIPHER_CTX_new(void) { SV_LAZY_FORWARD(kCrypto, EVP_CIPHER_CTX_new); }
void EVP_CIPHER_CTX_free(EVP_CIPHER_CTX* ctx) { SV_LAZY_FORWARD(kCrypto, EVP_CIPHER_CTX_free, ctx); }
// What arg and ptr mean depends on type. With GCM this call carries the tag: read after the
// encrypting final step, set before the decrypting one.
int EVP_CIPHER_CTX_ctrl(EVP_CIPHER_CTX* ctx, int type, int arg, void* ptr) {
    SV_LAZY_FORWARD(kCrypto, EVP_CIPHER_CTX_ctrl, ctx, type, arg, ptr);
}
// One entry for both directions: enc is 1 to encrypt, 0 to decrypt, and -1 to keep the direction
// set earlier.
int EVP_CipherInit_ex(EVP_CIPHER_CTX* ctx, const EVP_CIPHER* cipher, ENGINE* impl, const unsigned char* key,
                      const unsigned char* iv, int enc) {
    SV_LAZY_FORWARD(kCrypto, EVP_CipherInit_ex, ctx, cipher, impl, key, iv, enc);
}
int EVP_CipherUpdate(EVP_CIPHER_CTX* ctx, unsigned char* out, int* outl, const unsigned char* in, int inl) {
    SV_LAZY_FORWARD(kCrypto, EVP_CipherUpdate, ctx, out, outl, in, inl);
}
int EVP_CipherFinal_ex(EVP_CIPHER_CTX* ctx, unsigned char* outm, int* outl) {
    SV_LAZY_FORWARD(kCrypto, EVP_CipherFinal_ex, ctx, outm, outl);
}
int EVP_EncryptInit_ex(EVP_CIPHER_CTX* ctx, const EVP_CIPHER* cipher, ENGINE* impl, const unsigned char* key,
                       const unsigned char* iv) {
    SV_LAZY_FORWARD(kCrypto, EVP_EncryptInit_ex, ctx, cipher, impl, key, iv);
}
// *outl can differ from inl, because a block cipher holds back a partial block. With padded
// AES-CBC, 20 bytes in give 16 out here and 16 more from the final step, so out needs room for 32.
int EVP_EncryptUpdate(EVP_CIPHER_CTX* ctx, unsigned char* out, int* outl, const unsigned char* in, int inl) {
    SV_LAZY_FORWARD(kCrypto, EVP_EncryptUpdate, ctx, out, outl, in, inl);
}
int EVP_EncryptFinal_ex(EVP_CIPHER_CTX* ctx, unsigned char* out, int* outl) {
    SV_LAZY_FORWARD(kCrypto, EVP_EncryptFinal_ex, ctx, out, outl);
}
int EVP_DecryptInit_ex(EVP_CIPHER_CTX* ctx, const EVP_CIPHER* cipher, ENGINE* impl, const unsigned char* key,
                       const unsigned char* iv) {
    SV_LAZY_FORWARD(kCrypto, EVP_DecryptInit_ex, ctx, cipher, impl, key, iv);
}
int EVP_DecryptUpdate(EVP_CIPHER_CTX* ctx, unsigned char* out, int* outl, const unsigned char* in, int inl) {
    SV_LAZY_FORWARD(kCrypto, EVP_DecryptUpdate, ctx, out, outl, in, inl);
}
// The verdict on the data comes only here: failure means bad padding, or with GCM a tag that does
// not match. Output from the update calls is unverified until this succeeds.
int EVP_DecryptFinal_ex(EVP_CIPHER_CTX* ctx, unsigned char* outm, int* outl) {
    SV_LAZY_FORWARD(kCrypto, EVP_DecryptFinal_ex, ctx, outm, outl);
}
// The cipher getters return shared constant objects that the caller does not free. ECB uses no IV;
// CBC and GCM need one.
const EVP_CIPHER* EVP_aes_128_cbc(void) { SV_LAZY_FORWARD(kCrypto, EVP_aes_128_cbc); }
const EVP_CIPHER* EVP_aes_128_ecb(void) { SV_LAZY_FORWARD(kCrypto, EVP_aes_128_ecb); }
const EVP_CIPHER* EVP_aes_256_gcm(void) { SV_LAZY_FORWARD(kCrypto, EVP_aes_256_gcm); }

const EVP_MD* EVP_md5(void) { SV_LAZY_FORWARD(kCrypto, EVP_md5); }
// Hashes a whole buffer in one call, with no context to free. md must hold the full digest, 16
// bytes for MD5.
int EVP_Digest(const void* data, size_t count, unsigned char* md, unsigned int* size, const EVP_MD* type,
               ENGINE* impl) {
    SV_LAZY_FORWARD(kCrypto, EVP_Digest, data, count, md, size, type, impl);
}

// Unlike the cipher getters, a fetch hands the caller a reference, to be released with
// EVP_MAC_free. Null means no provider offers the algorithm.
EVP_MAC* EVP_MAC_fetch(OSSL_LIB_CTX* libctx, const char* algorithm, const char* properties) {
    SV_LAZY_FORWARD(kCrypto, EVP_MAC_fetch, libctx, algorithm, properties);
}
void EVP_MAC_free(EVP_MAC* mac) { SV_LAZY_FORWARD(kCrypto, EVP_MAC_free, mac); }
// The context takes its own reference to mac, so the caller may free mac before the context.
EVP_MAC_CTX* EVP_MAC_CTX_new(EVP_MAC* mac) { SV_LAZY_FORWARD(kCrypto, EVP_MAC_CTX_new, mac); }
void EVP_MAC_CTX_free(EVP_MAC_CTX* ctx) { SV_LAZY_FORWARD(kCrypto, EVP_MAC_CTX_free, ctx); }
// params is read up to its end marker, so an array passed here must finish with
// OSSL_PARAM_construct_end.
int EVP_MAC_init(EVP_MAC_CTX* ctx, const unsigned char* key, size_t keylen, const OSSL_PARAM params[]) {
    SV_LAZY_FORWARD(kCrypto, EVP_MAC_init, ctx, key, keylen, params);
}
int EVP_MAC_update(EVP_MAC_CTX* ctx, const unsigned char* data, size_t datalen) {
    SV_LAZY_FORWARD(kCrypto, EVP_MAC_update, ctx, data, datalen);
}
int EVP_MAC_final(EVP_MAC_CTX* ctx, unsigned char* out, size_t* outl, size_t outsize) {
    SV_LAZY_FORWARD(kCrypto, EVP_MAC_final, ctx, out, outl, outsize);
}
// Returned by value, but it only points at key and buf, so both must outlive its use. A bsize of 0
// has the length taken from the terminated string.
OSSL_PARAM OSSL_PARAM_construct_utf8_string(const char* key, char* buf, size_t bsize) {
    SV_LAZY_FORWARD(kCrypto, OSSL_PARAM_construct_utf8_string, key, buf, bsize);
}
OSSL_PARAM OSSL_PARAM_construct_end(void) { SV_LAZY_FORWARD(kCrypto, OSSL_PARAM_construct_end); }

// On success *pp moves past the bytes read, so callers pass a copy of their pointer. The new key
// belongs to the caller.
EVP_PKEY* d2i_PUBKEY(EVP_PKEY** a, const unsigned char** pp, long length) {
    SV_LAZY_FORWARD(kCrypto, d2i_PUBKEY, a, pp, length);
}
void EVP_PKEY_free(EVP_PKEY* pkey) { SV_LAZY_FORWARD(kCrypto, EVP_PKEY_free, pkey); }
int EVP_PKEY_get_size(const EVP_PKEY* pkey) { SV_LAZY_FORWARD(kCrypto, EVP_PKEY_get_size, pkey); }
int EVP_PKEY_is_a(const EVP_PKEY* pkey, const char* name) { SV_LAZY_FORWARD(kCrypto, EVP_PKEY_is_a, pkey, name); }
EVP_PKEY_CTX* EVP_PKEY_CTX_new(EVP_PKEY* pkey, ENGINE* e) { SV_LAZY_FORWARD(kCrypto, EVP_PKEY_CTX_new, pkey, e); }
void EVP_PKEY_CTX_free(EVP_PKEY_CTX* ctx) { SV_LAZY_FORWARD(kCrypto, EVP_PKEY_CTX_free, ctx); }
// Works only after EVP_PKEY_encrypt_init, which sets the operation the padding applies to.
int EVP_PKEY_CTX_set_rsa_padding(EVP_PKEY_CTX* ctx, int pad_mode) {
    SV_LAZY_FORWARD(kCrypto, EVP_PKEY_CTX_set_rsa_padding, ctx, pad_mode);
}
int EVP_PKEY_encrypt_init(EVP_PKEY_CTX* ctx) { SV_LAZY_FORWARD(kCrypto, EVP_PKEY_encrypt_init, ctx); }
// With a null out it only reports the largest output size in *outlen; otherwise *outlen must hold
// the size of out on entry.
int EVP_PKEY_encrypt(EVP_PKEY_CTX* ctx, unsigned char* out, size_t* outlen, const unsigned char* in, size_t inlen) {
    SV_LAZY_FORWARD(kCrypto, EVP_PKEY_encrypt, ctx, out, outlen, in, inlen);
}

// Only a result of 1 means buf was filled with random bytes, so callers have to check it before
// using buf.
int RAND_bytes(unsigned char* buf, int num) { SV_LAZY_FORWARD(kCrypto, RAND_bytes, buf, num); }

}  // extern "C"
