// Makes one backup, so that a test can run it under a tracer that injects
// faults and kills: qorbkup_once FILE BACKUP; exits 0 when it worked.
#include "components/qorbkup.h"

int main(int argc, char** argv)
{
    if (argc != 3)
        return 2;
    TQorBackUpFile component(nullptr);
    component.OrgFileName = argv[1];
    component.BackUpFileName = argv[2];
    return component.BackUp() ? 0 : 1;
}
