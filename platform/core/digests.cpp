#include "platform/core/digests.h"

#include <dlfcn.h>
#include <openssl/evp.h>
#include <openssl/opensslv.h>

namespace {

// OpenSSL is opened on the first sum rather than linked: loading and relocating
// it would cost every start of the window, and a start makes no sum.
struct Digests {
    decltype(&EVP_Digest) digest = nullptr;
    decltype(&EVP_sha256) sha256 = nullptr;
    decltype(&EVP_sha1) sha1 = nullptr;
};

const Digests& OpenSslDigests()
{
    static const Digests digests = [] {
        Digests found;
        const std::string name = "libcrypto.so." + std::to_string(OPENSSL_SHLIB_VERSION);
        // Never closed: sums are made until the program ends.
        void* library = ::dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (library) {
            found.digest = reinterpret_cast<decltype(&EVP_Digest)>(::dlsym(library, "EVP_Digest"));
            found.sha256 = reinterpret_cast<decltype(&EVP_sha256)>(::dlsym(library, "EVP_sha256"));
            found.sha1 = reinterpret_cast<decltype(&EVP_sha1)>(::dlsym(library, "EVP_sha1"));
        }
        return found;
    }();
    return digests;
}

// The digest of `size` bytes by the algorithm `type` makes, `length` bytes long.
std::string DigestHex(const void* data, std::size_t size, decltype(&EVP_sha256) type,
                      unsigned int length)
{
    const Digests& openssl = OpenSslDigests();
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int made = 0;
    if (!openssl.digest || !type ||
        openssl.digest(data, size, digest, &made, type(), nullptr) != 1 || made != length)
        return {};
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(2 * length);
    for (unsigned int i = 0; i < length; ++i) {
        text.push_back(kDigits[digest[i] >> 4]);
        text.push_back(kDigits[digest[i] & 0x0f]);
    }
    return text;
}

} // namespace

std::string Sha256Hex(const void* data, std::size_t size)
{
    return DigestHex(data, size, OpenSslDigests().sha256, 32);
}

std::string Sha1Hex(const void* data, std::size_t size)
{
    return DigestHex(data, size, OpenSslDigests().sha1, 20);
}
