// Linked into every test program that shows widgets: one QApplication for the
// whole program, and settings kept apart from the user's and from other
// programs running beside it (windows remember their placement).

#include "tests/support/testfiles.h"

#include <QApplication>
#include <QStandardPaths>

#include <gtest/gtest.h>

namespace {

class QtEnvironment : public testing::Environment {
public:
    void SetUp() override
    {
        qputenv("HOME", QByteArray::fromStdString(home_.path()));
        // The editor's own folders follow these before the home.
        for (const char* name :
             {"XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"})
            qunsetenv(name);
        QStandardPaths::setTestModeEnabled(true);
        app_ = new QApplication(argc_, argv_);
    }
    void TearDown() override { delete app_; }

private:
    int argc_ = 1;
    char name_[8] = "gtest";
    char* argv_[2] = {name_, nullptr};
    QApplication* app_ = nullptr;
    testing_support::TempDir home_;
};

[[maybe_unused]] testing::Environment* const environment =
    testing::AddGlobalTestEnvironment(new QtEnvironment);

} // namespace
