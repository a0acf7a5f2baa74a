// RunUnprivilegedWhenRoot on Windows: no root, the test runs as it is.
#include "test_support.h"

namespace vornicle::test {

Unprivileged RunUnprivilegedWhenRoot()
{
    return Unprivileged::NotRoot;
}

}  // namespace vornicle::test
