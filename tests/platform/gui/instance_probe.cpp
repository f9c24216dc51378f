// One copy of the editor as far as the guard sees it: claims the lock, says
// whether it may run, and holds the lock until its input ends.
#include "platform/gui/instanceguard.h"

#include <iostream>
#include <string>

int main(int argc, char** argv)
{
    if (argc != 2)
        return 2;
    std::cout << (ClaimSingleInstance(argv[1]) ? "runs" : "refused") << std::endl;
    for (std::string line; std::getline(std::cin, line);) {
    }
    return 0;
}
