/*
 * Fuzz target for the settings-file loader.
 *
 * The first input byte picks what the rest becomes on disk:
 *   0  the raw bytes of an encrypted file (ciphertext and tag as given),
 *   1  a valid encrypted file whose plain text is the rest (sealed here with
 *      the key and nonce this run sets), so the decrypted-text parser is fuzzed,
 *   2+ a plain file.
 * Each loaded file is read back through the getters and saved again, which
 * runs the writer and its escaping over whatever the parser kept.
 */
#include "platform/platform.h"
#include "storage/settings_file.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <tomcrypt.h>

namespace
{

const char fuzzKeyHex[] = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";
const char fuzzNonceHex[] = "f0e1d2c3b4a5968778695a4b3c2d1e0f";
unsigned char fuzzKey[32], fuzzNonce[16];
std::string workDir;

void fromHex(const char *hex, unsigned char *out, size_t len)
{
    for (size_t i = 0; i < len; i++)
        out[i] = (unsigned char)strtoul(std::string(hex + 2 * i, 2).c_str(), nullptr, 16);
}

std::string seal(const uint8_t *data, size_t size)
{
    int cipher = register_cipher(&rijndael_desc);
    std::string out(size + 16, '\0');
    unsigned long tagLen = 16;
    unsigned char *ct = (unsigned char *)&out[0];
    if (cipher < 0 ||
        eax_encrypt_authenticate_memory(cipher, fuzzKey, sizeof fuzzKey, fuzzNonce, sizeof fuzzNonce, nullptr,
                                        0, size ? data : ct, size, ct, ct + size, &tagLen) != CRYPT_OK)
        abort();
    return out;
}

void exercise(const std::string &path, int encrypted)
{
    int f = ffLoadFile(path.c_str(), encrypted);
    if (f <= 0)
        abort(); /* the key and nonce are well formed: a load always gives an id */
    int longest = 0;
    int sections = ffSectionInfo(f, &longest);
    for (int i = 0; i < sections && i < 64; i++) {
        const char *name = ffSectionName(f, i);
        if (!name)
            abort();
        (void)ffGetString(f, name, "ConfigName", "");
        (void)ffGetInt(f, name, "Version", 0);
        (void)ffGetInt64(f, name, "TsSync", 0);
        (void)ffGetFloat(f, name, "Zoom", 0.0f);
        (void)ffGetBool(f, name, "bAccount", 0);
    }
    ffSaveFile(f);
    ffFreeFile(f);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    setenv("CORKLEDGER_SETTINGS_KEY", fuzzKeyHex, 1);
    setenv("CORKLEDGER_SETTINGS_NONCE", fuzzNonceHex, 1);
    fromHex(fuzzKeyHex, fuzzKey, sizeof fuzzKey);
    fromHex(fuzzNonceHex, fuzzNonce, sizeof fuzzNonce);
    char dir[1024];
    if (plat_makePrivateDir("settings-fuzz", dir, sizeof dir) != 0)
        abort();
    workDir = dir;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    int mode = data[0];
    data++;
    size--;
    std::string bytes = mode == 1 ? seal(data, size) : std::string((const char *)data, size);
    std::string path = workDir + "/input.cfg";
    FILE *out = fopen(path.c_str(), "wb");
    if (!out || fwrite(bytes.data(), 1, bytes.size(), out) != bytes.size())
        abort();
    fclose(out);
    exercise(path, mode <= 1);
    remove(path.c_str());
    remove((path + ".bad").c_str());
    return 0;
}
