// The functions of libcrypto and libssl that the program calls, each standing in for the library's own
// under the same name: the libraries are opened at the first call (core/shared_library.hpp), not when
// the program starts, so that a process that never hashes, encrypts or speaks TLS does not load them.
// A call of another function of theirs fails to link until it is added here.
#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/params.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include "core/library_names.hpp"
#include "core/shared_library.hpp"

namespace {

// The handle is a local static, so it is built when the first libcrypto forwarder runs and not at
// program start. C++ builds it once even when several threads arrive together, and the libcrypto
// forwarders below share it.
tovrel::core::SharedLibrary& crypto_library() {
  static tovrel::core::SharedLibrary library(TOVREL_LIBCRYPTO_SONAME);
  return library;
}

// Kept apart from the libcrypto handle, so that code which hashes or encrypts without TLS does not
// ask for libssl.
tovrel::core::SharedLibrary& ssl_library() {
  static tovrel::core::SharedLibrary library(TOVREL_LIBSSL_SONAME);
  return library;
}

}  // namespace

extern "C" {

// Digests, MACs, ciphers and random bytes.
EVP_MD_CTX* EVP_MD_CTX_new(void) { return TOVREL_FORWARD(crypto_library(), EVP_MD_CTX_new); }
void EVP_MD_CTX_free(EVP_MD_CTX* ctx) { TOVREL_FORWARD(crypto_library(), EVP_MD_CTX_free, ctx); }
EVP_MD* EVP_MD_fetch(OSSL_LIB_CTX* ctx, const char* algorithm, const char* properties) {
  return TOVREL_FORWARD(crypto_library(), EVP_MD_fetch, ctx, algorithm, properties);
}
// Returns a constant owned by the library, which callers do not free, unlike the counted object
// EVP_MD_fetch gives.
const EVP_MD* EVP_sha256(void) { return TOVREL_FORWARD(crypto_library(), EVP_sha256); }
int EVP_DigestInit_ex(EVP_MD_CTX* ctx, const EVP_MD* type, ENGINE* impl) {
  return TOVREL_FORWARD(crypto_library(), EVP_DigestInit_ex, ctx, type, impl);
}
int EVP_DigestUpdate(EVP_MD_CTX* ctx, const void* data, size_t count) {
  return TOVREL_FORWARD(crypto_library(), EVP_DigestUpdate, ctx, data, count);
}
// Ends the digest: `md` needs room for the whole result, 32 bytes for SHA-256, and the context
// must be initialised again before more data is added.
int EVP_DigestFinal_ex(EVP_MD_CTX* ctx, unsigned char* md, unsigned int* size) {
  return TOVREL_FORWARD(crypto_library(), EVP_DigestFinal_ex, ctx, md, size);
}
// With a null `md` the library writes into a static array of its own, which threads would share,
// so concurrent callers need to pass a buffer.
unsigned char* HMAC(const EVP_MD* evp_md, const void* key, int key_len, const unsigned char* data, size_t data_len,
                    unsigned char* md, unsigned int* md_len) {
  return TOVREL_FORWARD(crypto_library(), HMAC, evp_md, key, key_len, data, data_len, md, md_len);
}
EVP_MAC* EVP_MAC_fetch(OSSL_LIB_CTX* libctx, const char* algorithm, const char* properties) {
  return TOVREL_FORWARD(crypto_library(), EVP_MAC_fetch, libctx, algorithm, properties);
}
void EVP_MAC_free(EVP_MAC* mac) { TOVREL_FORWARD(crypto_library(), EVP_MAC_free, mac); }
// The context takes its own reference to `mac`, so the caller may free `mac` while the context is
// still in use.
EVP_MAC_CTX* EVP_MAC_CTX_new(EVP_MAC* mac) { return TOVREL_FORWARD(crypto_library(), EVP_MAC_CTX_new, mac); }
void EVP_MAC_CTX_free(EVP_MAC_CTX* ctx) { TOVREL_FORWARD(crypto_library(), EVP_MAC_CTX_free, ctx); }
// `params` has no length argument: it is read up to an end entry whose key is null.
int EVP_MAC_init(EVP_MAC_CTX* ctx, const unsigned char* key, size_t keylen, const OSSL_PARAM params[]) {
  return TOVREL_FORWARD(crypto_library(), EVP_MAC_init, ctx, key, keylen, params);
}
int EVP_MAC_update(EVP_MAC_CTX* ctx, const unsigned char* data, size_t datalen) {
  return TOVREL_FORWARD(crypto_library(), EVP_MAC_update, ctx, data, datalen);
}
int EVP_MAC_final(EVP_MAC_CTX* ctx, unsigned char* out, size_t* outl, size_t outsize) {
  return TOVREL_FORWARD(crypto_library(), EVP_MAC_final, ctx, out, outl, outsize);
}
// The result holds the pointers `key` and `buf`, not copies, so both must outlive its use. A
// `bsize` of 0 makes the library measure `buf` with strlen.
OSSL_PARAM OSSL_PARAM_construct_utf8_string(const char* key, char* buf, size_t bsize) {
  return TOVREL_FORWARD(crypto_library(), OSSL_PARAM_construct_utf8_string, key, buf, bsize);
}
EVP_CIPHER_CTX* EVP_CIPHER_CTX_new(void) { return TOVREL_FORWARD(crypto_library(), EVP_CIPHER_CTX_new); }
void EVP_CIPHER_CTX_free(EVP_CIPHER_CTX* c) { TOVREL_FORWARD(crypto_library(), EVP_CIPHER_CTX_free, c); }
// Call it after the cipher is set. With `pad` 0 the total input must be a multiple of the block
// size, 16 bytes for AES.
int EVP_CIPHER_CTX_set_padding(EVP_CIPHER_CTX* c, int pad) {
  return TOVREL_FORWARD(crypto_library(), EVP_CIPHER_CTX_set_padding, c, pad);
}
const EVP_CIPHER* EVP_aes_256_ecb(void) { return TOVREL_FORWARD(crypto_library(), EVP_aes_256_ecb); }
int EVP_EncryptInit_ex(EVP_CIPHER_CTX* ctx, const EVP_CIPHER* cipher, ENGINE* impl, const unsigned char* key,
                       const unsigned char* iv) {
  return TOVREL_FORWARD(crypto_library(), EVP_EncryptInit_ex, ctx, cipher, impl, key, iv);
}
// Writes whole blocks and keeps the remainder in the context: 20 bytes into a fresh AES-ECB
// context give 16 out and leave 4 waiting.
int EVP_EncryptUpdate(EVP_CIPHER_CTX* ctx, unsigned char* out, int* outl, const unsigned char* in, int inl) {
  return TOVREL_FORWARD(crypto_library(), EVP_EncryptUpdate, ctx, out, outl, in, inl);
}
// Base64 makes 4 characters of every 3 bytes, rounded up, plus a NUL that the returned length
// leaves out: 32 bytes return 44 and need 45 bytes at `t`.
int EVP_EncodeBlock(unsigned char* t, const unsigned char* f, int n) {
  return TOVREL_FORWARD(crypto_library(), EVP_EncodeBlock, t, f, n);
}
int PKCS5_PBKDF2_HMAC_SHA1(const char* pass, int passlen, const unsigned char* salt, int saltlen, int iter, int keylen,
                           unsigned char* out) {
  return TOVREL_FORWARD(crypto_library(), PKCS5_PBKDF2_HMAC_SHA1, pass, passlen, salt, saltlen, iter, keylen, out);
}
// 1 means success; after another result the contents of `buf` must not be used as random bytes.
int RAND_bytes(unsigned char* buf, int num) { return TOVREL_FORWARD(crypto_library(), RAND_bytes, buf, num); }
void OPENSSL_cleanse(void* ptr, size_t len) { TOVREL_FORWARD(crypto_library(), OPENSSL_cleanse, ptr, len); }

// Memory streams, errors and the certificate check's parameters, which TLS connections use.
BIO* BIO_new(const BIO_METHOD* type) { return TOVREL_FORWARD(crypto_library(), BIO_new, type); }
const BIO_METHOD* BIO_s_mem(void) { return TOVREL_FORWARD(crypto_library(), BIO_s_mem); }
int BIO_read(BIO* b, void* data, int dlen) { return TOVREL_FORWARD(crypto_library(), BIO_read, b, data, dlen); }
int BIO_write(BIO* b, const void* data, int dlen) { return TOVREL_FORWARD(crypto_library(), BIO_write, b, data, dlen); }
// BIO_pending and similar names are macros over this function, so they need no forwarder of their
// own.
long BIO_ctrl(BIO* bp, int cmd, long larg, void* parg) {
  return TOVREL_FORWARD(crypto_library(), BIO_ctrl, bp, cmd, larg, parg);
}
// SSL_get_ex_new_index is a macro over this call. The index it yields is the `idx` of
// SSL_set_ex_data and SSL_get_ex_data; -1 means failure.
int CRYPTO_get_ex_new_index(int class_index, long argl, void* argp, CRYPTO_EX_new* new_func, CRYPTO_EX_dup* dup_func,
                            CRYPTO_EX_free* free_func) {
  return TOVREL_FORWARD(crypto_library(), CRYPTO_get_ex_new_index, class_index, argl, argp, new_func, dup_func,
                        free_func);
}
// The error queue belongs to the thread. Clear it before a TLS call, because SSL_get_error also
// looks there and an old entry would distort its answer.
void ERR_clear_error(void) { TOVREL_FORWARD(crypto_library(), ERR_clear_error); }
unsigned long ERR_peek_last_error(void) { return TOVREL_FORWARD(crypto_library(), ERR_peek_last_error); }
// May return null when no text is known for the code, so check before printing.
const char* ERR_reason_error_string(unsigned long e) {
  return TOVREL_FORWARD(crypto_library(), ERR_reason_error_string, e);
}
int X509_VERIFY_PARAM_set1_ip_asc(X509_VERIFY_PARAM* param, const char* ipasc) {
  return TOVREL_FORWARD(crypto_library(), X509_VERIFY_PARAM_set1_ip_asc, param, ipasc);
}
const char* X509_verify_cert_error_string(long n) {
  return TOVREL_FORWARD(crypto_library(), X509_verify_cert_error_string, n);
}

// TLS.
const SSL_METHOD* TLS_client_method(void) { return TOVREL_FORWARD(ssl_library(), TLS_client_method); }
SSL_CTX* SSL_CTX_new(const SSL_METHOD* meth) { return TOVREL_FORWARD(ssl_library(), SSL_CTX_new, meth); }
void SSL_CTX_free(SSL_CTX* ctx) { TOVREL_FORWARD(ssl_library(), SSL_CTX_free, ctx); }
// Setters such as SSL_CTX_set_min_proto_version are macros that end up here.
long SSL_CTX_ctrl(SSL_CTX* ctx, int cmd, long larg, void* parg) {
  return TOVREL_FORWARD(ssl_library(), SSL_CTX_ctrl, ctx, cmd, larg, parg);
}
// The callback returns 1 to keep the session's reference, which it must later release with
// SSL_SESSION_free, or 0 to leave it with the library.
void SSL_CTX_sess_set_new_cb(SSL_CTX* ctx, int (*new_session_cb)(struct ssl_st* ssl, SSL_SESSION* sess)) {
  TOVREL_FORWARD(ssl_library(), SSL_CTX_sess_set_new_cb, ctx, new_session_cb);
}
int SSL_CTX_set_default_verify_paths(SSL_CTX* ctx) {
  return TOVREL_FORWARD(ssl_library(), SSL_CTX_set_default_verify_paths, ctx);
}
void SSL_CTX_set_verify(SSL_CTX* ctx, int mode, SSL_verify_cb callback) {
  TOVREL_FORWARD(ssl_library(), SSL_CTX_set_verify, ctx, mode, callback);
}
SSL* SSL_new(SSL_CTX* ctx) { return TOVREL_FORWARD(ssl_library(), SSL_new, ctx); }
void SSL_free(SSL* s) { TOVREL_FORWARD(ssl_library(), SSL_free, s); }
// SSL_set_tlsext_host_name, which sends the server name, is a macro over this call.
long SSL_ctrl(SSL* s, int cmd, long larg, void* parg) {
  return TOVREL_FORWARD(ssl_library(), SSL_ctrl, s, cmd, larg, parg);
}
// Ownership of both streams passes to `s`, and SSL_free releases them; the caller must not free
// them as well.
void SSL_set_bio(SSL* s, BIO* rbio, BIO* wbio) { TOVREL_FORWARD(ssl_library(), SSL_set_bio, s, rbio, wbio); }
int SSL_set1_host(SSL* s, const char* hostname) { return TOVREL_FORWARD(ssl_library(), SSL_set1_host, s, hostname); }
// The pointer stays the property of `s`. It comes from libssl and goes to libcrypto's
// X509_VERIFY_PARAM_set1_ip_asc, so the two libraries must belong together.
X509_VERIFY_PARAM* SSL_get0_param(SSL* s) { return TOVREL_FORWARD(ssl_library(), SSL_get0_param, s); }
int SSL_set_ex_data(SSL* s, int idx, void* data) {
  return TOVREL_FORWARD(ssl_library(), SSL_set_ex_data, s, idx, data);
}
void* SSL_get_ex_data(const SSL* s, int idx) { return TOVREL_FORWARD(ssl_library(), SSL_get_ex_data, s, idx); }
// Takes its own reference to `session`, and must come before the handshake to have it resumed.
int SSL_set_session(SSL* to, SSL_SESSION* session) {
  return TOVREL_FORWARD(ssl_library(), SSL_set_session, to, session);
}
int SSL_SESSION_up_ref(SSL_SESSION* ses) { return TOVREL_FORWARD(ssl_library(), SSL_SESSION_up_ref, ses); }
void SSL_SESSION_free(SSL_SESSION* ses) { TOVREL_FORWARD(ssl_library(), SSL_SESSION_free, ses); }
int SSL_SESSION_is_resumable(const SSL_SESSION* s) {
  return TOVREL_FORWARD(ssl_library(), SSL_SESSION_is_resumable, s);
}
// Over memory streams a result of -1 is often just a pause: SSL_get_error tells whether more input
// is wanted, and the call is then repeated.
int SSL_connect(SSL* s) { return TOVREL_FORWARD(ssl_library(), SSL_connect, s); }
int SSL_is_init_finished(const SSL* s) { return TOVREL_FORWARD(ssl_library(), SSL_is_init_finished, s); }
// Also gives X509_V_OK when the peer sent no certificate, so this result alone does not prove one
// was checked.
long SSL_get_verify_result(const SSL* s) { return TOVREL_FORWARD(ssl_library(), SSL_get_verify_result, s); }
// Call it on the same thread right after the TLS call that gave `ret_code`, with no other OpenSSL
// call between.
int SSL_get_error(const SSL* s, int ret_code) { return TOVREL_FORWARD(ssl_library(), SSL_get_error, s, ret_code); }
int SSL_read_ex(SSL* s, void* buf, size_t num, size_t* readbytes) {
  return TOVREL_FORWARD(ssl_library(), SSL_read_ex, s, buf, num, readbytes);
}
// A write that has to be retried must be repeated with the same data and length, unless the
// connection's mode relaxes this.
int SSL_write_ex(SSL* s, const void* buf, size_t num, size_t* written) {
  return TOVREL_FORWARD(ssl_library(), SSL_write_ex, s, buf, num, written);
}
// 0 means our closing notice went out but the peer's has not arrived; 1 means both are done.
int SSL_shutdown(SSL* s) { return TOVREL_FORWARD(ssl_library(), SSL_shutdown, s); }

}  // extern "C"
