/*
 * Each probe appends its id to a shared vector as it dies, so the order of the ids shows the order
 * of destruction. A last test registers two classes on one palette page and reads that page back.
 */
#include "platform/core/component.h"
#include "platform/core/palette.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

// Points at a local of the running test, so a test must set it before its first Probe dies, and
// that vector must outlive the probes. The inner braces in the tests see to the latter.
std::vector<int>* destroyed = nullptr;

class Probe : public TComponent {
public:
    Probe(TComponent* owner, int id) : TComponent(owner), id_(id) {}
    ~Probe() override { destroyed->push_back(id_); }

private:
    int id_;
};

TEST(TComponent, OwnerDestroysWhatItOwnsNewestFirst)
{
    std::vector<int> log;
    destroyed = &log;
    {
        Probe owner(nullptr, 0);
        auto* child = new Probe(&owner, 1);
        new Probe(child, 2);
        new Probe(&owner, 3);
        // Two, not three: probe 2 belongs to the child, not to the owner.
        EXPECT_EQ(owner.ComponentCount(), 2u);
    }
    // Each destructor body runs before its owned components go.
    EXPECT_EQ(log, (std::vector<int>{0, 3, 1, 2}));
}

TEST(TComponent, DeletingAnOwnedComponentUnlinksItFromItsOwner)
{
    std::vector<int> log;
    destroyed = &log;
    {
        Probe owner(nullptr, 0);
        delete new Probe(&owner, 1);
        EXPECT_EQ(owner.ComponentCount(), 0u);
    }
    EXPECT_EQ(log, (std::vector<int>{1, 0}));
}

TEST(Palette, ListsRegisteredClassesByPage)
{
    RegisterComponent("TESTPAGE", "TOne");
    RegisterComponent("TESTPAGE", "TTwo");
    EXPECT_EQ(ComponentsOnPage("TESTPAGE"), (std::vector<std::string>{"TOne", "TTwo"}));
    EXPECT_TRUE(ComponentsOnPage("NOPAGE").empty());
}

} // namespace
