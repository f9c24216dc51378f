/*
 * Checks the two directions in which file names cross the GUI: LocalFileName turns a URL into the
 * raw bytes of a path, and ReadableFileName turns such bytes into text to show. Names need not be
 * UTF-8, so the tables hold Shift-JIS bytes too.
 */
#include "platform/gui/filenames.h"

#include <QUrl>

#include <gtest/gtest.h>

#include <string>

namespace {

struct UrlCase {
    const char* name;
    const char* url;
    // Holds nullopt for a URL that names no local file.
    std::optional<std::string> file;
};

void PrintTo(const UrlCase& c, std::ostream* os)
{
    *os << c.name;
}

class LocalFileNameTest : public testing::TestWithParam<UrlCase> {};

TEST_P(LocalFileNameTest, GivesTheBytesTheUrlSpells)
{
    EXPECT_EQ(LocalFileName(QUrl::fromEncoded(GetParam().url)), GetParam().file);
}

// The escapes %83%5C must come out as the bytes 0x83 0x5c, with no decoding as text on the way. A
// host in a file URL is kept as a leading "//host".
INSTANTIATE_TEST_SUITE_P(
    Urls, LocalFileNameTest,
    testing::Values(UrlCase{"Utf8", "file:///saves/%E3%82%BB.asd", "/saves/\xe3\x82\xbb.asd"},
                    UrlCase{"ShiftJis", "file:///saves/SJIS_%83%5C.asd",
                            "/saves/SJIS_\x83\x5c.asd"},
                    UrlCase{"EscapedSigns", "file:///a%20b%23c%25.asd", "/a b#c%.asd"},
                    UrlCase{"Share", "file://host/saves/S.asd", "//host/saves/S.asd"},
                    UrlCase{"Remote", "https://example.invalid/S.asd", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

struct ReadableCase {
    const char* name;
    const char* bytes;
    const char* shown; // UTF-8
};

void PrintTo(const ReadableCase& c, std::ostream* os)
{
    *os << c.name;
}

class ReadableFileNameTest : public testing::TestWithParam<ReadableCase> {};

TEST_P(ReadableFileNameTest, ShowsTheNameAsText)
{
    EXPECT_EQ(ReadableFileName(GetParam().bytes).toStdString(), GetParam().shown);
}

// The Shift-JIS pair 0x83 0x5c is U+30BD, in UTF-8 e3 82 bd. In the last row 0xff and 0x83 each
// become U+FFFD, ef bf bd, so two marks are expected.
INSTANTIATE_TEST_SUITE_P(
    Names, ReadableFileNameTest,
    testing::Values(ReadableCase{"Utf8", "/s/\xe3\x82\xbb.asd", "/s/\xe3\x82\xbb.asd"},
                    ReadableCase{"ShiftJis", "/s/\x83\x5c.asd", "/s/\xe3\x82\xbd.asd"},
                    ReadableCase{"HalfWidthKatakana", "/s/\xb1.asd", "/s/\xef\xbd\xb1.asd"},
                    // A lone lead byte is neither: each byte of no text is marked.
                    ReadableCase{"NoEncoding", "/s/\xff\x83", "/s/\xef\xbf\xbd\xef\xbf\xbd"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
