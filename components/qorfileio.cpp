/*
 * Keeps a file's bytes in a memory stream and reads and writes numbers of one, two or four bytes
 * in it. The public accessors only choose the width; ReadField and WriteField do the positioning
 * and the byte order. Written numbers reach the file only through SaveFile. Loading, saving and
 * field access catch Exception and turn it into ErrMsg.
 */
#include "components/qorfileio.h"

#include "platform/core/exceptions.h"
#include "platform/core/palette.h"

REGISTER_COMPONENT("QOR", TQorFileDump);

namespace {
// Offset + pos with the wrap of signed 32-bit arithmetic, without overflow.
int32_t AbsolutePosition(int32_t offset, int32_t pos)
{
    // Offset 16 and pos -4 give 12; 2147483647 and 1 wrap to -2147483648.
    return static_cast<int32_t>(static_cast<uint32_t>(offset) + static_cast<uint32_t>(pos));
}
} // namespace

TQorFileDump::TQorFileDump(TComponent* Owner) : TComponent(Owner) {}

TQorFileDump::~TQorFileDump() = default;

bool TQorFileDump::LoadFile()
{
    try {
        image_.LoadFromFile(FileName);
        return true;
    } catch (const Exception& error) {
        ErrMsg = error.Message;
        return false;
    }
}

bool TQorFileDump::SaveFile()
{
    try {
        image_.SaveToFile(FileName);
        return true;
    } catch (const Exception& error) {
        ErrMsg = error.Message;
        return false;
    }
}

// A 0 may be a stored zero, bytes outside the image or a failure.
uint32_t TQorFileDump::ReadField(int32_t pos, int32_t width)
{
    try {
        // Bytes outside the image stay 0.
        uint8_t bytes[4] = {};
        image_.Seek(AbsolutePosition(Offset, pos));
        image_.Read(bytes, width);
        uint32_t value = 0;
        // The highest byte goes in first: bytes 34 12 give 0x12, then 0x1234.
        for (int32_t i = width - 1; i >= 0; --i)
            value = (value << 8) | bytes[i];
        return value;
    } catch (const Exception& error) {
        ErrMsg = error.Message;
        return 0;
    }
}

void TQorFileDump::WriteField(uint32_t value, int32_t pos, int32_t width)
{
    try {
        uint8_t bytes[4];
        // Lowest byte first: 0x1234 with width 2 becomes 34 12, and the rest of the array is never
        // written out.
        for (int32_t i = 0; i < width; ++i)
            bytes[i] = static_cast<uint8_t>(value >> (8 * i));
        image_.Seek(AbsolutePosition(Offset, pos));
        image_.Write(bytes, width);
    } catch (const Exception& error) {
        ErrMsg = error.Message;
    }
}

uint32_t TQorFileDump::ReadDWord(int32_t pos)
{
    return ReadField(pos, 4);
}
uint16_t TQorFileDump::ReadWord(int32_t pos)
{
    return static_cast<uint16_t>(ReadField(pos, 2));
}
uint8_t TQorFileDump::ReadByte(int32_t pos)
{
    return static_cast<uint8_t>(ReadField(pos, 1));
}

void TQorFileDump::WriteDWord(uint32_t value, int32_t pos)
{
    WriteField(value, pos, 4);
}
void TQorFileDump::WriteWord(uint16_t value, int32_t pos)
{
    WriteField(value, pos, 2);
}
void TQorFileDump::WriteByte(uint8_t value, int32_t pos)
{
    WriteField(value, pos, 1);
}

int32_t TQorFileDump::ImageSize() const
{
    return image_.Size();
}
