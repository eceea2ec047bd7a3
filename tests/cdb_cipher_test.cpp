// The database cipher checked against plain field arithmetic, the db
// container's layout and checks, and the keys.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "cdb/cipher.h"
#include "cdb/db_file.h"
#include "cdb_fixture.h"
#include "util/sha1.h"
#include "vok.h"

using namespace vok::cdb;

namespace {

// Schoolbook multiplication in GF(2^8) modulo `polynomial`.
uint8_t slowMultiply(uint8_t a, uint8_t b, uint32_t polynomial) {
    // Shift-and-add: for each set bit of b, the matching power-of-x multiple of a is XORed in, and
    // x is reduced by the polynomial whenever it reaches bit 8. Example with 0x11B: 0x02 times
    // 0x80 shifts x to 0x100, which reduces to 0x1B, so the product is 0x1B.
    uint32_t product = 0, x = a;
    for (int bit = 0; bit < 8; bit++) {
        if (b & (1u << bit)) product ^= x;
        x <<= 1;
        if (x & 0x100) x ^= polynomial;
    }
    return static_cast<uint8_t>(product);
}

TEST(CipherArithmetic, ByteFunctionIsTheFieldProductWithSquaresForZero) {
    for (int a = 0; a < 256; a++) {
        for (int b = 0; b < 256; b++) {
            // All 65536 pairs are checked. When either operand is 0 the byte function gives the
            // square of the other one, not 0, and 0 with 0 still gives 0.
            uint8_t expected = b == 0   ? slowMultiply(a, a, 0x11B)
                               : a == 0 ? slowMultiply(b, b, 0x11B)
                                        : slowMultiply(a, b, 0x11B);
            ASSERT_EQ(fieldByteFunction(a, b), expected) << a << " " << b;
        }
    }
}

TEST(CipherArithmetic, MatrixMultipliersAreProductsOverTheMatrixField) {
    for (int x = 0; x < 256; x++) {
        // Both multipliers are checked over polynomial 0x169, which differs from the byte
        // function's 0x11B.
        EXPECT_EQ(multiplyBy5B(x), slowMultiply(x, 0x5B, 0x169)) << x;
        EXPECT_EQ(multiplyByEF(x), slowMultiply(x, 0xEF, 0x169)) << x;
    }
}

TEST(CipherArithmetic, ReedSolomonWordIsTheKeyEncodingMatrixProduct) {
    // The Reed-Solomon matrix applied to the eight key bytes (x's bytes
    // first, least significant first) over GF(2^8) modulo 0x14D.
    const uint8_t matrix[4][8] = {
        {0x01, 0xA4, 0x55, 0x87, 0x5A, 0x58, 0xDB, 0x9E},
        {0xA4, 0x56, 0x82, 0xF3, 0x1E, 0xC6, 0x68, 0xE5},
        {0x02, 0xA1, 0xFC, 0xC1, 0x47, 0xAE, 0x3D, 0x19},
        {0xA4, 0x55, 0x87, 0x5A, 0x58, 0xDB, 0x9E, 0x03},
    };
    // A fixed seed makes the 200 trials repeatable, so a failure message names a pair that can be
    // replayed.
    std::mt19937 random(7u);
    for (int trial = 0; trial < 200; trial++) {
        uint32_t x = static_cast<uint32_t>(random()), y = static_cast<uint32_t>(random());
        uint8_t bytes[8];
        // Byte order follows the matrix comment: bytes 0 to 3 are x and bytes 4 to 7 are y, least
        // significant first.
        for (int i = 0; i < 4; i++) bytes[i] = static_cast<uint8_t>(x >> (8 * i));
        for (int i = 0; i < 4; i++) bytes[4 + i] = static_cast<uint8_t>(y >> (8 * i));
        uint32_t expected = 0;
        for (int row = 0; row < 4; row++) {
            uint8_t sum = 0;
            // The XOR sum for row r becomes byte r of the expected word, least significant first.
            for (int column = 0; column < 8; column++) sum ^= slowMultiply(matrix[row][column], bytes[column], 0x14D);
            expected |= static_cast<uint32_t>(sum) << (8 * row);
        }
        ASSERT_EQ(reedSolomonWord(x, y), expected) << std::hex << x << " " << y;
    }
}

TEST(Cipher, DecryptionInvertsEncryptionForEveryKindOfKey) {
    std::mt19937 random(11u);
    for (int trial = 0; trial < 300; trial++) {
        CipherKey key{};
        for (uint8_t& byte : key.bytes) byte = static_cast<uint8_t>(random());
        // Odd and even whitening words take different paths.
        if (trial % 2) key.bytes[8] |= 1;
        else key.bytes[8] &= 0xFE;
        CipherSchedule schedule;
        expandKey(key, &schedule);
        uint32_t words[4] = {static_cast<uint32_t>(random()), static_cast<uint32_t>(random()), static_cast<uint32_t>(random()),
                             static_cast<uint32_t>(random())};
        uint32_t original[4];
        std::memcpy(original, words, sizeof(words));
        encryptBlock(schedule, words);
        // This only shows that encryption changed the block; the round trip checked below is the
        // real test.
        EXPECT_NE(std::memcmp(words, original, sizeof(words)), 0);
        decryptBlock(schedule, words);
        ASSERT_EQ(std::memcmp(words, original, sizeof(words)), 0) << trial;
    }
}

TEST(Cipher, EveryKeyBitMatters) {
    CipherKey key{};
    // The 15 characters plus the literal's terminator fill all 16 key bytes.
    std::memcpy(key.bytes, "861529047735106", 16);
    uint8_t reference[16] = {};
    ASSERT_TRUE(encipherChained(key, reference, 16));
    for (int bit = 0; bit < 128; bit++) {
        CipherKey changed = key;
        // bit / 8 picks the byte and bit % 8 the bit. Example: bit 13 flips 0x20 in byte 1.
        changed.bytes[bit / 8] ^= static_cast<uint8_t>(1u << (bit % 8));
        uint8_t block[16] = {};
        ASSERT_TRUE(encipherChained(changed, block, 16));
        EXPECT_NE(std::memcmp(block, reference, 16), 0) << bit;
    }
}

TEST(Cipher, ChainingHidesRepeatsAndLimitsDamage) {
    CipherKey key{};
    std::memcpy(key.bytes, "0123456789abcdef", 16);
    // 64 bytes make four blocks of identical plaintext.
    std::vector<uint8_t> plain(64, 0x41), data = plain;
    ASSERT_TRUE(encipherChained(key, data.data(), data.size()));
    EXPECT_NE(std::memcmp(data.data(), data.data() + 16, 16), 0);  // equal blocks encipher differently
    // Byte 20 lies in the second block (bytes 16 to 31).
    data[20] ^= 0x01;  // damage one ciphertext block
    ASSERT_TRUE(decipherChained(key, data.data(), data.size()));
    // The damaged block deciphers wrongly. Only the same position one block later (20 + 16 = 36)
    // is disturbed, and the first and last blocks come back intact, as chained deciphering gives.
    EXPECT_NE(std::memcmp(data.data() + 16, plain.data() + 16, 16), 0);
    EXPECT_EQ(data[36], plain[36] ^ 0x01);  // the next block sees the flipped bit only
    EXPECT_EQ(std::memcmp(data.data(), plain.data(), 16), 0);
    EXPECT_EQ(std::memcmp(data.data() + 48, plain.data() + 48, 16), 0);
}

// ---------------------------------------------------------------------------
// The container.

CipherKey testKey() {
    CipherKey key{};
    // The fixture identity built from "12345" and "1234567890" yields this same key (see DbKeys),
    // so files encoded here match those the database writes.
    std::memcpy(key.bytes, "123451234567890", 16);
    return key;
}

std::vector<uint8_t> decodeOrFail(const std::vector<uint8_t>& file, DbStatus* status) {
    vok::Vector<uint8_t> plaintext;
    size_t length = 0;
    *status = decodeDbContent(file.data(), file.size(), testKey(), &plaintext, &length);
    if (*status != DbStatus::Ok) return {};
    return std::vector<uint8_t>(plaintext.data() + kTextOffset, plaintext.data() + kTextOffset + length);
}

std::vector<uint8_t> encode(const std::vector<uint8_t>& text) {
    vok::Vector<uint8_t> file;
    EXPECT_TRUE(encodeDbContent(text.data(), text.size(), testKey(), &file));
    return std::vector<uint8_t>(file.begin(), file.end());
}

// Enciphers a hand-made plaintext (digest computed over bytes 20..end).
std::vector<uint8_t> encipherPlaintext(std::vector<uint8_t> plaintext) {
    vok::Sha1 context;
    vok::sha1Init(context);
    // The digest covers everything from byte 20 to the end and is written into bytes 0 to 19,
    // which is the header the decoder checks.
    vok::sha1Update(context, plaintext.data() + 20, plaintext.size() - 20);
    vok::sha1Final(context, plaintext.data());
    // Enciphering works in place; as the partial-block test shows, only whole 16-byte blocks are
    // changed.
    EXPECT_TRUE(encipherChained(testKey(), plaintext.data(), plaintext.size()));
    return plaintext;
}

TEST(DbContainer, EmptyTreeHoldsOnlyTheByteOrderMark) {
    // A root with no children writes as empty text, so the smallest database content is just the
    // byte order mark.
    XmlElement* root = createElement(nullptr, 0);
    std::u16string written = vok::test::writeXml(root);
    EXPECT_TRUE(written.empty());
    std::vector<uint8_t> file = encode({0xFF, 0xFE});
    // The checks below show the layout: a 20-byte digest, a 4-byte length whose low byte comes
    // first (here 2), the text, then zero padding up to 32 bytes.
    EXPECT_EQ(file.size(), 32u);
    std::vector<uint8_t> plaintext = file;
    ASSERT_TRUE(decipherChained(testKey(), plaintext.data(), plaintext.size()));
    EXPECT_EQ(plaintext[20], 2);
    EXPECT_EQ(plaintext[21] | plaintext[22] | plaintext[23], 0);
    EXPECT_EQ(plaintext[24], 0xFF);
    EXPECT_EQ(plaintext[25], 0xFE);
    for (size_t i = 26; i < 32; i++) EXPECT_EQ(plaintext[i], 0);
    destroyElement(root);
}

TEST(DbContainer, SizeIsTextPlus24RoundedUpTo16) {
    const struct {
        size_t text;
        size_t file;
    } sizes[] = {{0, 32}, {2, 32}, {8, 32}, {9, 48}, {24, 48}, {40, 64}, {1000, 1024}};
    for (auto size : sizes) {
        std::vector<uint8_t> text(size.text, 0x5A);
        std::vector<uint8_t> file = encode(text);
        EXPECT_EQ(file.size(), size.file) << size.text;
        DbStatus status;
        std::vector<uint8_t> decoded = decodeOrFail(file, &status);
        // Zero-length text decodes with EmptyText rather than Ok, and the helper then returns an
        // empty vector, which still equals the empty input.
        EXPECT_EQ(status, size.text == 0 ? DbStatus::EmptyText : DbStatus::Ok);
        EXPECT_EQ(decoded, text);
    }
}

TEST(DbContainer, TrailingPartialBlockReadsAsZeros) {
    // 37 bytes: two whole blocks and five bytes that are never deciphered.
    std::vector<uint8_t> plaintext(37, 0);
    // The length field announces the 6 text bytes copied at offset 24.
    plaintext[20] = 6;
    const uint8_t text[6] = {0xFF, 0xFE, 'a', 0, 'b', 0};
    std::memcpy(plaintext.data() + 24, text, 6);
    std::vector<uint8_t> whole(plaintext.begin(), plaintext.begin() + 32);
    std::vector<uint8_t> file = encipherPlaintext(plaintext);  // digest over all 37, then two blocks enciphered
    for (size_t i = 32; i < 37; i++) file[i] = 0xA5;          // whatever is there reads as zeros
    DbStatus status;
    std::vector<uint8_t> decoded = decodeOrFail(file, &status);
    EXPECT_EQ(status, DbStatus::Ok);
    EXPECT_EQ(decoded, std::vector<uint8_t>(text, text + 6));

    // A whole valid file with bytes appended no longer matches its digest.
    std::vector<uint8_t> valid = encode(std::vector<uint8_t>(text, text + 6));
    // The appended bytes are not covered by the digest written at encode time, so the check fails
    // even though every whole block deciphers.
    valid.insert(valid.end(), {1, 2, 3});
    decodeOrFail(valid, &status);
    EXPECT_EQ(status, DbStatus::DigestMismatch);
}

TEST(DbContainer, DamageIsReportedByKind) {
    std::vector<uint8_t> good = encode({0xFF, 0xFE, 'x', 0});
    DbStatus status;

    std::vector<uint8_t> flipped = good;
    // Byte 30 is in the second block; one flipped bit is caught by the digest.
    flipped[30] ^= 0x80;
    decodeOrFail(flipped, &status);
    EXPECT_EQ(status, DbStatus::DigestMismatch);

    // 19 bytes cannot even hold the 20-byte digest.
    decodeOrFail(std::vector<uint8_t>(good.begin(), good.begin() + 19), &status);
    EXPECT_EQ(status, DbStatus::TooShort);

    vok::Vector<uint8_t> plaintext;
    size_t length;
    CipherKey other = testKey();
    // A wrong key is reported the same way as damage: the digest does not match.
    other.bytes[15] = '9';
    EXPECT_EQ(decodeDbContent(good.data(), good.size(), other, &plaintext, &length), DbStatus::DigestMismatch);

    std::vector<uint8_t> tooLong(32, 0);
    tooLong[20] = 9;  // 9 bytes of text cannot fit in 32 - 24
    decodeOrFail(encipherPlaintext(tooLong), &status);
    EXPECT_EQ(status, DbStatus::LengthError);

    std::vector<uint8_t> exact(32, 0);
    // 8 bytes exactly fill the 32 - 24 bytes of room, so this file is accepted.
    exact[20] = 8;
    decodeOrFail(encipherPlaintext(exact), &status);
    EXPECT_EQ(status, DbStatus::Ok);

    std::vector<uint8_t> huge(32, 0);
    // The top length byte makes the length at least 0xFF000000, far past the file, and it is
    // refused.
    huge[23] = 0xFF;
    decodeOrFail(encipherPlaintext(huge), &status);
    EXPECT_EQ(status, DbStatus::LengthError);
}

// ---------------------------------------------------------------------------
// Keys.

TEST(DbKeys, IdentityGivesTheKeyFromItsLowBytes) {
    const struct {
        const char* ringTone;
        const char* today;
        std::u16string identity;
        const char key[17];
    } cases[] = {
        // 15 characters: the terminator is the last key byte.
        {"12345", "1234567890", u"123451234567890", "123451234567890"},
        // 20 characters: only the first 16 count.
        {"42", "-30053210512345678", u"42-30053210512345678", "42-3005321051234"},
        // Shorter than 15: padded with "0".
        {"7", "12", u"712000000000000", "712000000000000"},
    };
    for (const auto& c : cases) {
        vok::test::ScratchDirectory directory;
        directory.setIdentityParts(c.ringTone, c.today);
        char16_t identity[kIdentityCapacity];
        // Passing false reads an identity that already exists without creating one; the ring-tone
        // part comes first, then the second part.
        ASSERT_EQ(deviceIdentity(identity, false), IdentityResult::Ok);
        EXPECT_EQ(std::u16string(identity), c.identity);
        // The key takes the low byte of each of the first 16 identity units.
        CipherKey key = keyFromIdentity(identity);
        EXPECT_EQ(std::memcmp(key.bytes, c.key, 16), 0) << vok::test::toUtf8(c.identity);

        VokWideChar buffer[256];
        EXPECT_EQ(vokCDBGetPhoneIMEI(buffer, 256), 1);
        EXPECT_EQ(std::u16string(buffer), c.identity);
        EXPECT_EQ(vokCDBGetPhoneIMEI(buffer, 0), 1);  // no capacity given: 256 assumed
        EXPECT_EQ(vokCDBGetPhoneIMEI(buffer, static_cast<int>(c.identity.size())), 0);  // no room for the NUL
        // A refused copy still leaves an empty string in the buffer.
        EXPECT_EQ(buffer[0], 0);
    }
}

TEST(DbKeys, MissingIdentityIsMadeOnceAndKept) {
    vok::test::ScratchDirectory directory;
    char16_t identity[kIdentityCapacity];
    // Without creation a missing identity is only reported. The call with true creates and stores
    // it, so the later read-only call returns the same text.
    EXPECT_EQ(deviceIdentity(identity, false), IdentityResult::Missing);
    ASSERT_EQ(deviceIdentity(identity, true), IdentityResult::Ok);
    std::u16string first(identity);
    EXPECT_GE(first.size(), 15u);
    char16_t again[kIdentityCapacity];
    ASSERT_EQ(deviceIdentity(again, false), IdentityResult::Ok);
    EXPECT_EQ(std::u16string(again), first);
    // Part A is the seconds of the local time: one or two digits, then the
    // file time as two signed decimals.
    size_t digits = 0;
    while (digits < first.size() && first[digits] >= u'0' && first[digits] <= u'9') digits++;
    EXPECT_GE(digits, 1u);
}

TEST(DbKeys, PreloadKeyIsASettingWithTheBuiltInDefault) {
    CipherKey key = preloadKey();
    EXPECT_EQ(std::memcmp(key.bytes, "861529047735106", 16), 0);
    // Only the first 16 characters are used. Passing null afterwards restores the built-in default
    // key.
    setPreloadKeyText("0123456789ABCDEFGH");
    key = preloadKey();
    EXPECT_EQ(std::memcmp(key.bytes, "0123456789ABCDEF", 16), 0);
    setPreloadKeyText(nullptr);
    key = preloadKey();
    EXPECT_EQ(std::memcmp(key.bytes, "861529047735106", 16), 0);
}

} // namespace
