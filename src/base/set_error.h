#pragma once
// An optional out-parameter for a failure's reason: callers that do not want
// the reason pass nullptr.
#include <utility>

namespace vornicle::base {

template <typename Out, typename Value>
void SetError(Out* error, Value&& value)
{
    if (error != nullptr)
        *error = std::forward<Value>(value);
}

}  // namespace vornicle::base
