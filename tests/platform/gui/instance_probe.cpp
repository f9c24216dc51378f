// One copy of the editor as far as the guard sees it: claims the lock, says
// whether it may run, and holds the lock until its input ends.
#include "platform/gui/instanceguard.h"

#include <iostream>
#include <string>

int main(int argc, char** argv)
{
    if (argc != 2)
        return 2;
    switch (ClaimSingleInstance(argv[1]).result) {
    case InstanceClaim::Result::Claimed: std::cout << "runs" << std::endl; break;
    case InstanceClaim::Result::HeldElsewhere: std::cout << "refused" << std::endl; break;
    case InstanceClaim::Result::Unavailable: std::cout << "unguarded" << std::endl; break;
    }
    for (std::string line; std::getline(std::cin, line);) {
    }
    return 0;
}
