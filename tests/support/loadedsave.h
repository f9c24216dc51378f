#pragma once

#include "components/qorfileio.h"
#include "tests/support/testfiles.h"

#include <gtest/gtest.h>

namespace testing_support {

// A save image holding `bytes`, loaded from the file "save.asd" in `dir`.
struct LoadedSave {
    LoadedSave(const TempDir& dir, const Bytes& bytes) : image(nullptr)
    {
        image.FileName = dir.file("save.asd");
        WriteBytes(image.FileName, bytes);
        EXPECT_TRUE(image.LoadFile());
    }
    TQorFileDump image;
};

} // namespace testing_support
