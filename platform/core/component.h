#pragma once

#include <cstddef>
#include <vector>

// Base of the non-visual components. An owner destroys what it owns with itself.
class TComponent {
public:
    explicit TComponent(TComponent* Owner);
    virtual ~TComponent();

    TComponent(const TComponent&) = delete;
    TComponent& operator=(const TComponent&) = delete;

    TComponent* Owner() const { return owner_; }
    std::size_t ComponentCount() const { return owned_.size(); }

private:
    TComponent* owner_;
    std::vector<TComponent*> owned_;
};
