/*
 * Checks what a TMemoryStream does at positions inside, at and beyond its buffer. A test fills a
 * stream, seeks, then reads or writes and compares both the returned count and the bytes. Reads
 * stop at the end, writes lengthen the buffer, and an impossible position moves nothing.
 */
#include "platform/core/memorystream.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

TMemoryStream StreamOf(const Bytes& bytes)
{
    TMemoryStream stream;
    stream.Write(bytes.data(), static_cast<int32_t>(bytes.size()));
    return stream;
}

struct ReadCase {
    const char* name;
    int64_t position;
    int32_t count;
    int32_t taken;
};

void PrintTo(const ReadCase& c, std::ostream* os)
{
    *os << c.name;
}

class StreamRead : public testing::TestWithParam<ReadCase> {};

TEST_P(StreamRead, TakesOnlyBytesInsideTheBuffer)
{
    TMemoryStream stream = StreamOf({10, 11, 12, 13});
    stream.Seek(GetParam().position);
    // No case stores 0xEE, so a byte that Read should have left alone shows up if it changed.
    uint8_t out[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    EXPECT_EQ(stream.Read(out, GetParam().count), GetParam().taken);
    for (int32_t i = 0; i < 4; ++i) {
        // At position 3 with a count of 2 only one byte is left: out[0] must be 10 + 3 = 13, and
        // the others stay 0xEE.
        const uint8_t expected =
            i < GetParam().taken ? static_cast<uint8_t>(10 + GetParam().position + i) : 0xEE;
        EXPECT_EQ(out[i], expected) << "byte " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, StreamRead,
                         testing::Values(ReadCase{"inside", 1, 2, 2},
                                         ReadCase{"runs_past_end", 3, 2, 1},
                                         ReadCase{"at_end", 4, 2, 0},
                                         ReadCase{"past_end", 100, 2, 0},
                                         ReadCase{"negative", -1, 2, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(StreamWrite, LengthensToEndWithTheFieldAndZeroesTheGap)
{
    TMemoryStream stream = StreamOf({1, 2});
    // Three past the end of a two-byte buffer: bytes 2 to 4 become zero and the field ends at
    // length 7.
    stream.Seek(5);
    const uint8_t field[2] = {0xAB, 0xCD};
    EXPECT_EQ(stream.Write(field, 2), 2);
    EXPECT_EQ(stream.Bytes(), (Bytes{1, 2, 0, 0, 0, 0xAB, 0xCD}));
}

TEST(StreamWrite, StoresNothingAtANegativePositionOrPastTheLargestPosition)
{
    TMemoryStream stream = StreamOf({1, 2});
    const uint8_t field[2] = {0xAB, 0xCD};
    // The largest value less 1 is itself a valid position, but two bytes written there would end
    // one past what int32_t can hold.
    for (const int64_t position : {int64_t{-1}, int64_t{std::numeric_limits<int32_t>::min()},
                                   int64_t{std::numeric_limits<int32_t>::max()} - 1,
                                   int64_t{std::numeric_limits<int32_t>::max()}}) {
        stream.Seek(position);
        EXPECT_EQ(stream.Write(field, 2), 0) << position;
    }
    EXPECT_EQ(stream.Bytes(), (Bytes{1, 2}));
}

} // namespace
