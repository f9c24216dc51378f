#pragma once

#include "platform/core/component.h"
#include "platform/core/memorystream.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// Holds one whole file in memory and reads and writes little-endian numbers
// at positions counted from `Offset`. Failures come back as a false result
// (or 0) with the text in `ErrMsg`; a success leaves `ErrMsg` as it was.
class TQorFileDump : public TComponent {
public:
    explicit TQorFileDump(TComponent* Owner);
    ~TQorFileDump() override;

    std::string FileName;
    int32_t Offset = 0;
    std::string ErrMsg;

    bool LoadFile();
    bool SaveFile();
    uint32_t ReadDWord(int32_t pos);
    uint16_t ReadWord(int32_t pos);
    uint8_t ReadByte(int32_t pos);
    void WriteDWord(uint32_t value, int32_t pos);
    void WriteWord(uint16_t value, int32_t pos);
    void WriteByte(uint8_t value, int32_t pos);
    int32_t ImageSize() const;
    // The image's bytes, for comparing them with what the file holds now.
    const std::vector<uint8_t>& ImageBytes() const { return image_.Bytes(); }
    // Takes `bytes` as the image, as LoadFile would from a file holding them.
    void SetImageBytes(std::vector<uint8_t> bytes) { image_.Assign(std::move(bytes)); }

private:
    uint32_t ReadField(int32_t pos, int32_t width);
    void WriteField(uint32_t value, int32_t pos, int32_t width);

    TMemoryStream image_;
};
