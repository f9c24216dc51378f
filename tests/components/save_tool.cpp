// Loads a file, stores one word and saves it: a process that tests can run
// under fault injection. Exit status: 0 saved, 1 save failed, 2 load failed.
#include "components/qorfileio.h"

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    if (argc != 4)
        return 3;
    TQorFileDump image(nullptr);
    image.FileName = argv[1];
    if (!image.LoadFile()) {
        std::fputs(image.ErrMsg.c_str(), stdout);
        return 2;
    }
    image.WriteWord(static_cast<uint16_t>(std::atoi(argv[3])), std::atoi(argv[2]));
    if (!image.SaveFile()) {
        std::fputs(image.ErrMsg.c_str(), stdout);
        return 1;
    }
    return 0;
}
