#include "platform/core/component.h"

#include <algorithm>

TComponent::TComponent(TComponent* Owner) : owner_(Owner)
{
    if (owner_)
        owner_->owned_.push_back(this);
}

TComponent::~TComponent()
{
    // Newest first, as they were created on top of each other. Each one
    // unlinks itself from owned_ in its own destructor.
    while (!owned_.empty())
        delete owned_.back();
    if (owner_)
        std::erase(owner_->owned_, this);
}
