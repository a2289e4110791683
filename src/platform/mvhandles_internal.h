// The process-wide handle table that events, threads and file searches share.
#pragma once

#include "platform/mvplatform.h"

#include <memory>

namespace mvdh {

struct MVObject {
  virtual ~MVObject() = default;
};

MVHANDLE MVAddHandle(std::shared_ptr<MVObject> object);
std::shared_ptr<MVObject> MVLookupHandle(MVHANDLE h);

template <typename T>
std::shared_ptr<T> MVFindHandle(MVHANDLE h) {
  return std::dynamic_pointer_cast<T>(MVLookupHandle(h));
}

}  // namespace mvdh
