#include "platform/core/digests.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace {

struct KnownSum {
    const char* name;
    std::string text;
    const char* hex;
};

void PrintTo(const KnownSum& c, std::ostream* os)
{
    *os << c.name;
}

class Sha256 : public testing::TestWithParam<KnownSum> {};

TEST_P(Sha256, GivesThePublishedDigest)
{
    const std::string& text = GetParam().text;
    EXPECT_EQ(Sha256Hex(text.data(), text.size()), GetParam().hex);
}

// The examples NIST publishes with the algorithm (FIPS 180-2 and its test
// vectors): one block, the padding spilling into a second block, a message of
// two full blocks, and one long enough to take many.
INSTANTIATE_TEST_SUITE_P(
    Texts, Sha256,
    testing::Values(
        KnownSum{"Empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        KnownSum{"Abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        KnownSum{"TwoBlocks", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
                 "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        KnownSum{"FullBlocks",
                 "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmno"
                 "ijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu",
                 "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
        KnownSum{"MillionA", std::string(1'000'000, 'a'),
                 "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"}),
    [](const auto& info) { return std::string(info.param.name); });

class Sha1 : public testing::TestWithParam<KnownSum> {};

TEST_P(Sha1, GivesThePublishedDigest)
{
    const std::string& text = GetParam().text;
    EXPECT_EQ(Sha1Hex(text.data(), text.size()), GetParam().hex);
}

// NIST's examples for SHA-1 (FIPS 180-2): the digest Steam Cloud's records
// are matched by.
INSTANTIATE_TEST_SUITE_P(
    Texts, Sha1,
    testing::Values(KnownSum{"Empty", "", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
                    KnownSum{"Abc", "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
                    KnownSum{"TwoBlocks",
                             "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
                             "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
                    KnownSum{"MillionA", std::string(1'000'000, 'a'),
                             "34aa973cd4c4daa4f61eeb2bdbad27316534016f"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
