// What File does the same on every system: it owns one handle (-1 for none,
// which is also Windows's INVALID_HANDLE_VALUE), moves it, and closes it when
// it goes; close() itself is each system's own (platform_posix.cpp,
// platform_windows.cpp).
#include "base/platform.h"

namespace vornicle::base {

File::~File()
{
    close();
}

File::File(File&& other) noexcept : handle_(other.handle_)
{
    other.handle_ = -1;
}

File& File::operator=(File&& other) noexcept
{
    if (this != &other) {
        close();
        handle_ = other.handle_;
        other.handle_ = -1;
    }
    return *this;
}

void File::adopt(std::intptr_t handle)
{
    close();
    handle_ = handle;
}

}  // namespace vornicle::base
