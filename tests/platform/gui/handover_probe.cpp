// A copy of the editor as far as the hand-over sees it:
//   handover_probe NAME [FILE]
// The copy that gets the lock says "listening" (or "deaf"), then "received
// PATH" for every file handed to it, until its input ends. A later copy hands
// FILE over and says "handed over" or "not taken"; without FILE, "refused".
#include "platform/gui/instanceguard.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <iostream>
#include <string>
#include <unistd.h>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 2 || argc > 3)
        return 2;
    const std::string name = argv[1];
    if (ClaimSingleInstance(name).result != InstanceClaim::Result::Claimed) {
        if (argc == 3)
            std::cout << (HandOverToRunningInstance(name, argv[2]) ? "handed over" : "not taken")
                      << std::endl;
        else
            std::cout << "refused" << std::endl;
        return 0;
    }
    InstanceMailbox mailbox(name);
    QObject::connect(&mailbox, &InstanceMailbox::fileArrived, [](const std::string& path) {
        std::cout << "received " << path << std::endl;
    });
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char buffer[64];
        if (read(STDIN_FILENO, buffer, sizeof buffer) <= 0)
            QCoreApplication::quit();
    });
    std::cout << (mailbox.isListening() ? "listening" : "deaf") << std::endl;
    return QCoreApplication::exec();
}
