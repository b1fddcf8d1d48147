#pragma once

namespace ostrel::platform {

// Root of the framework-style class hierarchy.
class CObject {
  public:
    CObject() = default;
    CObject(const CObject&) = default;
    CObject& operator=(const CObject&) = default;
    virtual ~CObject() = default;
};

}  // namespace ostrel::platform

namespace ostrel {
using platform::CObject;
}  // namespace ostrel
