/*
 * POSIX answers to the test system questions. Root passes permission bits, so they bind for any
 * other user. FIFOs come from mkfifo, and PokeFifo opens a FIFO's write end without blocking.
 */
#include "test_system.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vornicle::test {

bool PermissionBitsBind()
{
    return ::geteuid() != 0;
}

bool HasPermissionBits()
{
    return true;
}

long TestProcessId()
{
    return static_cast<long>(::getpid());
}

bool HoldersAlwaysNamed()
{
    return true;
}

const char* ExecutableSuffix()
{
    return "";
}

bool MakeFifo(const std::string& path)
{
    return ::mkfifo(path.c_str(), 0600) == 0;
}

void PokeFifo(const std::string& path)
{
    // With O_NONBLOCK, opening the write end fails at once when no reader has the FIFO open,
    // rather than waiting for one; a failed open is ignored.
    const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0)
        ::close(fd);
}

}  // namespace vornicle::test
